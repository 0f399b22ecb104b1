#!/usr/bin/env bash
# The whole road under load: HTTP send requests (wrk) through queue files to
# SMSC acceptance, messages per second from the first request to the last
# submit_sm the SMSC accepted.
#
#   1. oxelhub with one SMPP link to the npm "smpp" server
#      (tests/peers/smsc.js), then with four links (one SMSC each);
#      oxelhub-wN: one link that keeps N submits outstanding (WindowSize=N);
#   2. Kannel (Debian's kannel package: bearerbox with its spool store and
#      smsbox, HTTP sendsms to one SMPP link) against the same SMSC;
#      kannel-pN: the same with max-pending-submits = N;
#   3. library: the SMPP library alone, windowed submits on one connection to
#      the same SMSC (bench/smpp_submit_bench.cpp, windows 1, 10 and 100),
#      the ceiling of what the link could reach.
# Prints the figures and the ratio of each gateway figure to Kannel's (a
# windowed run to Kannel with as many pending submits when that ran).
#
#   bench/endtoend_load.sh              (MESSAGES=5000 by default)
#   RUNS="kannel oxelhub-1" bench/endtoend_load.sh    (some of the runs)
#   RUNS="oxelhub-w10 kannel-p10" ...                 (windowed runs)
#
# Builds a Release tree in build-bench. Installs what is missing: wrk, the
# npm peers, and kannel, whose package would start its daemons: it is
# installed with a policy-rc.d that refuses service starts, and runs here
# only with its own small configuration on free loopback ports.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
messages="${MESSAGES:-5000}"
connections="${CONNECTIONS:-16}"
build="${OXEL_BENCH_BUILD:-$here/build-bench}"
# The send API request; %s is the recipient, %d the message number. The
# internal account is accepted from a local address with its password
# (LocalSystemPassword, default kvrb).
gateway_path="${GATEWAY_PATH:-/?PhoneNumber=%s&Text=bench+message+%d&User=localsystem&Password=kvrb}"
kannel_path="/cgi-bin/sendsms?username=bench&password=bench&to=%s&text=bench+message+%d"

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
if ! command -v wrk >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends wrk >/dev/null
fi
if ! command -v bearerbox >/dev/null 2>&1; then
  policy=/usr/sbin/policy-rc.d
  had_policy=0
  [[ -e $policy ]] && had_policy=1
  if [[ $had_policy -eq 0 ]]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod +x "$policy"
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends kannel >/dev/null
  [[ $had_policy -eq 0 ]] && $sudo rm -f "$policy"
fi
if [[ ! -d $here/tests/peers/node_modules/smpp ]]; then
  (cd "$here/tests/peers" && npm ci --silent --no-audit --no-fund >/dev/null)
fi

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOXEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target oxelhub oxellink oxeltls oxeldb >/dev/null

