#!/usr/bin/env python3
"""Drives the MMSC's SMTP server with postfix's smtp-source and, in the same
run, drives postfix's smtp-sink (writing each message to a file, -d) with
the same load.

  mmsc: MESSAGES messages (default 2000) of SIZE bytes (default 2048) from
    smtp-source to a local mailbox account of a fresh mmsc, with 1 and with
    16 sessions; each message is on disk in MMSCIN before its "250". The
    time runs from smtp-source's start to its exit.
  smtp-sink: the same smtp-source runs against smtp-sink -d, which writes
    every message to a file of its own.
Each is measured REPEAT times (default 1), interleaved; the best is kept.
Prints messages per second and the mmsc/smtp-sink ratio per session count.
The machine is shared, so only ratios of one run mean anything.

  bench/smtpserver_intake.py                    (uses the Release tree build-rel)
  MESSAGES=200 OXEL_BENCH_BUILD=build-test bench/smtpserver_intake.py

Needs Debian's postfix (smtp-sink, smtp-source; scripts/deps.sh installs it
without starting it).
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MESSAGES = int(os.environ.get("MESSAGES", "2000"))
SIZE = int(os.environ.get("SIZE", "2048"))
REPEAT = int(os.environ.get("REPEAT", "1"))
BUILD = os.environ.get("OXEL_BENCH_BUILD", os.path.join(HERE, "build-rel"))
PEERS = os.path.join(HERE, "tests", "peers")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port, proc, what):
    deadline = time.time() + 30
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            if proc.poll() is not None:
                break
            time.sleep(0.05)
    proc.kill()
    sys.exit(what + " did not start")


def source(port, sessions):
    begin = time.time()
    subprocess.run(["smtp-source", "-s", str(sessions), "-m", str(MESSAGES), "-l", str(SIZE),
                    "-f", "bench@bench.example", "-t", "alice@bench.test", "127.0.0.1:%d" % port],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.time() - begin


def run_mmsc(sessions):
    data = tempfile.mkdtemp(prefix="smtpin-bench-")
    try:
        port = free_port()
        with open(os.path.join(data, "SMSGW.INI"), "w") as f:
            f.write("[SMSGW]\r\n")
        with open(os.path.join(data, "MMSC.INI"), "w") as f:
            f.write("[MMSC]\r\nHostName=bench.example.test\r\nDomainName=bench.test\r\n"
                    "WebPort=%d\r\nSMTPPort=%d\r\n" % (free_port(), port))
        subprocess.run(["/usr/bin/python3", os.path.join(PEERS, "gateway_files.py"), "account",
                        os.path.join(data, "OXELACCT.DB"), "alice", "secret", "--smtp"], check=True)
        env = dict(os.environ, OXEL_SHM_SUFFIX=".smtpbench%d" % os.getpid())
        mmsc = subprocess.Popen([os.path.join(BUILD, "bin", "mmsc"), "--data", data], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_port(port, mmsc, "mmsc")
        elapsed = source(port, sessions)
        stored = len(os.listdir(os.path.join(data, "MMSCIN")))
        copies = os.path.join(data, "USERS", "alice", "MMSQ")
        stored += len(os.listdir(copies)) if os.path.isdir(copies) else 0
        mmsc.terminate()
        mmsc.wait(120)
        if stored < MESSAGES:
            sys.exit("mmsc kept %d of %d messages" % (stored, MESSAGES))
        return elapsed
    finally:
        shutil.rmtree(data, ignore_errors=True)


def run_sink(sessions):
    folder = tempfile.mkdtemp(prefix="smtpsink-bench-")
    try:
        port = free_port()
        os.chmod(folder, 0o777)
        sink = subprocess.Popen(["smtp-sink", "-u", "nobody", "-d", os.path.join(folder, "%H%M%S"),
                                 "127.0.0.1:%d" % port, "256"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_port(port, sink, "smtp-sink")
        elapsed = source(port, sessions)
        sink.kill()
        sink.wait()
        if len(os.listdir(folder)) < MESSAGES:
            sys.exit("smtp-sink wrote %d of %d messages" % (len(os.listdir(folder)), MESSAGES))
        return elapsed
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if not shutil.which("smtp-sink") or not shutil.which("smtp-source"):
        sys.exit("postfix's smtp-sink and smtp-source are needed (scripts/deps.sh --test)")
    print("messages %d of %d bytes to one local mailbox" % (MESSAGES, SIZE))
    for sessions in (1, 16):
        best_mmsc = best_sink = None
        for _ in range(REPEAT):
            t = run_mmsc(sessions)
            best_mmsc = t if best_mmsc is None else min(best_mmsc, t)
            t = run_sink(sessions)
            best_sink = t if best_sink is None else min(best_sink, t)
        mmsc_rate = MESSAGES / best_mmsc
        sink_rate = MESSAGES / best_sink
        print("%2d sessions: mmsc %.1f messages/s (%.2f s), smtp-sink -d %.1f messages/s (%.2f s), "
              "ratio mmsc/smtp-sink %.2f" % (sessions, mmsc_rate, best_mmsc, sink_rate, best_sink,
                                             mmsc_rate / sink_rate))


if __name__ == "__main__":
    main()
