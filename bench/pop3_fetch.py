#!/usr/bin/env python3
"""Mailbox fetch speed: the MMSC's POP3 server beside dovecot's, in one run.

A mailbox of N queued SMS is fetched whole (login, STAT, UIDL, RETR of every
message, QUIT) by Python's poplib from the real mmsc (each RETR renders the
SMS as a mail); then dovecot (Debian's dovecot-pop3d, run as a plain program
on a free port with its own configuration) serves the very same mails from a
Maildir and the same client fetches them. Prints messages per second of each
and the ratio (ours / dovecot's).

  bench/pop3_fetch.py --bin build-test/bin [--messages 500] [--rounds 3]
"""
import argparse
import os
import poplib
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "tests", "peers")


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


def fetch(port, user, password, rounds):
    """Best messages/s over the rounds, and the mails of the last round."""
    best = 0.0
    mails = []
    for _ in range(rounds):
        start = time.perf_counter()
        client = poplib.POP3("127.0.0.1", port, timeout=120)
        client.user(user)
        client.pass_(password)
        count, _ = client.stat()
        client.uidl()
        mails = [b"\r\n".join(client.retr(n)[1]) + b"\r\n" for n in range(1, count + 1)]
        client.quit()
        elapsed = time.perf_counter() - start
        best = max(best, count / elapsed if elapsed > 0 else 0.0)
    return best, mails


def run_ours(args, work):
    data = os.path.join(work, "data")
    queue = os.path.join(data, "USERS", "alice", "Q")
    os.makedirs(queue)
    port = free_port()
    with open(os.path.join(data, "MMSC.INI"), "w") as f:
        f.write("[MMSC]\r\nPOP3Port=%d\r\nWebPort=%d\r\nSMTPPort=%d\r\nDomainName=mmsc.test\r\n"
                % (port, free_port(), free_port()))
    with open(os.path.join(data, "SMSGW.INI"), "w") as f:
        f.write("[SMSGW]\r\n")
    subprocess.run([sys.executable, os.path.join(PEERS, "gateway_files.py"), "account",
                    os.path.join(data, "OXELACCT.DB"), "alice", "Secret7", "--smtp"], check=True)
    text = "A benchmark message of a hundred and sixty characters, " * 3
    for n in range(args.messages):
        with open(os.path.join(queue, "%08X.req" % (n + 1)), "w") as f:
            f.write("[SMS]\r\nSender=+447700900123\r\nPhoneNumber=+447700900999\r\nData=%s\r\n" % text[:160])
    env = dict(os.environ, OXEL_SHM_SUFFIX=".bench%d" % os.getpid())
    mmsc = subprocess.Popen([os.path.join(args.bin, "mmsc"), "--data", data], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_port(port):
            raise SystemExit("mmsc did not open its POP3 port")
        return fetch(port, "alice", "Secret7", args.rounds)
    finally:
        mmsc.terminate()
        mmsc.wait(60)


def run_dovecot(args, work, mails):
    dovecot = shutil.which("dovecot") or "/usr/sbin/dovecot"
    if not os.path.exists(dovecot):
        return None
    base = os.path.join(work, "dovecot")
    maildir = os.path.join(base, "mail")
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(maildir, sub))
    for n, mail in enumerate(mails):
        with open(os.path.join(maildir, "cur", "%d.%d.bench:2,S" % (1700000000 + n, n)), "wb") as f:
            f.write(mail.replace(b"\r\n", b"\n"))
    port = free_port()
    conf = os.path.join(base, "dovecot.conf")
    with open(conf, "w") as f:
        f.write("""protocols = pop3
listen = 127.0.0.1
base_dir = {base}/run
state_dir = {base}/state
log_path = {base}/dovecot.log
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
first_valid_uid = 65534
mail_location = maildir:{maildir}
passdb {{
  driver = static
  args = password=Secret7
}}
userdb {{
  driver = static
  args = uid=65534 gid=65534 home={base}/home
}}
service pop3-login {{
  inet_listener pop3 {{
    port = {port}
  }}
}}
""".format(base=base, maildir=maildir, port=port))
    subprocess.run(["chown", "-R", "65534:65534", base], check=True)
    for path in (work, base):
        os.chmod(path, 0o755)
    server = subprocess.Popen([dovecot, "-F", "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_port(port):
            return None
        return fetch(port, "alice", "Secret7", args.rounds)[0]
    finally:
        server.terminate()
        server.wait(60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build-test", "bin"))
    parser.add_argument("--messages", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="pop3bench")
    try:
        ours, mails = run_ours(args, work)
        print("mmsc POP3:    %8.1f messages/s (%d messages)" % (ours, len(mails)))
        theirs = run_dovecot(args, work, mails)
        if theirs is None:
            print("dovecot POP3: not available (apt-get install dovecot-pop3d)")
            return
        print("dovecot POP3: %8.1f messages/s" % theirs)
        print("ratio (mmsc / dovecot): %.2f" % (ours / theirs if theirs else 0.0))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
