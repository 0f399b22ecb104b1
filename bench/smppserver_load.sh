#!/usr/bin/env bash
# Load run of the gateway's SMPP server: one bind_transceiver of the npm
# "smpp" client (tests/peers/esme.js, flood mode) sends submit_sm with a
# window of 50 into oxelhub (Release build, a temporary data folder, one
# account), then the same into the npm "smpp" server (tests/peers/smsc.js,
# quiet), in one run. Prints both rates, the ratio, the queue files
# oxelhub left (every answered submit is a file on disk), and the processor
# time oxelhub spent per submit beside the wall time per submit: the rest of
# the wall time it waited (for flushes, or for the client).
#
#   bench/smppserver_load.sh [count]      (100000 submit_sm by default)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
count="${1:-100000}"
window=50
build="${OXEL_BENCH_BUILD:-$here/build-bench}"
peers="$here/tests/peers"

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOXEL_BUILD_TESTS=OFF \
  -DOXEL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j 4 --target oxelhub >/dev/null

data=$(mktemp -d "${TMPDIR:-/tmp}/smppserver-load-XXXXXX")
hub_pid=""
smsc_pid=""
cleanup() {
  for pid in "$hub_pid" "$smsc_pid"; do
    if [[ -n "$pid" ]]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$data"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
web_port=$(free_port)
smpp_port=$(free_port)
printf '[SMSGW]\r\nWebPort=%s\r\nIPAddress=127.0.0.1\r\nSMPPPort=%s\r\n' "$web_port" "$smpp_port" > "$data/SMSGW.INI"
python3 "$peers/gateway_files.py" account "$data/OXELACCT.DB" load loadpw
OXEL_SHM_SUFFIX=".smppload$$" "$build/bin/oxelhub" --data "$data" >"$data/hub.out" 2>&1 &
hub_pid=$!
for _ in $(seq 1 100); do
  grep -q 'service started' "$data/hub.out" && break
  sleep 0.1
done

flood() {
  local port=$1
  node "$peers/esme.js" --port "$port" --time-limit 600 --script \
    "{\"bind\":{\"command\":\"bind_transceiver\",\"system_id\":\"load\",\"password\":\"loadpw\"},\"flood\":{\"count\":$count,\"window\":$window}}" |
    grep '^FLOOD'
}

# The process's user + system time in clock ticks.
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
ticks_before=$(cpu_ticks "$hub_pid")
hub_line=$(flood "$smpp_port")
ticks_after=$(cpu_ticks "$hub_pid")
files=$(find "$data/Q" -type f -name '*.req' | wc -l)

node "$peers/smsc.js" --port 0 --quiet --time-limit 600 >"$data/smsc.out" 2>&1 &
smsc_pid=$!
for _ in $(seq 1 100); do
  grep -q LISTENING "$data/smsc.out" && break
  sleep 0.1
done
smsc_port=$(awk '/LISTENING/ { print $2; exit }' "$data/smsc.out")
smsc_line=$(flood "$smsc_port")

rate() { sed -n 's/.*rate=\([0-9]*\).*/\1/p' <<<"$1"; }
hub_rate=$(rate "$hub_line")
smsc_rate=$(rate "$smsc_line")
echo "oxelhub:         $hub_line (queue files: $files)"
echo "npm smpp server: $smsc_line"
awk -v a="$hub_rate" -v b="$smsc_rate" 'BEGIN { printf "ratio oxelhub / npm server: %.2f\n", a / b }'
hub_ms=$(sed -n 's/.* ms=\([0-9]*\).*/\1/p' <<<"$hub_line")
awk -v t=$((ticks_after - ticks_before)) -v hz="$(getconf CLK_TCK)" -v n="$count" -v ms="$hub_ms" \
  'BEGIN { printf "oxelhub per submit: %.0f us processor time of %.0f us wall time\n", t * 1e6 / hz / n, ms * 1e3 / n }'
