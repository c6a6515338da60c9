#!/usr/bin/env bash
# Runs the update job's benchmarks on generated data (kept in a cache folder
# between runs) and prints their figures:
#   verification of a ~400 MB tree against md5sum on every core and against
#   OpenSSL's MD5 speed on every core (the limit), median of
#   LAUNCHER_BENCH_RUNS (default 3) runs,
#   the download phase against bunzip2 alone,
#   peak memory while fetching a 100 MiB and a 1 GiB file,
#   how much of the 1 GiB file's stream is fetched again when its first
#   answer is cut after 90 % of it (the job resumes with a Range request).
# With --cold (as root) the verification is measured once more with the
# files read from the disk: the page cache is emptied before each contender.
# Usage: bench/run-update-benchmarks.sh [--cold] [build dir]   (default build/native)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cold=
if [ "${1:-}" = --cold ]; then
  cold=1
  shift
fi
build=$(cd "${1:-$here/../build/native}" && pwd)
data=${LAUNCHER_BENCH_DATA:-/var/tmp/launcher-bench-data}
mkdir -p "$data"

# A ~400 MB tree of mixed sizes: many small files, some medium, a few large.
if [ ! -f "$data/tree.done" ]; then
  rm -rf "$data/tree"
  /usr/bin/python3 - "$data/tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(1)
sizes = [rnd.randint(1, 16 << 10) for _ in range(3000)] + \
        [rnd.randint(64 << 10, 4 << 20) for _ in range(120)] + [60 << 20, 80 << 20, 100 << 20]
for i, size in enumerate(sizes):
    folder = os.path.join(root, "d%02d" % (i % 37))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
        f.write(os.urandom(size))
PY
  touch "$data/tree.done"
fi

# Streams for the download and memory benchmarks: text-like data that
# bzip2 shrinks about fourfold, as game data often is.
make_stream() {  # name megabytes folder
  local folder=$3
  mkdir -p "$folder"
  if [ ! -f "$folder/$1.bz2" ]; then
    /usr/bin/python3 - "$2" <<'PY' | tee >(md5sum | cut -d' ' -f1 > "$folder/$1.md5") | bzip2 -9 > "$folder/$1.bz2"
import random, sys
rnd = random.Random(2)
words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9))) for _ in range(5000)]
out = sys.stdout.buffer
left = int(sys.argv[1]) << 20
while left > 0:
    line = b" ".join(rnd.choice(words) for _ in range(12)) + b"%d\n" % rnd.randint(0, 1 << 30)
    line = line[:left]
    out.write(line)
    left -= len(line)
PY
  fi
}
make_stream small1.dat 30 "$data/streams"
make_stream small2.dat 40 "$data/streams"
make_stream big.dat 100 "$data/streams"
make_stream file100.dat 100 "$data/mem100"
make_stream file1g.dat 1024 "$data/mem1g"

state=$(mktemp -d)
trap 'bash "$here/../tests/support/server-ctl.sh" stop "$state/server"; rm -rf "$state"' EXIT
bash "$here/../tests/support/make-test-pki.sh" "$state/pki" >/dev/null
bash "$here/../tests/support/server-ctl.sh" start "$state/server" "$state/pki"
info="$state/server/server.info"


echo "== verification"
runs=${LAUNCHER_BENCH_RUNS:-3}
"$build/bench/update_bench" verify "$data/tree" "$runs" | tee "$state/verify.out"
ours=$(sed -n 's/^VerifyLocalFiles (full): .* \([0-9.]*\) MB\/s .*$/\1/p' "$state/verify.out")
md5sum_rate=$(sed -n 's/^find | xargs.* \([0-9.]*\) MB\/s$/\1/p' "$state/verify.out")
read_hash=$(sed -n 's/^read and hash, every core: .* \([0-9.]*\) MB\/s$/\1/p' "$state/verify.out")
to_read_hash=$(sed -n "s/^ours \/ read and hash, median of the runs' ratios: \([0-9.]*\) %$/\1/p" "$state/verify.out")
# The limit of hashing with MD5 on every core: OpenSSL's own figure for
# 16 KiB blocks (the "md5" line's last column, in thousands of bytes a
# second), one process per core.
limit=$(openssl speed -evp md5 -multi "$(nproc)" 2>/dev/null | awk '$1 == "md5" { sub(/k$/, "", $NF); print $NF / 1000 }')
echo "verification, median of $runs runs (warm cache):"
printf '  VerifyLocalFiles (full):                 %6.0f MB/s\n' "$ours"
printf '  find | xargs -P%s md5sum:                %6.0f MB/s\n' "$(nproc)" "$md5sum_rate"
printf '  openssl speed -evp md5 -multi %s (16 KiB): %6.0f MB/s  (the limit)\n' "$(nproc)" "$limit"
printf '  %-41s %6.0f MB/s  (the limit with reading)\n' "read in 64 KiB and hashed, $(nproc) threads:" "$read_hash"
awk -v o="$ours" -v l="$limit" 'BEGIN { printf "  ours / limit: %.0f %% (goal: 90 %% or more)\n", 100 * o / l }'
printf '  ours / limit with reading: %s %% (median of the runs'"'"' own ratios; goal: 92 %% or more)\n' "$to_read_hash"
if [ -n "$cold" ]; then
  echo "== verification, cold cache (the page cache emptied before each contender)"
  "$build/bench/update_bench" verify --cold "$data/tree" "$runs"
fi
echo "== download phase"
"$build/bench/update_bench" download "$info" "$state/pki/test-ca.pem" "$data/streams"
echo "== memory"
"$build/bench/update_bench" memory "$info" "$state/pki/test-ca.pem" "$data/mem100"
"$build/bench/update_bench" memory "$info" "$state/pki/test-ca.pem" "$data/mem1g"
echo "== resume (goal: at most 12 % fetched after the cut)"
"$build/bench/update_bench" resume "$info" "$state/pki/test-ca.pem" "$data/mem1g" 90
