#!/usr/bin/env bash
# The real launcher under Wine against a loopback update site: packs
# launcher.exe with Moltrane (settings, the default artwork's image pack, the
# test CA), serves a small game over HTTPS on 127.0.0.1, starts the launcher
# from another current folder over a coloured root window, and takes
# screenshots: after the update, hovering and pressing Start, after the
# EN->RU switch, after dragging by a label and by the skin, minimised by
# MinBtn and by the taskbar, and restored. Then the labels' faces: a probe
# packed like the launcher builds its windows and checks that every label
# gets the regular or bold face of the language's own font.
#
#   scripts/with-wine.sh tests/window/launcher_screen.sh WINDOWS_BUILD NATIVE_BUILD OUT_DIR PROBE
#
# WINDOWS_BUILD holds launcher.exe and resources/art; NATIVE_BUILD holds
# Moltrane, launcher-site and the test PKI (tests/pki); PROBE is
# launcher_probe.exe (tests/window/launcher_probe.cpp). Needs DISPLAY (the
# Xvfb of with-wine.sh); exits 77 without one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
wbuild=$(cd "$1" && pwd)
nbuild=$(cd "$2" && pwd)
out=$3
probe=$(cd "$(dirname "$4")" && pwd)/$(basename "$4")
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: skipped"; exit 77; }
mkdir -p "$out"
work=$(mktemp -d /tmp/launcher-screen.XXXXXX)
server_state=$work/server
launcher_pid=
backdrop_pid=
# The second start runs with its windows left unmanaged (see below): a
# setting of the prefix, which the tests after this one, and this test run
# again, must not inherit.
unmanaged_key='HKCU\Software\Wine\AppDefaults\launcher.exe\X11 Driver'
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  [ -n "$backdrop_pid" ] && kill "$backdrop_pid" 2>/dev/null || true
  wine reg delete "$unmanaged_key" /v Managed /f >/dev/null 2>&1 || true
  bash "$root/tests/support/server-ctl.sh" stop "$server_state" || true
  rm -rf "$work"
}
trap cleanup EXIT
wine reg delete "$unmanaged_key" /v Managed /f >/dev/null 2>&1 || true

