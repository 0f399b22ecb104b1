#!/usr/bin/env python3
"""Drains queued messages through one HTTP SMSC link and compares the rate
with Kannel's bearerbox and its generic HTTP SMSC (smsc = http) sending to
the same responder.

The responder is this script's own minimal HTTP/1.1 server (asyncio): it
answers every GET with 200 and "MessageID=<n>", keeps the connection unless
the request says "Connection: close", and notes the time of the first
answer and of the MESSAGES-th. While its gate is shut it holds every
request without an answer; SIGUSR1 opens it.

Runs, one after another in the same run:
  oxelhub        MESSAGES (default 5000) queue files written before the
                 gateway starts, one link "HTTP - 127.0.0.1:<port>",
                 UseKeepAlive=No: one connection a message;
  oxelhub-ka     the same with UseKeepAlive=Yes;
  kannel         bearerbox (store-type spool) with one smsc = http,
                 system-type = generic, send-url to the responder; MESSAGES
                 sendsms requests through smsbox while the responder's gate
                 is shut (they wait queued in bearerbox), then the gate
                 opens.
Each figure is messages a second from the first answer to the last; the
ratio is oxelhub's figure to Kannel's.

  bench/http_link_drain.py                     (a Release tree in build-bench)
  MESSAGES=2000 RUNS="oxelhub kannel" bench/http_link_drain.py
  OXEL_BENCH_BUILD=build-rel bench/http_link_drain.py   (an existing tree)
"""
import asyncio
import http.client
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MESSAGES = int(os.environ.get("MESSAGES", "5000"))
RUNS = os.environ.get("RUNS", "oxelhub oxelhub-ka kannel").split()
BUILD = os.environ.get("OXEL_BENCH_BUILD", os.path.join(HERE, "build-bench"))


# ---- The responder (run as this script with --responder N) ----------------------------

def responder(count):
    state = {"answered": 0, "first": None, "last": None}
    gate = asyncio.Event()
    if os.environ.get("GATE") != "shut":
        gate.set()

    async def handle(reader, writer):
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                await gate.wait()
                state["answered"] += 1
                now = time.monotonic()
                if state["first"] is None:
                    state["first"] = now
                body = b"MessageID=%d" % state["answered"]
                close = b"connection: close" in head.lower()
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n%s\r\n%s" %
                             (len(body), b"Connection: close\r\n" if close else b"", body))
                await writer.drain()
                if state["answered"] == count:
                    state["last"] = now
                    print("DONE %.6f" % (state["last"] - state["first"]), flush=True)
                if close:
                    break
        except (asyncio.IncompleteReadError, ConnectionError, asyncio.LimitOverrunError):
            pass
        finally:
            writer.close()

    async def main():
        server = await asyncio.start_server(handle, "127.0.0.1", 0, backlog=512)
        loop = asyncio.get_running_loop()
        loop.add_signal_handler(signal.SIGUSR1, gate.set)
        print("READY %d" % server.sockets[0].getsockname()[1], flush=True)
        async with server:
            await server.serve_forever()

    asyncio.run(main())


# ---- The runs ----------------------------------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def build():
    if os.path.exists(os.path.join(BUILD, "bin", "oxelhub")) and "OXEL_BENCH_BUILD" in os.environ:
        return
    env = dict(os.environ)
    env.setdefault("CCACHE_DIR", os.path.expanduser("~/.cache/ccache"))
    subprocess.run(["cmake", "-S", HERE, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DOXEL_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL, env=env)
    subprocess.run(["cmake", "--build", BUILD, "-j", "3", "--target", "oxelhub", "oxellink", "oxeltls", "oxeldb"],
                   check=True, stdout=subprocess.DEVNULL, env=env)


def start_responder(gate_shut):
    env = dict(os.environ)
    env["GATE"] = "shut" if gate_shut else "open"
    p = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--responder", str(MESSAGES)],
                         stdout=subprocess.PIPE, text=True, env=env)
    line = p.stdout.readline()
    return p, int(line.split()[1])


def wait_done(p, limit=1200):
    result = {}

    def read():
        for line in p.stdout:
            if line.startswith("DONE"):
                result["seconds"] = float(line.split()[1])
                return

    t = threading.Thread(target=read, daemon=True)
    t.start()
    t.join(limit)
    return result.get("seconds")


def stop(p):
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(30)
        except subprocess.TimeoutExpired:
            p.kill()


