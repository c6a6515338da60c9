#!/usr/bin/env bash
# Makes the certificates the test servers use, fresh for each build directory:
# a test CA, a second CA nobody trusts, a server certificate for 127.0.0.1
# and localhost, and one for another host name.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ca() {  # name subject
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=$2" \
    -keyout "$tmp/$1.key" -out "$1.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
leaf() {  # name ca san
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$1" -keyout "$1.key" -out "$tmp/$1.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" > "$tmp/$1.ext"
  openssl x509 -req -in "$tmp/$1.csr" -CA "$2.pem" -CAkey "$tmp/$2.key" -CAcreateserial \
    -CAserial "$tmp/$2.srl" -days 30 -extfile "$tmp/$1.ext" -out "$1.pem" 2>/dev/null
}

ca test-ca "Launcher Test CA"
ca other-ca "Untrusted Test CA"
leaf server test-ca "IP:127.0.0.1,DNS:localhost"
leaf wronghost test-ca "DNS:wrong-host.invalid"
leaf otherca other-ca "IP:127.0.0.1,DNS:localhost"
