#!/usr/bin/env python3
"""Clients of the MMSC's web port on loopback.

  mmsc_web_client.py pipeline PORT
      Two requests in one write with CR LF between them; reads both replies
      from the stream without sending anything more and prints each status
      line with its body in brackets, then "OPEN" when the connection is
      still open (a third request on it is answered) or "CLOSED".
  mmsc_web_client.py chunked PORT
      Two POSTs with chunked bodies ("abcde" in one chunk) on one
      http.client connection; prints "REPLY <status> <body>" each and
      "SOCKETS <n>".
  mmsc_web_client.py expect PORT
      A POST that says "Expect: 100-continue": prints the interim status
      line that comes before the body is sent, then the final status line.
"""
import http.client
import socket
import sys


def read_reply(reader):
    status = reader.readline().decode().rstrip("\r\n")
    length = 0
    while True:
        line = reader.readline()
        if not line:
            return status, None
        line = line.strip()
        if not line:
            break
        name, _, value = line.decode().partition(":")
        if name.lower() == "content-length":
            length = int(value.strip())
    body = reader.read(length) if length else b""
    return status, body


def pipeline(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    s.sendall(b"GET /one HTTP/1.1\r\nHost: a\r\n\r\n\r\n"
              b"GET /two HTTP/1.1\r\nHost: a\r\n\r\n")
    reader = s.makefile("rb")
    for _ in range(2):
        status, body = read_reply(reader)
        print("%s [%s]" % (status, body.decode()), flush=True)
    s.sendall(b"GET /three HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
    status, _ = read_reply(reader)
    print("OPEN" if status.startswith("HTTP/1.1") else "CLOSED", flush=True)


def chunked(port):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    sockets = []
    for i in range(2):
        conn.request("POST", "/c/%d" % i, body=iter([b"abcde"]), encode_chunked=True,
                     headers={"Transfer-Encoding": "chunked"})
        if not any(k is conn.sock for k in sockets):
            sockets.append(conn.sock)
        r = conn.getresponse()
        print("REPLY %d %s" % (r.status, r.read().decode()), flush=True)
    print("SOCKETS %d" % len(sockets), flush=True)
    conn.close()


def expect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    s.sendall(b"POST /e HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n")
    reader = s.makefile("rb")
    interim = reader.readline().decode().rstrip("\r\n")
    reader.readline()
    print(interim, flush=True)
    s.sendall(b"hello")
    status, body = read_reply(reader)
    print("%s [%s]" % (status, body.decode()), flush=True)


if __name__ == "__main__":
    {"pipeline": pipeline, "chunked": chunked, "expect": expect}[sys.argv[1]](int(sys.argv[2]))
