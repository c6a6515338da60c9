#!/usr/bin/env bash
# Patches of a large file: the bytes our engine fetches and its time to the
# updated file, beside casync and zsync on the same files and the same edits,
# all served by one nginx on loopback (ours over HTTPS; casync and zsync over
# plain HTTP, which is all zsync speaks):
#
#   bench/run-chunk-patch.sh [NATIVE_BUILD]
#
# The file (LAUNCHER_CHUNK_BENCH_MIB, default 1024 MiB) is incompressible,
# as the packed archives of a game client are. Generated once into
# LAUNCHER_BENCH_DATA (default /var/tmp/launcher-bench-data)/chunks:
#   edits    its next version: 20 edits (inserts, deletes and overwrites in
#            turn, spread over the file), 1 % of its bytes in all
#   tail     only its last 4 KiB changed
#   current  the edits' site, and the player already holds that version
#            (a repair put it in place), stamped newer than data.dat
# Each run starts from a fresh copy of the old version and data.dat. Printed
# per case: bytes fetched (the site's access log: every answer's body bytes,
# the manifest included for ours), requests, and the wall time from start to
# the updated file; for ours also the time launcher-site takes to publish the
# next version over a site that holds the old one (once per case), with the
# input bytes per second. casync runs twice: at its default chunk size (64 KiB
# on average) and at ours (1 MiB on average).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
nbuild=$(cd "${1:-$root/build/native}" && pwd)
runs=${LAUNCHER_BENCH_RUNS:-3}
mib=${LAUNCHER_CHUNK_BENCH_MIB:-1024}
data=${LAUNCHER_BENCH_DATA:-/var/tmp/launcher-bench-data}/chunks-$mib
for f in "$nbuild/tools/site/launcher-site" "$nbuild/bench/update_bench"; do
  [ -f "$f" ] || { echo "missing $f: build launcher-site and update_bench (native preset)" >&2; exit 1; }
done
for tool in casync zsync zsyncmake nginx /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-packages.sh installs it)" >&2; exit 1; }
done

log() { echo "chunk-patch: $*" >&2; }
now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

