#!/usr/bin/env bash
# Serves an update site the way a web host does, for tests: nginx over HTTPS
# on 127.0.0.1 for the static files and a PHP-FPM pool of its own that runs
# download.php and nothing else.
#   nginx-site.sh start <state dir> <pki dir> <site root>
#   nginx-site.sh stop <state dir>
# start picks a free port, writes every configuration, log, socket, pid and
# temporary file into <state dir>, and writes <state dir>/nginx-site.info
# ("port=<n>", "root=<site root>") once nginx answers and PHP runs; with
# NGINX_SITE_PLAIN_HTTP set it also serves the site over plain HTTP, for
# tools that speak nothing else ("plain_port=<n>"). stop ends
# exactly the two master processes that start recorded; their workers go
# with them. Runs with different state dirs do not meet.
#
# The PHP pool is strict on purpose: memory_limit 16M (NGINX_SITE_PHP_MEMORY
# overrides), so a script that holds a whole file fails; open_basedir limited
# to the site root and the pool's temporary folder, as on shared hosts
# (NGINX_SITE_OPEN_BASEDIR=off drops it, as on hosts without it, so that the
# script's own checks are all that keeps requests inside the root); and
# zlib.output_compression on, so a script that does not switch it off
# answers gzip to clients that accept it.
set -euo pipefail

usage() {
  echo "usage: $0 start <state dir> <pki dir> <site root> | stop <state dir>" >&2
  exit 2
}

