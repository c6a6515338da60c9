#!/usr/bin/env bash
# The launcher's download speed with its window, under Wine, beside the
# headless engine and bunzip2 alone, on the same bzip2 streams served by the
# same loopback site in one run; and the cost of one window-thread hand-over.
#
#   scripts/with-wine.sh bench/run-window-speed.sh [WINDOWS_BUILD] [NATIVE_BUILD]
#
# WINDOWS_BUILD (default build/windows) holds launcher_measured.exe (the
# launcher with the benchmarks' logs) and bench/handover_bench.exe; NATIVE_BUILD (default build/native) holds
# Moltrane, launcher-site, the default artwork's pack and bench/update_bench.
# LAUNCHER_BENCH_RUNS (default 3) runs of each; the game data is generated
# once into LAUNCHER_BENCH_DATA (default /var/tmp/launcher-bench-data).
# LAUNCHER_SPEED_BASELINE names another launcher_measured.exe (an earlier
# build; one from before that program existed: its launcher.exe): it
# is packed the same way and downloads in the same turns, so that a change
# can be judged on this noisy machine by the ratio of runs seconds apart.
#
# The launcher's figure is its download phase as the job itself times it
# (LAUNCHER_JOB_LOG, app/measured/JobLog.h): from the first request for a
# game file to the last file in place, so that starting Wine, the windows and
# the manifest stay out of it. The job also counts its progress hand-overs
# and the time it waited in them, which gives the cost of one hand-over in
# the real download beside handover_bench's figures on a quiet window.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
wbuild=$(cd "${1:-$root/build/windows}" && pwd)
nbuild=$(cd "${2:-$root/build/native}" && pwd)
runs=${LAUNCHER_BENCH_RUNS:-3}
data=${LAUNCHER_BENCH_DATA:-/var/tmp/launcher-bench-data}
baseline=${LAUNCHER_SPEED_BASELINE:-}
[ -z "$baseline" ] || baseline=$(cd "$(dirname "$baseline")" && pwd)/$(basename "$baseline")
[ -z "$baseline" ] || [ -f "$baseline" ] || { echo "no baseline launcher at $baseline" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] && [ -n "${WINEPREFIX:-}" ] || { echo "run it under scripts/with-wine.sh" >&2; exit 2; }
for f in "$wbuild/launcher_measured.exe" "$wbuild/bench/handover_bench.exe" "$nbuild/tools/moltrane/Moltrane" \
         "$nbuild/tools/site/launcher-site" "$nbuild/resources/art/default.pack" "$nbuild/bench/update_bench"; do
  [ -f "$f" ] || { echo "missing $f: build launcher_measured and handover_bench (windows preset) and" \
                        "Moltrane, launcher-site, launcher_default_pack, update_bench (native preset)" >&2; exit 1; }
done

log() { echo "window-speed: $*" >&2; }
launcher_pid=
# shellcheck source=bench/wine-launcher.sh
. "$here/wine-launcher.sh"

# A game of a few large files of text-like data (bzip2 shrinks it about
# fourfold, as game data often is), generated once.
game=$data/window-game
if [ ! -f "$game.done" ]; then
  rm -rf "$game"
  mkdir -p "$game/data"
  log "generating the game data in $game"
  /usr/bin/python3 - "$game" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(3)
words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9))) for _ in range(5000)]
for name, megabytes in (("data/terrain.pak", 60), ("data/sounds.pak", 40), ("data/models.pak", 30)):
    left = megabytes << 20
    with open(os.path.join(root, name), "wb") as out:
        while left > 0:
            line = b" ".join(rnd.choice(words) for _ in range(12)) + b"%d\n" % rnd.randint(0, 1 << 30)
            line = line[:left]
            out.write(line)
            left -= len(line)
open(os.path.join(root, "client.exe"), "wb").write(b"MZ stand-in client\n")
PY
  touch "$game.done"
fi
work=$(mktemp -d /tmp/window-speed.XXXXXX)
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  bash "$root/tests/support/server-ctl.sh" stop "$work/server" || true
  rm -rf "$work"
}
trap cleanup EXIT

bash "$root/tests/support/make-test-pki.sh" "$work/pki" >/dev/null
bash "$root/tests/support/server-ctl.sh" start "$work/server" "$work/pki"
info=$work/server/server.info
port=$(sed -n 's/^good=//p' "$info")
site_pids=$(cat "$work/server/server.pid")
"$nbuild/tools/site/launcher-site" --game "$game" --out "$work/server/site/big" --no-php >/dev/null

