# Sourced by the screen checks: starts a Windows program under Wine in the
# background and sets pid. A program that Wine ends before its first line has
# run (it has not created $log) is started again, up to three times in all,
# with what Wine said shown: under a loaded test run Wine has been seen to
# end a program within a third of a second, before its main, once in many
# runs. Anything after the program's first line counts as the program's.
#
#   start_program ARG...    (wine ARG... with output to $work/wine.out)
start_program() {
  local attempt status
  for attempt in 1 2 3; do
    wine "$@" >"$work/wine.out" 2>&1 &
    pid=$!
    while [ ! -e "$log" ] && kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    [ -e "$log" ] && return 0
    status=0
    wait "$pid" || status=$?
    pid=
    echo "start $attempt: Wine ended the program with $status before it began; Wine said:" >&2
    tail -n 20 "$work/wine.out" >&2 || true
  done
  fail "Wine did not start the program"
}
