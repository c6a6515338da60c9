#!/usr/bin/env bash
# The download phase on the shapes a real update has, contender by contender
# on the same bytes, served as a web host serves them:
#
#   scripts/with-wine.sh bench/run-download-shapes.sh [WINDOWS_BUILD] [NATIVE_BUILD]
#
# Shapes (LAUNCHER_SHAPES, default "batch tiny large"), generated once into
# LAUNCHER_BENCH_DATA (default /var/tmp/launcher-bench-data):
#   batch  300 files of 1 KB to 3 MB (sizes spread evenly on a log scale),
#          half text-like and half binary-like, fetched in download.php's
#          batches
#   tiny   10,000 files of 200 B to 8 KB in 100 folders, in batches
#   large  three files of 60, 40 and 30 MiB of text-like data, one GET each
# Each shape is published by launcher-site and served by nginx over HTTPS on
# loopback with download.php under PHP-FPM (tests/support/nginx-site.sh).
#
# Contenders, in turns (the order reversed every other run), each run's own
# ratios printed, then their medians:
#   - the launcher under Wine with its window (launcher_measured.exe: the
#     launcher with the benchmarks' logs), packed by Moltrane: its download
#     phase as the job times it (LAUNCHER_JOB_LOG), so that starting Wine,
#     the windows and the manifest stay out;
#   - the headless engine (bench/update_bench site), timed the same way;
#   - bunzip2 and lbzip2 -d -n <processors> on the shape's streams joined into
#     one file (what the batches carry), decoded into /dev/null;
#   - the headless engine held to one processor (taskset -c 0) as it chooses
#     (one decoder per processor it may use: the serial writer there) and
#     with its serial writer forced (LAUNCHER_BENCH_DECODERS=1), which is
#     the engine as it was before decoding was spread over the processors;
#     and with two decoders forced onto the one processor, for reference.
# Every run's installed files are compared with the game's. Also printed:
# the processor seconds of the launcher, its window thread, the Wine server
# and the site (nginx and PHP-FPM) during the launcher's runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
wbuild=$(cd "${1:-$root/build/windows}" && pwd)
nbuild=$(cd "${2:-$root/build/native}" && pwd)
runs=${LAUNCHER_BENCH_RUNS:-9}
shapes=${LAUNCHER_SHAPES:-batch tiny large}
data=${LAUNCHER_BENCH_DATA:-/var/tmp/launcher-bench-data}
cores=$(nproc)
[ -n "${DISPLAY:-}" ] && [ -n "${WINEPREFIX:-}" ] || { echo "run it under scripts/with-wine.sh" >&2; exit 2; }
for f in "$wbuild/launcher_measured.exe" "$nbuild/tools/moltrane/Moltrane" "$nbuild/tools/site/launcher-site" \
         "$nbuild/resources/art/default.pack" "$nbuild/bench/update_bench"; do
  [ -f "$f" ] || { echo "missing $f: build launcher_measured (windows preset) and Moltrane, launcher-site," \
                        "launcher_default_pack and update_bench (native preset)" >&2; exit 1; }
done
for tool in bunzip2 lbzip2 taskset; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-packages.sh installs it)" >&2; exit 1; }
done

log() { echo "download-shapes: $*" >&2; }
launcher_pid=
# shellcheck source=bench/wine-launcher.sh
. "$here/wine-launcher.sh"

work=$(mktemp -d /tmp/download-shapes.XXXXXX)
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  bash "$root/tests/support/nginx-site.sh" stop "$work/nginx" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
bash "$root/tests/support/make-test-pki.sh" "$work/pki" >/dev/null

# Makes a shape's game folder once.
make_game() {  # shape, folder
  [ -f "$2.done" ] && return 0
  rm -rf "$2"
  log "generating the $1 game in $2"
  /usr/bin/python3 - "$1" "$2" <<'PY'
import math, os, random, struct, sys
shape, root = sys.argv[1], sys.argv[2]
rnd = random.Random(7)
words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz_") for _ in range(rnd.randint(2, 9))) for _ in range(5000)]

def text(size):
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rnd.choice(words) for _ in range(12)) + b" %d\r\n" % rnd.randint(0, 1 << 30)
    return bytes(out[:size])

def binary(size):
    # Records of small integers and slowly changing floats, as meshes and
    # tables are: bzip2 shrinks them, less than text.
    out = bytearray()
    x = 0.0
    while len(out) < size:
        x += rnd.uniform(-1, 1)
        out += struct.pack("<HHf", rnd.randint(0, 300), rnd.randint(0, 65535) & 0xFF0F, x)
    return bytes(out[:size])

