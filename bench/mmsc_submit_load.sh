#!/usr/bin/env bash
# Load run of MM1 submissions: hey (Debian package hey) posts a 30 KB
# m-send-req as the local system to the mmsc program (Release build, on a
# temporary data folder) with keep-alive, with 1 and then 16 connections.
# In the same run a bare loop writes a message and a status file of the same
# sizes the durable way (create, write, fsync, rename, fsync of the folder)
# for the same time.
#
#   bench/mmsc_submit_load.sh [seconds]   (5 seconds per turn)
#
# Prints the messages stored per second (status files in the store after
# each turn, so only accepted and durable submissions count), the bare
# loop's messages per second and the ratio. Until delivery phases are
# plugged into mmsc every submission is refused and the count is 0.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-5}"
build="${OXEL_BENCH_BUILD:-$here/build-bench}"

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOXEL_BUILD_TESTS=OFF \
  -DOXEL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${OXEL_BENCH_JOBS:-3}" --target mmsc >/dev/null

data=$(mktemp -d "${TMPDIR:-/tmp}/mmsc-submit-XXXXXX")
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
mkdir -p "$data/mmsc"
printf '[SMSGW]\r\nLocalSystemPassword=Bench-%s\r\n' "$$" > "$data/mmsc/SMSGW.INI"
printf '[MMSC]\r\nWebPort=%s\r\nSMTPPort=%s\r\nEnableKeepAlive=Yes\r\nHostName=bench.example.com\r\n' \
  "$port" "$(free_port)" > "$data/mmsc/MMSC.INI"
"$build/bin/mmsc" --data "$data/mmsc" >"$data/mmsc.out" 2>&1 &
pid=$!
for _ in $(seq 1 200); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done

body=$(python3 -c 'print("41" * 30000)')
printf '{"headers":[["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","B"],["X-Mms-MMS-Version","1.2"],["From",null],["To","+447700900124/TYPE=PLMN"],["Content-Type","text/plain"]],"body":"%s"}' \
  "$body" | python3 "$here/tests/peers/mms_pdu.py" build "$data/send.mms"
size=$(stat -c %s "$data/send.mms")

stored() { find "$data/mmsc/MMSCDATA" -name '*.INI' 2>/dev/null | wc -l; }

bare_loop() {
  python3 - "$data/bare" "$seconds" "$size" <<'PY'
import os, sys, time
folder, seconds, size = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
os.makedirs(folder, exist_ok=True)
message, status = b"A" * size, b"[Recipient Status]\r\n+447700900124=Pending\r\n" * 4
def durable(path, data):
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o660)
    os.write(fd, data); os.fsync(fd); os.close(fd)
    os.rename(tmp, path)
    d = os.open(folder, os.O_RDONLY); os.fsync(d); os.close(d)
n, end = 0, time.monotonic() + seconds
while time.monotonic() < end:
    durable(os.path.join(folder, "%08X.mms" % n), message)
    durable(os.path.join(folder, "%08X.INI" % n), status)
    n += 1
print(n / seconds)
PY
}

echo "m-send-req of $size bytes, $seconds s per turn (the machine is shared: compare ratios only)"
for c in 1 16; do
  before=$(stored)
  hey -z "${seconds}s" -c "$c" -m POST -T application/vnd.wap.mms-message -D "$data/send.mms" \
    "http://127.0.0.1:$port/localsystem=Bench-$$" >"$data/hey-$c.txt"
  after=$(stored)
  rate=$(python3 -c "print(round(($after - $before) / $seconds, 1))")
  answered=$(awk '/Requests\/sec/ {print $2}' "$data/hey-$c.txt")
  bare=$(bare_loop)
  ratio=$(python3 -c "b=$bare; print(round($rate / b, 3) if b else 0)")
  echo "connections $c: mmsc stored $rate/s (answered $answered/s), bare loop $(printf '%.1f' "$bare")/s, ratio $ratio"
done
