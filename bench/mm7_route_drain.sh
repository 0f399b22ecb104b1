#!/usr/bin/env bash
# The MMSC's MM7 route draining its queue beside hey, in the same run:
# ENTRIES one-recipient SubmitReq entries (2000 by default) of a message of
# about 30 KB wait in the VASP queue of the real mmsc program; its MM7 route
# (keep-alive, 1 and 4 worker threads) posts each to Debian's nginx-light
# answering a fixed SubmitRsp. hey posts an MM7 request of the same size to
# the same nginx as often, at the same concurrency. Prints entries
# (requests) per second of each and the ratio ours/hey.
#
#   bench/mm7_route_drain.sh
#
# The time of the mmsc counts from its start to the last entry gone from the
# queue, so it includes the program's start and one pass after the last
# answer.
source "$(dirname "$0")/route_drain_common.sh"
entries="${ENTRIES:-2000}"

answer='<?xml version="1.0"?><env:Envelope xmlns:env="http://schemas.xmlsoap.org/soap/envelope/"><env:Body><SubmitRsp xmlns="http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2"><MM7Version>5.5.0</MM7Version><Status><StatusCode>1000</StatusCode></Status><MessageID>bench</MessageID></SubmitRsp></env:Body></env:Envelope>'
start_nginx "default_type text/xml; return 200 '$answer';"

# A message with a 30 KB image part; the same size as a MIME request for hey.
python3 - "$work" "$here/tests/peers/mms_pdu.py" <<'PY'
import json, subprocess, sys
work, builder = sys.argv[1], sys.argv[2]
image = "GIF89a" + "x" * (30 * 1024)
pdu_description = {"headers": [["X-Mms-Message-Type", "m-send-req"], ["X-Mms-Transaction-Id", "T1"],
                    ["X-Mms-MMS-Version", "1.2"], ["From", "+441111/TYPE=PLMN"], ["To", "+442222/TYPE=PLMN"],
                    ["Subject", "bench"], ["Content-Type", "application/vnd.wap.multipart.related"]],
        "parts": [{"content_type": "text/plain", "data": "a short text part"},
                  {"content_type": "image/gif", "data": image}]}
subprocess.run([sys.executable, builder, "build", work + "/pdu.mms"], input=json.dumps(pdu_description).encode(), check=True)
import base64
soap = ('<?xml version="1.0" encoding="UTF-8"?>\r\n<env:Envelope xmlns:env="http://schemas.xmlsoap.org/soap/'
        'envelope/"><env:Body><SubmitReq/></env:Body></env:Envelope>\r\n').encode()
b = "---mime-boundary-00000001.00000002"
body = (b"--" + b.encode() + b"\r\nContent-Type: text/xml; charset=utf-8\r\nContent-ID: <mm7_msg>\r\n\r\n" + soap +
        b"\r\n--" + b.encode() + b"\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n"
        b"Content-ID: <mms_cid>\r\n\r\n" + base64.encodebytes(image.encode()) + b"\r\n--" + b.encode() + b"--\r\n")
open(work + "/request.body", "wb").write(body)
open(work + "/request.type", "w").write('multipart/related; boundary="%s"; type="text/xml"; start="<mm7_msg>"' % b)
PY

hey_rate() {
  hey -n "$entries" -c "$1" -m POST -T "$(cat "$work/request.type")" -H 'SOAPAction: ""' \
    -D "$work/request.body" "http://127.0.0.1:$port/mm7" | awk '/Requests\/sec:/ { printf "%.0f\n", $2 }'
}

declare -A rate
for t in ${THREADS:-1 4}; do
  vasp=$(printf '[VASP]\r\nProtocol=MM7\r\nServer=127.0.0.1:%s/mm7\r\nUseKeepAlive=Yes\r\nMaxRecips=1\r\nThreadCount=%s\r\n' \
    "$port" "$t")
  rate[ours,$t]=$(drain "$vasp" "$work/pdu.mms" "$entries")
  rate[hey,$t]=$(hey_rate "$t")
done
print_table ${THREADS:-1 4}
