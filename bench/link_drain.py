#!/usr/bin/env python3
"""Drains queued files through one SMPP link and compares the rate with the
SMPP library's own windowed submits on the same kind of SMSC.

For each window (WindowSize of the link, default 0, 1, 10 and 50; 0 is the
synchronous link, one submit answered before the next, compared with the
library at window 1):
  1. MESSAGES queue files (default 20000) are written into the queue folder of
     a fresh data folder before the gateway starts;
  2. the npm "smpp" SMSC of tests/peers (quiet) is started, then oxelhub with
     one SMPP link to it;
  3. the time from the SMSC's "BOUND" line to its "ACCEPTED <MESSAGES>" line is
     the drain time, read from the SMSC's output as it comes.
In the same run, bench/smpp_submit_bench (WindowedSubmitsNpmSmsc) gives the
library's figure at the same window right after each drain: the link's
limit. Each pair is measured REPEAT times (default 2), interleaved, and the
best of each is kept, so that a busy machine disturbs both sides alike.
Prints both and the link/library ratio per window.

  bench/link_drain.py                       (builds a Release tree in build-bench)
  MESSAGES=5000 WINDOWS="1 50" bench/link_drain.py
  HUB_BUILD=/tmp/other-build bench/link_drain.py   (oxelhub of another tree,
      e.g. the main branch built elsewhere; the library figure still comes
      from this tree's build)
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MESSAGES = int(os.environ.get("MESSAGES", "20000"))
WINDOWS = [int(w) for w in os.environ.get("WINDOWS", "0 1 10 50").split()]
REPEAT = int(os.environ.get("REPEAT", "2"))
BUILD = os.environ.get("OXEL_BENCH_BUILD", os.path.join(HERE, "build-bench"))
HUB_BUILD = os.environ.get("HUB_BUILD", BUILD)


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)


def build():
    env = dict(os.environ)
    env.setdefault("CCACHE_DIR", os.path.expanduser("~/.cache/ccache"))
    run(["cmake", "-S", HERE, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DOXEL_BUILD_TESTS=OFF", "-DOXEL_BUILD_BENCH=ON"], env=env)
    run(["cmake", "--build", BUILD, "-j", "4", "--target", "oxelhub", "oxellink", "oxeltls", "oxeldb",
         "smpp_submit_bench"], env=env)
    if not os.path.isdir(os.path.join(HERE, "tests/peers/node_modules/smpp")):
        run(["npm", "ci", "--silent", "--no-audit", "--no-fund"], cwd=os.path.join(HERE, "tests/peers"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_smsc():
    smsc = subprocess.Popen(["node", os.path.join(HERE, "tests/peers/smsc.js"), "--quiet", "--report-every",
                             str(MESSAGES), "--time-limit", "3600"],
                            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    line = smsc.stdout.readline()
    if not line.startswith("LISTENING"):
        raise SystemExit("the SMSC did not start: " + line)
    return smsc, int(line.split()[1])


def drain(window, work, round_number=0):
    data = os.path.join(work, "w%d-%d" % (window, round_number))
    queue = os.path.join(data, "Q")
    os.makedirs(queue)
    for i in range(1, MESSAGES + 1):
        with open(os.path.join(queue, "GW%06d.req" % i), "w", newline="") as f:
            f.write("[SMS]\r\nPhoneNumber=+4477%08d\r\nData=bench message %d\r\n" % (i, i))
    smsc, port = start_smsc()
    link = "SMPP - 127.0.0.1:%d" % port
    with open(os.path.join(data, "SMSGW.INI"), "w", newline="") as f:
        f.write("[SMSGW]\r\nWebPort=%d\r\nIPAddress=127.0.0.1\r\nModem1=%s\r\n" % (free_port(), link))
        f.write("[%s]\r\nUserName=bench\r\nPassword=bench\r\nSenderAddress=12345\r\n" % link)
        if window:
            f.write("WindowSize=%d\r\n" % window)
    env = dict(os.environ, OXEL_SHM_SUFFIX=".drain%d" % os.getpid())
    out = open(os.path.join(work, "hub-w%d-%d.out" % (window, round_number)), "w")
    hub = subprocess.Popen([os.path.join(HUB_BUILD, "bin/oxelhub"), "--data", data], stdout=out,
                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
    bound = None
    rate = 0.0
    try:
        for line in smsc.stdout:
            if line.startswith("BOUND") and bound is None:
                bound = time.monotonic()
            elif line.startswith("ACCEPTED") and int(line.split()[1]) >= MESSAGES:
                rate = MESSAGES / (time.monotonic() - bound)
                break
    finally:
        hub.terminate()
        hub.wait()
        smsc.terminate()
        smsc.wait()
        out.close()
    return rate


def library(work, window):
    out = os.path.join(work, "library-w%d.json" % window)
    subprocess.run([os.path.join(BUILD, "bin/smpp_submit_bench"),
                    "--benchmark_filter=WindowedSubmitsNpmSmsc/%d/" % window,
                    "--benchmark_format=json", "--benchmark_out=" + out, "--benchmark_out_format=json"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for b in json.load(open(out))["benchmarks"]:
        return b["submits_per_second"]
    return 0.0


def main():
    build()
    work = tempfile.mkdtemp(prefix="oxel-drain.")
    links = {w: 0.0 for w in WINDOWS}
    lib = {w: 0.0 for w in WINDOWS}
    try:
        for r in range(REPEAT):
            for w in WINDOWS:
                links[w] = max(links[w], drain(w, work, r))
                lib[w] = max(lib[w], library(work, max(w, 1)))
    finally:
        if not os.environ.get("KEEP_WORK"):
            shutil.rmtree(work, ignore_errors=True)
    print("\n%d queued files, one SMPP link, %d cores, best of %d" % (MESSAGES, os.cpu_count(), REPEAT))
    print("%-8s %14s %16s %8s" % ("window", "link msg/s", "library msg/s", "ratio"))
    for w in WINDOWS:
        l = lib.get(w, 0)
        print("%-8d %14.0f %16.0f %8s" % (w, links[w], l, "%.2f" % (links[w] / l) if l else "-"))


if __name__ == "__main__":
    sys.exit(main())
