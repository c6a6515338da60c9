#!/usr/bin/env bash
# The real launcher under Wine against signed update sites: launcher-site
# keygen and --signing-key publish a small game on the loopback HTTPS server,
# Moltrane packs launcher.exe with the public key (--public-key), and the
# launcher is started twice:
#   1. against a site signed with its key: it updates its folder;
#   2. against a site (and a fallback mirror) signed with another key: it
#      asks both for files.xml.sig, shows "Unable to download...", and writes
#      nothing, data.dat included.
#
#   scripts/with-wine.sh tests/windows/signed_site.sh WINDOWS_BUILD NATIVE_BUILD OUT_DIR
#
# WINDOWS_BUILD holds launcher.exe; NATIVE_BUILD holds Moltrane,
# launcher-site, the default image pack and the test PKI. Needs DISPLAY (the
# Xvfb of with-wine.sh); exits 77 without one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
wbuild=$(cd "$1" && pwd)
nbuild=$(cd "$2" && pwd)
out=$3
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: skipped"; exit 77; }
mkdir -p "$out"
work=$(mktemp -d /tmp/launcher-signed.XXXXXX)
server_state=$work/server
launcher_pid=
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  bash "$root/tests/support/server-ctl.sh" stop "$server_state" || true
  rm -rf "$work"
}
trap cleanup EXIT

log() { echo "signed_site: $*" >&2; }
fail() { log "FAIL: $*"; exit 1; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
site_tool=$nbuild/tools/site/launcher-site
moltrane=$nbuild/tools/moltrane/Moltrane
pack=$nbuild/resources/art/default.pack
[ -f "$pack" ] || fail "no $pack: build the native preset first"

# Two key pairs: the site's, and someone else's.
"$site_tool" keygen "$work/keys/site" 2>/dev/null
"$site_tool" keygen "$work/keys/other" 2>/dev/null

game=$work/game
mkdir -p "$game/bin" "$game/data"
printf 'MZ stand-in client\n' >"$game/bin/client.exe"
head -c 200000 /dev/urandom >"$game/data/world.pak"
bash "$root/tests/support/server-ctl.sh" start "$server_state" "$nbuild/tests/pki"
port=$(sed -n 's/^good=//p' "$server_state/server.info")
served=$server_state/site
requests=$served/requests.log
publish() {  # folder, key
  "$site_tool" --game "$game" --out "$served/$1" --state "$work/state-$1" --no-php \
    --signing-key "$work/keys/$2/private.pem" --expires-days 1 2>/dev/null
}
publish good site
publish forged other
publish forged-mirror other

# Starts the launcher packed for base (and fallback) in a fresh folder.
start_launcher() {  # name, base folder, fallback folder
  install=$work/$1
  mkdir -p "$install"
  "$moltrane" --launcher "$wbuild/launcher.exe" --out "$install/launcher.exe" \
    --base-address "https://127.0.0.1:$port/$2/" --fallback-address "https://127.0.0.1:$port/$3/" \
    --news-address "" --shortcut-name "" --game-path 'bin\client.exe' --skip-shortcut 1 --spare-flag 0 \
    --pack-file "$pack" --ca-bundle "$nbuild/tests/pki/test-ca.pem" \
    --public-key "$work/keys/site/public.pem" >/dev/null
  (cd "$install" && exec wine "$(winpath "$install/launcher.exe")") >"$work/$1.log" 2>&1 &
  launcher_pid=$!
}
stop_launcher() {
  kill "$launcher_pid" 2>/dev/null || true
  wait "$launcher_pid" 2>/dev/null || true
  launcher_pid=
}

# 1. A valid signature: the update runs.
start_launcher valid good unused
for _ in $(seq 600); do
  [ -f "$install/bin/data.dat" ] && break
  kill -0 "$launcher_pid" 2>/dev/null || { cat "$work/valid.log" >&2; fail "the launcher ended early"; }
  sleep 0.1
done
[ -f "$install/bin/data.dat" ] || { import -window root "$out/valid-failure.png"; fail "no update within 60 s"; }
sleep 1
cmp -s "$game/data/world.pak" "$install/data/world.pak" || fail "world.pak not updated"
cmp -s "$game/bin/client.exe" "$install/bin/client.exe" || fail "client.exe not updated"
grep -q "^good GET /good/files.xml.sig " "$requests" || fail "the signature was not fetched"
import -window root "$out/1-valid.png"
stop_launcher
log "ok   valid signature: the folder was updated"

# 2. Signed by another key, at the primary and the fallback address.
start_launcher forged forged forged-mirror
shown=
for _ in $(seq 600); do
  if xdotool search --name "^Unable to download\.\.\.$" >/dev/null 2>&1; then shown=1; break; fi
  kill -0 "$launcher_pid" 2>/dev/null || { cat "$work/forged.log" >&2; fail "the launcher ended early"; }
  sleep 0.1
done
import -window root "$out/2-forged.png"
[ -n "$shown" ] || fail "no \"Unable to download...\" box within 60 s"
sleep 1
for folder in forged forged-mirror; do
  grep -q "^good GET /$folder/files.xml " "$requests" || fail "$folder: files.xml not asked for"
  grep -q "^good GET /$folder/files.xml.sig " "$requests" || fail "$folder: files.xml.sig not asked for"
  if grep -E "^good (GET|POST) /$folder/" "$requests" | grep -vqE " /$folder/files\.xml(\.sig)? "; then
    fail "$folder: a game file was asked for"
  fi
done
[ ! -e "$install/bin/data.dat" ] || fail "data.dat was written"
[ ! -e "$install/data" ] && [ ! -e "$install/bin/client.exe" ] || fail "a game file was written"
stop_launcher
log "ok   signature by another key: both addresses refused, nothing written, the box shown"
log "all checks passed"
