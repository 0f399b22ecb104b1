#!/usr/bin/env bash
# Installs what is missing, builds, and runs the gateway on a data folder of
# its own (./data, or the folder given with --data or in OXEL_DATA).
#
# With --smsc [PORT] it also starts the SMSC simulator of the tests (the npm
# "smpp" server, tests/peers/smsc.js) on 127.0.0.1:PORT (2775 by default),
# which accepts every message and sends a delivery receipt when one was
# asked for, and runs the gateway on ./data-smsc (unless a data folder is
# given), whose SMSGW.INI is written with one SMPP link to the simulator
# when the file is missing. The simulator's PDU lines go to
# smsc-simulator.log in the data folder; it stops with the gateway.
#
# With --mmsc the MMSC program runs beside the gateway on the same data
# folder (its output goes to mmsc.log there); it is asked to stop when the
# gateway ends.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

smsc_port=""
with_mmsc=0
args=()
while (($#)); do
  case "$1" in
    --smsc)
      smsc_port=2775
      if [[ ${2:-} =~ ^[0-9]+$ ]]; then
        smsc_port=$2
        shift
      fi
      ;;
    --mmsc) with_mmsc=1 ;;
    *) args+=("$1") ;;
  esac
  shift
done

# The MMSC beside the gateway, on the data folder given (--data or
# OXEL_DATA) or else the default one; stopped (SIGTERM) when this script ends.
start_mmsc() {
  local folder=$1 i
  for ((i = 0; i < ${#args[@]}; i++)); do
    case "${args[$i]}" in
      --data) folder="${args[$((i + 1))]:-$folder}" ;;
      --data=*) folder="${args[$i]#--data=}" ;;
    esac
  done
  mkdir -p "$folder"
  "$build/bin/mmsc" --data "$folder" >"$folder/mmsc.log" 2>&1 </dev/null &
  mmsc_pid=$!
  echo "MMSC started on $folder (log: $folder/mmsc.log)"
}

if [[ -n $smsc_port ]]; then
  "$here/scripts/deps.sh" --test
else
  "$here/scripts/deps.sh"
fi

build="${OXEL_BUILD:-$here/build}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

if [[ -z $smsc_port ]]; then
  data="${OXEL_DATA:-$here/data}"
  if ((with_mmsc)); then
    start_mmsc "$data"
    trap 'kill -TERM "$mmsc_pid" 2>/dev/null || true' EXIT
    "$build/bin/oxelhub" --data "$data" "${args[@]}"
    exit
  fi
  exec "$build/bin/oxelhub" --data "$data" "${args[@]}"
fi

# The data folder: the one given with --data, else OXEL_DATA, else ./data-smsc.
data="${OXEL_DATA:-$here/data-smsc}"
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[$i]}" in
    --data) data="${args[$((i + 1))]:-$data}" ;;
    --data=*) data="${args[$i]#--data=}" ;;
  esac
done
mkdir -p "$data"
link="SMPP - 127.0.0.1:$smsc_port"
if [[ ! -e $data/SMSGW.INI ]]; then
  printf '[SMSGW]\r\nModem1=%s\r\n[%s]\r\nUserName=demo\r\nPassword=demo\r\nSenderAddress=12345\r\nReceiveSingleConnection=Yes\r\n' \
    "$link" "$link" >"$data/SMSGW.INI"
fi

node "$here/tests/peers/smsc.js" --port "$smsc_port" --receipts --time-limit 86400 \
  >"$data/smsc-simulator.log" 2>&1 </dev/null &
smsc=$!
mmsc_pid=""
((with_mmsc)) && start_mmsc "$data"
trap 'kill -TERM "$smsc" $mmsc_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q LISTENING "$data/smsc-simulator.log" 2>/dev/null && break
  sleep 0.1
done
echo "SMSC simulator on 127.0.0.1:$smsc_port (log: $data/smsc-simulator.log)"
has_data=0
for a in "${args[@]}"; do [[ $a == --data || $a == --data=* ]] && has_data=1; done
if ((has_data)); then
  "$build/bin/oxelhub" "${args[@]}"
else
  "$build/bin/oxelhub" --data "$data" "${args[@]}"
fi