def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(content)

if shape == "batch":
    for i in range(300):
        size = int(math.exp(rnd.uniform(math.log(1000), math.log(3_000_000))))
        make = text if i % 2 == 0 else binary
        write(os.path.join(root, "data", "p%d" % (i % 12), "f%03d.%s" % (i, "txt" if make is text else "bin")), make(size))
elif shape == "tiny":
    for i in range(10000):
        write(os.path.join(root, "data", "d%02d" % (i % 100 // 5), "s%d" % (i % 5), "f%05d.cfg" % i),
              text(rnd.randint(200, 8000)))
elif shape == "large":
    for name, megabytes in (("data/terrain.pak", 60), ("data/sounds.pak", 40), ("data/models.pak", 30)):
        write(os.path.join(root, name), text(megabytes << 20))
write(os.path.join(root, "client.exe"), b"MZ stand-in client\n")
PY
  touch "$2.done"
}

last() { tail -n1 "$work/$1"; }
ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", a / b }'; }
summary=$work/summary
: >"$summary"

m() { median <"$work/$1"; }
col() { awk -v c="$1" '{ print $c }' "$work/c-launcher" | median; }

# The contenders. They read the shape being measured from the loop below:
# game, base (its site's address), work/joined.bz2 (its streams).
run_launcher() {
  rm -rf "$work/install"
  sync
  time_launcher "$work/launcher.exe" >"$work/launcher.out"
  check_tree "$work/install" "the launcher"
  local whole cpu wcpu job
  read -r whole cpu wcpu job <"$work/launcher.out"
  phase_seconds "$job" >>"$work/t-launcher"
  echo "$cpu $wcpu $(cat "$work/others.cpu") $whole" >>"$work/c-launcher"
}

headless() {  # series, then what runs before update_bench (env, taskset)
  local series=$1
  shift
  rm -rf "$work/headless"
  mkdir -p "$work/headless"
  rm -f "$work/headless.log"
  sync
  env LAUNCHER_JOB_LOG="$work/headless.log" "$@" "$nbuild/bench/update_bench" site "$base" "$work/pki/test-ca.pem" \
    "$work/headless" >"$work/headless.out" 2>&1 || { cat "$work/headless.out" >&2; exit 1; }
  check_tree "$work/headless" "the headless engine"
  phase_seconds "$(cat "$work/headless.log")" >>"$work/$series"
}
run_headless() { headless t-headless; }
run_pinned() {
  headless t-pinned taskset -c 0
  headless t-pinned-serial LAUNCHER_BENCH_DECODERS=1 taskset -c 0
  headless t-pinned-two LAUNCHER_BENCH_DECODERS=2 taskset -c 0
}

decode() {  # series, command...
  local series=$1 start end
  shift
  start=$(now)
  "$@" <"$work/joined.bz2" >/dev/null
  end=$(now)
  echo "$start $end" | awk '{ printf "%.3f\n", $2 - $1 }' >>"$work/$series"
}
run_bunzip2() { decode t-bunzip2 bunzip2 -c; }
run_lbzip2() { decode t-lbzip2 lbzip2 -d -c -n "$cores"; }

for shape in $shapes; do
  game=$data/shape-$shape
  site=$data/shape-$shape-site
  make_game "$shape" "$game"
  # A rerun of the builder finds nothing changed.
  "$nbuild/tools/site/launcher-site" --game "$game" --out "$site" >"$site.log" 2>&1 || { cat "$site.log" >&2; exit 1; }
  bash "$root/tests/support/nginx-site.sh" start "$work/nginx" "$work/pki" "$site"
  base="https://127.0.0.1:$(sed -n 's/^port=//p' "$work/nginx/nginx-site.info")/"
  # nginx and PHP-FPM: their masters and the workers they keep (a static pool).
  site_pids=
  for master in $(cat "$work/nginx/nginx.started-pid" "$work/nginx/php-fpm.started-pid"); do
    site_pids="$site_pids $master $(pgrep -P "$master" | tr '\n' ' ')"
  done
  pack_launcher "$base" "$work/launcher.exe" "$wbuild/launcher_measured.exe"

  files=$(find "$game" -type f | wc -l)
  plain_bytes=$(find "$game" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  # The references decode what a first install fetches: the whole-file
  # streams, not the chunk store beside them (the same bytes once more).
  find "$site" -path "$site/chunks" -prune -o -name '*.bz2' -print0 | sort -z | xargs -0 cat >"$work/joined.bz2"
  compressed_bytes=$(stat -c %s "$work/joined.bz2")

  for series in t-launcher c-launcher t-headless t-bunzip2 t-lbzip2 t-pinned t-pinned-serial t-pinned-two \
                r-launcher r-headless r-lbzip2 l-launcher l-headless r-pinned; do
    : >"$work/$series"
  done
  log "$shape: $runs runs of each: $files files, $((plain_bytes / 1000000)) MB," \
      "$((compressed_bytes / 1000000)) MB as bzip2"
  for run in $(seq "$runs"); do
    if [ $((run % 2)) -eq 1 ]; then
      run_launcher; run_headless; run_bunzip2; run_lbzip2; run_pinned
    else
      run_pinned; run_lbzip2; run_bunzip2; run_headless; run_launcher
    fi
    ratio_of "$(last t-bunzip2)" "$(last t-launcher)" >>"$work/r-launcher"
    ratio_of "$(last t-bunzip2)" "$(last t-headless)" >>"$work/r-headless"
    ratio_of "$(last t-bunzip2)" "$(last t-lbzip2)" >>"$work/r-lbzip2"
    ratio_of "$(last t-lbzip2)" "$(last t-launcher)" >>"$work/l-launcher"
    ratio_of "$(last t-lbzip2)" "$(last t-headless)" >>"$work/l-headless"
    ratio_of "$(last t-pinned-serial)" "$(last t-pinned)" >>"$work/r-pinned"
    log "$shape run $run: launcher $(last t-launcher) s, headless $(last t-headless) s, bunzip2 $(last t-bunzip2) s," \
        "lbzip2 $(last t-lbzip2) s; held to one processor: headless $(last t-pinned) s, serial writer" \
        "$(last t-pinned-serial) s, two decoders $(last t-pinned-two) s; vs bunzip2: launcher $(last r-launcher)x," \
        "headless $(last r-headless)x, lbzip2 $(last r-lbzip2)x"
  done
  bash "$root/tests/support/nginx-site.sh" stop "$work/nginx"

  {
    echo "$shape: $files files, $((plain_bytes / 1000000)) MB, $((compressed_bytes / 1000000)) MB as bzip2;" \
         "medians of $runs runs"
    printf '  %-44s %7.2f s  %7.1f MB/s\n' "launcher under Wine, download phase" "$(m t-launcher)" \
      "$(awk -v b="$plain_bytes" -v t="$(m t-launcher)" 'BEGIN { print b / 1e6 / t }')"
    printf '  %-44s %7.2f s  %7.1f MB/s\n' "headless engine, download phase" "$(m t-headless)" \
      "$(awk -v b="$plain_bytes" -v t="$(m t-headless)" 'BEGIN { print b / 1e6 / t }')"
    printf '  %-44s %7.2f s  %7.1f MB/s\n' "bunzip2" "$(m t-bunzip2)" \
      "$(awk -v b="$plain_bytes" -v t="$(m t-bunzip2)" 'BEGIN { print b / 1e6 / t }')"
    printf '  %-44s %7.2f s  %7.1f MB/s\n' "lbzip2 -d -n $cores" "$(m t-lbzip2)" \
      "$(awk -v b="$plain_bytes" -v t="$(m t-lbzip2)" 'BEGIN { print b / 1e6 / t }')"
    printf '  %-44s %7.2f s\n' "headless held to one processor" "$(m t-pinned)"
    printf '  %-44s %7.2f s\n' "  its serial writer forced" "$(m t-pinned-serial)"
    printf '  %-44s %7.2f s\n' "  two decoders forced onto it" "$(m t-pinned-two)"
    echo "  medians of the runs' own ratios:"
    echo "    vs bunzip2: launcher $(m r-launcher)x, headless $(m r-headless)x, lbzip2 $(m r-lbzip2)x"
    echo "    vs lbzip2:  launcher $(m l-launcher)x, headless $(m l-headless)x"
    echo "    held to one processor, serial writer's time / headless's: $(m r-pinned)x"
    echo "  processor seconds while the launcher ran (start to data.dat, $(col 5) s on $cores processors):" \
         "launcher $(col 1) (window thread $(col 2)), Wine server $(col 3), site $(col 4)"
  } >>"$summary"
done

echo "download shapes (nginx and download.php on loopback, $cores processors)"
cat "$summary"
echo "goals on 2 processors: headless 1.7x bunzip2 on batch, 1.2x on tiny, 1.9x on large; launcher 1.3x on batch" \
     "and large; held to one processor at least 0.95x the serial writer; aim 0.9x lbzip2 on each shape"
