#!/usr/bin/env bash
# The MMSC's EAIF route draining its queue beside hey, in the same run:
# ENTRIES one-recipient entries (5000 by default) wait in the VASP queue of
# the real mmsc program; its EAIF route (keep-alive, 1 and 4 worker threads)
# posts each as an m-send-req to Debian's nginx-light answering 204. hey
# posts the same PDU to the same nginx as often, at the same concurrency.
# Prints entries (requests) per second of each and the ratio ours/hey.
#
#   bench/eaif_route_drain.sh
#
# Builds a Release tree in build-bench; installs Debian's hey and
# nginx-light when missing (nginx-light under a policy-rc.d that refuses
# every service start, so the package's own nginx never runs). The time of
# the mmsc counts from its start to the last entry gone from the queue, so
# it includes the program's start and one pass after the last answer.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
entries="${ENTRIES:-5000}"
build="${OXEL_BENCH_BUILD:-$here/build-bench}"
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"

if ! command -v hey >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends hey >/dev/null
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
cmake --build "$build" -j 3 --target mmsc >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/eaif-drain-XXXXXX")
chmod 755 "$work"
nginx_pid=""
mmsc_pid=""
cleanup() {
  [[ -n "$mmsc_pid" ]] && kill -TERM "$mmsc_pid" 2>/dev/null && wait "$mmsc_pid" 2>/dev/null
  [[ -n "$nginx_pid" ]] && kill -TERM "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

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

port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  server {
    listen 127.0.0.1:$port;
    location / { return 204; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" -g 'daemon off;' >/dev/null 2>&1 &
nginx_pid=$!
wait_port "$port"

echo '{"headers": [["X-Mms-Message-Type", "m-send-req"], ["X-Mms-Transaction-Id", "T1"],
  ["X-Mms-MMS-Version", "1.2"], ["From", "+441111/TYPE=PLMN"], ["To", "+442222/TYPE=PLMN"],
  ["Subject", "bench"], ["Content-Type", "application/vnd.wap.multipart.related"]],
  "parts": [{"content_type": "text/plain", "data": "a short text part for the bench"}]}' |
  python3 "$here/tests/peers/mms_pdu.py" build "$work/pdu.mms"

# drain THREADS: prints entries per second of the mmsc.
drain() {
  local threads=$1 data="$work/data"
  rm -rf "$data"
  mkdir -p "$data/VASPOUT/bench" "$data/VASPQ"
  printf '[MMSC]\r\nWebPort=%s\r\nSMTPPort=%s\r\n' "$(free_port)" "$(free_port)" >"$data/MMSC.INI"
  printf '[VASP]\r\nProtocol=EAIF\r\nServer=127.0.0.1:%s/eaif\r\nUseKeepAlive=Yes\r\nMaxRecips=1\r\nThreadCount=%s\r\n' \
    "$port" "$threads" >"$data/VASPOUT/bench/VASP.INI"
  python3 - "$data/VASPQ" "$work/pdu.mms" "$entries" <<'PY'
import sys
folder, pdu, n = sys.argv[1], open(sys.argv[2], "rb").read(), int(sys.argv[3])
for i in range(n):
    name = "%s/%08X" % (folder, i + 1)
    open(name + ".ini", "w").write("[Routing]\r\nSenderAddress=+441111\r\nMessageID=m%d\r\n"
                                   "[Recipients]\r\nRecip1=+4477%07d/TYPE=VASP:bench\r\n" % (i, i))
    open(name + ".mms", "wb").write(pdu)
PY
  local start end
  start=$(date +%s.%N)
  OXEL_SHM_SUFFIX=".bench$$" "$build/bin/mmsc" --data "$data" >/dev/null 2>&1 &
  mmsc_pid=$!
  while compgen -G "$data/VASPQ/*.mms" >/dev/null; do sleep 0.05; done
  end=$(date +%s.%N)
  kill -TERM "$mmsc_pid" 2>/dev/null || true
  wait "$mmsc_pid" 2>/dev/null || true
  mmsc_pid=""
  awk -v n="$entries" -v a="$start" -v b="$end" 'BEGIN { printf "%.0f\n", n / (b - a) }'
}

# hey_rate CONCURRENCY: prints requests per second of hey.
hey_rate() {
  hey -n "$entries" -c "$1" -m POST -T application/vnd.wap.mms-message -D "$work/pdu.mms" \
    "http://127.0.0.1:$port/eaif" | awk '/Requests\/sec:/ { printf "%.0f\n", $2 }'
}

declare -A rate
for t in ${THREADS:-1 4}; do
  rate[ours,$t]=$(drain "$t")
  rate[hey,$t]=$(hey_rate "$t")
done
printf '\n%-8s %14s %12s %8s\n' threads "mmsc entries/s" "hey req/s" ratio
for t in ${THREADS:-1 4}; do
  awk -v t="$t" -v a="${rate[ours,$t]}" -v b="${rate[hey,$t]}" \
    'BEGIN { printf "%-8s %14s %12s %8.2f\n", t, a, b, (b > 0 ? a / b : 0) }'
done
