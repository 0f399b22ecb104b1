#!/usr/bin/env python3
"""An accounting server on 127.0.0.1 for the accounting callback tests.

Answers every GET over HTTP/1.1 with kept-alive connections. The reply text
is the percent-decoded path segment after "/reply/" (for example
"/reply/SMPPErrorCode%3D0x5A" answers "SMPPErrorCode=0x5A"), or the "reply"
parameter of the query when the path is "/q". "/deny/<recipient>" answers
"PreAuth=Deny" when the request's "To" is that recipient, else
"RouteCharge=0.5 UserData=u-<To>". "/error" answers status 500 with the
body "SMPPErrorCode=0". Any other path answers an empty body.

Prints "READY <port>" once it listens. Writes "CONN <n>" for every new
connection and "REQ <hex>" with the exact bytes of every request head to the
file named by --log. Ends by itself after --lifetime seconds.
"""
import argparse
import os
import threading
import urllib.parse
from http.server import ThreadingHTTPServer

from http_peer import RecordingHandler, emit, set_log

_lock = threading.Lock()
_connections = 0


class Handler(RecordingHandler):
    server_version = "accounting"

    def setup(self):
        global _connections
        with _lock:
            _connections += 1
            n = _connections
        emit("CONN %d" % n)
        super().setup()

    def do_GET(self):
        path, _, query = self.path.partition("?")
        reply = ""
        if path.startswith("/reply/"):
            reply = urllib.parse.unquote(path.split("/", 2)[2])
        elif path == "/q":
            reply = urllib.parse.parse_qs(query).get("reply", [""])[0]
        elif path.startswith("/deny/"):
            to = urllib.parse.parse_qs(query).get("To", [""])[0]
            denied = urllib.parse.unquote(path.split("/", 2)[2])
            reply = "PreAuth=Deny" if to == denied else "RouteCharge=0.5 UserData=u-" + to
        status = 200
        if path == "/error":
            status, reply = 500, "SMPPErrorCode=0"
        body = reply.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(ThreadingHTTPServer):
    daemon_threads = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lifetime", type=float, default=240)
    ap.add_argument("--log")
    args = ap.parse_args()
    set_log(args.log)
    server = Server(("127.0.0.1", 0), Handler)
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