work=$(mktemp -d /var/tmp/chunk-patch.XXXXXX)
cleanup() {
  bash "$root/tests/support/nginx-site.sh" stop "$work/nginx" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
bash "$root/tests/support/make-test-pki.sh" "$work/pki" >/dev/null

# The old version and the three new ones, once.
if [ ! -f "$data/.done" ]; then
  rm -rf "$data"
  mkdir -p "$data"
  log "generating a $mib MiB file and its versions in $data"
  /usr/bin/python3 - "$data" "$mib" <<'PY'
import os, random, sys
root, mib = sys.argv[1], int(sys.argv[2])
rnd = random.Random(2026)
old = b"".join(rnd.randbytes(1 << 20) for _ in range(mib))
def write(name, content):
    os.makedirs(os.path.join(root, name, "data"), exist_ok=True)
    with open(os.path.join(root, name, "data", "archive.pak"), "wb") as out:
        out.write(content)
    with open(os.path.join(root, name, "client.exe"), "wb") as out:
        out.write(b"MZ stand-in client\n")
write("old", old)
# 20 edits, 1 % of the bytes in all, applied from the end so that each
# offset is the old version's; kinds in turn.
share = len(old) // 100 // 20
spots = sorted(rnd.sample(range(share, len(old) - 2 * share), 20), reverse=True)
new = bytearray(old)
for i, at in enumerate(spots):
    kind = i % 3
    if kind == 0:
        new[at:at] = rnd.randbytes(share)
    elif kind == 1:
        del new[at:at + share]
    else:
        new[at:at + share] = rnd.randbytes(share)
write("edits", bytes(new))
tail = bytearray(old)
tail[-4096:] = rnd.randbytes(4096)
write("tail", bytes(tail))
PY
  touch "$data/.done"
fi

# A site that holds the old version (once), then each case's next version
# published over a copy of it.
site_tool=$nbuild/tools/site/launcher-site
if [ ! -f "$data/site-old.done" ]; then
  rm -rf "$data/site-old"
  log "publishing the old version"
  "$site_tool" --game "$data/old" --out "$data/site-old" --timestamp 1700000000 >"$data/site-old.log" 2>&1 \
    || { cat "$data/site-old.log" >&2; exit 1; }
  touch "$data/site-old.done"
fi
bytes=$(stat -c %s "$data/old/data/archive.pak")
summary=$work/summary
: >"$summary"
sites=$work/sites
mkdir -p "$sites"
for case in edits tail; do
  rm -rf "$sites/$case"
  cp -a "$data/site-old" "$sites/$case"
  # The copy's writing back to disk is not launcher-site's time.
  sync
  start=$(now)
  /usr/bin/time -f "%U %S" -o "$work/site-$case.time" \
    "$site_tool" --game "$data/$case" --out "$sites/$case" --timestamp 1800000000 >"$work/site-$case.log" 2>&1 \
    || { cat "$work/site-$case.log" >&2; exit 1; }
  end=$(now)
  # With its own processor times: after the copies above, its system time
  # was at times 3 s longer, all in writing its whole-file stream.
  echo "$start $end $(cat "$work/site-$case.time")" | awk -v c="$case" -v b="$bytes" \
    '{ t = $2 - $1; printf "%s: launcher-site published the next version in %.2f s (%.0f MB/s of input; %.2f s user, %.2f s system)\n", c, t, b / 1e6 / t, $3, $4 }' \
    >>"$summary"
  sed -n 's/.*; chunks: /  launcher-site: chunks: /p' "$work/site-$case.log" >>"$summary"
  # casync at its default chunk size and at ours; zsync; all beside our site.
  casync make --store="$sites/$case/casync-64k.castr" "$sites/$case/casync-64k.caibx" \
    "$data/$case/data/archive.pak" >/dev/null
  casync make --chunk-size=1048576 --store="$sites/$case/casync-1m.castr" "$sites/$case/casync-1m.caibx" \
    "$data/$case/data/archive.pak" >/dev/null
  cp "$data/$case/data/archive.pak" "$sites/$case/archive.plain"
  (cd "$sites/$case" && zsyncmake -u archive.plain -o archive.zsync archive.plain >/dev/null 2>&1)
done

NGINX_SITE_PLAIN_HTTP=1 bash "$root/tests/support/nginx-site.sh" start "$work/nginx" "$work/pki" "$sites"
port=$(sed -n 's/^port=//p' "$work/nginx/nginx-site.info")
plain=$(sed -n 's/^plain_port=//p' "$work/nginx/nginx-site.info")
access=$work/nginx/nginx-access.log

# Every answer's body bytes and the requests since the log was emptied
# ("combined" format: the tenth field).
fetched() { awk '{ s += $10; n += 1 } END { printf "%d %d\n", s, n }' "$access"; }

site_of() { [ "$1" = current ] && echo edits || echo "$1"; }
player() {  # case: a fresh game folder with the old version (the new one for current)
  rm -rf "$work/player"
  mkdir -p "$work/player"
  cp -a "$data/$([ "$1" = current ] && echo edits || echo old)/." "$work/player/"
  sync
  : >"$access"
}

run_ours() {  # case
  player "$1"
  local start end
  start=$(now)
  # data.dat older than the new publication: a quick check, as a player's
  # launcher after the last update runs it.
  "$nbuild/bench/update_bench" site "https://127.0.0.1:$port/$(site_of "$1")/" "$work/pki/test-ca.pem" "$work/player" \
    "$(printf '%X' 1750000000)" \
    >"$work/ours.out" 2>&1 || { cat "$work/ours.out" >&2; exit 1; }
  end=$(now)
  cmp -s "$work/player/data/archive.pak" "$data/$(site_of "$1")/data/archive.pak" || { log "ours: $1 not as published"; exit 1; }
  echo "$(echo "$start $end" | awk '{ printf "%.3f", $2 - $1 }') $(fetched)" >>"$work/ours-$1"
}

run_casync() {  # case, size
  player "$1"
  local start end
  start=$(now)
  local site
  site=$(site_of "$1")
  casync extract --store="http://127.0.0.1:$plain/$site/casync-$2.castr" --seed="$work/player/data/archive.pak" \
    "http://127.0.0.1:$plain/$site/casync-$2.caibx" "$work/casync-out" >/dev/null 2>&1
  end=$(now)
  cmp -s "$work/casync-out" "$data/$site/data/archive.pak" || { log "casync: $1 not as published"; exit 1; }
  rm -f "$work/casync-out"
  echo "$(echo "$start $end" | awk '{ printf "%.3f", $2 - $1 }') $(fetched)" >>"$work/casync-$2-$1"
}

run_zsync() {  # case
  player "$1"
  local start end
  start=$(now)
  (cd "$work" && zsync -q -i "$work/player/data/archive.pak" -o "$work/zsync-out" \
    "http://127.0.0.1:$plain/$(site_of "$1")/archive.zsync" >/dev/null 2>&1)
  end=$(now)
  cmp -s "$work/zsync-out" "$data/$(site_of "$1")/data/archive.pak" || { log "zsync: $1 not as published"; exit 1; }
  rm -f "$work/zsync-out" "$work/zsync-out.zs-old"
  echo "$(echo "$start $end" | awk '{ printf "%.3f", $2 - $1 }') $(fetched)" >>"$work/zsync-$1"
}

col() { awk -v c="$1" '{ print $c }' "$work/$2" | median; }
for case in edits tail current; do
  for run in $(seq "$runs"); do
    if [ $((run % 2)) -eq 1 ]; then
      run_ours "$case"; run_casync "$case" 64k; run_casync "$case" 1m; run_zsync "$case"
    else
      run_zsync "$case"; run_casync "$case" 1m; run_casync "$case" 64k; run_ours "$case"
    fi
    log "$case run $run: ours $(tail -n1 "$work/ours-$case"), zsync $(tail -n1 "$work/zsync-$case")"
  done
  {
    echo "$case: a $((bytes >> 20)) MiB file; medians of $runs runs"
    printf '  %-34s %12s %9s %9s %9s\n' "" "bytes" "% of file" "requests" "seconds"
    for who in ours casync-64k casync-1m zsync; do
      printf '  %-34s %12.0f %9.2f %9.0f %9.2f\n' "$who" "$(col 2 "$who-$case")" \
        "$(awk -v f="$(col 2 "$who-$case")" -v b="$bytes" 'BEGIN { print 100 * f / b }')" \
        "$(col 3 "$who-$case")" "$(col 1 "$who-$case")"
    done
    # The time ratio is each run's own (ours and zsync ran in the same
    # turn), then their median: a slower or faster turn moves both.
    ratios=$(paste -d' ' "$work/ours-$case" "$work/zsync-$case" | awk '{ printf "%.3f\n", $1 / $4 }')
    awk -v o="$(col 2 "ours-$case")" -v c="$(col 2 "casync-64k-$case")" -v d="$(col 2 "casync-1m-$case")" \
        -v t="$(median <<<"$ratios")" -v each="$(tr '\n' ' ' <<<"$ratios")" \
      'BEGIN { printf "  ours / casync bytes: %.2fx (its default chunks), %.2fx (1 MiB chunks); ours / zsync time: %.2fx (median of the runs'"'"' own: %s)\n",
               o / (c > 0 ? c : 1), o / (d > 0 ? d : 1), t, each }'
  } >>"$summary"
done
bash "$root/tests/support/nginx-site.sh" stop "$work/nginx"
echo "chunked patches (nginx on loopback, $(nproc) processors)"
cat "$summary"
echo "goals: edits at most 1.1x casync's bytes and 3 % of the file, time no more than zsync's; tail at most" \
     "4 MiB; current nothing fetched but the manifest; launcher-site at least 150 MB/s of input"
