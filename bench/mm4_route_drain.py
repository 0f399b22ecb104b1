#!/usr/bin/env python3
"""The MMSC's MM4 route draining its queue into postfix's smtp-sink and, in
the same run, postfix's smtp-source sending as many messages of the same
size over one connection to the same sink.

  mmsc: MESSAGES one-recipient entries (default 2000) of a message with a
    text part and an image of IMAGE bytes (default 2048) wait in a staging
    folder; mmsc starts with route "bench" (Protocol MM4, Server = the sink,
    UseKeepAlive, MaxRecips 1), and once it has started the folder is
    renamed into place as VASPQ. The time runs from the rename until VASPQ
    holds no ".mms" file. Every forward goes over the one kept connection
    (MAIL FROM, RCPT TO, DATA, RSET).
  smtp-source: -d -s 1 -m MESSAGES -l <the size of one forward mail, read
    from the MMSC's transaction log>, timed from start to exit.
Each is measured REPEAT times (default 1), interleaved; the best is kept.
Prints messages per second and the mmsc/smtp-source ratio. The machine is
shared, so only ratios of one run mean anything.

  bench/mm4_route_drain.py                  (uses the Release tree build-rel)
  MESSAGES=200 OXEL_BENCH_BUILD=build-test bench/mm4_route_drain.py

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
from mailout_drain import HERE, free_port, start_sink  # noqa: E402

MESSAGES = int(os.environ.get("MESSAGES", "2000"))
IMAGE = int(os.environ.get("IMAGE", "2048"))
REPEAT = int(os.environ.get("REPEAT", "1"))
BUILD = os.environ.get("OXEL_BENCH_BUILD", os.path.join(HERE, "build-rel"))
LIMIT = float(os.environ.get("TIME_LIMIT", "600"))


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
        env = dict(os.environ, OXEL_SHM_SUFFIX=".bench%d" % os.getpid())
        mmsc = subprocess.Popen([os.path.join(BUILD, "bin", "mmsc"), "--data", data], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        started = False
        for line in mmsc.stderr:
            if "service started." in line:
                started = True
                break
        if not started:
            sys.exit("mmsc did not start")
        # The rest of its output is not needed; keep its pipe drained.
        drain = subprocess.Popen(["cat"], stdin=mmsc.stderr, stdout=subprocess.DEVNULL)
        queue = os.path.join(data, "VASPQ")
        if os.path.isdir(queue):
            os.rmdir(queue)
        begin = time.time()
        os.rename(stage, queue)
        while any(n.endswith(".mms") for n in os.listdir(queue)):
            if time.time() - begin > LIMIT:
                sys.exit("mmsc did not drain in %d s" % LIMIT)
            time.sleep(0.02)
        elapsed = time.time() - begin
        mmsc.terminate()
        mmsc.wait(60)
        drain.wait(10)
        return elapsed, forward_size(data)
    finally:
        shutil.rmtree(data, ignore_errors=True)


def run_source(port, size):
    begin = time.time()
    subprocess.run(["smtp-source", "-d", "-s", "1", "-m", str(MESSAGES), "-l", str(size), "-f", "bench@bench.test",
                    "-t", "user@example.test", "127.0.0.1:%d" % port], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.time() - begin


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
        best_mmsc = best_source = None
        size = 0
        for _ in range(REPEAT):
            t, size = run_mmsc(port, pdu)
            best_mmsc = t if best_mmsc is None else min(best_mmsc, t)
            t = run_source(port, size)
            best_source = t if best_source is None else min(best_source, t)
    finally:
        sink.kill()
        sink.wait()
    mmsc_rate = MESSAGES / best_mmsc
    source_rate = MESSAGES / best_source
    print("messages %d, one recipient each, forward mails of %d bytes, one kept connection" % (MESSAGES, size))
    print("mmsc MM4 route:          %.1f messages/s (%.2f s)" % (mmsc_rate, best_mmsc))
    print("smtp-source -d -s 1:     %.1f messages/s (%.2f s)" % (source_rate, best_source))
    print("ratio mmsc/smtp-source:  %.2f" % (mmsc_rate / source_rate))


if __name__ == "__main__":
    main()
