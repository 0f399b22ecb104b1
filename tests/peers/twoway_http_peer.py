#!/usr/bin/env python3
"""HTTP server on 127.0.0.1 that answers the gateway's two-way URL commands
(Python's http.server).

Prints "READY <port>" once it listens; writes "REQ <hex>" with the exact
bytes of every request head to the file named by --log, and ends by itself
after --lifetime seconds.

Paths:
  /reply?text=T     200 text/plain, body "You sent: " + T (decoded as UTF-8)
  /say?answer=A     200 text/plain, body A (decoded as UTF-8)
  /blank            200 text/plain with an empty body
  /html             200 text/html
  /status/N         status N, text/plain
"""
import argparse
import os
import threading
import urllib.parse
from http.server import ThreadingHTTPServer

from http_peer import RecordingHandler, set_log


class Handler(RecordingHandler):
    def answer(self, status, body, ctype="text/plain; charset=utf-8"):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        path, _, query = self.path.partition("?")
        params = urllib.parse.parse_qs(query, keep_blank_values=True)
        first = lambda name: params.get(name, [""])[0]
        if path == "/reply":
            self.answer(200, "You sent: " + first("text"))
        elif path == "/say":
            self.answer(200, first("answer"))
        elif path == "/blank":
            self.answer(200, "")
        elif path == "/html":
            self.answer(200, "<p>hi</p>", "text/html")
        elif path.startswith("/status/"):
            self.answer(int(path[8:]), "status")
        else:
            self.answer(404, "not here")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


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
