#!/usr/bin/env python3
"""Content server for the WAP library's tests (Python's http.server).

Serves MMS content to a WAP gateway (Kannel's wapbox fetches from it) and acts
as the HTTP proxy of the "http:" gateway path (it takes absolute URLs in the
request line). Prints "READY <port>" once it listens on 127.0.0.1. Writes
"REQ <hex>" with the request line and header block of every request and
"BODY <hex>" with every request body to the file named by --log. Ends by
itself after --lifetime seconds.

  GET  .../mms     200 application/vnd.wap.mms-message, body: the octets
                   0..255 repeated up to --size octets
  GET  .../text    200 "text/plain; charset=utf-8", body "plain text"
  POST .../echo    200 application/vnd.wap.mms-message, body: the request's
  anything else    404
--http10 answers as HTTP/1.0 and closes after each answer.
"""
import argparse
import os
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

_lock = threading.Lock()
_log = None
_size = 1000


def emit(line):
    with _lock:
        if _log:
            with open(_log, "a") as f:
                f.write(line + "\n")


def content(size):
    return bytes(i % 256 for i in range(size))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "content"
    sys_version = ""

    def log_message(self, *args):
        pass

    def record_head(self):
        head = self.requestline + "\r\n" + str(self.headers)
        emit("REQ " + head.encode("latin-1").hex())

    def answer(self, status, ctype, body):
        self.send_response(status)
        if ctype:
            self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("X-Content-Server", "wsp-tests")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.record_head()
        path = urllib.parse.urlsplit(self.path).path
        if path.endswith("/mms"):
            self.answer(200, "application/vnd.wap.mms-message", content(_size))
        elif path.endswith("/text"):
            self.answer(200, "text/plain; charset=utf-8", b"plain text")
        else:
            self.answer(404, "text/plain", b"not here")

    def do_POST(self):
        self.record_head()
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n) if n else b""
        emit("BODY " + body.hex())
        path = urllib.parse.urlsplit(self.path).path
        if path.endswith("/echo"):
            self.answer(200, "application/vnd.wap.mms-message", body)
        else:
            self.answer(404, "text/plain", b"not here")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global _log, _size
    ap = argparse.ArgumentParser()
    ap.add_argument("--lifetime", type=float, default=240)
    ap.add_argument("--log")
    ap.add_argument("--size", type=int, default=1000)
    ap.add_argument("--http10", action="store_true")
    args = ap.parse_args()
    _log = args.log
    _size = args.size
    if args.http10:
        Handler.protocol_version = "HTTP/1.0"
    server = Server(("127.0.0.1", 0), Handler)
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
