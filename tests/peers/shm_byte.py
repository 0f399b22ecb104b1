#!/usr/bin/env python3
"""Reads or writes one byte of a program's named shared memory block, as
another program of the group would (the block is /dev/shm/<name>).

    shm_byte.py NAME get INDEX        prints the byte's value
    shm_byte.py NAME set INDEX VALUE  writes it

Exit status 2 when the block does not exist (its owner is not running)."""
import mmap
import os
import sys


def main():
    if len(sys.argv) < 4 or sys.argv[2] not in ("get", "set"):
        print(__doc__, file=sys.stderr)
        return 1
    path = "/dev/shm/" + sys.argv[1].lstrip("/")
    index = int(sys.argv[3])
    try:
        fd = os.open(path, os.O_RDWR)
    except FileNotFoundError:
        print("no shared memory " + path, file=sys.stderr)
        return 2
    try:
        with mmap.mmap(fd, 512, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE) as block:
            if sys.argv[2] == "get":
                print(block[index])
            else:
                block[index] = int(sys.argv[4])
    finally:
        os.close(fd)
    return 0


if __name__ == "__main__":
    sys.exit(main())
