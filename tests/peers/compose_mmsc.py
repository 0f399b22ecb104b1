#!/usr/bin/env python3
"""A stand-in MMSC for the MMS composition tests (Python's http.server).

Holds an exclusive flock on --lock (the MMSC's instance file) while it runs,
so the gateway sees the MMSC as active, and answers the gateway's internal
submission:

  POST anything   by --mode (or the word in the file "mode" of --dir): "ok" 200 with an m-send-conf whose Message-ID
                  is "ab12@mmsc.test"; "fail" 500; "empty" 200 without body;
                  "close" closes without answering
  GET /files/<n>  200 with the bytes of <n> in --dir (URL parts)
  GET /<path>     with --root: 200 application/vnd.wap.mms-message with the
                  file <path> under --root (the MMSC's stored messages)
  anything else   404

Prints "READY <port>" once it listens on 127.0.0.1. Writes "REQ <hex>" with
the request line and header block and "BODY <hex>" with the body of every
request to the file named by --log. Ends by itself after --lifetime seconds.
"""
import argparse
import fcntl
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

_lock = threading.Lock()

# m-send-conf: type, transaction id "T1", version 1.2, response status Ok,
# Message-ID.
SEND_CONF = bytes([0x8C, 0x81, 0x98]) + b"T1\x00" + bytes([0x8D, 0x92, 0x92, 0x80, 0x8B]) + b"ab12@mmsc.test\x00"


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
            name = os.path.basename(self.path[len("/files/"):].split("?")[0])
            path = os.path.join(self.server.dir, name)
            if name and os.path.isfile(path):
                with open(path, "rb") as f:
                    self.answer(200, "application/octet-stream", f.read())
                return
        if self.server.root:
            path = os.path.realpath(os.path.join(self.server.root, self.path.split("?")[0].lstrip("/")))
            if path.startswith(os.path.realpath(self.server.root) + os.sep) and os.path.isfile(path):
                with open(path, "rb") as f:
                    self.answer(200, "application/vnd.wap.mms-message", f.read())
                return
        self.answer(404, "text/plain", b"no such file")

    def do_POST(self):
        length = int(self.headers.get("Content-length", "0"))
        self.record(self.rfile.read(length))
        mode = self.server.mode
        mode_file = os.path.join(self.server.dir, "mode")
        if os.path.isfile(mode_file):
            with open(mode_file) as f:
                mode = f.read().strip()
        if mode == "ok":
            self.answer(200, "application/vnd.wap.mms-message", SEND_CONF)
        elif mode == "fail":
            self.answer(500, "text/plain", b"refused")
        elif mode == "empty":
            self.send_response(200)
            self.end_headers()
        else:
            self.close_connection = True
            self.connection.shutdown(2)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", default=".")
    ap.add_argument("--lifetime", type=float, default=240)
    ap.add_argument("--log", required=True)
    ap.add_argument("--lock")
    ap.add_argument("--mode", default="ok")
    ap.add_argument("--root")
    args = ap.parse_args()
    held = None
    if args.lock:
        held = open(args.lock, "a+")
        fcntl.flock(held, fcntl.LOCK_EX)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.log_path = args.log
    server.dir = args.dir
    server.mode = args.mode
    server.root = args.root
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