# Ends one recorded master process: TERM, then KILL after five seconds.
end_process() {  # pid file
  local file=$1 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  rm -f "$file"
  [[ $pid =~ ^[0-9]+$ ]] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

stop() {  # state dir
  end_process "$1/nginx.started-pid"
  end_process "$1/php-fpm.started-pid"
  rm -f "$1/nginx-site.info"
}

free_port() {
  /usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

write_php_config() {  # state root
  local state=$1 root=$2 run_as="" basedir=""
  if [ "${NGINX_SITE_OPEN_BASEDIR:-on}" != off ]; then
    basedir="php_admin_value[open_basedir] = $root/:$state/tmp/"
  fi
  if [ "$(id -u)" -eq 0 ]; then
    run_as="user = root
group = root"
  fi
  cat >"$state/php-fpm.conf" <<EOF
[global]
pid = $state/php-fpm.pid
error_log = $state/php-fpm.log
daemonize = no

[site]
$run_as
listen = $state/php-fpm.sock
listen.mode = 0600
pm = static
pm.max_children = 4
clear_env = yes
catch_workers_output = yes
php_admin_value[memory_limit] = ${NGINX_SITE_PHP_MEMORY:-16M}
$basedir
php_admin_value[sys_temp_dir] = $state/tmp
php_admin_value[upload_tmp_dir] = $state/tmp
php_admin_value[error_log] = $state/php-errors.log
php_admin_flag[log_errors] = on
php_admin_flag[display_errors] = off
php_value[zlib.output_compression] = On
php_value[output_buffering] = 4096
EOF
}

write_nginx_config() {  # state pki root port [plain port]
  local state=$1 pki=$2 root=$3 port=$4 plain=${5:-} run_as="" plain_listen=""
  [ -n "$plain" ] && plain_listen="listen 127.0.0.1:$plain;"
  [ "$(id -u)" -eq 0 ] && run_as="user root;"
  cat >"$state/nginx.conf" <<EOF
$run_as
daemon off;
master_process on;
worker_processes 2;
pid "$state/nginx.pid";
error_log "$state/nginx-error.log" info;
events { worker_connections 256; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log "$state/nginx-access.log";
  client_body_temp_path "$state/tmp/nginx-body";
  proxy_temp_path "$state/tmp/nginx-proxy";
  fastcgi_temp_path "$state/tmp/nginx-fastcgi";
  uwsgi_temp_path "$state/tmp/nginx-uwsgi";
  scgi_temp_path "$state/tmp/nginx-scgi";
  client_max_body_size 64m;
  sendfile on;
  server {
    listen 127.0.0.1:$port ssl;
    $plain_listen
    server_name localhost;
    ssl_certificate "$pki/server.pem";
    ssl_certificate_key "$pki/server.key";
    root "$root";
    location = /download.php {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME "$root/download.php";
      fastcgi_pass "unix:$state/php-fpm.sock";
    }
    # No other script runs, and none is shown as text.
    location ~ \.php\$ { return 404; }
    location = /.site-state { return 404; }
  }
}
EOF
}

# Waits until nginx answers on the port; fails when it exits first.
wait_for_nginx() {  # state pki port pid
  local state=$1 pki=$2 port=$3 pid=$4
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 1
    if curl -s -o /dev/null --max-time 5 --cacert "$pki/test-ca.pem" "https://127.0.0.1:$port/"; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

start() {  # state pki root
  local state pki root
  state=$(realpath -m "$1")
  pki=$(realpath "$2")
  root=$(realpath "$3")
  if [ ! -f "$pki/server.pem" ] || [ ! -f "$pki/server.key" ]; then
    echo "nginx-site: no server.pem and server.key in $pki" >&2
    exit 1
  fi
  [ -d "$root" ] || { echo "nginx-site: site root $root is not a folder" >&2; exit 1; }
  stop "$state"
  rm -rf "$state/tmp"
  rm -f "$state/php-fpm.sock"
  mkdir -p "$state/tmp"

  write_php_config "$state" "$root"
  setsid /usr/sbin/php-fpm8.2 --nodaemonize --allow-to-run-as-root --fpm-config "$state/php-fpm.conf" \
    --prefix "$state" >"$state/php-fpm.out" 2>&1 </dev/null &
  echo $! >"$state/php-fpm.started-pid"
  for _ in $(seq 100); do
    [ -S "$state/php-fpm.sock" ] && break
    if ! kill -0 "$(cat "$state/php-fpm.started-pid")" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ ! -S "$state/php-fpm.sock" ]; then
    cat "$state/php-fpm.out" "$state/php-fpm.log" >&2 2>/dev/null || true
    echo "nginx-site: PHP-FPM did not start" >&2
    stop "$state"
    exit 1
  fi

  # A port that was free a moment ago may be taken by the time nginx binds
  # it (other test runs pick ports too): try again with another.
  local port pid plain=""
  for attempt in $(seq 10); do
    port=$(free_port)
    [ -n "${NGINX_SITE_PLAIN_HTTP:-}" ] && plain=$(free_port)
    write_nginx_config "$state" "$pki" "$root" "$port" "$plain"
    : >"$state/nginx-error.log"
    setsid /usr/sbin/nginx -p "$state/" -c "$state/nginx.conf" -e "$state/nginx-error.log" \
      >"$state/nginx.out" 2>&1 </dev/null &
    pid=$!
    echo "$pid" >"$state/nginx.started-pid"
    if wait_for_nginx "$state" "$pki" "$port" "$pid"; then
      break
    fi
    end_process "$state/nginx.started-pid"
    if ! grep -q "Address already in use" "$state/nginx-error.log" "$state/nginx.out" || [ "$attempt" -eq 10 ]; then
      cat "$state/nginx.out" "$state/nginx-error.log" >&2 || true
      echo "nginx-site: nginx did not start" >&2
      stop "$state"
      exit 1
    fi
  done

  # PHP must answer too: a GET of download.php is refused with 405.
  if [ -f "$root/download.php" ]; then
    local code
    code=$(curl -s -o /dev/null -w '%{http_code}' --cacert "$pki/test-ca.pem" "https://127.0.0.1:$port/download.php" || true)
    if [ "$code" != 405 ]; then
      cat "$state/nginx-error.log" "$state/php-fpm.log" "$state/php-errors.log" >&2 2>/dev/null || true
      echo "nginx-site: download.php answered $code to GET instead of 405" >&2
      stop "$state"
      exit 1
    fi
  fi
  printf 'port=%s\nroot=%s\n' "$port" "$root" >"$state/nginx-site.info.tmp"
  [ -n "$plain" ] && printf 'plain_port=%s\n' "$plain" >>"$state/nginx-site.info.tmp"
  mv "$state/nginx-site.info.tmp" "$state/nginx-site.info"
}

case ${1:-} in
  start) [ $# -eq 4 ] || usage; start "$2" "$3" "$4" ;;
  stop) [ $# -eq 2 ] || usage; stop "$(realpath -m "$2")" ;;
  *) usage ;;
esac
