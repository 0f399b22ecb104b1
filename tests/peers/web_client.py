#!/usr/bin/env python3
"""A web client for what curl will not send, on loopback.

  web_client.py send PORT FILE [--chunk N] [--delay S]
      Connects, sends the bytes of FILE (N bytes at a time with S seconds
      between the pieces, all at once by default), then reads until the
      server closes. The reply goes to standard output as it came; the last
      line on standard error is "CLOSED <bytes received> <seconds>".
  web_client.py hold PORT COUNT SECONDS
      Opens COUNT connections at once and sends nothing; prints "READY COUNT"
      once all are connected, keeps them for SECONDS, then closes them.
"""
import socket
import sys
import time


def send(port, path, chunk, delay):
    with open(path, "rb") as f:
        data = f.read()
    s = socket.create_connection(("127.0.0.1", port), timeout=120)
    start = time.monotonic()
    if chunk <= 0:
        chunk = max(len(data), 1)
    for i in range(0, len(data), chunk):
        if i and delay:
            time.sleep(delay)
        s.sendall(data[i:i + chunk])
    received = bytearray()
    try:
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            received += piece
    except (ConnectionResetError, socket.timeout):
        pass
    s.close()
    sys.stdout.buffer.write(bytes(received))
    sys.stdout.flush()
    sys.stderr.write("CLOSED %d %.1f\n" % (len(received), time.monotonic() - start))


def hold(port, count, seconds):
    held = []
    for _ in range(count):
        held.append(socket.create_connection(("127.0.0.1", port), timeout=60))
    print("READY %d" % len(held), flush=True)
    time.sleep(seconds)
    for s in held:
        s.close()


def main():
    args = sys.argv[1:]
    if len(args) >= 3 and args[0] == "send":
        chunk, delay = 0, 0.0
        rest = args[3:]
        while rest:
            if rest[0] == "--chunk":
                chunk = int(rest[1])
            elif rest[0] == "--delay":
                delay = float(rest[1])
            rest = rest[2:]
        send(int(args[1]), args[2], chunk, delay)
    elif len(args) == 4 and args[0] == "hold":
        hold(int(args[1]), int(args[2]), float(args[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
