#!/usr/bin/env python3
"""A WAP gateway stand-in on UDP for what a real gateway will not send.

Binds 127.0.0.1 on a free UDP port and prints "READY <port>". Every datagram
received is written as "REQ <hex>" to the file named by --log; it then
answers by --mode:

  ok          a Reply for the request's transaction: 200, content type
              application/vnd.wap.mms-message, the body "answer"
  silence     nothing
  noise       first replies the client must drop: one from another port,
              one for another transaction id, one whose header length runs
              past the datagram, one cut inside its fixed fields, one that
              is not a Reply; then the right one
  big         a Reply whose body is the octets 0..255 repeated to 64000
  headers     a Reply with well-known and application headers
Ends by itself after --lifetime seconds.
"""
import argparse
import os
import socket
import threading


def reply(tid, status, ctype, headers, body):
    block = ctype + headers
    n = len(block)
    uv = []
    while True:
        uv.insert(0, n & 0x7F)
        n >>= 7
        if not n:
            break
    uv = bytes([b | 0x80 for b in uv[:-1]] + [uv[-1]])
    return bytes([tid, 0x04, status]) + uv + block + body


MMS = bytes([0xBE])  # application/vnd.wap.mms-message


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lifetime", type=float, default=240)
    ap.add_argument("--log")
    ap.add_argument("--mode", default="ok")
    args = ap.parse_args()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind(("127.0.0.1", 0))
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    print("READY %d" % s.getsockname()[1], flush=True)
    while True:
        data, peer = s.recvfrom(70000)
        if args.log:
            with open(args.log, "a") as f:
                f.write("REQ " + data.hex() + "\n")
        tid = data[0]
        good = reply(tid, 0x20, MMS, b"", b"answer")
        if args.mode == "ok":
            s.sendto(good, peer)
        elif args.mode == "noise":
            other.sendto(reply(tid, 0x20, MMS, b"", b"from another port"), peer)
            s.sendto(reply((tid + 1) % 256, 0x20, MMS, b"", b"another transaction"), peer)
            s.sendto(bytes([tid, 0x04, 0x20, 0x7F]) + MMS + b"short", peer)
            s.sendto(bytes([tid, 0x04]), peer)
            s.sendto(bytes([tid, 0x40, 0x01, 0x41]), peer)
            s.sendto(good, peer)
        elif args.mode == "big":
            s.sendto(reply(tid, 0x20, MMS, b"", bytes(i % 256 for i in range(64000))), peer)
        elif args.mode == "headers":
            headers = (bytes([0x8D, 0x86])                      # Content-Length: 6
                       + bytes([0x92, 0x04, 0x38, 0x2C, 0x8B, 0x40])  # Date: 944,540,480
                       + bytes([0xA6]) + b"test-server\0"       # Server
                       + b"X-Nokia-MMSC-Message-Id\0id-42\0"     # application header
                       + bytes([0x89, 0x80])                     # Connection: close
                       + bytes([0xC3, 0x93]))                    # Encoding-Version
            ctype = bytes([0x03, 0x83, 0x81, 0xEA])               # text/plain; charset=utf-8
            s.sendto(reply(tid, 0x44, ctype, headers, b"answer"), peer)


if __name__ == "__main__":
    main()
