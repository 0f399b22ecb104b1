#!/usr/bin/python3
"""Mail and DNS peers of the MMSC's mail sender tests.

SMTP servers are Debian's aiosmtpd (python3-aiosmtpd), DNS servers Debian's
dnslib (python3-dnslib). Everything listens on the addresses given and
writes one JSON record a line to --log:

  {"kind": "READY", "smtp": [ports...], "dns": [ports...]}
  {"kind": "MSG", "server": "127.0.0.2:25", "helo": ..., "ehlo": ...,
   "auth": user, "tls": bool, "mail_from": ..., "rcpt": [...], "data": text}
  {"kind": "RCPT", "server": ..., "address": ..., "reply": "250 OK"}
  {"kind": "RSET"|"QUIT", "server": ..., "client_port": port}

--smtp ADDR:PORT          an SMTP server (port 0: the system chooses)
--rcpt-reply ADDR=REPLY   the next RCPT TO of ADDR gets REPLY ("451 Later");
                          repeat for a sequence; afterwards 250. HOLD: no
                          reply at all (the client is left waiting). ADDR
                          may hold "=" ("+44/TYPE=PLMN@x=550 No"): it ends
                          at the last "=" that a reply code or HOLD follows
--auth USER:PASSWORD      AUTH LOGIN accepted for this user only; every
                          attempt is logged as {"kind": "AUTH", "user": ...,
                          "ok": bool, "tls": bool}
--starttls CERT:KEY       STARTTLS offered with this certificate
--dns ADDR:PORT --zone F  dnslib's zone resolver with the zone file F
--silent-dns ADDR:PORT    a UDP port that never answers
--referral-dns ADDR:PORT --referral-to NAME
                          answers every query without the authoritative bit,
                          with no answer and an SOA record naming NAME
--netns                   first bring lo up and bind-mount --hosts and
                          --resolv over /etc/hosts and /etc/resolv.conf (run
                          under unshare -rnm)
--stop-after N            with a command after "--": SIGTERM it once N
                          messages were received
--stop-when FILE:KEY=VALUE  ... and once FILE holds the line KEY=VALUE
--lifetime S              exit after S seconds at the latest

Without a command the peers run until --lifetime ends or stdin closes.
With a command ("-- prog args"), the peers run until the command ends and
the script exits with the command's status.
"""

import argparse
import asyncio
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword
from dnslib import DNSRecord, QTYPE, RCODE, RR, SOA, DNSLabel
from dnslib.server import BaseResolver, DNSServer, DNSLogger
from dnslib.zoneresolver import ZoneResolver

LOG_LOCK = threading.Lock()
LOG_PATH = None
MESSAGES = 0
MESSAGE_EVENT = None


def emit(record):
    line = json.dumps(record)
    with LOG_LOCK:
        if LOG_PATH:
            with open(LOG_PATH, "a") as f:
                f.write(line + "\n")
        print(line, flush=True)


class Handler:
    def __init__(self, server_name, replies, loop):
        self.server_name = server_name
        self.replies = replies
        self.loop = loop

    async def handle_HELO(self, server, session, envelope, hostname):
        session.host_name = hostname
        session.peer_helo = "HELO"
        return "250 {}".format(server.hostname)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        session.peer_helo = "EHLO"
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        queue = self.replies.get(address.lower())
        reply = queue.pop(0) if queue else "250 OK"
        emit({"kind": "RCPT", "server": self.server_name, "address": address, "reply": reply})
        if reply == "HOLD":
            # The client is left waiting (until it goes away).
            await asyncio.sleep(3600)
        if reply.startswith("2"):
            envelope.rcpt_tos.append(address)
        return reply

    async def handle_DATA(self, server, session, envelope):
        global MESSAGES
        data = envelope.original_content or envelope.content
        if isinstance(data, bytes):
            data = data.decode("latin-1")
        emit({"kind": "MSG", "server": self.server_name,
              "greeting": getattr(session, "peer_helo", ""),
              "helo": session.host_name,
              "auth": (session.auth_data.login.decode("latin-1")
                       if isinstance(getattr(session, "auth_data", None), LoginPassword) else None),
              "tls": session.ssl is not None,
              "mail_from": envelope.mail_from, "rcpt": envelope.rcpt_tos, "data": data,
              "client_port": session.peer[1] if session.peer else 0})
        MESSAGES += 1
        if MESSAGE_EVENT is not None:
            MESSAGE_EVENT.set()
        return "250 Message accepted"

    async def handle_RSET(self, server, session, envelope):
        emit({"kind": "RSET", "server": self.server_name, "client_port": session.peer[1] if session.peer else 0})
        return "250 OK"

    async def handle_QUIT(self, server, session, envelope):
        emit({"kind": "QUIT", "server": self.server_name, "client_port": session.peer[1] if session.peer else 0})
        return "221 Bye"


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode("latin-1") == user
              and auth_data.password.decode("latin-1") == password)
        emit({"kind": "AUTH", "user": (auth_data.login.decode("latin-1")
                                        if isinstance(auth_data, LoginPassword) else None),
              "ok": ok, "tls": session.ssl is not None})
        if ok:
            return AuthResult(success=True, auth_data=auth_data)
        return AuthResult(success=False, handled=False)
    return authenticate


class ReferralResolver(BaseResolver):
    """No answer, not authoritative, and an SOA naming another server."""

    def __init__(self, target):
        self.target = target

    def resolve(self, request, handler):
        reply = request.reply(ra=1, aa=0)
        reply.header.rcode = RCODE.NXDOMAIN
        reply.add_auth(RR(request.q.qname, QTYPE.SOA, ttl=60,
                          rdata=SOA(DNSLabel(self.target), DNSLabel("hostmaster." + self.target),
                                    (1, 3600, 600, 86400, 60))))
        return reply