def run_oxelhub(work, keep_alive):
    responder_p, port = start_responder(False)
    data = os.path.join(work, "hub-ka" if keep_alive else "hub")
    queue = os.path.join(data, "Q")
    os.makedirs(queue)
    for i in range(MESSAGES):
        with open(os.path.join(queue, "GW%08d.req" % i), "w") as f:
            f.write("[SMS]\r\nPhoneNumber=+4479%06d\r\nSender=Bench\r\nData=bench message %d\r\n" % (i, i))
    link = "HTTP - 127.0.0.1:%d" % port
    with open(os.path.join(data, "SMSGW.INI"), "w") as f:
        f.write("[SMSGW]\r\nWebPort=%d\r\nIPAddress=127.0.0.1\r\nModem1=%s\r\n\r\n[%s]\r\nUseKeepAlive=%s\r\n" %
                (free_port(), link, link, "Yes" if keep_alive else "No"))
    env = dict(os.environ)
    env["OXEL_SHM_SUFFIX"] = ".bench%d" % os.getpid()
    hub = subprocess.Popen([os.path.join(BUILD, "bin", "oxelhub"), "--data", data], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        seconds = wait_done(responder_p)
    finally:
        hub.send_signal(signal.SIGTERM)
        hub.wait(120)
        stop(responder_p)
    return MESSAGES / seconds if seconds else None


def run_kannel(work):
    if not shutil.which("bearerbox"):
        print("kannel: bearerbox is not installed (Debian's kannel package)", file=sys.stderr)
        return None
    responder_p, port = start_responder(True)
    admin, box, web, mo = free_port(), free_port(), free_port(), free_port()
    spool = os.path.join(work, "kannel-spool")
    os.makedirs(spool)
    conf = os.path.join(work, "kannel.conf")
    with open(conf, "w") as f:
        f.write(f"""group = core
admin-port = {admin}
admin-password = bench
admin-allow-ip = "127.0.0.1"
smsbox-port = {box}
box-allow-ip = "127.0.0.1"
log-file = "{work}/bearerbox.log"
log-level = 3
store-type = spool
store-location = "{spool}"

group = smsc
smsc = http
smsc-id = http
system-type = generic
port = {mo}
send-url = "http://127.0.0.1:{port}/?PhoneNumber=%P&Sender=%p&Text=%b"
status-success-regex = "MessageID"

group = smsbox
bearerbox-host = 127.0.0.1
bearerbox-port = {box}
sendsms-port = {web}
global-sender = 12345
log-file = "{work}/smsbox.log"
log-level = 3

group = sendsms-user
username = bench
password = bench
max-messages = 1
""")
    procs = [subprocess.Popen(["bearerbox", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    time.sleep(1)
    procs.append(subprocess.Popen(["smsbox", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    try:
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", web), 1).close()
                break
            except OSError:
                time.sleep(0.2)
        errors = []

        def inject(start, step):
            c = http.client.HTTPConnection("127.0.0.1", web, timeout=60)
            for i in range(start, MESSAGES, step):
                c.request("GET", "/cgi-bin/sendsms?username=bench&password=bench&to=%%2B4479%06d"
                                 "&text=bench+message+%d" % (i, i))
                r = c.getresponse()
                r.read()
                if r.status not in (200, 202):
                    errors.append(r.status)

        threads = [threading.Thread(target=inject, args=(k, 8)) for k in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if errors:
            print("kannel: %d sendsms requests refused" % len(errors), file=sys.stderr)
        responder_p.send_signal(signal.SIGUSR1)
        seconds = wait_done(responder_p)
    finally:
        for p in reversed(procs):
            p.terminate()
        for p in procs:
            try:
                p.wait(30)
            except subprocess.TimeoutExpired:
                p.kill()
        stop(responder_p)
    return MESSAGES / seconds if seconds else None


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--responder":
        responder(int(sys.argv[2]))
        return
    build()
    work = tempfile.mkdtemp(prefix="oxel-http-bench.")
    results = {}
    try:
        for run in RUNS:
            if run == "oxelhub":
                results[run] = run_oxelhub(work, False)
            elif run == "oxelhub-ka":
                results[run] = run_oxelhub(work, True)
            elif run == "kannel":
                results[run] = run_kannel(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    kannel = results.get("kannel")
    print("%d messages through one HTTP link" % MESSAGES)
    for run, rate in results.items():
        line = "%-12s %s" % (run, "%.0f msg/s" % rate if rate else "no figure")
        if rate and kannel and run != "kannel":
            line += "   ratio to kannel %.2f" % (rate / kannel)
        print(line)


if __name__ == "__main__":
    main()
