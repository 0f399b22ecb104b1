#!/usr/bin/env bash
# Load run of the send API: oxelhub (Release build) on a temporary data folder,
# wrk posting text messages for ten recipients over loopback, and the queue
# files written per second, beside the queue store's bare file limit (the
# BareRound of queuestore_bench: the system calls of one queue file's round on
# the same kind of folder).
#
#   bench/sendapi_load.sh [seconds]      (10 seconds a run by default)
#
# Runs at 1, 4, 16 and 32 connections and prints the queue files and the
# requests answered per second. Builds a Release tree in build-bench;
# installs Debian's wrk when missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-10}"
build="${OXEL_BENCH_BUILD:-$here/build-bench}"

if ! command -v wrk >/dev/null; then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends wrk >/dev/null
fi
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOXEL_BUILD_TESTS=OFF \
  -DOXEL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j 8 --target oxelhub queuestore_bench >/dev/null

data=$(mktemp -d "${TMPDIR:-/tmp}/sendapi-load-XXXXXX")
hub_pid=""
cleanup() {
  if [[ -n "$hub_pid" ]]; then
    kill "$hub_pid" 2>/dev/null || true
    wait "$hub_pid" 2>/dev/null || true
  fi
  rm -rf "$data"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '[SMSGW]\r\nWebPort=%s\r\nIPAddress=127.0.0.1\r\n' "$port" > "$data/SMSGW.INI"
OXEL_SHM_SUFFIX=".load$$" "$build/bin/oxelhub" --data "$data" >/dev/null 2>&1 &
hub_pid=$!
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done

# One wrk run at $1 connections; prints the queue files it left a second and
# the requests answered a second.
load() {
  local connections=$1 threads=$1
  ((threads > 4)) && threads=4
  rm -rf "$data/Q"
  wrk -t "$threads" -c "$connections" -d "${seconds}s" -s "$here/bench/sendapi_post.lua" \
    "http://127.0.0.1:$port/" >"$data/wrk-$connections.txt"
  local files
  files=$(find "$data/Q" -type f -name '*.req' | wc -l)
  echo "$((files / seconds)) $(awk '/Requests\/sec:/ { print $2 }' "$data/wrk-$connections.txt")"
}

declare -A api requests
for c in 1 4 16 32; do
  read -r api[$c] requests[$c] <<<"$(load "$c")"
done

# The bare limit: the system calls of one queue file's round, on 1 and 4
# threads.
"$build/bin/queuestore_bench" --benchmark_filter=BareRound --benchmark_format=json 2>/dev/null >"$data/bare.json"
bare1=$(python3 -c 'import json,sys; b=json.load(open(sys.argv[1]))["benchmarks"]; print(round([r for r in b if r["name"].endswith("threads:1")][0]["items_per_second"]))' "$data/bare.json")
bare4=$(python3 -c 'import json,sys; b=json.load(open(sys.argv[1]))["benchmarks"]; print(round([r for r in b if r["name"].endswith("threads:4")][0]["items_per_second"]))' "$data/bare.json")

printf '\n%-12s %22s %22s %8s\n' connections "send API files/s" "bare round files/s" ratio
printf '%-12s %22s %22s %8s\n' 1 "${api[1]}" "$bare1 (1 thread)" "$(awk -v a="${api[1]}" -v b="$bare1" 'BEGIN { printf "%.2f", a / b }')"
printf '%-12s %22s %22s %8s\n' 4 "${api[4]}" "$bare4 (4 threads)" "$(awk -v a="${api[4]}" -v b="$bare4" 'BEGIN { printf "%.2f", a / b }')"
printf '%-12s %22s %22s %8s\n' 16 "${api[16]}" "$bare4 (4 threads)" "$(awk -v a="${api[16]}" -v b="$bare4" 'BEGIN { printf "%.2f", a / b }')"
printf '%-12s %22s %22s %8s\n' 32 "${api[32]}" "$bare4 (4 threads)" "$(awk -v a="${api[32]}" -v b="$bare4" 'BEGIN { printf "%.2f", a / b }')"
printf '\n%-12s %22s\n' connections "send API requests/s"
for c in 1 4 16 32; do
  printf '%-12s %22s\n' "$c" "${requests[$c]}"
done
