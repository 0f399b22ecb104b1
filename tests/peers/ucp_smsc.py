#!/usr/bin/env python3
"""A UCP/EMI SMSC on loopback, written from the public EMI/UCP
protocol document, for the UCP client library's tests.

Frames: STX TRN/LEN/O|R/OT/fields.../CS ETX; LEN counts TRN through CS; CS
is the low byte of the sum from TRN through the last "/", two hex digits.

Prints "READY <port>". Writes to --log one line per event:
  RECV <frame body>        every well-formed frame read
  BAD <frame body>         a frame with a bad length or checksum (answered
                           with a NACK 01 or 02 when it is an operation)
  CONN <n>                 a connection accepted
Behaviour:
  --user U --password P    the login (OT 60) accepted; others NACK 07
  --nack ADC:EC            a submit (OT 51) to ADC is answered NACK EC
  --close-on ADC           a submit to ADC closes the connection unanswered
  --window N               answers held until N submits came, then sent in
                           reverse order
  --receipts               a submit with NRq=1 gets an OT 53 (Dst 0) after
                           its answer
  --deliver OADC:ADC:TEXT  an OT 52 sent after the login (repeatable)
  --deliver-bad            an OT 52 with a wrong checksum sent first
  --deliver-after-submit   the --deliver messages go after the first submit
                           is answered instead of after the login (a client
                           that ignores messages until it has started up)
  --notify ADC:SCTS:DST    an OT 53 for the submit to ADC answered with
                           SCTS, sent after the login
"""
import argparse
import os
import socket
import threading

STX, ETX = b"\x02", b"\x03"
LOCK = threading.Lock()
LOG = None
SCTS_COUNTER = [0]


def log(kind, text):
    with LOCK:
        with open(LOG, "a", encoding="latin-1") as f:
            f.write("%s %s\n" % (kind, text))


def checksum(text):
    return "%02X" % (sum(text.encode("latin-1")) & 0xFF)


def frame(trn, kind, ot, fields):
    rest = "/%s/%02d/" % (kind, ot) + "".join(f + "/" for f in fields)
    length = 2 + 1 + 5 + len(rest) + 2
    head = "%02d/%05d" % (trn, length) + rest
    return STX + (head + checksum(head)).encode("latin-1") + ETX


def next_scts():
    with LOCK:
        SCTS_COUNTER[0] += 1
        n = SCTS_COUNTER[0]
    # ddMMyyhhmmss, unique per submit
    return "1712261%05d" % n


def ira(text):
    return text.encode("latin-1").hex().upper()


class Connection:
    def __init__(self, sock, args):
        self.sock = sock
        self.args = args
        self.held = []
        self.trn = 0
        self.submits = 0

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            pass

    def our_trn(self):
        self.trn = (self.trn + 1) % 100
        return self.trn

    def op_53(self, recipient, sender, scts, dst):
        # A notification travels to the submitter: AdC is the original
        # message's sender, OAdC its recipient, SCTS its submit time.
        fields = [""] * 33
        fields[0], fields[1], fields[14], fields[15], fields[16] = sender, recipient, scts, dst, "000"
        fields[17] = "1712261200" + "00"
        fields[18] = "3"
        fields[20] = ira("Message for %s delivered" % recipient)
        self.send(frame(self.our_trn(), "O", 53, fields))

    def after_login(self):
        if self.args.deliver_bad:
            good = frame(self.our_trn(), "O", 52, ["0600", "0700"] + [""] * 16 + ["3", "", ira("bad")] + [""] * 12)
            bad = good[:-3] + (b"00" if good[-3:-1] != b"00" else b"11") + ETX
            self.send(bad)
        if not self.args.deliver_after_submit:
            self.send_delivers()
        for item in self.args.notify:
            adc, scts, dst = item.split(":")
            self.op_53(adc, "1234", scts, dst)

    def send_delivers(self):
        for item in self.args.deliver:
            oadc, adc, text = item.split(":", 2)
            fields = [""] * 33
            fields[0], fields[1] = adc, oadc
            fields[14] = next_scts()
            fields[18] = "3"
            fields[20] = ira(text)
            self.send(frame(self.our_trn(), "O", 52, fields))

    def answer_submit(self, trn, fields):
        adc = fields[0]
        for item in self.args.nack:
            target, code = item.split(":")
            if target == adc:
                return [frame(trn, "R", 51, ["N", code, "refused"])], None
        scts = next_scts()
        receipt = None
        if len(fields) > 3 and fields[3] == "1" and self.args.receipts:
            receipt = (adc, fields[1], scts)
        return [frame(trn, "R", 51, ["A", "", "%s:%s" % (adc, scts)])], receipt

    def handle(self, body):
        text = body.decode("latin-1")
        parts = text.split("/")
        ok = len(parts) >= 5 and len(parts[0]) == 2 and len(parts[1]) == 5
        if ok:
            ok = int(parts[1]) == len(text) and parts[-1].upper() == checksum(text[: text.rfind("/") + 1])
        if not ok:
            log("BAD", text)
            if len(parts) >= 4 and parts[2] == "O":
                code = "01" if len(parts[1]) == 5 and parts[1].isdigit() and int(parts[1]) == len(text) else "02"
                self.send(frame(int(parts[0]), "R", int(parts[3]), ["N", code, ""]))
            return True
        log("RECV", text)
        trn, kind, ot, fields = int(parts[0]), parts[2], int(parts[3]), parts[4:-1]
        if kind == "R":
            return True
        if ot == 60:
            user, pwd = fields[0], bytes.fromhex(fields[4]).decode("latin-1") if fields[4] else ""
            if user == self.args.user and pwd == self.args.password:
                self.send(frame(trn, "R", 60, ["A", ""]))
                self.after_login()
            else:
                self.send(frame(trn, "R", 60, ["N", "07", "authentication failure"]))
            return True
        if ot == 31:
            self.send(frame(trn, "R", 31, ["A", ""]))
            return True
        if ot == 51:
            if fields[0] in self.args.close_on:
                return False
            answers, receipt = self.answer_submit(trn, fields)
            self.submits += 1
            if self.args.window > 1:
                self.held.append((answers, receipt))
                if len(self.held) >= self.args.window:
                    for a, r in reversed(self.held):
                        for f in a:
                            self.send(f)
                        if r:
                            self.op_53(r[0], r[1], r[2], "0")
                    self.held = []
                return True
            for f in answers:
                self.send(f)
            if receipt:
                self.op_53(receipt[0], receipt[1], receipt[2], "0")
            if self.args.deliver_after_submit and self.submits == 1:
                self.send_delivers()
            return True
        self.send(frame(trn, "R", ot, ["N", "03", ""]))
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
    ap.add_argument("--log", required=True)
    ap.add_argument("--user", default="user")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--nack", action="append", default=[])
    ap.add_argument("--close-on", action="append", default=[])
    ap.add_argument("--window", type=int, default=1)
    ap.add_argument("--receipts", action="store_true")
    ap.add_argument("--deliver", action="append", default=[])
    ap.add_argument("--deliver-bad", action="store_true")
    ap.add_argument("--deliver-after-submit", action="store_true")
    ap.add_argument("--notify", action="append", default=[])
    args = ap.parse_args()
    LOG = args.log
    open(LOG, "w").close()
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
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
