#!/usr/bin/env bash
# The MMSC's EAIF route draining its queue beside hey, in the same run:
# ENTRIES one-recipient entries (5000 by default) wait in the VASP queue of
# the real mmsc program; its EAIF route (keep-alive, 1 and 4 worker threads)
# posts each as an m-send-req to Debian's nginx-light answering 204. hey
# posts the same PDU to the same nginx as often, at the same concurrency.
# Prints entries (requests) per second of each and the ratio ours/hey.
#
#   bench/eaif_route_drain.sh
#
# Builds a Release tree in build-bench; installs Debian's hey and
# nginx-light when missing (nginx-light under a policy-rc.d that refuses
# every service start, so the package's own nginx never runs). The time of
# the mmsc counts from its start to the last entry gone from the queue, so
# it includes the program's start and one pass after the last answer.
source "$(dirname "$0")/route_drain_common.sh"
entries="${ENTRIES:-5000}"
start_nginx "return 204;"

echo '{"headers": [["X-Mms-Message-Type", "m-send-req"], ["X-Mms-Transaction-Id", "T1"],
  ["X-Mms-MMS-Version", "1.2"], ["From", "+441111/TYPE=PLMN"], ["To", "+442222/TYPE=PLMN"],
  ["Subject", "bench"], ["Content-Type", "application/vnd.wap.multipart.related"]],
  "parts": [{"content_type": "text/plain", "data": "a short text part for the bench"}]}' |
  python3 "$here/tests/peers/mms_pdu.py" build "$work/pdu.mms"

# hey_rate CONCURRENCY: prints requests per second of hey.
hey_rate() {
  hey -n "$entries" -c "$1" -m POST -T application/vnd.wap.mms-message -D "$work/pdu.mms" \
    "http://127.0.0.1:$port/eaif" | awk '/Requests\/sec:/ { printf "%.0f\n", $2 }'
}

declare -A rate
for t in ${THREADS:-1 4}; do
  vasp=$(printf '[VASP]\r\nProtocol=EAIF\r\nServer=127.0.0.1:%s/eaif\r\nUseKeepAlive=Yes\r\nMaxRecips=1\r\nThreadCount=%s\r\n' \
    "$port" "$t")
  rate[ours,$t]=$(drain "$vasp" "$work/pdu.mms" "$entries")
  rate[hey,$t]=$(hey_rate "$t")
done
print_table ${THREADS:-1 4}
