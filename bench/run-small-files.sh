#!/usr/bin/env bash
# A game of many small files through the update path: files per second of
# the real launcher under Wine with its window and of the headless engine,
# each beside a program that only creates and writes the same files with the
# system's plain calls (write_floor: the Windows build under Wine, the native
# build natively).
#
#   scripts/with-wine.sh bench/run-small-files.sh [WINDOWS_BUILD] [NATIVE_BUILD]
#
# WINDOWS_BUILD (default build/windows) holds launcher_measured.exe (the
# launcher with the benchmarks' logs) and bench/write_floor.exe; NATIVE_BUILD (default build/native) holds Moltrane,
# launcher-site, the default artwork's pack, bench/update_bench and
# bench/write_floor. LAUNCHER_BENCH_RUNS (default 5) runs of each, in turns;
# the game (LAUNCHER_SMALL_FILES, default 10000 files of 1 to 4 KiB, spread
# over LAUNCHER_SMALL_FOLDERS, default 100, folders data\dNN\sN) and its
# update site are made once in LAUNCHER_BENCH_DATA (default
# /var/tmp/launcher-bench-data). Under Wine a file's creation reads its whole
# folder (names are matched without regard to case), so the files per folder
# weigh on every figure under Wine: LAUNCHER_SMALL_FOLDERS=1 puts all of them
# in one.
#
# The site is served as a web host serves it: nginx over HTTPS on loopback
# and download.php under PHP-FPM (tests/support/nginx-site.sh). Every file is
# small, so the whole game comes in batches of download.php. The launcher's
# and the engine's figures are their download phase as the job times it
# (LAUNCHER_JOB_LOG): from the first request for a game file to the last file
# in place, without starting Wine, the windows, the manifest and the check of
# the (missing) local files. The floors time their writing, folders
# included. Every run's files are compared with the game's.
#
# References beside the floors: write_floor --beside writes each file under
# a temporary name and renames it over its own, as the job does (the least
# that safe replacement costs); write_floor --unpack also unpacks and hashes
# each file's stream, from memory, as the job does (the floor of the job's
# own work, without transfer and window); and curl fetches the same batch
# from download.php into /dev/null (the site's own time for it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
wbuild=$(cd "${1:-$root/build/windows}" && pwd)
nbuild=$(cd "${2:-$root/build/native}" && pwd)
runs=${LAUNCHER_BENCH_RUNS:-5}
count=${LAUNCHER_SMALL_FILES:-10000}
folders=${LAUNCHER_SMALL_FOLDERS:-100}
data=${LAUNCHER_BENCH_DATA:-/var/tmp/launcher-bench-data}
[ -n "${DISPLAY:-}" ] && [ -n "${WINEPREFIX:-}" ] || { echo "run it under scripts/with-wine.sh" >&2; exit 2; }
for f in "$wbuild/launcher_measured.exe" "$wbuild/bench/write_floor.exe" "$nbuild/tools/moltrane/Moltrane" \
         "$nbuild/tools/site/launcher-site" "$nbuild/resources/art/default.pack" "$nbuild/bench/update_bench" \
         "$nbuild/bench/write_floor"; do
  [ -f "$f" ] || { echo "missing $f: build launcher_measured and write_floor (windows preset) and Moltrane," \
                        "launcher-site, launcher_default_pack, update_bench and write_floor (native preset)" >&2; exit 1; }
done

log() { echo "small-files: $*" >&2; }
launcher_pid=
# shellcheck source=bench/wine-launcher.sh
. "$here/wine-launcher.sh"

# The game: text-like files of 1 to 4 KiB (scripts, settings, small
# textures' headers: bzip2 halves them or better) in data\dNN\sN folders,
# five sN in each dNN, and the client. Made once for each layout.
game=$data/small-game-$count-$folders
if [ ! -f "$game.done" ]; then
  rm -rf "$game"
  log "generating $count small files in $folders folders in $game"
  /usr/bin/python3 - "$game" "$count" "$folders" <<'PY'
