#!/usr/bin/env bash
# Benchmarks of the launcher's window under Wine, printed as figures (median
# of several runs beside a reference measured in the same run):
#   the program entry to the first frame of both windows, and the whole
#   process start to that frame, beside a program that shows one plain
#   window (the floor Wine sets) and one that shows two layered windows like
#   the launcher's and does nothing else (the floor for this window);
#   ApplyLanguage on a language switch, beside one full repaint of the
#   control window.
# The launcher is packed by Moltrane for a small game on a loopback HTTPS
# site, as a player would get it; its first, unmeasured start brings its
# folder up to date, so that the measured starts verify an up-to-date game.
#
#   bench/run-window-benchmarks.sh [WINDOWS_BUILD [NATIVE_BUILD]]
#
# Defaults: build/windows (launcher_measured.exe: the launcher with the
# benchmarks' logs, bench/window_bench.exe, bench/one_window.exe,
# bench/two_windows.exe) and build/native (Moltrane, launcher-site, the test
# PKI). Runs itself under scripts/with-wine.sh unless a Wine prefix and a
# display are already set up. LAUNCHER_WINDOW_BENCH_RUNS sets the runs (7).
# LAUNCHER_WINDOW_BENCH_BASELINE names another launcher_measured.exe (an
# earlier build; one from before that program existed: its launcher.exe) to
# start in the same turns, packed alike, for a before/after comparison.
# LAUNCHER_WINDOW_BENCH_SHOT names a PNG for a screenshot at the first frame
# (see the end). LAUNCHER_WINDOW_BENCH_SHORTCUT=1 packs the launchers to
# write their desktop shortcut at each start, as players' launchers do (into
# the throw-away prefix); by default they skip it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
wbuild=$(cd "${1:-$root/build/windows}" && pwd)
nbuild=$(cd "${2:-$root/build/native}" && pwd)
runs=${LAUNCHER_WINDOW_BENCH_RUNS:-7}
baseline=${LAUNCHER_WINDOW_BENCH_BASELINE:-}
if [ -n "$baseline" ]; then
  [ -f "$baseline" ] || { echo "run-window-benchmarks: no baseline $baseline" >&2; exit 1; }
  baseline=$(cd "$(dirname "$baseline")" && pwd)/$(basename "$baseline")
  export LAUNCHER_WINDOW_BENCH_BASELINE=$baseline
fi

if [ -z "${DISPLAY:-}" ] || [ -z "${WINEPREFIX:-}" ]; then
  exec bash "$root/scripts/with-wine.sh" bash "$0" "$wbuild" "$nbuild"
fi

for f in "$wbuild/launcher_measured.exe" "$wbuild/bench/window_bench.exe" "$wbuild/bench/one_window.exe" \
         "$wbuild/bench/two_windows.exe"; do
  [ -f "$f" ] || { echo "run-window-benchmarks: no $f: build the windows preset first" >&2; exit 1; }
done
for f in "$nbuild/tools/moltrane/Moltrane" "$nbuild/tools/site/launcher-site" "$nbuild/resources/art/default.pack" \
         "$nbuild/tests/pki/test-ca.pem"; do
  [ -f "$f" ] || { echo "run-window-benchmarks: no $f: build the native preset first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/launcher-window-bench.XXXXXX)
server_state=$work/server
cleanup() {
  bash "$root/tests/support/server-ctl.sh" stop "$server_state" || true
  rm -rf "$work"
}
trap cleanup EXIT
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# A small game on the site: a client, a few MB of data, many small files.
game=$work/game
mkdir -p "$game/bin" "$game/data"
printf 'MZ stand-in client\n' >"$game/bin/client.exe"
head -c 3000000 /dev/urandom >"$game/data/world.pak"
for i in $(seq 1 40); do head -c 20000 /dev/urandom >"$game/data/part$i.bin"; done
bash "$root/tests/support/server-ctl.sh" start "$server_state" "$nbuild/tests/pki"
port=$(sed -n 's/^good=//p' "$server_state/server.info")
"$nbuild/tools/site/launcher-site" --game "$game" --out "$server_state/site/update" --no-php >/dev/null

# The launcher and the language benchmark, packed alike, in one folder.
install=$work/install
mkdir -p "$install/bin/eu" "$install/bin/ru"
printf '[Language]\r\nName=eu\r\n' >"$install/bin/eu/localization.ini"
printf '[Language]\r\nName=ru\r\n' >"$install/bin/ru/localization.ini"
skip_shortcut=1
shortcut_name=
if [ "${LAUNCHER_WINDOW_BENCH_SHORTCUT:-0}" = 1 ]; then skip_shortcut=0 shortcut_name="Bench Game"; fi
pack() {  # program, packed name
  "$nbuild/tools/moltrane/Moltrane" --launcher "$1" --out "$install/$2" \
    --base-address "https://127.0.0.1:$port/update/" --news-address "" --shortcut-name "$shortcut_name" \
    --game-path 'bin\client.exe' --skip-shortcut "$skip_shortcut" --spare-flag 0 \
    --pack-file "$nbuild/resources/art/default.pack" --ca-bundle "$nbuild/tests/pki/test-ca.pem" >/dev/null
}
pack "$wbuild/launcher_measured.exe" launcher.exe
pack "$wbuild/bench/window_bench.exe" window_bench.exe
baseline_arg=()
if [ -n "$baseline" ]; then
  pack "$baseline" baseline-launcher.exe
  baseline_arg=("$(winpath "$install/baseline-launcher.exe")")
fi
cp "$wbuild/bench/one_window.exe" "$wbuild/bench/two_windows.exe" "$install/"

echo "launcher window benchmarks under $(wine --version 2>/dev/null || echo Wine), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
wine "$(winpath "$install/window_bench.exe")" start "$(winpath "$install/launcher.exe")" \
  "$(winpath "$install/one_window.exe")" "$(winpath "$install/two_windows.exe")" "$runs" "$(winpath "$work/frame.log")" "$(winpath "$install/bin/data.dat")" \
  "${baseline_arg[@]}" 2>&1 | tr -d '\r'
wine "$(winpath "$install/window_bench.exe")" language "$((2 * runs + 1))" 2>&1 | tr -d '\r'

# LAUNCHER_WINDOW_BENCH_SHOT names a PNG: the launcher is started once more
# and the screen taken as soon as its frame log says the first frame is up
# (what a player sees first), then again 3 s later (<name>-later.png).
if [ -n "${LAUNCHER_WINDOW_BENCH_SHOT:-}" ]; then
  shot=$LAUNCHER_WINDOW_BENCH_SHOT
  (cd "$install" && LAUNCHER_FRAME_LOG=$(winpath "$work/shot-frame.log") exec wine "$(winpath "$install/launcher.exe")") \
    >"$work/shot.log" 2>&1 &
  shot_pid=$!
  for _ in $(seq 3000); do [ -e "$work/shot-frame.log" ] && break; sleep 0.005; done
  import -window root "$shot"
  sleep 3
  import -window root "${shot%.png}-later.png"
  kill "$shot_pid" 2>/dev/null || true
  wait "$shot_pid" 2>/dev/null || true
  echo "screenshots: $shot (first frame: $(tr -d '\r' <"$work/shot-frame.log" 2>/dev/null || echo "no frame log")), ${shot%.png}-later.png"
fi
