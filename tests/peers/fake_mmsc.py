#!/usr/bin/env python3
"""A stand-in for the MMSC's web port (Python's http.server) for the
gateway's e-mail route of received MMS: it takes one POST after another and
answers each with the status given by --status (or the raw answer line of
--answer).

Prints "READY <port>" once it listens on 127.0.0.1. Writes "REQ <hex>" with
the request line and header block, and "BODY <hex>" with the body of every
request, to the file named by --log. Ends by itself after --lifetime seconds.
"""
import argparse
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-length", "0"))
        body = self.rfile.read(length)
        head = self.requestline + "\r\n" + str(self.headers)
        with _lock:
            with open(self.server.log_path, "a") as f:
                f.write("REQ " + head.encode("latin-1").hex() + "\n")
                f.write("BODY " + body.hex() + "\n")
        if self.server.answer is not None:
            self.wfile.write(self.server.answer.encode("latin-1") + b"\r\n\r\n")
            return
        self.send_response(self.server.status)
        self.send_header("Content-Length", "0")
        self.end_headers()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--status", type=int, default=200)
    ap.add_argument("--answer")
    ap.add_argument("--lifetime", type=float, default=240)
    ap.add_argument("--log", required=True)
    args = ap.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.log_path = args.log
    server.status = args.status
    server.answer = args.answer
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
