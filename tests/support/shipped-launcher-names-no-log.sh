#!/usr/bin/env bash
# Fails when the shipped launcher names a benchmark log: the logs belong to
# launcher_measured.exe alone, and a launcher that reads them reaches the
# players' machines with the measuring branches in its job. The measuring
# launcher must name both (in ANSI or UTF-16), or the check would find
# nothing because it could not see the names.
# usage: shipped-launcher-names-no-log.sh <strings> <launcher.exe> <launcher_measured.exe>
set -euo pipefail
strings_tool=$1
shipped=$2
measured=$3
names() {  # program
  { "$strings_tool" -a "$1"; "$strings_tool" -a -e l "$1"; } | grep -oE 'LAUNCHER_(JOB|FRAME)_LOG' | sort -u || true
}
in_measured=$(names "$measured")
if [ "$(grep -c . <<<"$in_measured")" != 2 ]; then
  echo "$measured names only: ${in_measured:-nothing} (expected LAUNCHER_FRAME_LOG and LAUNCHER_JOB_LOG)"
  exit 1
fi
in_shipped=$(names "$shipped")
if [ -n "$in_shipped" ]; then
  echo "$shipped names the benchmark logs:"
  echo "$in_shipped"
  exit 1
fi
echo "$shipped names no benchmark log; $measured names both"
