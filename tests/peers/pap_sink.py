#!/usr/bin/env python3
"""A push proxy gateway stand-in on 127.0.0.1 (Python's http.server).

Prints "READY <port>" once it listens. Every POST is read whole (its
Content-Length) and written as "REQ <hex of head and body>" to the file named
by --log. The answer: /status/N gives status N; /garbage sends a line that is
no status line and closes; /big sends a 200 status line after 3 MB of
header junk would follow (only the first line is needed); other paths 202.
Ends by itself after --lifetime seconds.
"""
import argparse
import http.server
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        head = self.requestline + "\r\n" + str(self.headers).replace("\n", "\r\n")
        with open(self.server.log, "a") as f:
            f.write("REQ " + (head.encode("latin-1") + body).hex() + "\n")
        if self.path == "/garbage":
            self.wfile.write(b"garbage without a status\r\n\r\n")
            self.close_connection = True
            return
        if self.path == "/big":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Junk: " + b"x" * (3 * 1024 * 1024) + b"\r\n\r\n")
            self.close_connection = True
            return
        status = 202
        if self.path.startswith("/status/"):
            status = int(self.path[8:])
        data = b"<?xml version=\"1.0\"?><pap><push-response/></pap>"
        self.send_response(status)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--log", required=True)
    p.add_argument("--lifetime", type=float, default=200)
    a = p.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.log = a.log
    threading.Timer(a.lifetime, server.shutdown).start()
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()
    sys.exit(0)


if __name__ == "__main__":
    main()
