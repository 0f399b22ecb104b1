#!/usr/bin/env python3
"""A POP3 client for the MMSC's mailboxes, built on Python's poplib and email
(an oracle independent of the server's own code). Prints one JSON object.

  pop3_client.py mailbox PORT USER PASSWORD [--apop] [--stls CAFILE]
      logs in (USER/PASS, or APOP), reads STAT, LIST, UIDL and every message
      (RETR, parsed with email), and quits
  pop3_client.py dele PORT USER PASSWORD N [N ...] [--rset]
      logs in, marks the messages, optionally RSET, and quits
  pop3_client.py twodele PORT USER PASSWORD N
      two sessions at once both mark message N; the first quits, then the
      second
  pop3_client.py raw PORT LINE [LINE ...]
      sends each line on a plain socket and records the reply lines; in a
      line "\\0" stands for a NUL byte and "@1MB" for a line of 1 MB
"""
import argparse
import email
import email.policy
import json
import poplib
import socket
import ssl
import sys


def login(args):
    client = poplib.POP3("127.0.0.1", args.port, timeout=60)
    out = {"welcome": client.getwelcome().decode("latin-1")}
    if getattr(args, "stls", None):
        context = ssl.create_default_context(cafile=args.stls)
        context.check_hostname = False
        out["stls"] = client.stls(context).decode("latin-1")
        out["capa_after_tls"] = sorted(client.capa().keys())
    if getattr(args, "apop", False):
        out["login"] = client.apop(args.user, args.password).decode("latin-1")
    else:
        out["user"] = client.user(args.user).decode("latin-1")
        out["login"] = client.pass_(args.password).decode("latin-1")
    return client, out


def mailbox(args):
    client, out = login(args)
    count, size = client.stat()
    out["stat"] = [count, size]
    out["list"] = [line.decode() for line in client.list()[1]]
    out["uidl"] = [line.decode() for line in client.uidl()[1]]
    messages = []
    for n in range(1, count + 1):
        reply, lines, octets = client.retr(n)
        raw = b"\r\n".join(lines) + b"\r\n"
        mail = email.message_from_bytes(b"\n".join(lines) + b"\n", policy=email.policy.default)
        body = mail.get_content() if not mail.is_multipart() else ""
        messages.append({"reply": reply.decode("latin-1"), "octets": octets, "raw": raw.decode("utf-8", "replace"),
                         "from": str(mail["From"]), "to": str(mail["To"]), "subject": str(mail["Subject"]),
                         "recip": str(mail["X-QorSMS-Recip"]), "body": body})
    out["messages"] = messages
    out["quit"] = client.quit().decode("latin-1")
    return out


def dele(args):
    client, out = login(args)
    out["dele"] = [client.dele(n).decode("latin-1") for n in args.numbers]
    if args.rset:
        out["rset"] = client.rset().decode("latin-1")
    out["quit"] = client.quit().decode("latin-1")
    return out


def twodele(args):
    first, out1 = login(args)
    second, out2 = login(args)
    out = {"dele": [first.dele(args.number).decode("latin-1"), second.dele(args.number).decode("latin-1")]}
    out["quit"] = [first.quit().decode("latin-1"), second.quit().decode("latin-1")]
    return out


def raw(args):
    sock = socket.create_connection(("127.0.0.1", args.port), timeout=60)
    reader = sock.makefile("rb")
    out = {"greeting": reader.readline().decode("latin-1").rstrip("\r\n"), "replies": []}
    for line in args.lines:
        data = b"A" * 1048576 if line == "@1MB" else line.replace("\\0", "\0").encode("latin-1")
        try:
            sock.sendall(data + b"\r\n")
            reply = reader.readline().decode("latin-1").rstrip("\r\n")
        except OSError as error:
            reply = "ERROR " + str(error)
        out["replies"].append(reply if reply else "CLOSED")
        if not reply:
            break
    sock.close()
    return out


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="mode", required=True)
    m = sub.add_parser("mailbox")
    d = sub.add_parser("dele")
    for p in (m, d):
        p.add_argument("port", type=int)
        p.add_argument("user")
        p.add_argument("password")
    m.add_argument("--apop", action="store_true")
    m.add_argument("--stls")
    d.add_argument("numbers", nargs="+", type=int)
    d.add_argument("--rset", action="store_true")
    t = sub.add_parser("twodele")
    t.add_argument("port", type=int)
    t.add_argument("user")
    t.add_argument("password")
    t.add_argument("number", type=int)
    r = sub.add_parser("raw")
    r.add_argument("port", type=int)
    r.add_argument("lines", nargs="*")
    args = parser.parse_args()
    try:
        out = {"mailbox": mailbox, "dele": dele, "twodele": twodele, "raw": raw}[args.mode](args)
    except (poplib.error_proto, OSError, ssl.SSLError) as error:
        out = {"error": str(error)}
    json.dump(out, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
