#!/usr/bin/env bash
# The real launcher under Wine against a loopback update site: packs
# launcher.exe with Moltrane (settings, the default artwork's image pack, the
# test CA), serves a small game over HTTPS on 127.0.0.1, starts the launcher
# from another current folder over a coloured root window, and takes
# screenshots: after the update, hovering and pressing Start, after the
# EN->RU switch, after dragging by a label and by the skin, minimised and
# restored.
#
#   scripts/with-wine.sh tests/window/launcher_screen.sh WINDOWS_BUILD NATIVE_BUILD OUT_DIR
#
# WINDOWS_BUILD holds launcher.exe and resources/art; NATIVE_BUILD holds
# Moltrane, launcher-site and the test PKI (tests/pki). Needs DISPLAY (the
# Xvfb of with-wine.sh); exits 77 without one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
wbuild=$(cd "$1" && pwd)
nbuild=$(cd "$2" && pwd)
out=$3
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: skipped"; exit 77; }
mkdir -p "$out"
work=$(mktemp -d /tmp/launcher-screen.XXXXXX)
server_state=$work/server
launcher_pid=
backdrop_pid=
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  [ -n "$backdrop_pid" ] && kill "$backdrop_pid" 2>/dev/null || true
  bash "$root/tests/support/server-ctl.sh" stop "$server_state" || true
  rm -rf "$work"
}
trap cleanup EXIT