import os, random, sys
root, count, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(11)
words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz_") for _ in range(rnd.randint(2, 9))) for _ in range(3000)]
for i in range(count):
    leaf = i % folders
    folder = os.path.join(root, "data", "d%02d" % (leaf // 5), "s%d" % (leaf % 5))
    os.makedirs(folder, exist_ok=True)
    size = rnd.randint(1024, 4096)
    text = bytearray()
    while len(text) < size:
        text += b" ".join(rnd.choice(words) for _ in range(8)) + b" = %d\r\n" % rnd.randint(0, 1 << 20)
    with open(os.path.join(folder, "f%05d.cfg" % i), "wb") as out:
        out.write(text[:size])
open(os.path.join(root, "client.exe"), "wb").write(b"MZ stand-in client\n")
PY
  touch "$game.done"
fi
# Its site, kept beside it: a rerun of the builder finds nothing changed.
site=$data/small-site-$count-$folders
"$nbuild/tools/site/launcher-site" --game "$game" --out "$site" >"$site.log" 2>&1 || { cat "$site.log" >&2; exit 1; }

work=$(mktemp -d /tmp/small-files.XXXXXX)
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  bash "$root/tests/support/nginx-site.sh" stop "$work/nginx" || true
  rm -rf "$work"
}
trap cleanup EXIT

bash "$root/tests/support/make-test-pki.sh" "$work/pki" >/dev/null
bash "$root/tests/support/nginx-site.sh" start "$work/nginx" "$work/pki" "$site"
base="https://127.0.0.1:$(sed -n 's/^port=//p' "$work/nginx/nginx-site.info")/"
pack_launcher "$base" "$work/launcher.exe" "$wbuild/launcher_measured.exe"

files=$(find "$game" -type f | wc -l)
plain_bytes=$(find "$game" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
compressed_bytes=$(find "$site" -name '*.bz2' -printf '%s\n' | awk '{ s += $1 } END { print s }')

# Each program starts with nothing of the one before still on its way to the
# disk: files written (or removed) before are otherwise written out while the
# next one runs, and slow whichever comes next.
settle() { sync; }

run_launcher() {
  rm -rf "$work/install"
  settle
  time_launcher "$work/launcher.exe" >"$work/launcher.out"
  check_tree "$work/install" "the launcher"
  # "<whole> <cpu> <window cpu> download <start> <end> frequency <f> bytes <n> handovers <n> waited <c> applied <c>"
  local whole cpu wcpu job calls waited freq
  read -r whole cpu wcpu job <"$work/launcher.out"
  read -r _ _ _ _ freq _ _ _ calls _ waited _ <<<"$job"
  phase_seconds "$job" >>"$work/t-launcher"
  echo "$whole" >>"$work/t-whole"
  echo "$cpu $wcpu" >>"$work/c-launcher"
  awk -v w="$waited" -v n="$calls" -v f="$freq" 'BEGIN { printf "%d %.1f\n", n, w / n / f * 1e6 }' \
    >>"$work/h-launcher"
}

run_headless() {
  rm -rf "$work/headless"
  mkdir -p "$work/headless"
  rm -f "$work/headless.log"
  settle
  LAUNCHER_JOB_LOG=$work/headless.log "$nbuild/bench/update_bench" site "$base" "$work/pki/test-ca.pem" \
    "$work/headless" >"$work/headless.out" 2>&1 || { cat "$work/headless.out" >&2; exit 1; }
  check_tree "$work/headless" "the headless engine"
  phase_seconds "$(cat "$work/headless.log")" >>"$work/t-headless"
}

# write_floor's own seconds of writing.
floor_seconds() { sed -n 's/.* seconds \([0-9.]*\) .*/\1/p' "$1"; }

run_wine_floor() {
  rm -rf "$work/floor"
  mkdir -p "$work/floor"
  settle
  wine "$wbuild/bench/write_floor.exe" "$(winpath "$game")" "$(winpath "$work/floor")" 2>/dev/null | tr -d '\r' \
    >"$work/wine-floor.out"
  check_tree "$work/floor" "write_floor under Wine"
  floor_seconds "$work/wine-floor.out" >>"$work/t-wine-floor"
}

run_native_floor() {
  rm -rf "$work/floor"
  mkdir -p "$work/floor"
  settle
  "$nbuild/bench/write_floor" "$game" "$work/floor" >"$work/native-floor.out"
  check_tree "$work/floor" "write_floor"
  floor_seconds "$work/native-floor.out" >>"$work/t-native-floor"
}

# The reference floors, under Wine and natively: the game written under
# temporary names and renamed, and unpacked and hashed from its streams.
run_reference_floors() {
  local mode source
  for mode in beside unpack; do
    source=$game
    [ "$mode" = unpack ] && source=$site
    rm -rf "$work/floor"
    mkdir -p "$work/floor"
    settle
    wine "$wbuild/bench/write_floor.exe" "--$mode" "$(winpath "$source")" "$(winpath "$work/floor")" 2>/dev/null |
      tr -d '\r' >"$work/wine-$mode.out"
    check_tree "$work/floor" "write_floor --$mode under Wine"
    floor_seconds "$work/wine-$mode.out" >>"$work/t-wine-$mode"
    rm -rf "$work/floor"
    mkdir -p "$work/floor"
    settle
    "$nbuild/bench/write_floor" "--$mode" "$source" "$work/floor" >"$work/native-$mode.out"
    check_tree "$work/floor" "write_floor --$mode"
    floor_seconds "$work/native-$mode.out" >>"$work/t-native-$mode"
  done
}

# The site alone: the batch the job sends (every file of the game but none
# over 9 MiB, in manifest order), fetched by curl into /dev/null.
/usr/bin/python3 - "$site/files.xml" "$work/batch" <<'PY'
import bz2, re, sys, urllib.parse
manifest = open(sys.argv[1], encoding="utf-8").read()
items = [m.group(1).replace("&amp;", "&") + ".bz2" for m in re.finditer(r'<(?:normal|critical) path="([^"]*)"', manifest)]
listed = "*".join(items).encode("utf-8")
open(sys.argv[2], "wb").write(b"files=" + urllib.parse.quote_from_bytes(bz2.compress(listed, 9), safe="-._~").encode())
PY
run_site() {
  curl -s --fail --cacert "$work/pki/test-ca.pem" -A davodozedururoz --data-binary "@$work/batch" -o /dev/null \
    -w '%{time_total} %{size_download}\n' "${base}download.php" >"$work/site.out"
  read -r seconds size <"$work/site.out"
  [ "$size" -eq "$compressed_bytes" ] || { log "download.php answered $size bytes, not $compressed_bytes"; exit 1; }
  echo "$seconds" >>"$work/t-site"
}

rate() { awk -v n="$files" -v t="$1" 'BEGIN { printf "%8.0f files/s", n / t }'; }
last() { tail -n1 "$work/$1"; }

log "$runs runs of each: $files files, $((plain_bytes / 1000)) kB ($((compressed_bytes / 1000)) kB as bzip2)"
for series in t-launcher t-whole c-launcher h-launcher t-headless t-wine-floor t-native-floor r-launcher r-headless \
              t-wine-unpack t-native-unpack t-wine-beside t-native-beside t-site; do
  : >"$work/$series"
done
for run in $(seq "$runs"); do
  # In both orders by turns, so that a load that rises or falls during a
  # run does not always favour the same one; each run's ratios compare
  # programs timed seconds apart.
  if [ $((run % 2)) -eq 1 ]; then
    run_launcher; run_wine_floor; run_headless; run_native_floor; run_reference_floors; run_site
  else
    run_site; run_reference_floors; run_native_floor; run_headless; run_wine_floor; run_launcher
  fi
  awk -v f="$(last t-wine-floor)" -v t="$(last t-launcher)" 'BEGIN { printf "%.3f\n", f / t }' >>"$work/r-launcher"
  awk -v f="$(last t-native-floor)" -v t="$(last t-headless)" 'BEGIN { printf "%.3f\n", f / t }' >>"$work/r-headless"
  read -r calls handover < <(last h-launcher)
  log "run $run: launcher $(last t-launcher) s ($calls hand-overs, $handover us each; start to data.dat" \
      "$(last t-whole) s), write_floor under Wine $(last t-wine-floor) s; headless $(last t-headless) s," \
      "write_floor natively $(last t-native-floor) s; launcher/floor $(last r-launcher)x," \
      "headless/floor $(last r-headless)x; renaming floors: Wine $(last t-wine-beside) s," \
      "native $(last t-native-beside) s; unpacking floors: Wine $(last t-wine-unpack) s," \
      "native $(last t-native-unpack) s; download.php alone $(last t-site) s"
done

launcher=$(median <"$work/t-launcher")
headless=$(median <"$work/t-headless")
wine_floor=$(median <"$work/t-wine-floor")
native_floor=$(median <"$work/t-native-floor")
ratio() { awk -v floor="$1" -v t="$2" 'BEGIN { printf "%.2fx", floor / t }'; }
echo "small files: $files files in $(find "$game" -mindepth 1 -type d | wc -l) folders, $((plain_bytes / 1000)) kB," \
     "$((compressed_bytes / 1000)) kB as bzip2" \
     "(nginx and download.php on loopback); medians of $runs runs"
printf '  launcher under Wine, download phase (job log): %7.2f s %s\n' "$launcher" "$(rate "$launcher")"
printf '    start to data.dat (Wine, windows, manifest, check): %.2f s\n' "$(median <"$work/t-whole")"
printf '    its progress hand-overs: %s in the phase, %s us each\n' "$(awk '{ print $1 }' "$work/h-launcher" | median)" \
  "$(awk '{ print $2 }' "$work/h-launcher" | median)"
printf '    processor time until data.dat: %s s, of it the window thread %s s\n' \
  "$(awk '{ print $1 }' "$work/c-launcher" | median)" "$(awk '{ print $2 }' "$work/c-launcher" | median)"
printf '  write_floor under Wine (CreateFileW, WriteFile):  %7.2f s %s\n' "$wine_floor" "$(rate "$wine_floor")"
printf '  headless engine (update_bench site, job log):    %7.2f s %s\n' "$headless" "$(rate "$headless")"
printf '  write_floor natively (open, write, close):       %7.2f s %s\n' "$native_floor" "$(rate "$native_floor")"
echo "  references:"
wine_unpack=$(median <"$work/t-wine-unpack")
native_unpack=$(median <"$work/t-native-unpack")
wine_beside=$(median <"$work/t-wine-beside")
native_beside=$(median <"$work/t-native-beside")
site_alone=$(median <"$work/t-site")
printf '    write_floor --beside under Wine (+ MoveFileExW): %7.2f s %s\n' "$wine_beside" "$(rate "$wine_beside")"
printf '    write_floor --beside natively (+ rename):        %7.2f s %s\n' "$native_beside" "$(rate "$native_beside")"
printf '    write_floor --unpack under Wine (+ bzip2, MD5):  %7.2f s %s\n' "$wine_unpack" "$(rate "$wine_unpack")"
printf '    write_floor --unpack natively:                  %7.2f s %s\n' "$native_unpack" "$(rate "$native_unpack")"
printf '    download.php alone (curl, the same batch):      %7.2f s %s\n' "$site_alone" "$(rate "$site_alone")"
echo "  files per second against the floor (the floor's time / the program's):"
echo "    launcher / floor under Wine: $(ratio "$wine_floor" "$launcher") of the medians," \
     "median of the runs' own ratios $(median <"$work/r-launcher")x (goal: 0.5x or more)"
echo "    headless / native floor:     $(ratio "$native_floor" "$headless") of the medians," \
     "median of the runs' own ratios $(median <"$work/r-headless")x (goal: 0.7x or more)"
echo "    against the renaming floors: launcher $(ratio "$wine_beside" "$launcher")," \
     "headless $(ratio "$native_beside" "$headless")"
echo "    against the unpacking floors: launcher $(ratio "$wine_unpack" "$launcher")," \
     "headless $(ratio "$native_unpack" "$headless")"
