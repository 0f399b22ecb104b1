#!/usr/bin/env bash
# The web server core under load: wrk against the gateway's web server with
# a front end that does no work, and against a minimal server that only
# answers (both one thread per connection), at 1, 16 and 64 connections.
# Prints requests per second and the latency spread of each, and the ratio.
# Both servers close the connection after each reply (HTTP/1.0), which wrk
# counts as a socket read error: about one per request is normal here.
#
#   bench/web_load.sh            (DURATION=10s by default)
#
# Builds a Release tree in build-bench; installs Debian's wrk when missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
duration="${DURATION:-10s}"
build="${OXEL_BENCH_BUILD:-$here/build-bench}"

if ! command -v wrk >/dev/null 2>&1; then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends wrk >/dev/null
fi

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOXEL_BUILD_BENCH=ON \
  -DOXEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 8 --target web_bench_server web_minimal_server >/dev/null

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# run_server NAME: starts build/bin/NAME on a free port; sets server_pid and
# server_port.
run_server() {
  server_port=$(free_port)
  "$build/bin/$1" "$server_port" >/dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$server_port") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "$1 did not start" >&2
  exit 1
}

stop_server() {
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}

# One wrk run; prints "requests/s p50 p90 p99 errors".
load() {
  local connections=$1 threads=$1
  ((threads > 4)) && threads=4
  wrk -t "$threads" -c "$connections" -d "$duration" --latency "http://127.0.0.1:$server_port/" |
    awk '
      /Requests\/sec:/ { rps = $2 }
      $1 == "50%" { p50 = $2 } $1 == "90%" { p90 = $2 } $1 == "99%" { p99 = $2 }
      /Socket errors:/ { errors = $0; sub(/.*Socket errors: */, "", errors); gsub(/ /, "", errors) }
      /Non-2xx/ { errors = errors "non2xx=" $NF }
      END { if (errors == "") errors = "none"; printf "%s %s %s %s %s\n", rps, p50, p90, p99, errors }'
}

# The two servers take turns at each level, so a change in the machine's
# load falls on both.
declare -A result
for c in 1 16 64; do
  for server in web_bench_server web_minimal_server; do
    run_server "$server"
    result[$server,$c]=$(load "$c")
    stop_server
  done
done

printf '\n%-12s %-20s %12s %10s %10s %10s  %s\n' connections server requests/s p50 p90 p99 errors
for c in 1 16 64; do
  for server in web_bench_server web_minimal_server; do
    read -r rps p50 p90 p99 errors <<<"${result[$server,$c]}"
    printf '%-12s %-20s %12s %10s %10s %10s  %s\n' "$c" "$server" "$rps" "$p50" "$p90" "$p99" "$errors"
  done
  read -r core _ <<<"${result[web_bench_server,$c]}"
  read -r minimal _ <<<"${result[web_minimal_server,$c]}"
  awk -v a="$core" -v b="$minimal" -v c="$c" 'BEGIN { printf "%-12s %-20s %12.2f\n", c, "ratio core/minimal", (b > 0 ? a / b : 0) }'
done
