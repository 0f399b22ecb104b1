#!/usr/bin/env python3
"""An SMPP peer that sends what a well-behaved SMSC never would.

It listens on 127.0.0.1 (a free port), prints "LISTENING <port>", takes one
connection and runs its steps in order, printing a line for what it sees:

  {"read": 1}               read one whole PDU: "RECV id=<hex> seq=<n> len=<n> hex=<octets>"
  {"reply": {...}}          answer the last PDU read: its command_id with bit 31,
                            its sequence number ("seq" overrides), "status",
                            "body_hex"; "id" overrides the command_id
  {"send_hex": "..."}       raw octets; "{seq}" stands for the last sequence
                            number read, as eight hex digits
  {"split": ["..", ".."], "pause_ms": n}
                            the octets in separate writes with pauses between
  {"pause": ms}             wait
  {"close": 1}              close the connection
  {"expect_eof": ms}        wait for the other side to close: prints "EOF",
                            "DATA <hex>" when octets come instead, or "TIMEOUT"

Usage: smpp_raw_peer.py --steps JSON [--time-limit SECONDS] [--tls-cert PEM --tls-key PEM]
With a certificate and its key it speaks TLS; each write is then a record of
its own.
It stops by itself after its steps, or after the time limit (default 60 s).
"""
import json
import select
import socket
import ssl
import struct
import sys
import threading
import os
import time


def argument(name, default):
    if name in sys.argv:
        at = sys.argv.index(name)
        if at + 1 < len(sys.argv):
            return sys.argv[at + 1]
    return default


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def read_exactly(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def main():
    steps = json.loads(argument("--steps", "[]"))
    limit = int(argument("--time-limit", "60"))
    # The time limit holds whatever the steps wait for.
    timer = threading.Timer(limit, lambda: os._exit(0))
    timer.daemon = True
    timer.start()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    say("LISTENING %d" % listener.getsockname()[1])
    conn, _ = listener.accept()
    listener.close()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    cert = argument("--tls-cert", "")
    key = argument("--tls-key", "")
    if cert and key:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        conn = context.wrap_socket(conn, server_side=True)

    last_id = 0
    last_seq = 0
    for step in steps:
        if "read" in step:
            head = read_exactly(conn, 16)
            if head is None:
                say("EOF")
                break
            length, command_id, _status, seq = struct.unpack(">IIII", head)
            body = read_exactly(conn, max(0, length - 16)) if length > 16 else b""
            if body is None:
                say("EOF")
                break
            last_id, last_seq = command_id, seq
            say("RECV id=%08X seq=%d len=%d hex=%s" % (command_id, seq, length, (head + body).hex().upper()))
        elif "reply" in step:
            reply = step["reply"]
            body = bytes.fromhex(reply.get("body_hex", ""))
            command_id = reply.get("id", last_id | 0x80000000)
            seq = reply.get("seq", last_seq)
            conn.sendall(struct.pack(">IIII", 16 + len(body), command_id, reply.get("status", 0), seq) + body)
        elif "send_hex" in step:
            conn.sendall(bytes.fromhex(step["send_hex"].replace("{seq}", "%08X" % last_seq)))
        elif "split" in step:
            for i, part in enumerate(step["split"]):
                if i:
                    time.sleep(step.get("pause_ms", 200) / 1000.0)
                conn.sendall(bytes.fromhex(part.replace("{seq}", "%08X" % last_seq)))
        elif "pause" in step:
            time.sleep(step["pause"] / 1000.0)
        elif "close" in step:
            conn.close()
            conn = None
            break
        elif "expect_eof" in step:
            pending = isinstance(conn, ssl.SSLSocket) and conn.pending() > 0
            ready, _, _ = select.select([conn], [], [], step["expect_eof"] / 1000.0) if not pending else ([conn], [], [])
            if not ready:
                say("TIMEOUT")
                continue
            try:
                data = conn.recv(4096)
            except (OSError, ssl.SSLError):
                data = b""
            say("EOF" if not data else "DATA " + data.hex().upper())
    say("DONE")
    if conn is not None:
        conn.close()


if __name__ == "__main__":
    main()
