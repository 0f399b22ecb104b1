#!/usr/bin/env python3
"""Pipelined requests against a web server on loopback: one connection,
COUNT requests per write, the replies read by their Content-Length, for
SECONDS; prints requests per second.

  mmsc_pipeline.py PORT [COUNT] [SECONDS]
"""
import socket
import sys
import time


def main():
    port = int(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 5.0
    batch = b"GET /missing HTTP/1.1\r\nHost: bench\r\n\r\n" * count
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    buf = b""
    done = 0
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        s.sendall(batch)
        replies = 0
        while replies < count:
            end = buf.find(b"\r\n\r\n")
            if end < 0:
                chunk = s.recv(1 << 16)
                if not chunk:
                    raise SystemExit("connection closed after %d replies" % (done + replies))
                buf += chunk
                continue
            length = 0
            for line in buf[:end].split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            while len(buf) < end + 4 + length:
                chunk = s.recv(1 << 16)
                if not chunk:
                    raise SystemExit("connection closed in a body")
                buf += chunk
            buf = buf[end + 4 + length:]
            replies += 1
        done += count
    print("%.0f" % (done / (time.monotonic() - start)))


if __name__ == "__main__":
    main()
