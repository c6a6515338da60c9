#!/usr/bin/env bash
# Runs graphics_layer_check.exe under Wine and checks the screen: the layered
# background window blends its half-transparent pixels over what lies below
# and lets its transparent ones through, the owned second window shows a
# label in a font installed from memory, follows the first when it moves,
# disappears and comes back with it on minimise and restore, and both move
# when the layered window is dragged by one of its pixels.
#
#   layer_check.sh EXE
#
# Needs DISPLAY (an Xvfb with xcompmgr, as scripts/with-wine.sh makes) and
# the Wine environment of the test run; without DISPLAY it is skipped (exit
# code 77). Screenshots go to $LAUNCHER_SCREENSHOT_DIR (default
# /tmp/launcher-layer-check).
set -euo pipefail

exe=$1
if [ -z "${DISPLAY:-}" ]; then
  echo "no DISPLAY: skipped"
  exit 77
fi
font_source=/usr/share/fonts/truetype/crosextra/Caladea-Regular.ttf
[ -f "$font_source" ] || { echo "FAIL: $font_source missing (fonts-crosextra-caladea)" >&2; exit 1; }
shots=${LAUNCHER_SCREENSHOT_DIR:-/tmp/launcher-layer-check}
mkdir -p "$shots"
work=$(mktemp -d /tmp/launcher-layer-check-run.XXXXXX)
log=$work/events.log
commands=$work/commands
mkdir -p "$commands"
pid=

cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- events:" >&2
  cat "$log" >&2 || true
  echo "--- Wine's output:" >&2
  tail -n 40 "$work/wine.out" >&2 || true
  import -window root "$shots/failure.png" 2>/dev/null || true
  echo "screenshot: $shots/failure.png" >&2
  exit 1
}

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Caladea is installed on the host, and Wine sees host fonts: the private
# copy gets a family name of its own, so that only the installation from
# memory can provide it (same-length names, checksums written again).
family=Qaladea
/usr/bin/python3 - "$font_source" "$work/private.ttf" <<'EOF'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
old = bytes(data)
data = bytearray(old.replace('Caladea'.encode('utf-16-be'), 'Qaladea'.encode('utf-16-be')).replace(b'Caladea', b'Qaladea'))
assert data != old

