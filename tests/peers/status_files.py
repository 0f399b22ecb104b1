#!/usr/bin/env python3
"""Files and processes of the other programs that the gateway's status pages
read, made from their published layouts with Python's struct, fcntl and mmap
(an oracle independent of the programs' own writers).

  status_files.py counter [--slots N] FILE SLOT=VALUE ...
      a day counter file: N (default 366) little-endian 32-bit counters,
      struct.pack('<366I', ...), zero but for the slots given
  status_files.py days BASE DAYS_BACK=VALUE ...
      the day counters of BASE ("<folder>/SMSSENT"): each value on the day
      that lies DAYS_BACK days before today (local time), in the file
      BASE-<year>.CTR of that day's year; several values of one file are
      written together
  status_files.py hold [--shm NAME --byte INDEX=VALUE ...] PATH ...
      takes an exclusive flock on each path (created with its folders when
      missing), as a
      live SMPP session holds its marker and a running MMSC its instance
      lock; with --shm also makes the 512-byte shared memory block
      /dev/shm/NAME with the bytes given. Prints "held" and keeps the locks
      until it is ended (SIGTERM) or 300 seconds have passed. The block is
      left behind, as a crashed program leaves it.
"""
import argparse
import datetime
import fcntl
import mmap
import os
import signal
import struct
import sys


def pairs(items):
    out = []
    for item in items:
        key, value = item.split("=", 1)
        out.append((int(key), int(value)))
    return out


def write_counters(path, slots, values):
    counters = [0] * slots
    for slot, value in values:
        counters[slot] += value
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(struct.pack("<%dI" % slots, *counters))


def day_slot(day):
    # January 1 is slot 0; in years divisible by 4 February 29 is slot 59
    # and the later days move up by one, which is the day of the year.
    return day.timetuple().tm_yday - 1


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    c = sub.add_parser("counter")
    c.add_argument("file")
    c.add_argument("--slots", type=int, default=366)
    c.add_argument("values", nargs="*")
    d = sub.add_parser("days")
    d.add_argument("base")
    d.add_argument("values", nargs="+")
    h = sub.add_parser("hold")
    h.add_argument("--shm")
    h.add_argument("--byte", action="append", default=[])
    h.add_argument("paths", nargs="*")
    args = parser.parse_args()

    if args.command == "counter":
        write_counters(args.file, args.slots, pairs(args.values))
        return 0
    if args.command == "days":
        today = datetime.date.today()
        files = {}
        for back, value in pairs(args.values):
            day = today - datetime.timedelta(days=back)
            files.setdefault(day.year, []).append((day_slot(day), value))
        for year, values in files.items():
            write_counters("%s-%d.CTR" % (args.base, year), 366, values)
        return 0

    held = []
    for path in args.paths:
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        f = open(path, "a+")
        fcntl.flock(f, fcntl.LOCK_EX)
        held.append(f)
    if args.shm:
        fd = os.open("/dev/shm/" + args.shm.lstrip("/"), os.O_RDWR | os.O_CREAT, 0o660)
        os.ftruncate(fd, 512)
        with mmap.mmap(fd, 512, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE) as block:
            for index, value in pairs(args.byte):
                block[index] = value
        os.close(fd)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.alarm(300)
    print("held", flush=True)
    while True:
        signal.pause()


if __name__ == "__main__":
    sys.exit(main())
