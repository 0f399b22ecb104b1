#!/usr/bin/env bash
# Message retrieval under load beside nginx, in the same run: the real mmsc
# program on a temporary data folder serves a 30 KB stored message (no
# status file, so no access check) to wrk's keep-alive GETs; nginx (Debian's
# nginx-light) serves the same file from the same folder. At 1, 16 and 64
# connections; prints requests per second of each and the ratio ours/nginx.
#
#   bench/mmsc_retrieve_load.sh            (DURATION=5 seconds by default)
#
# Builds a Release tree in build-bench; installs Debian's wrk and
# nginx-light when missing (nginx-light under a policy-rc.d that refuses
# every service start, so the package's own nginx never runs).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
duration="${DURATION:-5}"
build="${OXEL_BENCH_BUILD:-$here/build-bench}"
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"

if ! command -v wrk >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends wrk >/dev/null
fi
if ! command -v nginx >/dev/null 2>&1; then
  made_policy=""
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
    $sudo chmod 755 /usr/sbin/policy-rc.d
    made_policy=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends nginx-light >/dev/null
  [[ -n "$made_policy" ]] && $sudo rm -f /usr/sbin/policy-rc.d
fi

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOXEL_BUILD_BENCH=ON \
  -DOXEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 --target mmsc >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/mmsc-retrieve-load-XXXXXX")
chmod 755 "$work"
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The stored message both servers send: 30 KB below a date and hour folder.
message="20260101/12/0000ABCD.mms"
mkdir -p "$work/data/MMSCDATA/20260101/12"
head -c 30720 /dev/urandom >"$work/data/MMSCDATA/$message"
chmod -R a+rX "$work/data/MMSCDATA"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_port() {
  for _ in $(seq 300); do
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
    mmsc)
      printf '[MMSC]\r\nWebPort=%s\r\nSMTPPort=%s\r\nEnableKeepAlive=Yes\r\nConvertImages=No\r\n' \
        "$server_port" "$(free_port)" >"$work/data/MMSC.INI"
      OXEL_SHM_SUFFIX=".bench$$" "$build/bin/mmsc" --data "$work/data" >/dev/null 2>&1 &
      ;;
    nginx)
      mkdir -p "$work/nginx"
      cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  types { application/vnd.wap.mms-message mms; }
  server {
    listen 127.0.0.1:$server_port;
    root $work/data/MMSCDATA;
  }
}
CONF
      nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" -g 'daemon off;' >/dev/null 2>&1 &
      ;;
  esac
  server_pid=$!
  wait_port "$server_port"
  # Both must really serve the message before they are measured.
  local got
  got=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "http://127.0.0.1:$server_port/$message")
  [[ "$got" == "200 30720" ]] || { echo "$1 does not serve the message: $got" >&2; exit 1; }
}

stop() {
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# load CONNECTIONS: prints requests/s of wrk with keep-alive.
load() {
  local connections=$1 threads=$1
  ((threads > 4)) && threads=4
  wrk -t "$threads" -c "$connections" -d "${duration}s" "http://127.0.0.1:$server_port/$message" |
    awk '/Requests\/sec:/ { print $2 }'
}

# Ours and nginx take turns at each level, so a change in the machine's load
# falls on both.
declare -A rps
for c in 1 16 64; do
  start mmsc; rps[ours,$c]=$(load "$c"); stop
  start nginx; rps[nginx,$c]=$(load "$c"); stop
done

printf '\n%-34s %12s %14s %14s %8s\n' mode connections "mmsc req/s" "nginx req/s" ratio
for c in 1 16 64; do
  awk -v c="$c" -v a="${rps[ours,$c]}" -v b="${rps[nginx,$c]}" \
    'BEGIN { printf "%-34s %12s %14s %14s %8.2f\n", "30 KB message, keep-alive (wrk)", c, a, b, (b > 0 ? a / b : 0) }'
done
