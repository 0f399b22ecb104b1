#!/usr/bin/python3
"""Mail-to-SMS speed: the MMSC's SMTP port and SMS step beside a Python
reference (aiosmtpd taking the same mails, Python's email reading the text
and writing one "[SMS]" queue file per mail), in one run. Python's smtplib
sends N mails to each over one connection; the clock runs until N queue
files are there. Prints mails per second of each and the ratio (ours /
reference).

  /usr/bin/python3 bench/mail_to_sms.py --bin build-test/bin [--mails 200]
"""
import argparse
import asyncio
import email
import os
import smtplib
import socket
import subprocess
import sys
import tempfile
import threading
import time

from aiosmtpd.controller import Controller

BODY = "A benchmark mail sent on as SMS, with a few words of text.\r\n"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port, seconds=60):
    end = time.time() + seconds
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def send_and_wait(port, mails, queue):
    start = time.time()
    with smtplib.SMTP("127.0.0.1", port, timeout=60) as s:
        for n in range(mails):
            msg = "From: bench@mail.test\r\nSubject: n%d\r\n\r\n%s" % (n, BODY)
            s.sendmail("bench@mail.test", ["sms.44770090%04d@mmsc.test" % n], msg)
    while time.time() - start < 600:
        if os.path.isdir(queue) and len([f for f in os.listdir(queue) if f.endswith(".req")]) >= mails:
            break
        time.sleep(0.01)
    return mails / (time.time() - start)


def run_ours(args, work):
    data = os.path.join(work, "data")
    os.makedirs(data)
    port = free_port()
    with open(os.path.join(data, "MMSC.INI"), "w") as f:
        f.write("[MMSC]\r\nSMTPPort=%d\r\nWebPort=%d\r\nDomainName=mmsc.test\r\nSMTPIPAddressList=127.0.0.1\r\n"
                % (port, free_port()))
    with open(os.path.join(data, "SMSGW.INI"), "w") as f:
        f.write("[SMSGW]\r\n")
    env = dict(os.environ, OXEL_SHM_SUFFIX=".bench%d" % os.getpid())
    mmsc = subprocess.Popen([os.path.join(args.bin, "mmsc"), "--data", data], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_port(port):
            raise SystemExit("mmsc did not open its SMTP port")
        return send_and_wait(port, args.mails, os.path.join(data, "Q", "MMSQ__"))
    finally:
        mmsc.terminate()
        mmsc.wait(60)


class Reference:
    def __init__(self, queue):
        self.queue = queue
        self.n = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        msg = email.message_from_bytes(envelope.content)
        text = " ".join(msg.get_payload().split())
        line = "%s /%s /%s" % (msg["From"], msg["Subject"], text)
        with self.lock:
            self.n += 1
            name = os.path.join(self.queue, "%08X.req" % self.n)
        with open(name + ".tmp", "w") as f:
            f.write("[SMS]\r\nPhoneNumber=%s\r\nData=%s\r\npid=0\r\ndcs=0\r\nBinary=0\r\n"
                    % (envelope.rcpt_tos[0], line[:160]))
        os.rename(name + ".tmp", name)
        return "250 Message Accepted"


def run_reference(args, work):
    queue = os.path.join(work, "ref")
    os.makedirs(queue)
    port = free_port()
    controller = Controller(Reference(queue), hostname="127.0.0.1", port=port)
    controller.start()
    try:
        return send_and_wait(port, args.mails, queue)
    finally:
        controller.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--mails", type=int, default=200)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        ours = run_ours(args, work)
        ref = run_reference(args, work)
    print("mmsc mail to SMS: %.1f mails/s" % ours)
    print("aiosmtpd + email reference: %.1f mails/s" % ref)
    print("ratio (ours / reference): %.2f" % (ours / ref))


if __name__ == "__main__":
    main()