log() { echo "launcher_screen: $*" >&2; }
shot() { import -window root "$out/$1.png"; log "screenshot $out/$1.png"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# The default artwork as an image pack (the pack's stored form: the PNGs back
# to back, then id/length/offset entries, scrambled by its SHA-1 digest,
# followed by the digest).
/usr/bin/python3 - "$wbuild/resources/art/pack" "$work/default.pack" <<'EOF'
import hashlib, os, struct, sys
folder, target = sys.argv[1], sys.argv[2]
ids = sorted(int(name[:-4]) for name in os.listdir(folder) if name.endswith(".png"))
data, index = b"", b""
for i in ids:
    png = open(os.path.join(folder, "%d.png" % i), "rb").read()
    index += struct.pack("<iII", i, len(png), len(data))
    data += png
plain = data + index
digest = hashlib.sha1(plain).digest()
open(target, "wb").write(bytes(b ^ digest[n % 20] for n, b in enumerate(plain)) + digest)
EOF

# A small game on the site.
game=$work/game
mkdir -p "$game/bin" "$game/data" "$game/eu" "$game/ru"
printf 'MZ stand-in client\n' >"$game/bin/client.exe"
head -c 3000000 /dev/urandom >"$game/data/world.pak"
for i in $(seq 1 40); do head -c 20000 /dev/urandom >"$game/data/part$i.bin"; done
printf '[Language]\r\nName=eu\r\n' >"$game/bin/eu-localization.ini"
bash "$root/tests/support/server-ctl.sh" start "$server_state" "$nbuild/tests/pki"
port=$(sed -n 's/^good=//p' "$server_state/server.info")
"$nbuild/tools/site/launcher-site" --game "$game" --out "$server_state/site/update" --no-php >/dev/null
base="https://127.0.0.1:$port/update/"

# The launcher, packed for that site, in a folder of its own.
install=$work/install
mkdir -p "$install/bin/eu" "$install/bin/ru"
printf '[Language]\r\nName=eu\r\n' >"$install/bin/eu/localization.ini"
printf '[Language]\r\nName=ru\r\n' >"$install/bin/ru/localization.ini"
"$nbuild/tools/moltrane/Moltrane" --launcher "$wbuild/launcher.exe" --out "$install/launcher.exe" \
  --base-address "$base" --news-address "" --shortcut-name "" \
  --game-path 'bin\client.exe' --skip-shortcut 1 --spare-flag 0 \
  --pack-file "$work/default.pack" --ca-bundle "$nbuild/tests/pki/test-ca.pem" >&2

# A coloured backdrop under everything (without a window manager the first
# window stays below the later ones), so that soft edges show against it.
convert -size 1280x1024 gradient:'#2d5f8a'-'#8a3d2d' "$work/root.png"
display -geometry 1280x1024+0+0 "$work/root.png" &
backdrop_pid=$!
sleep 1

# Started from another current folder: the launcher must still update its own.
mkdir -p "$work/elsewhere"
(cd "$work/elsewhere" && exec wine "$(winpath "$install/launcher.exe")") >"$work/launcher.log" 2>&1 &
launcher_pid=$!
for _ in $(seq 300); do
  [ -f "$install/bin/data.dat" ] && break
  kill -0 "$launcher_pid" 2>/dev/null || { cat "$work/launcher.log" >&2; log "the launcher ended early"; exit 1; }
  sleep 0.1
done
[ -f "$install/bin/data.dat" ] || { shot failure; log "no update within 30 s"; exit 1; }
sleep 2
shot 1-updated
cmp -s "$game/data/world.pak" "$install/data/world.pak" || { log "world.pak not updated in the launcher's folder"; exit 1; }
[ ! -e "$work/elsewhere/data" ] || { log "files landed in the starting folder"; exit 1; }

# The skin is centred on the 1280 x 1024 screen: its top-left corner.
sx=$(( (1280 - 950) / 2 )); sy=$(( (1024 - 800) / 2 ))
xdotool mousemove $((sx + 477)) $((sy + 592)); sleep 1; shot 2-start-hover
xdotool mousedown 1; sleep 0.5; shot 3-start-pressed
xdotool mousemove $((sx + 100)) $((sy + 700)); sleep 0.3; xdotool mouseup 1; sleep 0.5

xdotool mousemove $((sx + 236)) $((sy + 442)) click 1; sleep 1.5; shot 4-russian
log "custom.dat: $(od -c "$install/bin/custom.dat" | head -1)"

# Dragging by the status label, then by a skin pixel outside the controls.
xdotool mousemove $((sx + 300)) $((sy + 500)) mousedown 1 mousemove $((sx + 380)) $((sy + 540)) sleep 0.3 mouseup 1
sleep 1; shot 5-dragged-by-label
xdotool mousemove $((sx + 80 + 475)) $((sy + 40 + 60)) mousedown 1 mousemove $((sx + 475)) $((sy + 60)) sleep 0.3 mouseup 1
sleep 1; shot 6-dragged-by-skin

# What the screenshots must show, by their pixels.
/usr/bin/python3 - "$out" "$sx" "$sy" <<'EOF'
import sys
from PIL import Image, ImageChops
out, sx, sy = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
shots = {n: Image.open("%s/%s.png" % (out, n)).convert("RGB") for n in
         ("1-updated", "2-start-hover", "3-start-pressed", "4-russian", "5-dragged-by-label", "6-dragged-by-skin")}
def crop(name, x, y, w, h, dx=0, dy=0):
    return shots[name].crop((sx + x + dx, sy + y + dy, sx + x + dx + w, sy + y + dy + h))
def differs(a, b):
    return ImageChops.difference(a, b).getbbox() is not None
start = (425, 543, 104, 99)
status = (228, 493, 433, 19)
failures = []
# The skin with its soft edges: its fully transparent corner shows the
# backdrop, its title area its own colours, its shadow a blend of both.
first = shots["1-updated"]
if first.getpixel((sx + 5, sy + 5)) == (0, 0, 0): failures.append("transparent skin pixels are not see-through")
if first.getpixel((sx + 475, sy + 60)) == (0, 0, 0): failures.append("the skin is not shown")
if not differs(crop("1-updated", *start), crop("2-start-hover", *start)): failures.append("hover does not change Start")
if not differs(crop("2-start-hover", *start), crop("3-start-pressed", *start)): failures.append("press does not change Start")
if not differs(crop("1-updated", *start), crop("4-russian", *start)): failures.append("no Russian Start artwork")
if not differs(crop("1-updated", *status), crop("4-russian", *status)): failures.append("status text kept its language")
if differs(crop("4-russian", *status), crop("5-dragged-by-label", *status, dx=80, dy=40)):
    failures.append("the control window did not move with the label drag")
if differs(crop("4-russian", *status), crop("6-dragged-by-skin", *status)):
    failures.append("the control window did not follow the skin drag back")
for f in failures:
    print("launcher_screen: FAIL:", f, file=sys.stderr)
sys.exit(1 if failures else 0)
EOF
[ "$(cat "$install/bin/custom.dat")" = "$(printf '100\r')" ] || { log "custom.dat is not 100 CR LF"; exit 1; }
log "all checks passed"
