#!/usr/bin/env python3
"""HTTP server on 127.0.0.1 for the HTTP client tests (Python's http.server).

Prints "READY <port>" once it listens. Writes "REQ <hex>" with the exact
bytes of every request line and header block it receives (in the order
received) to the file named by --log.
With --tls CERT KEY it speaks HTTPS. It ends by itself after --lifetime
seconds.

Paths (the query is ignored unless said otherwise):
  /plain            200, Content-Length, body "hello"
  /keepalive        200 HTTP/1.1 with Content-Length; the connection stays open
  /close-header     200 HTTP/1.1 with "Connection: close"
  /http10           200 HTTP/1.0 with Content-Length
  /nolength         200 HTTP/1.0 without a length; the body ends at the close
  /chunked          200, chunked body "Wiki" "pedia" " in chunks."
  /chunk-cut        chunked, the connection closes before the last chunk
  /chunk-badhex     chunked with a size line "zz"
  /chunk-wronglen   chunked whose size says 4 for 6 data bytes
  /continue         "100 Continue", then 200 with Content-Length
  /204              204 without a body; the connection stays open 30 s
  /status/N         status N with a small body
  /redirect/N       302 to /redirect/N-1 (absolute path); /redirect/0 is 200
  /relative/a/b     302 with the relative Location "c?x=1" (-> /relative/a/c?x=1)
  /to?url=U         302 to U (percent-decoded)
  /auth             200 with the Authorization header (or "none") as body
  /slow             200 with 12 bytes sent one every 0.4 s (Content-Length)
  /close-early      Content-Length 100, 50 bytes sent, then the close
  /never            reads the request and answers nothing
  /nothttp          "SSH-2.0-peer" and an empty line, then waits
  /bighead          a header block of 70000 bytes, then waits
  /longhead         a header block of 10000 bytes, then a 200 body "ok"
  /mms              200, Content-Type application/vnd.wap.mms-message
"""
import argparse
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

_print_lock = threading.Lock()
_log_path = None


def set_log(path):
    global _log_path
    _log_path = path


def emit(line):
    """One record line into the log file (appended and flushed at once)."""
    with _print_lock:
        if _log_path:
            with open(_log_path, "a") as f:
                f.write(line + "\n")


class RecordingReader:
    """Wraps the request stream and keeps the bytes of the request head."""

    def __init__(self, raw):
        self.raw = raw
        self.head = bytearray()
        self.in_head = True

    def readline(self, *args):
        line = self.raw.readline(*args)
        if self.in_head:
            self.head += line
            if line in (b"\r\n", b"\n", b""):
                self.in_head = False
                if self.head.strip():
                    emit("REQ " + bytes(self.head).hex())
        return line

    def read(self, *args):
        return self.raw.read(*args)

    def next_request(self):
        self.head = bytearray()
        self.in_head = True

    def close(self):
        self.raw.close()


class RecordingHandler(BaseHTTPRequestHandler):
    """HTTP/1.1 with kept-alive connections; records every request head."""
    protocol_version = "HTTP/1.1"
    server_version = "peer"
    sys_version = ""

    def setup(self):
        super().setup()
        self.rfile = RecordingReader(self.rfile)

    def handle_one_request(self):
        self.rfile.next_request()
        super().handle_one_request()

    def log_message(self, *args):
        pass


class Handler(RecordingHandler):
    def hold(self, seconds):
        """Keeps the connection open without a word, then closes it."""
        time.sleep(seconds)
        self.close_connection = True

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def simple(self, status, body, ctype="text/plain", extra=(), version=None):
        version = version or "HTTP/1.1"
        head = "%s %d X\r\nContent-Type: %s\r\nContent-Length: %d\r\n" % (version, status, ctype, len(body))
        for h in extra:
            head += h + "\r\n"
        self.raw(head.encode() + b"\r\n" + body)

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path.startswith("http://"):  # a request through a proxy
            path = "/" + path.split("/", 3)[3] if path.count("/") >= 3 else "/"
            path, _, query = path.partition("?")
        p = path
        if p == "/plain":
            self.simple(200, b"hello")
        elif p == "/keepalive":
            self.simple(200, b"kept")
        elif p == "/close-header":
            self.simple(200, b"closing", extra=("Connection: close",))
            self.close_connection = True
        elif p == "/http10":
            self.simple(200, b"old", version="HTTP/1.0")
            self.close_connection = True
        elif p == "/nolength":
            self.raw(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the close")
            self.close_connection = True
        elif p == "/chunked":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     b"4\r\nWiki\r\n5;ext=1\r\npedia\r\nB\r\n in chunks.\r\n0\r\n\r\n")
        elif p == "/chunk-cut":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npe")
            self.close_connection = True
        elif p == "/chunk-badhex":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nWiki\r\n0\r\n\r\n")
            self.hold(3)
        elif p == "/chunk-wronglen":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWikipe\r\n0\r\n\r\n")
            self.hold(3)
        elif p == "/continue":
            self.raw(b"HTTP/1.1 100 Continue\r\n\r\n")
            time.sleep(0.2)
            self.simple(200, b"after continue")
        elif p == "/204":
            self.raw(b"HTTP/1.1 204 No Content\r\nX-Peer: yes\r\n\r\n")
            time.sleep(30)
        elif p.startswith("/status/"):
            code = int(p[len("/status/"):])
            self.simple(code, b"status body")
        elif p.startswith("/redirect/"):
            n = int(p[len("/redirect/"):])
            if n <= 0:
                self.simple(200, b"arrived")
            else:
                self.simple(302, b"", extra=("Location: /redirect/%d" % (n - 1),))
        elif p.startswith("/relative/"):
            if p.endswith("/c"):
                self.simple(200, ("relative " + query).encode())
            else:
                self.simple(302, b"", extra=("Location: c?x=1",))
        elif p == "/to":
            target = urllib.parse.parse_qs(query)["url"][0]
            self.simple(302, b"", extra=("Location: " + target,))
        elif p == "/auth":
            self.simple(200, (self.headers.get("Authorization") or "none").encode())
        elif p == "/slow":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n")
            for ch in b"slow answer!":
                time.sleep(0.4)
                self.raw(bytes([ch]))
        elif p == "/close-early":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + b"x" * 50)
            self.close_connection = True
        elif p == "/never":
            self.hold(30)
        elif p == "/nothttp":
            self.raw(b"SSH-2.0-peer\r\n\r\n")
            self.hold(30)
        elif p == "/bighead":
            self.raw(b"HTTP/1.1 200 OK\r\n" + b"X-Filler: " + b"f" * 69980 + b"\r\n")
            self.hold(30)
        elif p == "/longhead":
            self.raw(b"HTTP/1.1 200 OK\r\n" + b"X-Filler: " + b"f" * 9980 + b"\r\n"
                     b"Content-Length: 2\r\n\r\nok")
        elif p == "/mms":
            self.simple(200, b"\x8c\x84", ctype="application/vnd.wap.mms-message")
        else:
            self.simple(404, b"not here")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    ap.add_argument("--lifetime", type=float, default=240)
    ap.add_argument("--log")
    args = ap.parse_args()
    set_log(args.log)
    server = Server(("127.0.0.1", 0), Handler)
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
