# Running the packed launcher under Wine and timing its download phase, for
# the benchmarks that do (run-window-speed.sh, run-small-files.sh). Sourced,
# not run. The caller sets work (its scratch folder, with the test CA in
# work/pki), nbuild (the native build, for Moltrane and the artwork's pack)
# and launcher_pid (empty; its clean-up ends the launcher by this PID).

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Packs a launcher for the loopback site at a base address; its game client
# is client.exe beside it, as in the benchmarks' games.
pack_launcher() {  # base address, out, launcher
  "$nbuild/tools/moltrane/Moltrane" --launcher "$3" --out "$2" \
    --base-address "$1" --news-address "" --shortcut-name "" \
    --game-path 'client.exe' --skip-shortcut 1 --spare-flag 0 \
    --pack-file "$nbuild/resources/art/default.pack" --ca-bundle "$work/pki/test-ca.pem" >/dev/null
}

# A pipe held open at both ends, so that a read on it only ever times out.
exec {idle}<> <(:)

# User and system time of a process or thread, in seconds, from its stat
# file (the name field may hold spaces: the fields are counted after it).
ticks=$(getconf CLK_TCK)
cpu_seconds() {  # /proc/<pid>[/task/<tid>]/stat
  local line
  line=$(cat "$1" 2>/dev/null) || return 1
  echo "${line##*) }" | awk -v t="$ticks" '{ printf "%.2f", ($12 + $13) / t }'
}

# The Wine server of this prefix (scripts/with-wine.sh keeps one up for the
# whole run), whose processor time is part of every Windows call that waits.
wineserver_pid() {
  local p
  for p in $(pgrep -x 'wineserver(64)?'); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && { echo "$p"; return 0; }
  done
  return 0
}

# Processor seconds of several processes together (those that have ended
# count nothing).
cpu_sum() {  # pid...
  local p total=0
  for p in "$@"; do total=$(awk -v a="$total" -v b="$(cpu_seconds "/proc/$p/stat" || echo 0)" 'BEGIN { print a + b }'); done
  echo "$total"
}

# Starts the packed launcher in an empty folder (work/install) and waits for
# its data.dat (the job writes it once every file is in place, after its
# log); the launcher is then ended. Prints the seconds from start to
# data.dat, the processor seconds the launcher's process used until then and
# those of its first thread (the window thread), and the job's log line
# (LAUNCHER_JOB_LOG, app/measured/JobLog.h):
#   <whole> <cpu> <window cpu> download <start> <end> frequency <f> bytes <n>
#   handovers <n> waited <c> applied <c>
# Meanwhile the processor seconds of the Wine server and of the processes in
# site_pids (the caller's site server, if it sets it) go to work/others.cpu as
# "<wineserver> <site>".
time_launcher() {  # packed launcher
  local install=$work/install
  rm -rf "$install"
  mkdir -p "$install"
  rm -f "$work/job.log"
  cp "$1" "$install/launcher.exe"
  local start wineserver others_before
  wineserver=$(wineserver_pid)
  # shellcheck disable=SC2086 # a list of PIDs
  others_before="$(cpu_sum $wineserver) $(cpu_sum ${site_pids:-})"
  start=$(now)
  (cd "$install" && LAUNCHER_JOB_LOG=$(winpath "$work/job.log") exec wine "$(winpath "$install/launcher.exe")") \
    >"$work/launcher.log" 2>&1 &
  launcher_pid=$!
  while [ ! -f "$install/data.dat" ]; do
    kill -0 "$launcher_pid" 2>/dev/null || { cat "$work/launcher.log" >&2; echo "the launcher ended early" >&2; exit 1; }
    # The phase is timed by the job itself: looking often would only take
    # processor time from it. The wait is bash's own (a read that times out
    # on a pipe nobody writes to): a sleep process four times a second would
    # cost a fork and an exec each time beside the launcher only.
    read -r -t 0.25 -u "$idle" || true
  done
  local end
  end=$(now)
  local cpu
  cpu=$(cpu_seconds "/proc/$launcher_pid/stat") && cpu="$cpu $(cpu_seconds "/proc/$launcher_pid/task/$launcher_pid/stat")" ||
    cpu="0 0"
  # shellcheck disable=SC2086 # a list of PIDs
  echo "$others_before $(cpu_sum $wineserver) $(cpu_sum ${site_pids:-})" |
    awk '{ printf "%.2f %.2f\n", $3 - $1, $4 - $2 }' >"$work/others.cpu"
  kill "$launcher_pid" 2>/dev/null || true
  wait "$launcher_pid" 2>/dev/null || true
  launcher_pid=
  [ -s "$work/job.log" ] || { echo "the launcher wrote no job log" >&2; exit 1; }
  echo "$start $end" | awk '{ printf "%.3f ", $2 - $1 }'
  echo -n "$cpu "
  cat "$work/job.log"
}

# A folder holds the game as published in the caller's game folder (files of
# its own beside it, such as data.dat or the launcher, do not count).
check_tree() {  # folder, who wrote it
  local differences
  differences=$(diff -rq "$game" "$1" | grep -v "^Only in $1" || true)
  [ -z "$differences" ] || { log "$2 did not write the game as published:"; head -n 5 <<<"$differences" >&2; exit 1; }
}

# The seconds of a job log's download phase.
phase_seconds() {  # "download <start> <end> frequency <f> ..."
  awk '{ printf "%.3f\n", ($3 - $2) / $5 }' <<<"$1"
}
