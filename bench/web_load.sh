#!/usr/bin/env bash
# The web server under load beside nginx: wrk against a page that does no
# work, at 1, 16 and 64 connections, in the same run:
#   - a new connection per request: the gateway's web server (one request
#     per connection, closed after the reply) beside nginx answering
#     "Connection: close" requests;
#   - keep-alive: the HTTP library's server with keep-alive on (as the MMSC
#     uses it) beside nginx with keep-alive.
# nginx (Debian's nginx-light) serves a static page of the same size as the
# page of ours (4 bytes), on a free loopback port, started by this script.
# Prints requests per second of each, and the ratio ours/nginx.
#
#   bench/web_load.sh            (DURATION=5s by default)
#
# Builds a Release tree in build-bench; installs Debian's wrk and
# nginx-light when missing (nginx-light under a policy-rc.d that refuses
# every service start, so the package's own nginx never runs).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
duration="${DURATION:-5s}"
build="${OXEL_BENCH_BUILD:-$here/build-bench}"
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"

if ! command -v wrk >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends wrk >/dev/null
fi
if ! command -v nginx >/dev/null 2>&1; then
  made_policy=""
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
    $sudo chmod 755 /usr/sbin/policy-rc.d
    made_policy=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends nginx-light >/dev/null
  [[ -n "$made_policy" ]] && $sudo rm -f /usr/sbin/policy-rc.d
fi

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOXEL_BUILD_BENCH=ON \
  -DOXEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target web_bench_server >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/web-load-XXXXXX")
chmod 755 "$work"
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no server on port $1" >&2
  exit 1
}

# start NAME: sets server_pid and server_port.
start() {
  server_port=$(free_port)
  case $1 in
    gateway) "$build/bin/web_bench_server" "$server_port" >/dev/null 2>&1 & ;;
    library) "$build/bin/web_bench_server" "$server_port" keepalive >/dev/null 2>&1 & ;;
    nginx)
      mkdir -p "$work/nginx/html"
      printf 'OK\r\n' >"$work/nginx/html/index.html"
      cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  default_type text/plain;
  server {
    listen 127.0.0.1:$server_port;
    root $work/nginx/html;
  }
}
CONF
      nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" -g 'daemon off;' >/dev/null 2>&1 &
      ;;
  esac
  server_pid=$!
  wait_port "$server_port"
}

stop() {
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# load CONNECTIONS [wrk options...]: prints requests/s.
load() {
  local connections=$1 threads=$1
  shift
  ((threads > 4)) && threads=4
  wrk -t "$threads" -c "$connections" -d "$duration" "$@" "http://127.0.0.1:$server_port/" |
    awk '/Requests\/sec:/ { print $2 }'
}

# Ours and nginx take turns at each level, so a change in the machine's load
# falls on both.
declare -A rps
for c in 1 16 64; do
  start gateway; rps[close,ours,$c]=$(load "$c" -H "Connection: close"); stop
  start nginx; rps[close,nginx,$c]=$(load "$c" -H "Connection: close"); stop
  start library; rps[keep,ours,$c]=$(load "$c"); stop
  start nginx; rps[keep,nginx,$c]=$(load "$c"); stop
done

printf '\n%-26s %12s %14s %14s %8s\n' mode connections "ours req/s" "nginx req/s" ratio
for mode in close keep; do
  label="new connection per request"
  [[ $mode == keep ]] && label="keep-alive"
  for c in 1 16 64; do
    ours=${rps[$mode,ours,$c]}
    theirs=${rps[$mode,nginx,$c]}
    awk -v l="$label" -v c="$c" -v a="$ours" -v b="$theirs" \
      'BEGIN { printf "%-26s %12s %14s %14s %8.2f\n", l, c, a, b, (b > 0 ? a / b : 0) }'
  done
done
