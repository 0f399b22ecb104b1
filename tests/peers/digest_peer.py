#!/usr/bin/env python3
"""HTTP server on 127.0.0.1 for the route authentication tests (Python's
http.server, hashlib and urllib's header list parser).

Prints "READY <port>" once it listens; ends by itself after --lifetime
seconds. Writes "REQ <hex>" with the bytes of every request head to --log.

Without --challenge it is a plain back end: every request gets 200 "ok".

With --challenge TEXT it asks for HTTP Digest authentication itself and
judges the answers by RFC 7616 with --user and --password:
  - a request without a Digest answer in Authorization (Proxy-Authorization
    with --proxy) gets 401 with "WWW-Authenticate: TEXT" (407 with
    "Proxy-Authenticate: TEXT");
  - a Digest answer gets 200 when its response is right for the realm and
    nonce of TEXT, the method, the uri and, when it names a qop, nc, cnonce
    and qop; else 401 (407). The body is "valid" or "invalid" and one line
    "<name>=<value>" per parameter of the answer, in the order sent.
"""
import argparse
import hashlib
import http.server
import threading
import urllib.request


def md5(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def params_of(value):
    """The parameters of a Digest header value, in order, quotes removed."""
    items = urllib.request.parse_http_list(value)
    out = []
    for item in items:
        name, sep, v = item.partition("=")
        if not sep:
            continue
        v = v.strip()
        if len(v) >= 2 and v[0] == v[-1] == '"':
            v = v[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        out.append((name.strip(), v))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log", required=True)
    ap.add_argument("--lifetime", type=float, default=200)
    ap.add_argument("--challenge")
    ap.add_argument("--proxy", action="store_true")
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    args = ap.parse_args()
    log = open(args.log, "a", buffering=1)
    challenge = dict(params_of(args.challenge[len("Digest"):])) if args.challenge else {}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def reply(self, status, body, extra=()):
            data = body.encode()
            self.send_response(status)
            for name, value in extra:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True

        def judge(self):
            header = "Proxy-Authorization" if args.proxy else "Authorization"
            value = self.headers.get(header, "")
            if not value.lower().startswith("digest "):
                return None
            p = params_of(value[7:])
            d = dict(p)
            ha1 = md5("%s:%s:%s" % (args.user, challenge.get("realm", ""), args.password))
            ha2 = md5("%s:%s" % (self.command, d.get("uri", "")))
            if "qop" in d:
                want = md5(":".join([ha1, challenge.get("nonce", ""), d.get("nc", ""),
                                     d.get("cnonce", ""), d["qop"], ha2]))
            else:
                want = md5("%s:%s:%s" % (ha1, challenge.get("nonce", ""), ha2))
            ok = (d.get("response") == want and d.get("username") == args.user
                  and d.get("realm") == challenge.get("realm") and d.get("nonce") == challenge.get("nonce")
                  and d.get("uri") == self.path)
            return ok, "".join("%s=%s\n" % kv for kv in p)

        def handle_one(self):
            log.write("REQ " + (self.requestline + "\r\n" + str(self.headers)).encode().hex() + "\n")
            length = int(self.headers.get("Content-Length", "0") or 0)
            if length:
                self.rfile.read(length)
            if not args.challenge:
                self.reply(200, "ok")
                return
            status = 407 if args.proxy else 401
            ask = (("Proxy-Authenticate" if args.proxy else "WWW-Authenticate", args.challenge),)
            verdict = self.judge()
            if verdict is None:
                self.reply(status, "", ask)
            elif verdict[0]:
                self.reply(200, "valid\n" + verdict[1])
            else:
                self.reply(status, "invalid\n" + verdict[1], ask)

        do_GET = do_POST = handle_one

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Timer(args.lifetime, server.shutdown).start()
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
