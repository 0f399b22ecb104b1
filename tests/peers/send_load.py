#!/usr/bin/env python3
"""Many send API clients at once, for the gateway's durability test.

send_load.py URL CLIENTS READY_AFTER [MAX_PER_CLIENT]

Each client sends GET URL?PhoneNumber=<its own number>&Text=... over a new
connection, one request after another. For every queue file a reply names as
submitted it prints "SUBMITTED <message id>". Once READY_AFTER messages are
submitted it prints "READY". A client stops at the first request that gets no
whole reply (the gateway has gone) or after MAX_PER_CLIENT requests; the
script ends when every client has stopped.
"""
import http.client
import sys
import threading
import urllib.parse

url = urllib.parse.urlsplit(sys.argv[1])
clients = int(sys.argv[2])
ready_after = int(sys.argv[3])
max_per_client = int(sys.argv[4]) if len(sys.argv) > 4 else 100000

lock = threading.Lock()
submitted = 0
ready = False


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def client(n):
    global submitted, ready
    for i in range(max_per_client):
        query = urllib.parse.urlencode({"PhoneNumber": "+4477%03d%05d" % (n, i), "Text": "load %d %d" % (n, i)})
        try:
            conn = http.client.HTTPConnection(url.hostname, url.port, timeout=120)
            conn.request("GET", "/?" + query)
            body = conn.getresponse().read().decode("latin-1")
            conn.close()
        except (OSError, http.client.HTTPException):
            return
        if "Message Submitted" not in body:
            continue
        ids = [line.split(",")[0][len("MessageID="):] for line in body.splitlines() if line.startswith("MessageID=")]
        with lock:
            for message_id in ids:
                say("SUBMITTED " + message_id)
            submitted += len(ids)
            if not ready and submitted >= ready_after:
                ready = True
                say("READY")


threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
for t in threads:
    t.start()
for t in threads:
    t.join()
say("END")
