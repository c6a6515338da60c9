#!/usr/bin/env bash
# Builds everything and runs every test: native (headless backend), native with
# AddressSanitizer + UndefinedBehaviorSanitizer, and the Windows build under
# Wine with a fresh prefix, a temporary HOME and its own X server.
# Installs what a fresh Debian 12 machine lacks on the way.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

step() { printf '\n=== %s (%s)\n' "$1" "$(date +%T)"; }

step "packages"
bash scripts/install-packages.sh

step "Windows libraries"
LAUNCHER_WIN_DEPS=$(bash scripts/build-windows-deps.sh)
export LAUNCHER_WIN_DEPS
echo "using $LAUNCHER_WIN_DEPS"

export LAUNCHER_WERROR=ON
export CTEST_OUTPUT_ON_FAILURE=1
jobs=$(nproc)

for preset in native native-asan; do
  step "$preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  step "$preset: test"
  ctest --preset "$preset" -j "$jobs"
done

step "native: benchmark"
build/native/bench/manifest_bench

step "windows: build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

step "windows: test under Wine"
scratch=$(mktemp -d /tmp/launcher-wine.XXXXXX)
xvfb_pid=
cleanup() {
  WINEPREFIX="$scratch/prefix" wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/home"
export WINEPREFIX="$scratch/prefix" HOME="$scratch/home" WINEDEBUG=-all \
  WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d" LANG=en_US.UTF-8 LC_ALL=
# A display of our own: GUI programs (message boxes included) need one.
display=
for n in $(seq 90 130); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
Xvfb ":$display" -screen 0 1280x1024x24 -noreset -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
timeout 300 wineboot -i >"$scratch/wineboot.log" 2>&1
wineserver -p  # keep the server up between the test programs
ctest --preset windows -j "$jobs"
