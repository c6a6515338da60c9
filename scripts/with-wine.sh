#!/usr/bin/env bash
# Runs a command in a throw-away Windows environment: a fresh Wine prefix and
# HOME in a temporary folder, an X server of its own (Xvfb, with a compositing
# manager so that layered windows blend), and a Wine server kept up for the
# whole command. Everything it started is ended by PID afterwards.
#   scripts/with-wine.sh ctest --preset windows
set -euo pipefail
scratch=$(mktemp -d /tmp/launcher-wine.XXXXXX)
xvfb_pid=
xcompmgr_pid=
cleanup() {
  WINEPREFIX="$scratch/prefix" wineserver -k 2>/dev/null || true
  [ -n "$xcompmgr_pid" ] && kill "$xcompmgr_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/home"
export WINEPREFIX="$scratch/prefix" HOME="$scratch/home" WINEDEBUG=-all \
  WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d" LANG=C.UTF-8 LC_ALL=

display=
for n in $(seq 90 150); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "with-wine: no free X display number" >&2; exit 1; }
Xvfb ":$display" -screen 0 1280x1024x24 -noreset -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
if command -v xcompmgr >/dev/null; then
  xcompmgr >"$scratch/xcompmgr.log" 2>&1 &
  xcompmgr_pid=$!
fi

# A persistent server first: it stays up between the programs the command runs.
mkdir -p "$WINEPREFIX"
wineserver -p
timeout 300 wineboot -i >"$scratch/wineboot.log" 2>&1 || { cat "$scratch/wineboot.log" >&2; exit 1; }
# The RPC service (rpcss), which COM starts on demand (a web browser object's
# first navigation, for one), does not answer its start within the service
# manager's 10 s in a prefix that wineboot has just created; the program
# that asked waits all that time, its window thread frozen. After one
# restart of the Wine server it starts in under a second: restart, and
# start it now.
wineserver -k
wineserver -w
wineserver -p
timeout 120 wineboot >>"$scratch/wineboot.log" 2>&1 || { cat "$scratch/wineboot.log" >&2; exit 1; }
timeout 60 wine sc start rpcss >>"$scratch/wineboot.log" 2>&1 || echo "with-wine: the RPC service did not start" >&2
# The desktop's process (explorer /desktop), which the first program with a
# window would start, and which would inherit that program's output: a test
# run under ctest then seems to hang after its end, because ctest waits for
# the end of the output, which the desktop holds until the last window of any
# program has gone. Started here, with its output to a log, it stays up for
# the whole command, like the Wine server.
# (A program that starts before it is ready starts a second one, which ends
# within seconds on finding this one.)
wine explorer.exe /desktop >"$scratch/explorer.log" 2>&1 &
"$@"