def split_rcpt_reply(item):
    """ADDR=REPLY split at the last "=" that a reply code or HOLD follows."""
    match = re.match(r"^(.*)=(\d{3}(?:[ -].*)?|HOLD)$", item, re.DOTALL)
    if match:
        return match.group(1), match.group(2)
    address, _, reply = item.partition("=")
    return address, reply


def split_addr(text):
    host, _, port = text.rpartition(":")
    return host, int(port)


def netns_setup(args):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for source, target in ((args.hosts, "/etc/hosts"), (args.resolv, "/etc/resolv.conf")):
        if source:
            subprocess.run(["mount", "--bind", source, target], check=True)


async def main_async(args, command):
    global MESSAGE_EVENT
    loop = asyncio.get_running_loop()
    MESSAGE_EVENT = asyncio.Event()
    replies = {}
    for item in args.rcpt_reply:
        address, reply = split_rcpt_reply(item)
        replies.setdefault(address.lower(), []).append(reply)
    tls_context = None
    if args.starttls:
        cert, key = args.starttls.split(":")
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(cert, key)
    smtp_ports = []
    servers = []
    for listen in args.smtp:
        host, port = split_addr(listen)
        kwargs = {"hostname": "peer.example.test", "auth_require_tls": False}
        if args.auth:
            user, password = args.auth.split(":", 1)
            kwargs["authenticator"] = make_authenticator(user, password)
            kwargs["auth_required"] = True
        if tls_context:
            kwargs["tls_context"] = tls_context
        name_holder = {}

        def factory(name_holder=name_holder, kwargs=kwargs):
            return SMTP(Handler(name_holder["name"], replies, loop), **kwargs)

        server = await loop.create_server(factory, host, port)
        real_port = server.sockets[0].getsockname()[1]
        name_holder["name"] = "{}:{}".format(host, real_port)
        smtp_ports.append(real_port)
        servers.append(server)

    dns_ports = []
    keep = []
    for listen in args.dns:
        host, port = split_addr(listen)
        resolver = ZoneResolver(open(args.zone).read())
        dns = DNSServer(resolver, address=host, port=port, logger=DNSLogger("-request,-reply,-truncated,-error,-recv,-send,-data"))
        dns.start_thread()
        dns_ports.append(dns.server.server_address[1])
        keep.append(dns)
    for listen in args.referral_dns:
        host, port = split_addr(listen)
        dns = DNSServer(ReferralResolver(args.referral_to), address=host, port=port,
                        logger=DNSLogger("-request,-reply,-truncated,-error,-recv,-send,-data"))
        dns.start_thread()
        dns_ports.append(dns.server.server_address[1])
        keep.append(dns)
    for listen in args.silent_dns:
        host, port = split_addr(listen)
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((host, port))
        dns_ports.append(s.getsockname()[1])
        keep.append(s)

    emit({"kind": "READY", "smtp": smtp_ports, "dns": dns_ports})
    print("READY {}".format(smtp_ports[0] if smtp_ports else (dns_ports[0] if dns_ports else 0)), flush=True)

    if command:
        proc = await asyncio.create_subprocess_exec(*command)

        def condition_met():
            if not args.stop_when:
                return True
            path, _, text = args.stop_when.partition("=")
            path, _, key = path.rpartition(":")
            try:
                with open(path) as f:
                    return (key + "=" + text) in f.read()
            except OSError:
                return False

        async def stopper():
            while args.stop_after and MESSAGES < args.stop_after:
                MESSAGE_EVENT.clear()
                await MESSAGE_EVENT.wait()
            while not condition_met():
                await asyncio.sleep(0.1)
            if args.stop_after or args.stop_when:
                proc.send_signal(signal.SIGTERM)

        stop_task = asyncio.create_task(stopper())
        try:
            code = await asyncio.wait_for(proc.wait(), timeout=args.lifetime)
        except asyncio.TimeoutError:
            proc.kill()
            code = await proc.wait()
            emit({"kind": "TIMEOUT"})
        stop_task.cancel()
        return code

    stdin_closed = loop.create_future()

    def on_stdin():
        if not sys.stdin.buffer.read1(4096) and not stdin_closed.done():
            stdin_closed.set_result(True)

    try:
        loop.add_reader(sys.stdin.fileno(), on_stdin)
    except (ValueError, OSError, PermissionError):
        pass
    try:
        await asyncio.wait_for(stdin_closed, timeout=args.lifetime)
    except asyncio.TimeoutError:
        pass
    return 0


def main():
    argv = sys.argv[1:]
    command = []
    if "--" in argv:
        at = argv.index("--")
        argv, command = argv[:at], argv[at + 1:]
    p = argparse.ArgumentParser()
    p.add_argument("--log")
    p.add_argument("--lifetime", type=float, default=200)
    p.add_argument("--smtp", action="append", default=[])
    p.add_argument("--rcpt-reply", action="append", default=[])
    p.add_argument("--auth")
    p.add_argument("--starttls")
    p.add_argument("--dns", action="append", default=[])
    p.add_argument("--zone")
    p.add_argument("--silent-dns", action="append", default=[])
    p.add_argument("--referral-dns", action="append", default=[])
    p.add_argument("--referral-to", default="")
    p.add_argument("--netns", action="store_true")
    p.add_argument("--hosts")
    p.add_argument("--resolv")
    p.add_argument("--stop-after", type=int, default=0)
    p.add_argument("--stop-when", default="")
    args = p.parse_args(argv)
    global LOG_PATH
    LOG_PATH = args.log
    if args.netns:
        netns_setup(args)
    code = asyncio.run(main_async(args, command))
    sys.exit(code)


if __name__ == "__main__":
    main()