# The same streams for the headless engine: update_bench publishes them on
# the same server from a folder of <name>.bz2 and <name>.md5.
mkdir -p "$work/streams"
plain_bytes=0
compressed_bytes=0
for f in "$game"/data/*.pak; do
  name=$(basename "$f")
  ln -s "$work/server/site/big/data/$name.bz2" "$work/streams/$name.bz2"
  md5sum <"$f" | cut -d' ' -f1 >"$work/streams/$name.md5"
  plain_bytes=$((plain_bytes + $(stat -c %s "$f")))
  compressed_bytes=$((compressed_bytes + $(stat -c %s "$work/server/site/big/data/$name.bz2")))
done

pack_launcher "https://127.0.0.1:$port/big/" "$work/launcher-big.exe" "$wbuild/launcher_measured.exe"
[ -z "$baseline" ] || pack_launcher "https://127.0.0.1:$port/big/" "$work/baseline-big.exe" "$baseline"

check_install() {
  local f
  for f in "$game"/data/*.pak; do
    cmp -s "$f" "$work/install/data/$(basename "$f")" || { log "the launcher's $(basename "$f") differs"; exit 1; }
  done
}

run_launcher() {
  # "<whole> <cpu> <window cpu> download <start> <end> frequency <f> bytes <n> handovers <n> waited <c> applied <c>"
  local whole cpu wcpu t0 t1 freq bytes calls waited applied
  read -r whole cpu wcpu _ t0 t1 _ freq _ bytes _ calls _ waited _ applied < <(time_launcher "$work/launcher-big.exe")
  check_install
  [ "$bytes" -ge "$compressed_bytes" ] || { log "the job received $bytes bytes, the game data alone is $compressed_bytes"; exit 1; }
  echo "$whole" >>"$work/t-whole"
  awk -v a="$t0" -v b="$t1" -v f="$freq" 'BEGIN { printf "%.3f\n", (b - a) / f }' >>"$work/t-launcher"
  awk -v w="$waited" -v n="$calls" -v f="$freq" 'BEGIN { printf "%.1f\n", w / n / f * 1e6 }' >>"$work/t-handover"
  awk -v w="$applied" -v n="$calls" -v f="$freq" 'BEGIN { printf "%.1f\n", w / n / f * 1e6 }' >>"$work/t-applied"
  echo "$calls" >"$work/calls"
  echo "$cpu" >>"$work/c-launcher"
  echo "$wcpu" >>"$work/c-window"
  read -r wscpu sitecpu <"$work/others.cpu"
  echo "$wscpu" >>"$work/c-wineserver"
  echo "$sitecpu" >>"$work/c-site"
}

# The baseline launcher beside ours (before it in one run, after it in the
# next), so that each pair is seconds apart.
run_baseline() {
  [ -n "$baseline" ] || return 0
  local t0 t1 freq calls waited
  read -r _ _ _ _ t0 t1 _ freq _ _ _ calls _ waited _ < <(time_launcher "$work/baseline-big.exe")
  check_install
  awk -v a="$t0" -v b="$t1" -v f="$freq" 'BEGIN { printf "%.3f\n", (b - a) / f }' >>"$work/t-baseline"
  awk -v w="$waited" -v n="$calls" -v f="$freq" 'BEGIN { printf "%.1f\n", w / n / f * 1e6 }' >>"$work/t-baseline-handover"
}

run_headless() {
  "$nbuild/bench/update_bench" download "$info" "$work/pki/test-ca.pem" "$work/streams" >"$work/headless.out"
  sed -n 's/^whole job.*: *\([0-9.]*\) s$/\1/p' "$work/headless.out" >>"$work/t-headless"
}

# The same streams fetched by curl into /dev/null, natively: what the site
# server, TLS and loopback cost with nothing unpacked, and the server's
# processor time for it.
run_curl() {
  local start end f before
  before=$(cpu_sum "$site_pids")
  start=$(now)
  for f in "$work"/streams/*.bz2; do
    curl -s --fail --cacert "$work/pki/test-ca.pem" -o /dev/null "https://127.0.0.1:$port/big/data/$(basename "$f")"
  done
  end=$(now)
  echo "$start $end" | awk '{ printf "%.3f\n", $2 - $1 }' >>"$work/t-curl"
  awk -v a="$before" -v b="$(cpu_sum "$site_pids")" 'BEGIN { printf "%.2f\n", b - a }' >>"$work/c-curl-site"
}

run_bunzip2() {
  local start end f
  start=$(now)
  for f in "$work"/streams/*.bz2; do bunzip2 -c "$f" >"$work/bunzip2-out"; done
  end=$(now)
  rm -f "$work/bunzip2-out"
  echo "$start $end" | awk '{ printf "%.3f\n", $2 - $1 }' >>"$work/t-bunzip2"
}

log "$runs runs of each: $((compressed_bytes / 1000000)) MB of bzip2 data, $((plain_bytes / 1000000)) MB unpacked"
: >"$work/t-launcher"; : >"$work/t-whole"; : >"$work/t-handover"; : >"$work/t-applied"
: >"$work/t-headless"; : >"$work/t-bunzip2"; : >"$work/r-launcher"; : >"$work/r-headless"
: >"$work/c-launcher"; : >"$work/c-window"; : >"$work/t-baseline"; : >"$work/t-baseline-handover"
: >"$work/r-baseline"; : >"$work/c-wineserver"; : >"$work/c-site"; : >"$work/t-curl"; : >"$work/c-curl-site"
for run in $(seq "$runs"); do
  # The three take turns in both orders, so that a load that rises or falls
  # during a run does not always favour the same one; each run's ratios
  # compare programs timed a few seconds apart.
  if [ $((run % 2)) -eq 1 ]; then
    run_launcher; run_baseline; run_headless; run_bunzip2; run_curl
  else
    run_curl; run_bunzip2; run_headless; run_baseline; run_launcher
  fi
  [ -z "$baseline" ] || awk -v a="$(tail -n1 "$work/t-launcher")" -v b="$(tail -n1 "$work/t-baseline")" \
    'BEGIN { printf "%.3f\n", a / b }' >>"$work/r-baseline"
  l=$(tail -n1 "$work/t-launcher"); h=$(tail -n1 "$work/t-headless"); b=$(tail -n1 "$work/t-bunzip2")
  awk -v a="$b" -v t="$l" 'BEGIN { printf "%.3f\n", a / t }' >>"$work/r-launcher"
  awk -v a="$b" -v t="$h" 'BEGIN { printf "%.3f\n", a / t }' >>"$work/r-headless"
  log "run $run: launcher download $l s ($(cat "$work/calls") hand-overs, $(tail -n1 "$work/t-handover") us each," \
      "$(tail -n1 "$work/t-applied") us of it applying; start to data.dat $(tail -n1 "$work/t-whole") s," \
      "processor $(tail -n1 "$work/c-launcher") s, window thread $(tail -n1 "$work/c-window") s)," \
      "headless $h s, bunzip2 $b s; vs bunzip2: launcher $(tail -n1 "$work/r-launcher")x," \
      "headless $(tail -n1 "$work/r-headless")x"
  [ -z "$baseline" ] || log "run $run: baseline launcher download $(tail -n1 "$work/t-baseline") s" \
      "($(tail -n1 "$work/t-baseline-handover") us per hand-over); ours/baseline $(tail -n1 "$work/r-baseline")x"
done

launcher=$(median <"$work/t-launcher")
whole=$(median <"$work/t-whole")
handover=$(median <"$work/t-handover")
applied=$(median <"$work/t-applied")
headless=$(median <"$work/t-headless")
bunzip=$(median <"$work/t-bunzip2")
rate() { awk -v b="$plain_bytes" -v t="$1" 'BEGIN { printf "%7.1f MB/s", b / 1e6 / t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
echo "window speed: $((compressed_bytes / 1000000)) MB of bzip2 data, $((plain_bytes / 1000000)) MB unpacked; median of $runs runs"
printf '  launcher under Wine, download phase (job log): %7.2f s  %s\n' "$launcher" "$(rate "$launcher")"
printf '    its progress hand-overs: %s us each, %s us of it applying the view\n' "$handover" "$applied"
printf '    start to data.dat (Wine, windows, manifest):   %7.2f s\n' "$whole"
printf '    processor time until then: %s s, of it the window thread %s s\n' \
  "$(median <"$work/c-launcher")" "$(median <"$work/c-window")"
printf '    processor time of the others meanwhile: Wine server %s s, site server %s s (the machine has %s cores)\n' \
  "$(median <"$work/c-wineserver")" "$(median <"$work/c-site")" "$(nproc)"
printf '  headless engine (update_bench, whole job):     %7.2f s  %s\n' "$headless" "$(rate "$headless")"
printf '  bunzip2 alone on the same streams:             %7.2f s  %s\n' "$bunzip" "$(rate "$bunzip")"
printf '  curl alone, natively, into /dev/null:          %7.2f s  %s (site server %s s of processor)\n' \
  "$(median <"$work/t-curl")" "$(rate "$(median <"$work/t-curl")")" "$(median <"$work/c-curl-site")"
echo "  throughput vs bunzip2 (goals on 2 cores for these large streams: launcher 1.3x, headless engine 1.9x):"
echo "    launcher download phase: $(ratio "$bunzip" "$launcher") of the medians, median of the runs' own ratios $(median <"$work/r-launcher")x"
echo "    headless engine:         $(ratio "$bunzip" "$headless") of the medians, median of the runs' own ratios $(median <"$work/r-headless")x"
if [ -n "$baseline" ]; then
  printf '  baseline launcher (%s): %7.2f s, hand-overs %s us each\n' "$baseline" \
    "$(median <"$work/t-baseline")" "$(median <"$work/t-baseline-handover")"
  echo "    ours/baseline download time: median of the runs' own ratios $(median <"$work/r-baseline")x (below 1: ours is faster)"
fi
wine "$(winpath "$wbuild/bench/handover_bench.exe")" 2000 7 2>/dev/null | tr -d '\r'
