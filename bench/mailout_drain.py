#!/usr/bin/env python3
"""Drains one-recipient mail queue files through the MMSC's SMTP sender into
postfix's smtp-sink and, in the same run, sends as many messages with
postfix's smtp-source (one session each) to the same sink.

  mmsc: MESSAGES files (default 2000) of about SIZE bytes (default 600) wait
    in a staging folder; mmsc starts with RelayHost = the sink, and once it
    has started the folder is renamed into place as MMSCOUT. The time runs
    from the rename until MMSCOUT holds no ".RFC" file.
  smtp-source: -s 1 -m MESSAGES -l SIZE to the sink, one message per
    session, timed from start to exit.
Each is measured REPEAT times (default 1), interleaved; the best is kept.
Prints messages per second and the mmsc/smtp-source ratio. The machine is
shared, so only ratios of one run mean anything.

  bench/mailout_drain.py                    (uses the Release tree build-rel)
  MESSAGES=500 REPEAT=3 bench/mailout_drain.py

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
SIZE = int(os.environ.get("SIZE", "600"))
REPEAT = int(os.environ.get("REPEAT", "1"))
BUILD = os.environ.get("OXEL_BENCH_BUILD", os.path.join(HERE, "build-rel"))
LIMIT = float(os.environ.get("TIME_LIMIT", "600"))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_sink():
    port = free_port()
    sink = subprocess.Popen(["smtp-sink", "-u", "nobody", "127.0.0.1:%d" % port, "256"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return sink, port
        except OSError:
            time.sleep(0.05)
    sink.kill()
    sys.exit("smtp-sink did not start")


def start_mmsc(data, build=None):
    """Starts the mmsc of build (default BUILD) on the data folder and returns
    once it said it started: (the mmsc, the process that drains its output)."""
    env = dict(os.environ, OXEL_SHM_SUFFIX=".bench%d" % os.getpid())
    mmsc = subprocess.Popen([os.path.join(build or BUILD, "bin", "mmsc"), "--data", data], env=env,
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
    return mmsc, drain


def stop_mmsc(mmsc, drain):
    mmsc.terminate()
    mmsc.wait(60)
    drain.wait(10)


def wait_drained(folder, suffix, begin):
    """Waits until folder holds no file ending in suffix (any case)."""
    while any(n.upper().endswith(suffix.upper()) for n in os.listdir(folder)):
        if time.time() - begin > LIMIT:
            sys.exit("mmsc did not drain in %d s" % LIMIT)
        time.sleep(0.02)
    return time.time() - begin


def run_mmsc(port):
    data = tempfile.mkdtemp(prefix="mailout-bench-")
    try:
        with open(os.path.join(data, "SMSGW.INI"), "w") as f:
            f.write("[SMSGW]\r\n")
        with open(os.path.join(data, "MMSC.INI"), "w") as f:
            f.write("[MMSC]\r\nRelayHost=127.0.0.1:%d\r\nHostName=bench.example.test\r\n"
                    "DomainName=bench.test\r\nWebPort=%d\r\nSMTPPort=%d\r\n" % (port, free_port(), free_port()))
        stage = os.path.join(data, "MMSCOUT.stage")
        os.mkdir(stage)
        body = ("x" * 75 + "\r\n") * max(1, SIZE // 77)
        for i in range(MESSAGES):
            with open(os.path.join(stage, "%08X.RFC" % (i + 1)), "w", newline="") as f:
                f.write("X-MMSCSMTP-RCPT-TO: user%d@example.test\r\nFrom: bench@bench.test\r\n"
                        "To: user%d@example.test\r\nSubject: bench %d\r\n\r\n%s" % (i, i, i, body))
        mmsc, drain = start_mmsc(data)
        out = os.path.join(data, "MMSCOUT")
        begin = time.time()
        os.rename(stage, out)
        elapsed = wait_drained(out, ".RFC", begin)
        stop_mmsc(mmsc, drain)
        return elapsed
    finally:
        shutil.rmtree(data, ignore_errors=True)


def run_source(port, messages=None, size=None, extra=()):
    """smtp-source sending messages (default MESSAGES) of size bytes (default
    SIZE) to the sink, with its extra options; the seconds it took."""
    begin = time.time()
    subprocess.run(["smtp-source", *extra, "-s", "1", "-m", str(messages or MESSAGES), "-l", str(size or SIZE),
                    "-f", "bench@bench.test", "-t", "user@example.test", "127.0.0.1:%d" % port], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.time() - begin


def best_of(repeat, first, second):
    """Runs first() and second() repeat times, interleaved; the least of each."""
    best = [None, None]
    for _ in range(repeat):
        for i, run in enumerate((first, second)):
            t = run()
            best[i] = t if best[i] is None else min(best[i], t)
    return best


def main():
    if not shutil.which("smtp-sink") or not shutil.which("smtp-source"):
        sys.exit("postfix's smtp-sink and smtp-source are needed (scripts/deps.sh --test)")
    sink, port = start_sink()
    try:
        best_mmsc, best_source = best_of(REPEAT, lambda: run_mmsc(port), lambda: run_source(port))
    finally:
        sink.kill()
        sink.wait()
    mmsc_rate = MESSAGES / best_mmsc
    source_rate = MESSAGES / best_source
    print("messages %d, about %d bytes each, one recipient and one session each" % (MESSAGES, SIZE))
    print("mmsc through RelayHost: %.1f messages/s (%.2f s)" % (mmsc_rate, best_mmsc))
    print("smtp-source:            %.1f messages/s (%.2f s)" % (source_rate, best_source))
    print("ratio mmsc/smtp-source: %.2f" % (mmsc_rate / source_rate))


if __name__ == "__main__":
    main()
