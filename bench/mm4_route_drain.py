#!/usr/bin/env python3
"""The MMSC's MM4 route draining its queue into postfix's smtp-sink and, in
the same run, postfix's smtp-source sending as many messages of the same
size over one connection to the same sink.

  mmsc: MESSAGES one-recipient entries (default 2000) of a message with a
    text part and an image of IMAGE bytes (default 2048) wait in a staging
    folder; mmsc starts with route "bench" (Protocol MM4, Server = the sink,
    UseKeepAlive, MaxRecips 1), and once it has started the folder is
    renamed into place as VASPQ. The time runs from the first entry gone
    from VASPQ (an idle route looks at its queue every few seconds) until
    the last, for MESSAGES - 1 forwards. Every forward goes over the one
    kept connection (MAIL FROM, RCPT TO, DATA, RSET).
  smtp-source: -d -s 1 -m MESSAGES -l <the size of one forward mail, read
    from the MMSC's transaction log>, timed from start to exit.
Each is measured REPEAT times (default 1), interleaved; the best is kept.
Prints messages per second and the mmsc/smtp-source ratio. The machine is
shared, so only ratios of one run mean anything.

  bench/mm4_route_drain.py                  (uses the Release tree build-rel)
  MESSAGES=200 OXEL_BENCH_BUILD=build-test bench/mm4_route_drain.py

The mmsc's start, the sink and smtp-source come from bench/mailout_drain.py
(OXEL_BENCH_BUILD, TIME_LIMIT and REPEAT as there).

Needs Debian's postfix (smtp-sink, smtp-source); scripts/deps.sh --test
installs it under a policy-rc.d that refuses service starts.
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mailout_drain import (LIMIT, MESSAGES, REPEAT, best_of, free_port, HERE, run_source, start_mmsc,  # noqa: E402
                           start_sink, stop_mmsc, wait_drained)

IMAGE = int(os.environ.get("IMAGE", "2048"))


def build_pdu(path):
    description = {"headers": [["X-Mms-Message-Type", "m-send-req"], ["X-Mms-Transaction-Id", "T1"],
                               ["X-Mms-MMS-Version", "1.2"], ["From", "+441111/TYPE=PLMN"],
                               ["To", "+442222/TYPE=PLMN"], ["Subject", "bench"],
                               ["Content-Type", "application/vnd.wap.multipart.related"]],
                   "parts": [{"content_type": "text/plain", "data": "a short text part"},
                             {"content_type": "image/gif", "data": "GIF89a" + "x" * IMAGE}]}
    subprocess.run([sys.executable, os.path.join(HERE, "tests", "peers", "mms_pdu.py"), "build", path],
                   input=json.dumps(description).encode(), check=True)


def forward_size(data):
    """The size of a forward mail, from the MMSOUT lines of the log."""
    for name in glob.glob(os.path.join(data, "**", "MMSC-*.LOG"), recursive=True):
        with open(name, errors="replace") as f:
            for line in f:
                fields = line.strip().split(",")
                if len(fields) > 7 and fields[1] == "MMSOUT" and fields[5] == "OK":
                    return int(fields[-1])
    sys.exit("no MMSOUT line in the transaction log")


# The size of one forward mail, learnt from the mmsc's run.
MAIL = {"size": 0}


def run_mmsc(port, pdu):
    data = tempfile.mkdtemp(prefix="mm4-bench-")
    try:
        with open(os.path.join(data, "SMSGW.INI"), "w") as f:
            f.write("[SMSGW]\r\n")
        with open(os.path.join(data, "MMSC.INI"), "w") as f:
            f.write("[MMSC]\r\nHostName=bench.example.test\r\nDomainName=bench.test\r\nWebPort=%d\r\n"
                    "SMTPPort=%d\r\n" % (free_port(), free_port()))
        os.makedirs(os.path.join(data, "VASPOUT", "bench"))
        with open(os.path.join(data, "VASPOUT", "bench", "VASP.INI"), "w") as f:
            f.write("[VASP]\r\nProtocol=MM4\r\nServer=127.0.0.1:%d\r\nUseKeepAlive=Yes\r\nMaxRecips=1\r\n"
                    "ThreadCount=1\r\n" % port)
        stage = os.path.join(data, "VASPQ.stage")
        os.mkdir(stage)
        for i in range(MESSAGES):
            name = os.path.join(stage, "%08X" % (i + 1))
            with open(name + ".ini", "w", newline="") as f:
                f.write("[Routing]\r\nSenderAddress=+441111\r\nMessageID=m%d@bench.test\r\n"
                        "[Recipients]\r\nRecip1=+4477%07d/TYPE=VASP:bench\r\n" % (i, i))
            with open(name + ".mms", "wb") as f:
                f.write(pdu)
        mmsc, drain = start_mmsc(data)
        queue = os.path.join(data, "VASPQ")
        if os.path.isdir(queue):
            os.rmdir(queue)
        os.rename(stage, queue)
        # The route looks at its queue every few seconds when idle: the time
        # runs from the first entry gone to the last.
        wait_start = time.time()
        while sum(n.endswith(".mms") for n in os.listdir(queue)) == MESSAGES:
            if time.time() - wait_start > LIMIT:
                sys.exit("mmsc sent nothing in %d s" % LIMIT)
            time.sleep(0.005)
        elapsed = wait_drained(queue, ".mms", time.time())
        stop_mmsc(mmsc, drain)
        MAIL["size"] = forward_size(data)
        return elapsed
    finally:
        shutil.rmtree(data, ignore_errors=True)


def main():
    if not shutil.which("smtp-sink") or not shutil.which("smtp-source"):
        sys.exit("postfix's smtp-sink and smtp-source are needed (scripts/deps.sh --test)")
    work = tempfile.mkdtemp(prefix="mm4-bench-pdu-")
    pdu_path = os.path.join(work, "pdu.mms")
    build_pdu(pdu_path)
    with open(pdu_path, "rb") as f:
        pdu = f.read()
    shutil.rmtree(work, ignore_errors=True)
    sink, port = start_sink()
    try:
        best_mmsc, best_source = best_of(REPEAT, lambda: run_mmsc(port, pdu),
                                         lambda: run_source(port, MESSAGES, MAIL["size"], ["-d"]))
    finally:
        sink.kill()
        sink.wait()
    mmsc_rate = (MESSAGES - 1) / best_mmsc
    source_rate = MESSAGES / best_source
    print("messages %d, one recipient each, forward mails of %d bytes, one kept connection"
          % (MESSAGES, MAIL["size"]))
    print("mmsc MM4 route:          %.1f messages/s (%.2f s)" % (mmsc_rate, best_mmsc))
    print("smtp-source -d -s 1:     %.1f messages/s (%.2f s)" % (source_rate, best_source))
    print("ratio mmsc/smtp-source:  %.2f" % (mmsc_rate / source_rate))


if __name__ == "__main__":
    main()
