#!/usr/bin/env python3
"""A network MMSC's content server and notify-response endpoint for the MMS
retrieval tests (Python's http.server).

  GET  /files/<name>  200 application/vnd.wap.mms-message with the bytes of
                      <name> in --dir
  GET  /text          200 text/plain
  GET  anything else  404
  POST anything       200 (the m-notifyresp-ind is logged)

Prints "READY <port>" once it listens on 127.0.0.1. Writes "REQ <hex>" with
the request line and header block and "BODY <hex>" with the body of every
request to the file named by --log. With --tls CERT KEY it speaks HTTPS.
Ends by itself after --lifetime seconds.
"""
import argparse
import os
import ssl
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

    def record(self, body):
        head = self.requestline + "\r\n" + str(self.headers)
        with _lock:
            with open(self.server.log_path, "a") as f:
                f.write("REQ " + head.encode("latin-1").hex() + "\n")
                f.write("BODY " + body.hex() + "\n")

    def answer(self, status, ctype, body):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.record(b"")
        if self.path.startswith("/files/"):
            name = os.path.basename(self.path[len("/files/"):])
            path = os.path.join(self.server.dir, name)
            if name and os.path.isfile(path):
                with open(path, "rb") as f:
                    self.answer(200, "application/vnd.wap.mms-message", f.read())
                return
        if self.path == "/text":
            self.answer(200, "text/plain", b"not an MMS")
            return
        self.answer(404, "text/plain", b"no such message")

    def do_POST(self):
        length = int(self.headers.get("Content-length", "0"))
        self.record(self.rfile.read(length))
        self.answer(200, "text/plain", b"")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", default=".")
    ap.add_argument("--lifetime", type=float, default=240)
    ap.add_argument("--log", required=True)
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = ap.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    server.log_path = args.log
    server.dir = args.dir
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
