#!/usr/bin/env bash
# Load run of provisioning pushes beside plain text: oxelhub (Release build) on
# a temporary data folder, wrk posting OMA client provisioning requests (one
# recipient, queued as two segments) and plain text requests (one recipient)
# in turns over loopback, and the queue files written per second of each.
#
#   bench/otapush_load.sh [seconds] [connections]   (5 seconds, 4 connections)
#
# Prints requests and files per second of each kind, the best of two turns,
# and the ratios provisioning / text. Builds a Release tree in build-bench.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-5}"
connections="${2:-4}"
build="${OXEL_BENCH_BUILD:-$here/build-bench}"

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOXEL_BUILD_TESTS=OFF \
  -DOXEL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${OXEL_BENCH_JOBS:-3}" --target oxelhub >/dev/null

data=$(mktemp -d "${TMPDIR:-/tmp}/otapush-load-XXXXXX")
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
OXEL_SHM_SUFFIX=".otaload$$" "$build/bin/oxelhub" --data "$data" >/dev/null 2>&1 &
hub_pid=$!
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done

threads=$connections
((threads > 4)) && threads=4
# One wrk run of a kind; prints the requests answered and the queue files
# left per second.
load() {
  rm -rf "$data/Q"
  OXEL_BENCH_KIND=$1 wrk -t "$threads" -c "$connections" -d "${seconds}s" -s "$here/bench/otapush_post.lua" \
    "http://127.0.0.1:$port/" >"$data/wrk-$1.txt"
  local files
  files=$(find "$data/Q" -type f -name '*.req' | wc -l)
  echo "$(awk '/Requests\/sec:/ { printf "%d", $2 }' "$data/wrk-$1.txt") $((files / seconds))"
}

best_text_req=0 best_text_files=0 best_ota_req=0 best_ota_files=0
for _ in 1 2; do
  read -r req files <<<"$(load text)"
  ((files > best_text_files)) && best_text_files=$files best_text_req=$req
  read -r req files <<<"$(load ota)"
  ((files > best_ota_files)) && best_ota_files=$files best_ota_req=$req
done

printf '\n%-14s %14s %14s\n' kind "requests/s" "files/s"
printf '%-14s %14s %14s\n' text "$best_text_req" "$best_text_files"
printf '%-14s %14s %14s\n' provisioning "$best_ota_req" "$best_ota_files"
printf '%-14s %14s %14s\n' ratio \
  "$(awk -v a="$best_ota_req" -v b="$best_text_req" 'BEGIN { printf "%.2f", b ? a / b : 0 }')" \
  "$(awk -v a="$best_ota_files" -v b="$best_text_files" 'BEGIN { printf "%.2f", b ? a / b : 0 }')"
