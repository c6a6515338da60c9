#!/usr/bin/env bash
# Builds everything and runs every test: native (headless backend), native with
# AddressSanitizer + UndefinedBehaviorSanitizer, the fuzz targets over their
# corpus (clang, both sanitizers), and the Windows build under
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

# The fuzz targets only replay their corpus and regression cases here;
# scripts/fuzz.sh fuzzes.
step "fuzz: build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
step "fuzz: replay"
ctest --preset fuzz -j "$jobs"

step "native: benchmark"
build/native/bench/manifest_bench
build/native/bench/signature_bench

step "windows: build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

step "windows: test under Wine"
bash scripts/with-wine.sh ctest --preset windows -j "$jobs"
