#!/usr/bin/env bash
# System calls per SMPP submit and the drain rate of one link: MESSAGES
# queued files (5000 by default) drained through one SMPP link to the npm
# "smpp" server (tests/peers/smsc.js), the gateway run under strace -c -f.
# Runs each program folder given, in one run, so their figures compare:
#
#   bench/link_syscalls.sh DIR [DIR...]     (each DIR holds oxelhub and its libraries)
#
# Per run it prints the system calls per submit (all of them, and the stat
# family: stat, lstat, newfstatat, statx) and the messages per second from
# the gateway's start to the last submit the SMSC accepted (strace slows
# every call, so the rate is only comparable between runs of this script).
# The messages are queued through the send API while no link is configured;
# the link line is added before the measured start.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
messages="${MESSAGES:-5000}"
(($# > 0)) || { echo "usage: $0 BIN_DIR [BIN_DIR...]" >&2; exit 2; }
command -v strace >/dev/null || { echo "strace is needed" >&2; exit 2; }
if [[ ! -d $here/tests/peers/node_modules/smpp ]]; then
  (cd "$here/tests/peers" && npm ci --silent --no-audit --no-fund >/dev/null)
fi

work=$(mktemp -d /tmp/oxel-link-syscalls.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [[ -n ${KEEP_WORK:-} ]] || rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for_text() {  # file text seconds
  for _ in $(seq $(($3 * 10))); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no \"$2\" in $1 after $3 s" >&2
  tail -20 "$1" >&2 || true
  return 1
}

accepted() { awk '/^ACCEPTED / { n = $2 } END { print n + 0 }' "$1"; }

n=0
for bin in "$@"; do
  n=$((n + 1))
  run="run$n"
  data="$work/$run"
  mkdir -p "$data"
  web=$(free_port)
  printf '[SMSGW]\r\nWebPort=%s\r\nIPAddress=127.0.0.1\r\n' "$web" >"$data/SMSGW.INI"

  # 1. Queue the messages with no link configured.
  OXEL_SHM_SUFFIX=".sys$$" "$bin/oxelhub" --data "$data" >"$work/$run-queue.out" 2>&1 </dev/null &
  hub=$!
  pids+=($hub)
  wait_for_text "$work/$run-queue.out" "service started." 60
  python3 - "$web" "$messages" <<'EOF'
import http.client, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
for i in range(count):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.request("GET", f"/?PhoneNumber=%2B4477{i:08d}&Text=bench+message+{i}&User=localsystem&Password=kvrb")
    r = conn.getresponse()
    r.read()
    conn.close()
    if r.status != 200:
        sys.exit(f"request {i}: status {r.status}")
EOF
  kill -TERM "$hub"
  wait "$hub" 2>/dev/null || true

  # 2. One SMSC, the link line, and the measured drain.
  log="$work/$run-smsc.log"
  node "$here/tests/peers/smsc.js" --quiet --report-every 1 --time-limit 3600 >"$log" 2>&1 </dev/null &
  pids+=($!)
  wait_for_text "$log" LISTENING 30
  port=$(awk '/^LISTENING/ { print $2; exit }' "$log")
  printf 'Modem1=SMPP - 127.0.0.1:%s\r\n[SMPP - 127.0.0.1:%s]\r\nUserName=bench\r\nPassword=bench\r\nSenderAddress=12345\r\n' \
    "$port" "$port" >>"$data/SMSGW.INI"
  start=$(date +%s.%N)
  OXEL_SHM_SUFFIX=".sys$$" strace -c -f -o "$work/$run.strace" "$bin/oxelhub" --data "$data" \
    >"$work/$run.out" 2>&1 </dev/null &
  tracer=$!
  pids+=($tracer)
  for _ in $(seq 12000); do
    (($(accepted "$log") >= messages)) && break
    sleep 0.05
  done
  end=$(date +%s.%N)
  got=$(accepted "$log")
  # The gateway is strace's child; stopping it in order ends the trace.
  for child in $(ps --ppid "$tracer" -o pid=); do kill -TERM "$child" 2>/dev/null || true; done
  wait "$tracer" 2>/dev/null || true
  if ((got < messages)); then
    echo "$run: only $got of $messages messages reached the SMSC" >&2
    continue
  fi
  python3 - "$work/$run.strace" "$messages" "$start" "$end" "$bin" <<'EOF'
import sys
path, count, start, end, bin_dir = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
total = stats = 0
for line in open(path):
    parts = line.split()
    if len(parts) >= 5 and parts[0].replace(".", "").isdigit():
        name = parts[-1]
        calls = int(parts[3])
        if name == "total":
            total = calls
            continue
        if name in ("stat", "lstat", "newfstatat", "statx", "fstatat64"):
            stats += calls
print(f"{bin_dir}: {total / count:.1f} system calls per submit, {stats / count:.1f} of them stat, "
      f"{count / (end - start):.0f} messages/s drained under strace")
EOF
done
