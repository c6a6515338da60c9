#!/usr/bin/env bash
# Drives graphics_window_check.exe under Wine with the X pointer and checks
# what the screen shows: hover, press, leaving while pressed, releasing
# outside, a click, and the disabled picture while hovered.
#
#   window_check.sh EXE
#
# Needs DISPLAY (an Xvfb) and the Wine environment of the test run; without
# DISPLAY it is skipped (exit code 77). Screenshots go to
# $LAUNCHER_SCREENSHOT_DIR (default /tmp/launcher-window-check).
set -euo pipefail

exe=$1
if [ -z "${DISPLAY:-}" ]; then
  echo "no DISPLAY: skipped"
  exit 77
fi
shots=${LAUNCHER_SCREENSHOT_DIR:-/tmp/launcher-window-check}
mkdir -p "$shots"
work=$(mktemp -d /tmp/launcher-window-check-run.XXXXXX)
log=$work/events.log
quit=$work/quit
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

# Windows path of a Unix one: Wine's Z: drive is the Unix root.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Waits until the log has at least $2 lines matching $1.
wait_event() {
  local pattern=$1 count=${2:-1}
  for _ in $(seq 400); do
    local seen
    seen=$(grep -c -- "$pattern" "$log" 2>/dev/null || true)
    if [ "${seen:-0}" -ge "$count" ]; then return 0; fi
    kill -0 "$pid" 2>/dev/null || fail "the window program ended early"
    sleep 0.05
  done
  fail "no event '$pattern' (#$count)"
}

# The colour at screen (x, y) as #RRGGBB.
pixel() {
  timeout 20 import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -1
}

# Waits until (x, y) shows colour $3.
wait_pixel() {
  local x=$1 y=$2 want=$3 what=$4 got=
  for _ in $(seq 100); do
    got=$(pixel "$x" "$y")
    [ "$got" = "$want" ] && { echo "ok: $what ($got)"; return 0; }
    sleep 0.1
  done
  fail "$what: ($x, $y) shows $got, expected $want"
}

# (x, y) keeps colour $3 over a few screenshots.
keeps_pixel() {
  local x=$1 y=$2 want=$3 what=$4 got
  for _ in 1 2 3 4 5; do
    got=$(pixel "$x" "$y")
    [ "$got" = "$want" ] || fail "$what: ($x, $y) shows $got, expected $want"
    sleep 0.1
  done
  echo "ok: $what ($want kept)"
}

xdo() { timeout 10 xdotool "$@"; }

# shellcheck source=start_program.sh
source "$(dirname "$0")/start_program.sh"

start_program "$exe" "$(winpath "$log")" "$(winpath "$quit")"
wait_event '^ready'
read -r _ left top < <(grep '^ready' "$log")
bx=$((left + 50)) by=$((top + 40))     # the button's centre
ox=$((left + 200)) oy=$((top + 50))    # the form, off the button
bar_done=$((left + 20 + 30))           # bar column 30: filled at 25 and 75
bar_later=$((left + 20 + 150))         # bar column 150: filled at 75 only
bar_y=$((top + 100 + 12))

BLUE='#0000FF' GREEN='#00C800' RED='#DC0000' GREY='#808080'
YELLOW='#FAD200' DARK='#141E5A'

xdo mousemove "$ox" "$oy"
wait_pixel "$bx" "$by" "$BLUE" "normal picture"
wait_pixel "$bar_done" "$bar_y" "$YELLOW" "bar filled at 25"
wait_pixel "$bar_later" "$bar_y" "$DARK" "bar empty beyond 25"

xdo mousemove "$bx" "$by"
wait_event '^enter 2'
wait_pixel "$bx" "$by" "$GREEN" "hover shows the over picture"
import -window root "$shots/hover.png"

xdo mousedown 1
wait_event '^down 1'
wait_pixel "$bx" "$by" "$RED" "press shows the down picture"
import -window root "$shots/pressed.png"

xdo mousemove "$ox" "$oy"
wait_event '^leave 1'
keeps_pixel "$bx" "$by" "$RED" "leaving while pressed keeps the down picture"

xdo mouseup 1
wait_event '^up 3'
wait_pixel "$bx" "$by" "$BLUE" "release outside shows the normal picture"
grep -q '^click' "$log" && fail "a release outside the button clicked it"

xdo mousemove "$bx" "$by"
wait_event '^enter 2' 2
wait_pixel "$bx" "$by" "$GREEN" "hover again"
xdo mousedown 1
wait_event '^down 1' 2
xdo mouseup 1
wait_event '^click'
wait_event '^up 0'
# The click disabled the button under the pointer and moved the bar to 75.
wait_pixel "$bx" "$by" "$GREY" "disabled while hovered shows the disabled picture"
wait_pixel "$bar_later" "$bar_y" "$YELLOW" "bar filled at 75"
import -window root "$shots/final.png"
import -window root -crop 340x180+$((left - 10))+$((top - 10)) +repage "$shots/final-window.png"

# Disabled: presses do not reach the button.
xdo mousedown 1
xdo mouseup 1
keeps_pixel "$bx" "$by" "$GREY" "a disabled button ignores presses"
[ "$(grep -c '^down' "$log")" -eq 2 ] || fail "a disabled button got a press"

touch "$quit"
for _ in $(seq 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the window program ended with $status"
echo "screenshots: $shots/hover.png $shots/pressed.png $shots/final.png $shots/final-window.png"
