#!/usr/bin/env python3
"""Stands in for the gateway's send API in the MMSC self-service tests
(Python's http.server, urllib.parse, base64, sqlite3, struct).

  sendapi_recorder.py serve [--status N] [--lifetime S]
      listens on a free port of 127.0.0.1, prints "READY <port>", then for
      every request one line
          REQ <user:password of the Basic login, or -> <name>=<value>|...
      with the query's parameters decoded, in their order, and answers
      status N (200) with the body "OK". Ends by itself after S seconds
      (600).
  sendapi_recorder.py adduser DB NUMBER PASSWORD
      stores an MMSC user with that number and password, no alias, as the
      MMSC's number-header provisioning does (512-byte record, struct)
"""
import base64
import http.server
import sqlite3
import struct
import sys
import threading
import urllib.parse


def serve(args):
    status, lifetime = 200, 600.0
    i = 0
    while i < len(args):
        if args[i] == "--status":
            status = int(args[i + 1])
        elif args[i] == "--lifetime":
            lifetime = float(args[i + 1])
        i += 2

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            auth = self.headers.get("Authorization", "")
            login = "-"
            if auth.lower().startswith("basic "):
                login = base64.b64decode(auth[6:].strip()).decode("latin-1")
            query = urllib.parse.urlsplit(self.path).query
            pairs = urllib.parse.parse_qsl(query, keep_blank_values=True, encoding="latin-1")
            line = "REQ %s %s" % (login, "|".join("%s=%s" % p for p in pairs))
            sys.stdout.write(line + "\n")
            sys.stdout.flush()
            body = b"OK"
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("READY %d" % server.server_address[1], flush=True)
    timer = threading.Timer(lifetime, server.shutdown)
    timer.daemon = True
    timer.start()
    server.serve_forever()


def adduser(args):
    db = sqlite3.connect(args[0])
    db.execute("CREATE TABLE IF NOT EXISTS mmsc_users (phone_number TEXT PRIMARY KEY NOT NULL, "
               "alias_key TEXT NOT NULL, record BLOB NOT NULL) WITHOUT ROWID")
    record = struct.pack("<51s51s51s101sii", args[1].encode(), b"", args[2].encode(), b"", 0, 0) + bytes(250)
    db.execute("INSERT OR REPLACE INTO mmsc_users VALUES (?, ?, ?)", (args[1], "", record))
    db.commit()


if __name__ == "__main__":
    {"serve": serve, "adduser": adduser}[sys.argv[1]](sys.argv[2:])
