#!/usr/bin/env python3
"""A client of the MMSC's request dispatch on loopback.

  mmsc_dispatch_client.py PORT SOURCE AFTER REQUEST...
      Connects from the address SOURCE, sends every REQUEST in one write
      (each a request text with \\r, \\n and \\xNN escapes), reads one reply
      per request with http.client and prints for each
      "<status> <Connection header or -> <body>" (the body's line breaks
      shown as |). Then, with AFTER "close", reads to the end of the stream
      and prints "CLOSED" (or "DATA" when more came); with AFTER "open",
      sends one more request on the connection and prints "OPEN" when it is
      answered.
"""
import http.client
import socket
import sys


class Shared:
    """One buffered reader for every reply of the connection, never closed
    by a reply that is read to its end."""

    def __init__(self, sock):
        self.reader = sock.makefile("rb")

    def makefile(self, *args, **kwargs):
        return self

    def __getattr__(self, name):
        return getattr(self.reader, name)

    def close(self):
        pass


def unescape(text):
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")


def main():
    port, source, after = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    requests = [unescape(r) for r in sys.argv[4:]]
    sock = socket.create_connection(("127.0.0.1", port), timeout=60, source_address=(source, 0))
    sock.sendall(b"".join(requests))
    shared = Shared(sock)
    for request in requests:
        reply = http.client.HTTPResponse(shared, method=request.split(b" ", 1)[0].decode())
        reply.begin()
        body = reply.read().decode("latin-1").replace("\r\n", "|")
        print(reply.status, reply.getheader("Connection", "-"), body)
    if after == "close":
        rest = shared.reader.read()
        print("DATA" if rest else "CLOSED")
    else:
        sock.sendall(b"GET /probe HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        reply = http.client.HTTPResponse(shared, method="GET")
        reply.begin()
        reply.read()
        print("OPEN")
    sock.close()


if __name__ == "__main__":
    main()