work=$(mktemp -d /tmp/oxel-e2e-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  # bearerbox takes a few seconds to stop in order.
  for _ in $(seq 100); do
    local alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    ((alive)) || break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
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

wait_for_port() {  # port seconds
  for _ in $(seq $(($2 * 10))); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# start_smscs COUNT: one quiet SMSC each; sets smsc_ports and smsc_logs.
start_smscs() {
  smsc_ports=()
  smsc_logs=()
  for i in $(seq "$1"); do
    local log="$work/smsc-$run-$i.log"
    node "$here/tests/peers/smsc.js" --quiet --report-every 1 --time-limit 3600 >"$log" 2>&1 </dev/null &
    pids+=($!)
    wait_for_text "$log" LISTENING 30
    smsc_ports+=("$(awk '/^LISTENING/ { print $2; exit }' "$log")")
    smsc_logs+=("$log")
  done
}

# The submits accepted by the SMSCs of this run. One awk over all the logs:
# this runs every 50 ms while the gateway works, and a pipeline per SMSC
# log took the CPU of a few processes per poll from the run it measures,
# four times as much with four links as with one.
accepted() {
  awk '/^ACCEPTED / { n[FILENAME] = $2 } END { s = 0; for (f in n) s += n[f]; print s }' "${smsc_logs[@]}"
}

# The wrk script: numbered recipients, each thread stops after its share.
cat >"$work/send.lua" <<'EOF'
local threads = {}
local next_id = 0
function setup(thread)
  thread:set("id", next_id)
  next_id = next_id + 1
  table.insert(threads, thread)
end
local sent, answered = 0, 0
function init(args)
  share = tonumber(os.getenv("BENCH_SHARE"))
  path = os.getenv("BENCH_PATH")
end
function request()
  sent = sent + 1
  local number = id * 1000000 + sent
  return wrk.format("GET", string.format(path, string.format("%%2B4477%08d", number), number))
end
function response(status, headers, body)
  answered = answered + 1
  if answered >= share then wrk.thread:stop() end
end
EOF

# measure PORT PATH: runs the load; prints messages per second, from the
# first request to the last accepted submit.
measure() {
  local threads=4 share start end wrk_pid
  share=$(((messages + threads - 1) / threads))
  start=$(date +%s.%N)
  BENCH_SHARE=$share BENCH_PATH=$2 wrk -t "$threads" -c "$connections" -d 600s -s "$work/send.lua" \
    "http://127.0.0.1:$1" >"$work/wrk-$run.log" 2>&1 &
  wrk_pid=$!
  pids+=($wrk_pid)
  for _ in $(seq 6000); do
    (($(accepted) >= messages)) && break
    sleep 0.05
  done
  end=$(date +%s.%N)
  # Each wrk thread stops after its share; a few requests of the last round
  # may still be on their way.
  kill -TERM "$wrk_pid" 2>/dev/null || true
  wait "$wrk_pid" 2>/dev/null || true
  local got
  got=$(accepted)
  if ((got < messages)); then
    echo "$run: only $got of $messages messages reached the SMSC" >&2
    cat "$work/wrk-$run.log" >&2
    echo 0
    return
  fi
  python3 -c "print(f'{$messages / ($end - $start):.0f}')"
}

run_oxelhub() {  # LINKS [WINDOW]
  run="oxelhub-$1"
  [[ -n ${2:-} ]] && run="oxelhub-w$2"
  start_smscs "$1"
  local data="$work/$run" web
  web=$(free_port)
  mkdir -p "$data"
  {
    printf '[SMSGW]\r\nWebPort=%s\r\nIPAddress=127.0.0.1\r\n' "$web"
    local n=1
    for port in "${smsc_ports[@]}"; do
      printf 'Modem%d=SMPP - 127.0.0.1:%s\r\n' "$n" "$port"
      n=$((n + 1))
    done
    for port in "${smsc_ports[@]}"; do
      printf '[SMPP - 127.0.0.1:%s]\r\nUserName=bench\r\nPassword=bench\r\nSenderAddress=12345\r\n' "$port"
      [[ -n ${2:-} ]] && printf 'WindowSize=%s\r\n' "$2"
    done
  } >"$data/SMSGW.INI"
  OXEL_SHM_SUFFIX=".bench$$" "$build/bin/oxelhub" --data "$data" >"$work/$run.out" 2>&1 </dev/null &
  local hub=$!
  pids+=($hub)
  wait_for_text "$work/$run.out" "service started." 60
  for log in "${smsc_logs[@]}"; do wait_for_text "$log" BOUND 60; done
  result[$run]=$(measure "$web" "$gateway_path")
  kill -TERM "$hub"
  wait "$hub" 2>/dev/null || true
}

run_kannel() {  # [MAX_PENDING_SUBMITS]
  run="kannel"
  local pending=""
  if [[ -n ${1:-} ]]; then
    run="kannel-p$1"
    pending="max-pending-submits = $1"
  fi
  start_smscs 1
  local admin box web spool="$work/kannel-spool"
  admin=$(free_port)
  box=$(free_port)
  web=$(free_port)
  mkdir -p "$spool"
  cat >"$work/kannel.conf" <<EOF
group = core
admin-port = $admin
admin-password = bench
admin-allow-ip = "127.0.0.1"
smsbox-port = $box
box-allow-ip = "127.0.0.1"
log-file = "$work/bearerbox.log"
log-level = 3
store-type = spool
store-location = "$spool"

group = smsc
smsc = smpp
smsc-id = sim
host = 127.0.0.1
port = ${smsc_ports[0]}
receive-port = 0
smsc-username = bench
smsc-password = bench
system-type = "OXEL"
source-addr-ton = 0
source-addr-npi = 1
dest-addr-ton = 1
dest-addr-npi = 1
$pending

group = smsbox
bearerbox-host = 127.0.0.1
bearerbox-port = $box
sendsms-port = $web
global-sender = 12345
log-file = "$work/smsbox.log"
log-level = 3

group = sendsms-user
username = bench
password = bench
max-messages = 1
EOF
  bearerbox "$work/kannel.conf" >"$work/bearerbox.out" 2>&1 </dev/null &
  pids+=($!)
  wait_for_text "${smsc_logs[0]}" BOUND 60
  smsbox "$work/kannel.conf" >"$work/smsbox.out" 2>&1 </dev/null &
  pids+=($!)
  wait_for_port "$web" 60
  result[$run]=$(measure "$web" "$kannel_path")
}

# The library's windowed submits against the npm SMSC: one figure per window.
run_library() {
  cmake -S "$here" -B "$build" -DOXEL_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j 4 --target smpp_submit_bench >/dev/null
  "$build/bin/smpp_submit_bench" --benchmark_filter='WindowedSubmitsNpmSmsc' \
    --benchmark_format=json --benchmark_out="$work/library.json" --benchmark_out_format=json >/dev/null 2>&1
  local line
  while read -r line; do
    result["library-w${line%% *}"]=${line#* }
  done < <(python3 -c "
import json
for b in json.load(open('$work/library.json'))['benchmarks']:
    print(b['name'].split('/')[1], round(b['submits_per_second']))")
}

declare -A result
runs="${RUNS:-oxelhub-1 oxelhub-4 oxelhub-w1 oxelhub-w10 oxelhub-w50 kannel kannel-p10 kannel-p50 library}"
shown=""
for run in $runs; do
  case $run in
    oxelhub-w*) run_oxelhub 1 "${run#oxelhub-w}" ;;
    oxelhub-*) run_oxelhub "${run#oxelhub-}" ;;
    kannel-p*) run_kannel "${run#kannel-p}" ;;
    kannel) run_kannel ;;
    library) run_library ;;
  esac
  if [[ $run == library ]]; then
    shown+=" $(printf '%s\n' "${!result[@]}" | grep '^library-w' | sort -t w -k2 -n | tr '\n' ' ')"
  else
    shown+=" $run"
  fi
done

printf '\n%s messages, %s connections, %s\n' "$messages" "$connections" "$(nproc) cores"
printf '%-28s %12s %10s\n' road messages/s "vs Kannel"
for run in $shown; do
  base=kannel
  [[ $run == oxelhub-w* && -n ${result[kannel-p${run#oxelhub-w}]:-} ]] && base="kannel-p${run#oxelhub-w}"
  ratio=$(python3 -c "k = ${result[$base]:-0}; print(f'{${result[$run]} / k:.2f}' if k else '-')")
  [[ $base != kannel ]] && ratio="$ratio ($base)"
  printf '%-28s %12s %10s\n' "$run" "${result[$run]}" "$ratio"
done
