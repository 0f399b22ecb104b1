#!/usr/bin/python3
"""Mail-to-MMS part speed: the MMSC's part reader (mailtomms_bench, Google
Benchmark) beside Python's email package taking the same mail apart into the
same part files, in one run. The mail (built with Python's email: a text
part and N base64 JPEG parts of 15 KB) is given to both. Prints part files
per second of each and the ratio (ours / reference).

  /usr/bin/python3 bench/mail_to_mms.py --bin build-test/bin [--parts 20] [--seconds 2]
"""
import argparse
import json
import os
import shutil
import subprocess
import tempfile
import time
from email import message_from_binary_file, policy
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText


def build_mail(path, parts):
    msg = MIMEMultipart("mixed", boundary="BENCHBOUNDARY")
    msg["From"] = "bench@mail.test"
    msg["Subject"] = "pictures"
    msg.attach(MIMEText("A benchmark mail taken in as MMS.\n", "plain", "utf-8"))
    data = bytes((i * 7) & 0xFF for i in range(15000))
    for n in range(parts):
        msg.attach(MIMEImage(data, "jpeg", name="p%d.jpg" % n))
    with open(path, "wb") as f:
        f.write(msg.as_bytes(policy=policy.compat32.clone(linesep="\r\n")))


def run_ours(binary, mail, seconds):
    env = dict(os.environ, OXEL_MAIL_FILE=mail, OXEL_MAIL_BOUNDARY="BENCHBOUNDARY")
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_min_time=%g" % seconds],
                         env=env, check=True, capture_output=True, text=True).stdout
    return json.loads(out)["benchmarks"][0]["parts"]


def run_reference(mail, seconds):
    work = tempfile.mkdtemp(prefix="mailmmsref-")
    files = 0
    start = time.time()
    try:
        while time.time() - start < seconds:
            with open(mail, "rb") as f:
                msg = message_from_binary_file(f, policy=policy.default)
            for n, part in enumerate(msg.walk()):
                if part.is_multipart():
                    continue
                name = os.path.basename(part.get_filename() or "part%d.txt" % n)
                with open(os.path.join(work, name), "wb") as out:
                    out.write(part.get_payload(decode=True))
                files += 1
            for name in os.listdir(work):
                os.unlink(os.path.join(work, name))
        return files / (time.time() - start)
    finally:
        shutil.rmtree(work)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build-test/bin")
    ap.add_argument("--parts", type=int, default=20)
    ap.add_argument("--seconds", type=float, default=2.0)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        mail = os.path.join(tmp, "mail.eml")
        build_mail(mail, args.parts)
        ours = run_ours(os.path.join(args.bin, "mailtomms_bench"), mail, args.seconds)
        ref = run_reference(mail, args.seconds)
    print("mail of %d parts: ours %.0f part files/s, Python email %.0f part files/s, ratio %.2f"
          % (args.parts + 1, ours, ref, ours / ref))


if __name__ == "__main__":
    main()