log() { echo "launcher_screen: $*" >&2; }
shot() { import -window root "$out/$1.png"; log "screenshot $out/$1.png"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# The default artwork's image pack, as the native build makes it with
# Moltrane pack.
pack=$nbuild/resources/art/default.pack
[ -f "$pack" ] || { log "no $pack: build the native preset first"; exit 1; }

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
  --pack-file "$pack" --ca-bundle "$nbuild/tests/pki/test-ca.pem" >&2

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

# Dragging by the status label, then by a skin pixel outside the controls,
# in steps as a hand moves (Wine runs the move itself for windows that no
# window manager handles).
drag() {  # x y dx dy: pressed at (x, y), moved by (dx, dy) in eight steps
  xdotool mousemove "$1" "$2" sleep 0.2 mousedown 1
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $(($1 + $3 * step / 8)) $(($2 + $4 * step / 8)) sleep 0.05
  done
  xdotool sleep 0.2 mouseup 1
}
drag $((sx + 300)) $((sy + 500)) 80 40
sleep 1; shot 5-dragged-by-label
drag $((sx + 80 + 475)) $((sy + 40 + 60)) -80 -40
sleep 1; shot 6-dragged-by-skin

# Minimise and restore: both windows go and come back together, in place.
# The main window's state is read; the owned one is judged by the screen
# (Windows hides it, Wine 8 leaves it shown but carries it along to its
# owner's minimised place, off the screen).
# No window manager runs on the test screen, so nothing would iconify a
# window that Wine hands to one: the launcher runs again with its windows
# left unmanaged, and Wine itself takes a minimised window off the screen.
# (Wine reads that setting at a program's start; unmanaged, its own move
# loop misplaces the windows dragged above, so the drags ran managed.)
wine "$(winpath "$probe")" close
for _ in $(seq 100); do kill -0 "$launcher_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$launcher_pid" 2>/dev/null || { log "the launcher did not close"; exit 1; }
launcher_pid=
wine reg add "$unmanaged_key" /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
(cd "$work/elsewhere" && exec wine "$(winpath "$install/launcher.exe")") >>"$work/launcher.log" 2>&1 &
launcher_pid=$!
# Its job checks the files again: the window counts as settled once the
# status text and the bar have not changed for eight seconds (the first
# navigation of the news panel holds the window thread for seconds under
# Wine, so a shorter calm may only be that).
area() { import -window root -crop "$1x$2+$((sx + $3))+$((sy + $4))" -depth 8 rgb:- 2>/dev/null | md5sum; }
settled=0 last=
for _ in $(seq 120); do
  now=$(area 566 50 194 493)
  if [ "$now" = "$last" ]; then settled=$((settled + 1)); else settled=0; fi
  last=$now
  [ "$settled" -ge 16 ] && break
  sleep 0.5
done
[ "$settled" -ge 16 ] || { shot failure; log "the second start's window did not settle within a minute"; exit 1; }
# The probe reads the windows as the window system has them.
probe_state() { wine "$(winpath "$probe")" state 2>/dev/null | tr -d '\r' || true; }
wait_state() {  # what (grep -E pattern over both lines joined)
  local state=
  for _ in $(seq 40); do
    state=$(probe_state | paste -sd' ')
    if grep -Eq "$2" <<<"$state"; then log "$1: $state"; return 0; fi
    sleep 0.25
  done
  shot failure; log "$1: the windows are: $state"; exit 1
}
wait_state "shown" "^main visible 1 iconic 0 at .* control visible 1 iconic 0 at "
placed=$(probe_state | sed -n 's/.* at //p' | paste -sd' ')
log "before minimising, the windows are at: $placed"
[ "$placed" = "$sx $sy $sx $sy" ] || { log "the windows are not centred"; exit 1; }
sleep 1; shot 7-unmanaged
wine "$(winpath "$probe")" click-min
wait_state "minimised by MinBtn" "^main visible 1 iconic 1 at "
sleep 0.5; shot 8-minimized
wine "$(winpath "$probe")" restore
wait_state "restored" "^main visible 1 iconic 0 at ${placed% * *} control visible 1 iconic 0 at ${placed#* * }\$"
sleep 1; shot 9-restored
wine "$(winpath "$probe")" minimize
wait_state "minimised by the taskbar" "^main visible 1 iconic 1 at "
sleep 0.5; shot 10-minimized-by-taskbar
wine "$(winpath "$probe")" restore
wait_state "restored again" "^main visible 1 iconic 0 at ${placed% * *} control visible 1 iconic 0 at ${placed#* * }\$"
sleep 1; shot 11-restored-again

# What the screenshots must show, by their pixels.
/usr/bin/python3 - "$out" "$sx" "$sy" "$work/root.png" <<'EOF'
import sys
from PIL import Image, ImageChops
out, sx, sy = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
shots = {n: Image.open("%s/%s.png" % (out, n)).convert("RGB") for n in
         ("1-updated", "2-start-hover", "3-start-pressed", "4-russian", "5-dragged-by-label", "6-dragged-by-skin",
          "7-unmanaged", "8-minimized", "9-restored", "10-minimized-by-taskbar", "11-restored-again")}
backdrop = Image.open(sys.argv[4]).convert("RGB")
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
# Minimised, the skin's title, the status text and the bar show the
# backdrop (within what the screen's colour depth rounds); restored, they
# show what they showed before, in place.
def near(a, b):
    diff = ImageChops.difference(a, b)
    return max(hi for lo, hi in diff.getextrema()) <= 8
title = (380, 40, 190, 40)
bar = (194, 511, 566, 32)
for minimized, restored in (("8-minimized", "9-restored"), ("10-minimized-by-taskbar", "11-restored-again")):
    for name, area in (("skin title", title), ("status text", status), ("total bar", bar)):
        x, y, w, h = area
        below = backdrop.crop((sx + x, sy + y, sx + x + w, sy + y + h))
        if not near(crop(minimized, *area), below):
            failures.append("%s: the %s is still on the screen" % (minimized, name))
        if differs(crop("7-unmanaged", *area), crop(restored, *area)):
            failures.append("%s: the %s is not back as it was" % (restored, name))
for f in failures:
    print("launcher_screen: FAIL:", f, file=sys.stderr)
sys.exit(1 if failures else 0)
EOF
[ "$(cat "$install/bin/custom.dat")" = "$(printf '100\r')" ] || { log "custom.dat is not 100 CR LF"; exit 1; }

# The labels' faces, in a folder of the probe's own (it updates it first).
probe_install=$work/probe-install
mkdir -p "$probe_install/bin/eu" "$probe_install/bin/ru"
"$nbuild/tools/moltrane/Moltrane" --launcher "$probe" --out "$probe_install/launcher_probe.exe" \
  --base-address "$base" --news-address "" --shortcut-name "" \
  --game-path 'bin\client.exe' --skip-shortcut 1 --spare-flag 0 \
  --pack-file "$pack" --ca-bundle "$nbuild/tests/pki/test-ca.pem" >&2
wine "$(winpath "$probe_install/launcher_probe.exe")" faces 2>&1 | tr -d '\r' | sed 's/^/launcher_screen: faces: /' >&2 ||
  { log "a label does not get its face"; exit 1; }
log "all checks passed"
