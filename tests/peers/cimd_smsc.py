#!/usr/bin/env python3
"""A CIMD2 SMSC on loopback, written from the public CIMD2 protocol
document, for the CIMD client library's tests.

Frames: STX OO:NNN TAB PPP:value TAB ... CC ETX; CC is the low byte of the
sum from STX through the last TAB, two hex digits. Our own packet numbers
(operations 20 and 23) are even.

Prints "READY <port>". Writes to --log one line per event (TABs shown as
"|"):
  RECV <frame body>      every well-formed frame read
  BAD <frame body>       a frame with a bad checksum (answered 99)
  CONN <n>               a connection accepted
Behaviour:
  --port P               listen on this loopback port (default: a free one)
  --user U --password P  the login (01) accepted; others 51 with 900:100
  --nack DEST:EC         a submit (03) to DEST is answered 53 with 900:EC
  --close-on DEST        a submit to DEST closes the connection unanswered
  --window N             answers held until N submits came, then sent in
                         reverse order
  --receipts             a submit with 056 gets a 23 (061:4) after its answer
  --deliver ORIG:DEST:TEXT  a 20 sent after the login (repeatable)
  --deliver-bad          a 20 with a wrong checksum sent first
  --report DEST:TS:STATUS   a 23 for that key sent after the login
"""
import argparse
import os
import socket
import threading

STX, ETX, TAB = b"\x02", b"\x03", "\t"
LOCK = threading.Lock()
LOG = None
TS_COUNTER = [0]


def log(kind, text):
    with LOCK:
        with open(LOG, "a", encoding="latin-1") as f:
            f.write("%s %s\n" % (kind, text.replace(TAB, "|")))


def checksum(text):
    return "%02X" % ((2 + sum(text.encode("latin-1"))) & 0xFF)


def frame(op, packet, params):
    text = "%02d:%03d" % (op, packet) + TAB + "".join("%03d:%s" % (c, v) + TAB for c, v in params)
    return STX + (text + checksum(text)).encode("latin-1") + ETX


def next_ts():
    with LOCK:
        TS_COUNTER[0] += 1
        return "171226%06d" % TS_COUNTER[0]


class Connection:
    def __init__(self, sock, args):
        self.sock = sock
        self.args = args
        self.held = []
        self.packet = 0

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            pass

    def our_packet(self):
        self.packet = (self.packet + 2) % 256
        return self.packet

    def report(self, dest, ts, status):
        self.send(frame(23, self.our_packet(), [(21, dest), (60, ts), (61, status), (62, "0"), (63, ts)]))

    def after_login(self):
        if self.args.deliver_bad:
            good = frame(20, self.our_packet(), [(21, "0700"), (23, "0600"), (33, "bad"), (60, next_ts())])
            bad = good[:-3] + (b"00" if good[-3:-1] != b"00" else b"11") + ETX
            self.send(bad)
        for item in self.args.deliver:
            orig, dest, text = item.split(":", 2)
            self.send(frame(20, self.our_packet(), [(21, dest), (23, orig), (33, text), (60, next_ts())]))
        for item in self.args.report:
            dest, ts, status = item.split(":")
            self.report(dest, ts, status)

    def handle(self, body):
        text = body.decode("latin-1")
        last = text.rfind(TAB)
        if last < 0 or len(text) < 7 or text[2] != ":":
            log("BAD", text)
            return True
        tail = text[last + 1:]
        packet = int(text[3:6]) if text[3:6].isdigit() else 0
        if tail and tail.upper() != checksum(text[: last + 1]):
            log("BAD", text)
            self.send(frame(99, packet, [(900, "2")]))
            return True
        log("RECV", text)
        op = int(text[0:2])
        params = {}
        for item in text[7:last].split(TAB):
            if len(item) >= 4 and item[3] == ":":
                params.setdefault(int(item[:3]), item[4:])
        if op == 1:
            if params.get(10) == self.args.user and params.get(11) == self.args.password:
                self.send(frame(51, packet, []))
                self.after_login()
            else:
                self.send(frame(51, packet, [(900, "100"), (901, "invalid login")]))
            return True
        if op == 40:
            self.send(frame(90, packet, []))
            return True
        if op == 2:
            self.send(frame(52, packet, []))
            return False
        if op == 3:
            dest = params.get(21, "")
            if dest in self.args.close_on:
                return False
            answer, receipt = None, None
            for item in self.args.nack:
                target, code = item.split(":")
                if target == dest:
                    answer = frame(53, packet, [(900, code)])
            if answer is None:
                ts = next_ts()
                answer = frame(53, packet, [(21, dest), (60, ts)])
                if 56 in params and self.args.receipts:
                    receipt = (dest, ts)
            if self.args.window > 1:
                self.held.append((answer, receipt))
                if len(self.held) >= self.args.window:
                    for a, r in reversed(self.held):
                        self.send(a)
                        if r:
                            self.report(r[0], r[1], "4")
                    self.held = []
                return True
            self.send(answer)
            if receipt:
                self.report(receipt[0], receipt[1], "4")
            return True
        if op >= 50:
            return True  # our operations' answers
        self.send(frame(98, packet, [(900, "1")]))
        return True

    def run(self):
        buf = b""
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    break
                buf += data
                while True:
                    start = buf.find(STX)
                    if start < 0:
                        buf = b""
                        break
                    end = buf.find(ETX, start)
                    if end < 0:
                        buf = buf[start:]
                        break
                    body = buf[start + 1:end]
                    buf = buf[end + 1:]
                    if not self.handle(body):
                        self.sock.close()
                        return
        except OSError:
            pass
        self.sock.close()


def main():
    global LOG
    ap = argparse.ArgumentParser()
    ap.add_argument("--lifetime", type=float, default=240)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--log", required=True)
    ap.add_argument("--user", default="user")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--nack", action="append", default=[])
    ap.add_argument("--close-on", action="append", default=[])
    ap.add_argument("--window", type=int, default=1)
    ap.add_argument("--receipts", action="store_true")
    ap.add_argument("--deliver", action="append", default=[])
    ap.add_argument("--deliver-bad", action="store_true")
    ap.add_argument("--report", action="append", default=[])
    args = ap.parse_args()
    LOG = args.log
    open(LOG, "w").close()
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.port))
    server.listen(16)
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    print("READY %d" % server.getsockname()[1], flush=True)
    count = 0
    while True:
        sock, _ = server.accept()
        count += 1
        log("CONN", str(count))
        threading.Thread(target=Connection(sock, args).run, daemon=True).start()


if __name__ == "__main__":
    main()
