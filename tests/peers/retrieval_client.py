#!/usr/bin/env python3
"""Retrievals of stored messages on one kept-alive connection, with Python's
http.client.

  retrieval_client.py PORT < REQUESTS
      REQUESTS: one request a line, "METHOD PATH" followed by any number of
      TAB-separated "Name: value" headers. Every request goes on the same
      HTTP/1.1 connection; for each reply prints
        STATUS <code> <reason>
        H <name>: <value>          (each header, in order)
        BODY <length> <hex>
        SOCKET same|new            (whether the connection was kept)
"""
import http.client
import sys


def main():
    port = int(sys.argv[1])
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    last = None
    for line in sys.stdin.read().splitlines():
        if not line.strip():
            continue
        parts = line.split("\t")
        method, path = parts[0].split(" ", 1)
        headers = {}
        for h in parts[1:]:
            name, value = h.split(":", 1)
            headers[name.strip()] = value.strip()
        conn.request(method, path, headers=headers)
        sock = conn.sock
        r = conn.getresponse()
        body = r.read()
        print("STATUS %d %s" % (r.status, r.reason))
        for name, value in r.getheaders():
            print("H %s: %s" % (name, value))
        print("BODY %d %s" % (len(body), body.hex()))
        print("SOCKET %s" % ("same" if last is None or sock is last else "new"))
        last = sock
        if r.will_close:
            conn.close()
    conn.close()


if __name__ == "__main__":
    main()
