#!/usr/bin/env bash
# Load run of the MM7 server: hey posts a 30 KB SubmitReq (built by
# tests/peers/mm7_server_client.py, one phone recipient) with Basic
# authorization to "/mm7" of the mmsc program with keep-alive, at 1 and 16
# connections; in the same run the same load of GETs on a web-port path that
# does no work (a store path that names no file).
#
#   bench/mm7_server_load.sh [seconds]   (5 seconds per turn)
#
# OXEL_BENCH_BIN=<folder holding mmsc> uses a built program; otherwise a
# Release build is made in build-bench. Prints the SubmitRsp answers per
# second that were successes (MessageID counted in the store), the empty
# page's requests per second, and the ratio.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-5}"
if [ -n "${OXEL_BENCH_BIN:-}" ]; then
  bin="$OXEL_BENCH_BIN"
else
  build="${OXEL_BENCH_BUILD:-$here/build-bench}"
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOXEL_BUILD_TESTS=OFF \
    -DOXEL_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j "${OXEL_BENCH_JOBS:-3}" --target mmsc >/dev/null
  bin="$build/bin"
fi

data=$(mktemp -d "${TMPDIR:-/tmp}/mm7-server-XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$data"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

port=$(free_port)
mkdir -p "$data/mmsc/VASPIN/bench"
printf '[SMSGW]\r\n' > "$data/mmsc/SMSGW.INI"
printf '[MMSC]\r\nWebPort=%s\r\nSMTPPort=%s\r\nEnableKeepAlive=Yes\r\nHostName=bench.example.com\r\n' \
  "$port" "$(free_port)" > "$data/mmsc/MMSC.INI"
printf '[VASP]\r\nPassword=Bench-%s\r\nAllowMM7=Yes\r\n' "$$" > "$data/mmsc/VASPIN/bench/VASP.INI"
"$bin/mmsc" --data "$data/mmsc" >"$data/mmsc.out" 2>&1 &
pid=$!
for _ in $(seq 1 200); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done

text=$(python3 -c 'print("A" * 30000)')
type=$(printf '{"kind":"SubmitReq","txid":"B","to":["+447700900124"],"sender":"+441234","text":"%s"}' "$text" |
  python3 "$here/tests/peers/mm7_server_client.py" build "$data/submit.bin")
size=$(stat -c %s "$data/submit.bin")
stored() { find "$data/mmsc/MMSCDATA" -name '*.INI' 2>/dev/null | wc -l; }

echo "SubmitReq of $size bytes, $seconds s per turn (the machine is shared: compare ratios only)"
for c in 1 16; do
  before=$(stored)
  hey -z "${seconds}s" -c "$c" -m POST -T "$type" -H "Authorization: Basic $(printf %s "bench:Bench-$$" | base64)" -D "$data/submit.bin" \
    "http://127.0.0.1:$port/mm7" >"$data/hey-$c.txt"
  after=$(stored)
  rate=$(python3 -c "print(round(($after - $before) / $seconds, 1))")
  hey -z "${seconds}s" -c "$c" "http://127.0.0.1:$port/nothing-here" >"$data/empty-$c.txt"
  empty=$(awk '/Requests\/sec/ {print $2}' "$data/empty-$c.txt")
  ratio=$(python3 -c "e=float('$empty' or 0); print(round($rate / e, 4) if e else 0)")
  echo "connections $c: /mm7 stored $rate/s, empty page $empty/s, ratio $ratio"
done
