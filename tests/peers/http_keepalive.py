#!/usr/bin/env python3
"""Keep-alive and pipelining against a server on loopback, with Python's
http.client and a raw socket.

  http_keepalive.py reuse PORT COUNT
      COUNT requests on one http.client connection (GET, then POST with a
      body); prints "REPLY <status> <body>" per reply and "SOCKETS <n>", the
      number of distinct connections used.
  http_keepalive.py pipeline PORT
      Sends three requests in one write (the second with a chunked body),
      then reads the three replies in order from the stream; prints
      "REPLY <status> <body>" for each and "END" when the server closed.
"""
import http.client
import socket
import sys


def reuse(port, count):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    sockets = []  # kept, so that no two are taken for one
    for i in range(count):
        if i % 2:
            conn.request("POST", "/post/%d" % i, body=b"x" * i,
                         headers={"Content-Type": "text/plain"})
        else:
            conn.request("GET", "/get/%d" % i)
        if not any(k is conn.sock for k in sockets):
            sockets.append(conn.sock)
        r = conn.getresponse()
        print("REPLY %d %s" % (r.status, r.read().decode()), flush=True)
    print("SOCKETS %d" % len(sockets), flush=True)
    conn.close()


def pipeline(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    s.sendall(b"GET /one HTTP/1.1\r\nHost: a\r\n\r\n"
              b"POST /two HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
              b"3;x=y\r\nabc\r\n0\r\nTrailer-A: 1\r\n\r\n"
              b"GET /three HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
    # The replies are read from the raw stream, each by its Content-Length.
    reader = s.makefile("rb")
    for _ in range(3):
        status = int(reader.readline().split()[1])
        length = 0
        while True:
            line = reader.readline().strip()
            if not line:
                break
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        print("REPLY %d %s" % (status, reader.read(length).decode()), flush=True)
    if reader.read(1) == b"":
        print("END", flush=True)
    s.close()


def main():
    args = sys.argv[1:]
    if len(args) == 3 and args[0] == "reuse":
        reuse(int(args[1]), int(args[2]))
    elif len(args) == 2 and args[0] == "pipeline":
        pipeline(int(args[1]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
