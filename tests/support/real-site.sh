#!/usr/bin/env bash
# The real update site of the tests: a sample game folder published with
# launcher-site and served by nginx and PHP-FPM (nginx-site.sh).
#   real-site.sh start <state dir> <pki dir> <launcher-site>
#   real-site.sh stop <state dir>
# start writes <state dir>/real-site.info: "port=", "game=" (the source game
# folder the launcher must end up with) and "site=".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
state=$2
case $1 in
  start)
    bash "$here/nginx-site.sh" stop "$state" 2>/dev/null || true
    rm -rf "$state"
    mkdir -p "$state/game"
    # A small game: a critical client, a once-only settings file, an empty
    # file, a Cyrillic folder, a file over 9 MiB as bzip2 and many small ones.
    /usr/bin/python3 - "$state/game" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(5)
def put(path, data):
    full = os.path.join(root, *path.split("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)
put("bin/game.exe", b"MZ" + bytes(rnd.getrandbits(8) for _ in range(200000)))
put("user.cfg", b"resolution=1920x1080\r\n")
put("empty.txt", b"")
put("data/\u043a\u0430\u0440\u0442\u044b/\u043c\u0438\u0440.map".encode().decode(), b"map " * 5000)
put("data/big.pak", os.urandom(10 * 1024 * 1024))
for i in range(60):
    put("data/small/f%02d.txt" % i, b"line %d\n" % i * rnd.randint(1, 400))
PY
    "$4" --game "$state/game" --out "$state/site" --critical 'bin\game.exe' --once 'user.cfg' \
      --timestamp 1700000000 >"$state/builder.log" 2>&1
    bash "$here/nginx-site.sh" start "$state" "$3" "$state/site" >/dev/null
    { grep '^port=' "$state/nginx-site.info"; echo "game=$state/game"; echo "site=$state/site"; } \
      >"$state/real-site.info"
    ;;
  stop)
    bash "$here/nginx-site.sh" stop "$state"
    ;;
esac