def checksum(block):
    block = bytes(block) + b'\0' * (-len(block) % 4)
    return sum(struct.unpack('>%dI' % (len(block) // 4), block)) & 0xFFFFFFFF

# Table checksums and the file's checksum adjustment as a font writer
# leaves them, so that no engine can refuse the copy for them.
tables = struct.unpack('>H', data[4:6])[0]
head = None
for i in range(tables):
    at = 12 + 16 * i
    tag, _, offset, length = struct.unpack('>4sIII', data[at:at + 16])
    if tag == b'head':
        head = offset
        data[offset + 8:offset + 12] = b'\0\0\0\0'
    struct.pack_into('>I', data, at + 4, checksum(data[offset:offset + length]))
struct.pack_into('>I', data, head + 8, (0xB1B0AFBA - checksum(data)) & 0xFFFFFFFF)
open(sys.argv[2], 'wb').write(data)
EOF

wait_event() {
  local pattern=$1
  for _ in $(seq 400); do
    grep -q -- "$pattern" "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended early"
    sleep 0.05
  done
  fail "no event '$pattern'"
}

# "R G B" of the screen at (x, y).
rgb() {
  timeout 20 import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    grep -o '#[0-9A-F]\{6\}' | head -1 | sed 's/#\(..\)\(..\)\(..\)/\1 \2 \3/' |
    { read -r r g b; echo $((16#$r)) $((16#$g)) $((16#$b)); }
}

# Waits until (x, y) shows "R G B" within 4 per channel.
wait_rgb() {
  local x=$1 y=$2 want=$3 what=$4 got=
  for _ in $(seq 60); do
    got=$(rgb "$x" "$y")
    if /usr/bin/python3 -c 'import sys; a=list(map(int,sys.argv[1].split())); b=list(map(int,sys.argv[2].split())); sys.exit(0 if all(abs(p-q)<=4 for p,q in zip(a,b)) else 1)' "$got" "$want"; then
      echo "ok: $what ($got)"
      return 0
    fi
    sleep 0.1
  done
  fail "$what: ($x, $y) shows $got, expected $want"
}

# Pixels of the w x h area at (x, y) brighter than 200 in every channel:
# the label's glyphs on the dark plate.
bright_pixels() {
  timeout 20 import -window root -crop "$3x$4+$1+$2" -depth 8 txt:- 2>/dev/null |
    /usr/bin/python3 -c '
import re, sys
n = 0
for line in sys.stdin:
    m = re.search(r"#([0-9A-F]{2})([0-9A-F]{2})([0-9A-F]{2})", line)
    if m and all(int(v, 16) > 200 for v in m.groups()):
        n += 1
print(n)'
}

# What lies below the windows, before they exist: the half-transparent and
# the transparent blocks at both places the window will take.
below_half=$(rgb 400 250)
below_clear=$(rgb 475 250)
below_moved=$(rgb 375 300)
below_plate=$(rgb 230 180)

# No window manager runs on the test screen, so nothing would iconify a
# window that Wine hands to one: this program's windows are left unmanaged,
# and Wine itself takes a minimised window off the screen.
wine reg add 'HKCU\Software\Wine\AppDefaults\'"$(basename "$exe")"'\X11 Driver' /v Managed /t REG_SZ /d N /f \
  >/dev/null 2>&1 || fail "cannot set the program's window management"

# shellcheck source=start_program.sh
source "$(dirname "$0")/start_program.sh"
start_program "$exe" "$(winpath "$log")" "$(winpath "$commands")" "$(winpath "$work/private.ttf")" "$family"
wait_event '^ready'
grep -q '^layer kept by the system yes' "$log" || fail "the layer was not decoded into a DIB section"


half=$(/usr/bin/python3 -c 'import sys; r,g,b=map(int,sys.argv[1].split()); k=lambda c:(c*127+127)//255; print(k(r), 128+k(g), k(b))' "$below_half")
wait_rgb 275 250 "230 120 20" "opaque layered pixel"
wait_rgb 400 250 "$half" "half-transparent pixel blended over the root ($below_half)"
wait_rgb 475 250 "$below_clear" "transparent pixel shows the root"
wait_rgb 222 172 "40 40 60" "the owned window's plate"
glyphs=$(bright_pixels 220 170 120 40)
[ "$glyphs" -ge 60 ] || fail "the label drew only $glyphs bright pixels"
echo "ok: label drawn ($glyphs bright pixels)"
import -window root "$shots/layers.png"

# The face name may hold spaces: the widths are the last two fields.
read -r width_before reference_before < <(grep '^font before' "$log" | awk '{print $(NF-1), $NF}')
read -r width_after reference_after < <(grep '^font after' "$log" | awk '{print $(NF-1), $NF}')
grep -q '^font faces [1-9]' "$log" || fail "no face installed"
[ "$width_before" != "$reference_before" ] || fail "the family measured as Caladea before it was installed"
[ "$width_after" = "$reference_after" ] || fail "the installed family does not measure as Caladea ($width_after, $reference_after)"
echo "ok: private font $family installed from memory: $width_before px before, $width_after px after (Caladea $reference_after px)"
import -window root -crop 340x240+180+130 +repage "$shots/layers-window.png"

touch "$commands/move"
wait_event '^front 300 200'
wait_rgb 375 300 "230 120 20" "the layered window moved"
wait_rgb 322 222 "40 40 60" "the owned window followed"
glyphs=$(bright_pixels 320 220 120 40)
[ "$glyphs" -ge 60 ] || fail "the label drew only $glyphs bright pixels after the move"
wait_rgb 230 180 "$below_plate" "nothing left at the old place"
import -window root "$shots/moved.png"

touch "$commands/minimize"
wait_event '^minimized'
wait_rgb 375 300 "$below_moved" "minimised: the layered window is gone"
sleep 0.5
glyphs=$(bright_pixels 320 220 120 40)
plate=$(rgb 322 222)
[ "$plate" != "40 40 60" ] || fail "minimised: the owned window is still shown"
echo "ok: minimised: the owned window went with it ($glyphs bright pixels left)"
import -window root "$shots/minimized.png"

touch "$commands/restore"
wait_event '^restored'
wait_rgb 375 300 "230 120 20" "restored: the layered window is back"
wait_rgb 322 222 "40 40 60" "restored: the owned window is back in place"

# Dragging by a pixel of the layered window (its hit test answers
# htCaption) moves it; the owned window follows.
timeout 10 xdotool mousemove 375 350
sleep 0.3
timeout 10 xdotool mousedown 1
for step in 1 2 3 4 5 6 7 8; do
  timeout 10 xdotool mousemove $((375 + step * 5)) $((350 + step * 4))
  sleep 0.1
done
timeout 10 xdotool mouseup 1
wait_event '^front 340 232'
wait_rgb 415 382 "230 120 20" "dragged: the layered window moved with the pointer"
wait_rgb 362 254 "40 40 60" "dragged: the owned window followed"
import -window root "$shots/dragged.png"

touch "$commands/quit"
for _ in $(seq 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the program ended with $status"
echo "screenshots: $shots/layers.png $shots/layers-window.png $shots/moved.png $shots/minimized.png $shots/dragged.png"
