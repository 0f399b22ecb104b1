#!/usr/bin/env bash
# Load run of PAP submissions: one service indication for one phone
# recipient, posted by wrk over loopback to oxelhub's /PAP (Release build, on
# a temporary data folder) and to Kannel's push proxy gateway (bearerbox and
# wapbox with a ppg group, trusted initiators) in turns, in the same run.
#
#   bench/pap_load.sh [seconds] [connections]   (5 seconds, 4 connections)
#
# Prints the pushes accepted per second of each, the best of two turns, and
# the ratio oxelhub / Kannel. Builds a Release tree in build-bench. Kannel
# holds UDP 9200: do not run it beside the tests that take the "wapbox" lock.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-5}"
connections="${2:-4}"
build="${OXEL_BENCH_BUILD:-$here/build-bench}"

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOXEL_BUILD_TESTS=OFF \
  -DOXEL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${OXEL_BENCH_JOBS:-3}" --target oxelhub >/dev/null

data=$(mktemp -d "${TMPDIR:-/tmp}/pap-load-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$data"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_port() {
  for _ in $(seq 1 200); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.1
  done
  echo "nothing answers on port $1" >&2
  return 1
}

hub_port=$(free_port)
mkdir -p "$data/hub"
printf '[SMSGW]\r\nWebPort=%s\r\nIPAddress=127.0.0.1\r\n' "$hub_port" > "$data/hub/SMSGW.INI"
OXEL_SHM_SUFFIX=".papload$$" "$build/bin/oxelhub" --data "$data/hub" >/dev/null 2>&1 &
pids+=($!)
wait_port "$hub_port"

ppg_port=$(free_port)
cat > "$data/kannel.conf" <<CONF
group = core
admin-port = $(free_port)
admin-password = bench$$
admin-allow-ip = "127.0.0.1"
wapbox-port = $(free_port)
box-allow-ip = "127.0.0.1"
wdp-interface-name = "127.0.0.1"
udp-allow-ip = "127.0.0.1"
log-file = "$data/bearerbox.log"
log-level = 4

group = wapbox
bearerbox-host = "127.0.0.1"
log-file = "$data/wapbox.log"
log-level = 4
syslog-level = none

group = ppg
ppg-url = /PAP
ppg-port = $ppg_port
concurrent-pushes = 10000
users = 1024
ppg-allow-ip = "127.0.0.1"
trusted-pi = true
CONF
/usr/sbin/bearerbox -v 4 "$data/kannel.conf" >"$data/bearerbox.out" 2>&1 &
pids+=($!)
sleep 1
/usr/sbin/wapbox -v 4 "$data/kannel.conf" >"$data/wapbox.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do
  curl -s -o /dev/null "http://127.0.0.1:$ppg_port/PAP" && break
  sleep 0.1
done

threads=$connections
((threads > 4)) && threads=4
# One wrk run against a port; prints the requests answered per second.
load() {
  wrk -t "$threads" -c "$connections" -d "${seconds}s" -s "$here/bench/pap_post.lua" \
    "http://127.0.0.1:$1/PAP" >"$data/wrk-$1.txt" 2>"$data/wrk-$1.err"
  awk '/Requests\/sec:/ { printf "%d", $2 }' "$data/wrk-$1.txt"
}

best_hub=0 best_kannel=0
for _ in 1 2; do
  rm -rf "$data/hub/Q"
  r=$(load "$hub_port")
  ((r > best_hub)) && best_hub=$r
  r=$(load "$ppg_port")
  ((r > best_kannel)) && best_kannel=$r
done
for port in "$hub_port" "$ppg_port"; do
  if [[ -s "$data/wrk-$port.err" ]]; then
    echo "refusals from port $port:" >&2
    head -3 "$data/wrk-$port.err" >&2
  fi
done

printf '\n%-10s %16s\n' gateway "accepted/s"
printf '%-10s %16s\n' oxelhub "$best_hub"
printf '%-10s %16s\n' kannel "$best_kannel"
printf '%-10s %16s\n' ratio "$(awk -v a="$best_hub" -v b="$best_kannel" 'BEGIN { printf "%.2f", b ? a / b : 0 }')"
