#!/usr/bin/env python3
"""A stand-in for the gateway's send API (Python's http.server) on
127.0.0.1: answers 202 to a GET whose Authorization is Basic for
"localsystem" and the password given with --password, and 401 to any
other. Prints "READY <port>" once it listens; writes "REQ <hex>" with the
request line of every request, and "AUTH ok" or "AUTH bad", to the file
named by --log. Ends by itself after --lifetime seconds.
"""
import argparse
import base64
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log", required=True)
    ap.add_argument("--lifetime", type=float, default=200)
    ap.add_argument("--password", default="")
    args = ap.parse_args()
    want = "Basic " + base64.b64encode(("localsystem:" + args.password).encode()).decode()
    lock = threading.Lock()

    def emit(line):
        with lock, open(args.log, "a") as f:
            f.write(line + "\n")

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def do_GET(self):
            emit("REQ " + self.requestline.encode("latin-1").hex())
            ok = self.headers.get("Authorization") == want
            emit("AUTH " + ("ok" if ok else "bad"))
            body = b"Message Submitted" if ok else b"Unauthorized"
            self.send_response(202 if ok else 401)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Timer(args.lifetime, server.shutdown).start()
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
