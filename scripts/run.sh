#!/usr/bin/env bash
# Installs what is missing, builds, and runs the gateway on a data folder of
# its own (./data, or the folder given with --data or in OXEL_DATA).
#
# With --smsc [PORT] it also starts the SMSC simulator of the tests (the npm
# "smpp" server, tests/peers/smsc.js) on 127.0.0.1:PORT (2775 by default),
# which accepts every message and sends a delivery receipt when one was
# asked for, and runs the gateway on ./data-smsc (unless a data folder is
# given), whose SMSGW.INI is written with one SMPP link to the simulator
# when the file is missing. The simulator's PDU lines, with each message's
# text as a readable line, go to smsc-simulator.log in the data folder.
#
# SIGINT and SIGTERM reach every process the script started; it waits for
# them all and exits with the gateway's status. When the gateway stops on its
# own, the simulator is stopped too.
#
# With --mmsc the MMSC program runs beside the gateway on the same data
# folder (its output goes to mmsc.log there); it gets SIGTERM when the
# gateway ends or the script is stopped.
#
# OXEL_NO_BUILD=1 runs the programs already built in OXEL_BUILD (default
# ./build) without installing or building anything.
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

if [[ ${OXEL_NO_BUILD:-} != 1 ]]; then
  if [[ -n $smsc_port ]]; then
    # The simulator needs node and its npm package, not the test toolchain.
    "$here/scripts/deps.sh" --smsc
  else
    "$here/scripts/deps.sh"
  fi
fi

build="${OXEL_BUILD:-$here/build}"
if [[ ${OXEL_NO_BUILD:-} != 1 ]]; then
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXEL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)"
fi

if [[ -z $smsc_port ]]; then
  data="${OXEL_DATA:-$here/data}"
  ((with_mmsc)) || exec "$build/bin/oxelhub" --data "$data" "${args[@]}"
else
  data="${OXEL_DATA:-$here/data-smsc}"
fi

# The data folder: the one given with --data, else OXEL_DATA, else ./data
# (./data-smsc with the simulator).
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[$i]}" in
    --data) data="${args[$((i + 1))]:-$data}" ;;
    --data=*) data="${args[$i]#--data=}" ;;
  esac
done
mkdir -p "$data"
link="SMPP - 127.0.0.1:$smsc_port"
if [[ -n $smsc_port && ! -e $data/SMSGW.INI ]]; then
  printf '[SMSGW]\r\nModem1=%s\r\n[%s]\r\nUserName=demo\r\nPassword=demo\r\nSenderAddress=12345\r\nReceiveSingleConnection=Yes\r\n' \
    "$link" "$link" >"$data/SMSGW.INI"
fi

# Every process started here gets the stop signals the script gets, and the
# script waits for them.
# (The simulator and the MMSC always get SIGTERM: a program started in the
# background of a script ignores SIGINT unless it asks for it, as the
# gateway does.)
hub=""
smsc=""
mmsc=""
stopping=0
stop_children() {
  stopping=1
  [[ -n $hub ]] && kill "-$1" "$hub" 2>/dev/null
  [[ -n $smsc ]] && kill -TERM "$smsc" 2>/dev/null
  [[ -n $mmsc ]] && kill -TERM "$mmsc" 2>/dev/null
  return 0
}
trap 'stop_children INT' INT
trap 'stop_children TERM' TERM

if [[ -n $smsc_port ]]; then
  log="$data/smsc-simulator.log"
  : >"$log"
  node "$here/tests/peers/smsc.js" --port "$smsc_port" --receipts --time-limit 86400 \
    >"$log" 2>&1 </dev/null &
  smsc=$!
  # The simulator says LISTENING once it accepts connections (or ends).
  timeout 30 tail -n +1 -f --pid="$smsc" "$log" | grep -q -m 1 LISTENING || true
  if ((stopping)); then
    wait "$smsc" 2>/dev/null || true
    exit 130
  fi
  echo "SMSC simulator on 127.0.0.1:$smsc_port (log: $log)"
fi
if ((with_mmsc)); then
  "$build/bin/mmsc" --data "$data" >"$data/mmsc.log" 2>&1 </dev/null &
  mmsc=$!
  echo "MMSC on $data (log: $data/mmsc.log)"
fi
has_data=0
for a in "${args[@]}"; do [[ $a == --data || $a == --data=* ]] && has_data=1; done
if ((has_data)); then
  "$build/bin/oxelhub" "${args[@]}" &
else
  "$build/bin/oxelhub" --data "$data" "${args[@]}" &
fi
hub=$!

# A signal ends a wait early (its handler has passed the signal on): wait
# again until the gateway has really ended.
status=0
while kill -0 "$hub" 2>/dev/null; do
  status=0
  wait "$hub" || status=$?
done
for child in $smsc $mmsc; do kill -TERM "$child" 2>/dev/null || true; done
for child in $smsc $mmsc; do wait "$child" 2>/dev/null || true; done
exit "$status"
