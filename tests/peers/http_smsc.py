#!/usr/bin/env python3
"""An HTTP SMSC (or SDK client listener) on 127.0.0.1 for the HTTP link
tests: Python's http.server speaking HTTP/1.1.

Prints "READY <port>" once it listens. Writes "CONN <n>" for every accepted
connection and "REQ <hex>" with the exact bytes of every request head to the
file named by --log (see http_peer.py).

--replies FILE: a JSON list of replies; request number i (from 0, over all
connections) gets reply i, the last one repeating. A reply is an object:
  status   the status code (200)
  body     the body text ("MessageID=id<i>")
  version  "HTTP/1.0" for an HTTP/1.0 status line
  close    true: "Connection: close" and the connection ends
  hangup   true: the answer as usual, then the connection ends without a word
  drop     true: no answer at all, the connection ends
  raw      bytes (text) written instead of an answer, then the end
  size     a body of that many bytes ("x"), announced by Content-Length
Without --replies every request gets 200 with "MessageID=id<i>".
It ends by itself after --lifetime seconds.
"""
import argparse
import json
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from http_peer import RecordingHandler, Server, emit, set_log  # noqa: E402

_lock = threading.Lock()
_counts = {"requests": 0, "connections": 0}
_replies = []


class Handler(RecordingHandler):
    def setup(self):
        super().setup()
        with _lock:
            _counts["connections"] += 1
            emit("CONN %d" % _counts["connections"])

    def do_GET(self):
        with _lock:
            i = _counts["requests"]
            _counts["requests"] += 1
        r = _replies[min(i, len(_replies) - 1)] if _replies else {}
        if r.get("drop"):
            self.close_connection = True
            return
        if "raw" in r:
            self.wfile.write(r["raw"].encode("latin-1"))
            self.wfile.flush()
            self.close_connection = True
            return
        if "size" in r:
            body = b"x" * int(r["size"])
        else:
            body = r.get("body", "MessageID=id%d" % i).encode("utf-8")
        version = r.get("version", "HTTP/1.1")
        head = "%s %d Reply\r\nContent-Length: %d\r\n" % (version, r.get("status", 200), len(body))
        if r.get("close"):
            head += "Connection: close\r\n"
        self.wfile.write(head.encode("latin-1") + b"\r\n" + body)
        self.wfile.flush()
        if r.get("close") or r.get("hangup") or version == "HTTP/1.0":
            self.close_connection = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--replies")
    ap.add_argument("--lifetime", type=float, default=240)
    ap.add_argument("--log")
    args = ap.parse_args()
    set_log(args.log)
    if args.replies:
        with open(args.replies) as f:
            _replies.extend(json.load(f))
    server = Server(("127.0.0.1", 0), Handler)
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
