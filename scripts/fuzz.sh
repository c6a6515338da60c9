#!/usr/bin/env bash
# Fuzzes every libFuzzer target (or the ones named) for the given number of
# seconds each, one after another, at the lowest priority: clang with
# AddressSanitizer and UndefinedBehaviorSanitizer (the fuzz preset).
#
#   bash scripts/fuzz.sh [seconds] [target...]      (default 600 seconds)
#
# Each target starts from its committed corpus (tests/fuzz/corpus/<target>)
# and its regression cases; what it finds on the way is kept in
# build/fuzz/work/<target> for the next run. A failing input is written to
# build/fuzz/artifacts/<target>/; the log of each run is in
# build/fuzz/logs/<target>.log. Exits non-zero when any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-600}
shift || true
all=(manifest_fuzzer settings_record_fuzzer image_pack_fuzzer png_fuzzer download_write_fuzzer bz2_parallel_fuzzer pe_resources_fuzzer
  signature_file_fuzzer)
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=("${all[@]}")

bash scripts/install-packages.sh
# The same warnings-as-errors setting as the test command, so that the two
# share one build.
export LAUNCHER_WERROR=${LAUNCHER_WERROR:-ON}
cmake --preset fuzz >/dev/null
nice -n 19 cmake --build --preset fuzz

out=$root/build/fuzz
failed=0
printf '%-24s %8s %12s %8s %10s %s\n' target seconds executions exec/s corpus result
for t in "${targets[@]}"; do
  bin=$out/tests/fuzz/$t
  [ -x "$bin" ] || { echo "fuzz: no target $t" >&2; exit 2; }
  mkdir -p "$out/work/$t" "$out/artifacts/$t" "$out/logs"
  regressions=$root/tests/fuzz/regressions/$t
  dirs=("$out/work/$t" "$root/tests/fuzz/corpus/$t")
  [ -d "$regressions" ] && dirs+=("$regressions")
  options=()
  [ -f "$root/tests/fuzz/$t.dict" ] && options+=(-dict="$root/tests/fuzz/$t.dict")
  log=$out/logs/$t.log
  start=$(date +%s)
  # Message boxes the code under test prints on stderr are silenced
  # (-close_fd_mask=2); libFuzzer's own output and reports still reach the log.
  status=0
  nice -n 19 "$bin" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
    -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$out/artifacts/$t/" "${options[@]}" "${dirs[@]}" >"$log" 2>&1 || status=$?
  elapsed=$(( $(date +%s) - start ))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  # The corpus as libFuzzer counts it at the end: inputs kept / their size.
  corpus=$(grep -o 'corp: [0-9]*/[0-9a-zA-Z]*' "$log" | tail -1 | cut -d' ' -f2)
  result=ok
  if [ "$status" -ne 0 ]; then
    result="FAILED (exit $status, see $log and $out/artifacts/$t/)"
    failed=1
  fi
  printf '%-24s %8s %12s %8s %10s %s\n' "$t" "$elapsed" "${execs:-?}" "${rate:-?}" "$corpus" "$result"
done
exit $failed
