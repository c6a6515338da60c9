#!/usr/bin/env bash
# Runs a fuzz target once over every file of the given folders (its corpus
# and its regression cases), without fuzzing: a quick check that none of them
# fails any more.
#   replay.sh <target> <folder>...
set -euo pipefail
target=$1
shift
inputs=()
for folder in "$@"; do
  [ -d "$folder" ] || continue
  # Absolute: a target may change its current folder.
  folder=$(realpath "$folder")
  while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$folder" -type f ! -name README.md -print0 | sort -z)
done
if [ "${#inputs[@]}" -eq 0 ]; then
  echo "replay: no inputs for $target in $*" >&2
  exit 1
fi
echo "replay: ${#inputs[@]} inputs"
# The message boxes the code under test prints on stderr are silenced
# (-close_fd_mask=2); libFuzzer's summary and a failure's report still show.
exec "$target" -close_fd_mask=2 -rss_limit_mb=2048 -timeout=60 "${inputs[@]}"
