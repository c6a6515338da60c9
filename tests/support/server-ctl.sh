#!/usr/bin/env bash
# Starts or stops the tests' HTTPS server (a CTest fixture).
#   server-ctl.sh start <state dir> <pki dir>
#   server-ctl.sh stop <state dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
state=$2
case $1 in
  start)
    if [ -f "$state/server.pid" ] && kill -0 "$(cat "$state/server.pid")" 2>/dev/null; then
      kill "$(cat "$state/server.pid")" || true
    fi
    rm -rf "$state"
    mkdir -p "$state/site"
    setsid /usr/bin/python3 "$here/https_server.py" --root "$state/site" --pki "$3" \
      --info "$state/server.info" >"$state/server.out" 2>&1 </dev/null &
    echo $! >"$state/server.pid"
    for _ in $(seq 100); do
      [ -f "$state/server.info" ] && exit 0
      kill -0 "$(cat "$state/server.pid")" 2>/dev/null || break
      sleep 0.1
    done
    cat "$state/server.out" >&2
    echo "test server did not start" >&2
    exit 1
    ;;
  stop)
    if [ -f "$state/server.pid" ]; then
      kill "$(cat "$state/server.pid")" 2>/dev/null || true
      rm -f "$state/server.pid"
    fi
    ;;
esac
