#!/usr/bin/python3
"""Mail-to-MMS delivery speed: the MMSC's SMTP port, header-file step, oxelpack and
delivery beside a Python reference (aiosmtpd taking the same mails, Python's
email reading the text part and tests/peers/mms_pdu.py writing one
m-retrieve-conf PDU per mail), in one run. Python's smtplib sends N mails to
each over one connection; the clock runs until N stored messages are there.
Prints mails per second of each and the ratio (ours / reference).

  /usr/bin/python3 bench/mail_to_mms_deliver.py --bin build-test/bin [--mails 100]
"""
import argparse
import email
import glob
import os
import smtplib
import subprocess
import sys
import tempfile
import threading
import time

from aiosmtpd.controller import Controller

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
sys.path.insert(0, HERE)
import mms_pdu  # noqa: E402
from mail_to_sms import free_port, wait_port  # noqa: E402

BODY = "A benchmark mail sent on as MMS, with a few words of text.\r\n"


def send_and_wait(port, mails, count_stored):
    start = time.time()
    with smtplib.SMTP("127.0.0.1", port, timeout=60) as s:
        for n in range(mails):
            msg = "From: bench@mail.test\r\nSubject: n%d\r\n\r\n%s" % (n, BODY)
            s.sendmail("bench@mail.test", ["44770090%04d@mmsc.test" % n], msg)
    while time.time() - start < 600:
        if count_stored() >= mails:
            break
        time.sleep(0.01)
    return count_stored() / (time.time() - start)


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
        return send_and_wait(port, args.mails,
                             lambda: len(glob.glob(os.path.join(data, "MMSCDATA", "*", "*", "*.MMS"))))
    finally:
        mmsc.terminate()
        mmsc.wait(60)


class Reference:
    def __init__(self, store):
        self.store = store
        self.n = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        msg = email.message_from_bytes(envelope.content)
        with self.lock:
            self.n += 1
            n = self.n
        pdu = mms_pdu.build({"headers": [["X-Mms-Message-Type", "m-retrieve-conf"],
                                         ["X-Mms-Transaction-Id", "%08X" % n], ["X-Mms-MMS-Version", "1.2"],
                                         ["Date", int(time.time())], ["From", msg["From"]],
                                         ["To", envelope.rcpt_tos[0].split("@")[0] + "/TYPE=PLMN"],
                                         ["Subject", msg["Subject"]], ["Content-Type", "text/plain"]],
                             "body": msg.get_payload().encode().hex()})
        name = os.path.join(self.store, "%08X.MMS" % n)
        with open(name + ".tmp", "wb") as f:
            f.write(pdu)
        os.rename(name + ".tmp", name)
        return "250 Message Accepted"


def run_reference(args, work):
    store = os.path.join(work, "ref")
    os.makedirs(store)
    port = free_port()
    controller = Controller(Reference(store), hostname="127.0.0.1", port=port)
    controller.start()
    try:
        return send_and_wait(port, args.mails, lambda: len(glob.glob(os.path.join(store, "*.MMS"))))
    finally:
        controller.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--mails", type=int, default=100)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        ours = run_ours(args, work)
        ref = run_reference(args, work)
    print("mmsc mail to MMS: %.1f mails/s" % ours)
    print("aiosmtpd + email + PDU writer reference: %.1f mails/s" % ref)
    print("ratio (ours / reference): %.2f" % (ours / ref))


if __name__ == "__main__":
    main()
