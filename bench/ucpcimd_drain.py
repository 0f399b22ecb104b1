#!/usr/bin/env python3
"""Drains queued messages through one CIMD2 or UCP/EMI link of oxelhub and,
in the same run, the same number through Kannel's bearerbox (smsbox's
sendsms) to the same kind of SMSC.

For each kind (CIMD2: Kannel's test_cimd2 as the SMSC; UCP: the Python UCP
SMSC of tests/peers) and each WindowSize of the link (default 1 and 10):
  gateway: MESSAGES queue files (default 5000) are written into a fresh data
    folder, the SMSC and oxelhub with one link to it are started; the drain
    time runs from the start of oxelhub until the queue folder is empty
    (every file answered and deleted);
  Kannel: bearerbox (smsc = cimd2 or emi) with its own SMSC of the same kind
    and smsbox; MESSAGES sendsms requests (from 8 client threads) are timed
    from the first request until bearerbox's status page counts them all
    sent.
Each is measured REPEAT times (default 1), interleaved; the best is kept.
Prints messages per second and the gateway/Kannel ratio. The machine is
shared, so only ratios of one run mean anything.

  bench/ucpcimd_drain.py                    (uses the Release tree build-rel)
  MESSAGES=2000 KINDS=cimd WINDOWS="1 10" bench/ucpcimd_drain.py
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MESSAGES = int(os.environ.get("MESSAGES", "5000"))
WINDOWS = [int(w) for w in os.environ.get("WINDOWS", "1 10").split()]
KINDS = os.environ.get("KINDS", "cimd ucp").split()
REPEAT = int(os.environ.get("REPEAT", "1"))
BUILD = os.environ.get("OXEL_BENCH_BUILD", os.path.join(HERE, "build-rel"))
TEST_CIMD2 = "/usr/lib/kannel/test/test_cimd2"
LIMIT = float(os.environ.get("TIME_LIMIT", "600"))


def free_ports(count):
    """count different free ports (held open together while they are chosen)."""
    held = []
    for _ in range(count):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        held.append(s)
    ports = [s.getsockname()[1] for s in held]
    for s in held:
        s.close()
    return ports


def free_port():
    return free_ports(1)[0]


def wait_listening(port, limit=60.0, what="the SMSC"):
    # /proc/net/tcp, not a probe: test_cimd2 serves one client only.
    needle = ":%04X 00000000:0000 0A" % port
    end = time.monotonic() + limit
    while time.monotonic() < end:
        with open("/proc/net/tcp") as f:
            if needle in f.read():
                return
        time.sleep(0.05)
    raise SystemExit("%s does not listen on port %d" % (what, port))


def start_smsc(kind, work, user, password):
    """The SMSC of a kind on loopback: (process, port)."""
    if kind == "cimd":
        port = free_port()
        p = subprocess.Popen([TEST_CIMD2, "--port", str(port), "--user", user, "--password", password,
                              "--activity", "1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL)
        wait_listening(port)
        return p, port
    log = tempfile.mktemp(dir=work, suffix=".ucp.log")
    p = subprocess.Popen([sys.executable, os.path.join(HERE, "tests/peers/ucp_smsc.py"), "--log", log,
                          "--lifetime", "3600", "--user", user, "--password", password],
                         stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    line = p.stdout.readline()
    if not line.startswith("READY"):
        raise SystemExit("the UCP SMSC did not start: " + line)
    return p, int(line.split()[1])


def stop(p):
    if p.poll() is None:
        p.terminate()
    try:
        p.wait(20)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def gateway(kind, window, work, round_number):
    data = os.path.join(work, "%s-w%d-%d" % (kind, window, round_number))
    queue = os.path.join(data, "Q")
    os.makedirs(queue)
    for i in range(1, MESSAGES + 1):
        with open(os.path.join(queue, "GW%06d.req" % i), "w", newline="") as f:
            f.write("[SMS]\r\nPhoneNumber=35840%07d\r\nData=bench message %d\r\n" % (i, i))
    smsc, port = start_smsc(kind, work, "bench", "bench")
    link = "%s - 127.0.0.1:%d" % ("CIMD" if kind == "cimd" else "UCP", port)
    with open(os.path.join(data, "SMSGW.INI"), "w", newline="") as f:
        f.write("[SMSGW]\r\nWebPort=%d\r\nIPAddress=127.0.0.1\r\nModem1=%s\r\n" % (free_port(), link))
        f.write("[%s]\r\nUserName=bench\r\nPassword=bench\r\nSenderAddress=12345\r\nWindowSize=%d\r\n"
                % (link, window))
    env = dict(os.environ, OXEL_SHM_SUFFIX=".ucpcimd%d" % os.getpid())
    out = open(data + ".out", "w")
    start = time.monotonic()
    hub = subprocess.Popen([os.path.join(BUILD, "bin/oxelhub"), "--data", data], stdout=out,
                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
    rate = 0.0
    try:
        while time.monotonic() - start < LIMIT:
            if not any(n.lower().endswith(".req") for n in os.listdir(queue)):
                rate = MESSAGES / (time.monotonic() - start)
                break
            time.sleep(0.05)
    finally:
        hub.terminate()
        hub.wait()
        stop(smsc)
        out.close()
    return rate


def kannel(kind, work, round_number):
    folder = os.path.join(work, "kannel-%s-%d" % (kind, round_number))
    os.makedirs(folder)
    smsc, port = start_smsc(kind, work, "bench", "bench")
    admin, box, sendsms = free_ports(3)
    conf = os.path.join(folder, "kannel.conf")
    with open(conf, "w") as f:
        f.write("group = core\nadmin-port = %d\nadmin-password = adm\nsmsbox-port = %d\n"
                "log-file = \"%s/bearerbox.log\"\nlog-level = 4\n\n" % (admin, box, folder))
        if kind == "cimd":
            f.write("group = smsc\nsmsc = cimd2\nsmsc-id = bench\nhost = 127.0.0.1\nport = %d\n"
                    "smsc-username = bench\nsmsc-password = bench\n\n" % port)
        else:
            f.write("group = smsc\nsmsc = emi\nsmsc-id = bench\nhost = 127.0.0.1\nport = %d\n"
                    "smsc-username = bench\nsmsc-password = bench\n\n" % port)
        f.write("group = smsbox\nbearerbox-host = 127.0.0.1\nsendsms-port = %d\n"
                "log-file = \"%s/smsbox.log\"\nlog-level = 4\n\n" % (sendsms, folder))
        f.write("group = sendsms-user\nusername = u\npassword = p\nmax-messages = 1\n\n")
        f.write("group = sms-service\nkeyword = default\ntext = \"\"\nomit-empty = true\n")
    bearerbox = subprocess.Popen(["bearerbox", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 stdin=subprocess.DEVNULL)
    wait_listening(box, what="bearerbox")
    smsbox = subprocess.Popen(["smsbox", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              stdin=subprocess.DEVNULL)
    status = "http://127.0.0.1:%d/status.txt?password=adm" % admin

    def sent():
        try:
            text = urllib.request.urlopen(status, timeout=5).read().decode("latin-1")
        except OSError:
            return -1
        m = re.search(r"SMS: received [^,]*, sent (\d+)", text)
        online = "online" in text
        return int(m.group(1)) if m and online else -1

    rate = 0.0
    try:
        end = time.monotonic() + 30
        while sent() < 0 and time.monotonic() < end:
            time.sleep(0.1)
        base = sent()
        wait_listening(sendsms, what="smsbox")
        start = time.monotonic()
        counter = iter(range(1, MESSAGES + 1))
        lock = threading.Lock()

        def client():
            while True:
                with lock:
                    i = next(counter, None)
                if i is None:
                    return
                url = ("http://127.0.0.1:%d/cgi-bin/sendsms?username=u&password=p&from=12345&to=35840%07d"
                       "&text=bench+message+%d" % (sendsms, i, i))
                for _ in range(3):
                    try:
                        urllib.request.urlopen(url, timeout=30).read()
                        break
                    except OSError:
                        time.sleep(0.1)

        threads = [threading.Thread(target=client) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        while time.monotonic() - start < LIMIT:
            if sent() - base >= MESSAGES:
                rate = MESSAGES / (time.monotonic() - start)
                break
            time.sleep(0.05)
    finally:
        stop(smsbox)
        stop(bearerbox)
        stop(smsc)
    return rate


def main():
    if not os.path.exists(os.path.join(BUILD, "bin/oxelhub")):
        raise SystemExit("build oxelhub, liboxelemi and liboxelnk in %s first (Release)" % BUILD)
    work = tempfile.mkdtemp(prefix="oxel-ucpcimd.")
    ours = {(k, w): 0.0 for k in KINDS for w in WINDOWS}
    theirs = {k: 0.0 for k in KINDS}
    try:
        for r in range(REPEAT):
            for k in KINDS:
                for w in WINDOWS:
                    ours[(k, w)] = max(ours[(k, w)], gateway(k, w, work, r))
                theirs[k] = max(theirs[k], kannel(k, work, r))
    finally:
        if not os.environ.get("KEEP_WORK"):
            shutil.rmtree(work, ignore_errors=True)
    print("\n%d messages, one link, %d cores (shared, busy), best of %d" % (MESSAGES, os.cpu_count(), REPEAT))
    print("%-6s %-8s %14s %16s %8s" % ("kind", "window", "oxelhub msg/s", "bearerbox msg/s", "ratio"))
    for k in KINDS:
        for w in WINDOWS:
            t = theirs[k]
            print("%-6s %-8d %14.0f %16.0f %8s" % (k, w, ours[(k, w)], t, "%.2f" % (ours[(k, w)] / t) if t else "-"))


if __name__ == "__main__":
    sys.exit(main())
