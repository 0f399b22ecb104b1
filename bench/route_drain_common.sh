# Shared by the route drain benchmarks (sourced): Debian's hey and
# nginx-light installed when missing (nginx-light under a policy-rc.d that
# refuses every service start, so the package's own nginx never runs), a
# Release build of mmsc in build-bench, a work folder removed at the end,
# nginx on a free loopback port, and one mmsc run that drains a queue.
# OXEL_BENCH_BUILD names another build folder; with OXEL_BENCH_NO_BUILD=1
# its bin/mmsc is taken as it is (a quick check with a test build).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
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

# OXEL_BENCH_NO_BUILD=1 takes the mmsc of OXEL_BENCH_BUILD as it is.
if [[ -z "${OXEL_BENCH_NO_BUILD:-}" ]]; then
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOXEL_BUILD_BENCH=ON \
    -DOXEL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j 3 --target mmsc >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/route-drain-XXXXXX")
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

# start_nginx LOCATION-BODY: nginx on $port answering every request with the
# body of its one location block.
start_nginx() {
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
  client_max_body_size 64m;
  server {
    listen 127.0.0.1:$port;
    location / { $1 }
  }
}
CONF
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" -g 'daemon off;' >/dev/null 2>&1 &
  nginx_pid=$!
  wait_port "$port"
}

# drain VASP-INI-TEXT PDU ENTRIES: fills a fresh data folder's queue with
# ENTRIES one-recipient entries of the PDU for route "bench", runs mmsc
# until the queue is empty and prints entries per second.
drain() {
  local vasp=$1 pdu=$2 n=$3 data="$work/data"
  rm -rf "$data"
  mkdir -p "$data/VASPOUT/bench" "$data/VASPQ"
  printf '[MMSC]\r\nWebPort=%s\r\nSMTPPort=%s\r\n' "$(free_port)" "$(free_port)" >"$data/MMSC.INI"
  printf '%s' "$vasp" >"$data/VASPOUT/bench/VASP.INI"
  python3 - "$data/VASPQ" "$pdu" "$n" <<'PY'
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
  awk -v n="$n" -v a="$start" -v b="$end" 'BEGIN { printf "%.0f\n", n / (b - a) }'
}

# print_table THREADS...: the rates in rate[ours,T] and rate[hey,T].
print_table() {
  printf '\n%-8s %14s %12s %8s\n' threads "mmsc entries/s" "hey req/s" ratio
  for t in "$@"; do
    awk -v t="$t" -v a="${rate[ours,$t]}" -v b="${rate[hey,$t]}" \
      'BEGIN { printf "%-8s %14s %12s %8.2f\n", t, a, b, (b > 0 ? a / b : 0) }'
  done
}
