#!/usr/bin/env python3
"""Another activity that shares a modem with a gateway link, the way the
modem allocation of oxelwsp does it: an exclusive flock on MODEMS/<NAME>.LCK
holds the modem, a shared flock on MODEMS/<NAME>.WANT asks for it.

  modem_holder.py hold FOLDER NAME   holds the modem, prints HOLDING, waits
                                     until someone asks for it (REQUESTED),
                                     then lets it go and ends (RELEASED)
  modem_holder.py ask FOLDER NAME    asks for the modem, prints ASKING,
                                     waits until it gets it (GOT), ends
"""
import fcntl
import os
import sys
import time


def main():
    mode, folder, name = sys.argv[1:4]
    os.makedirs(folder, exist_ok=True)
    lock = os.open(os.path.join(folder, name + ".LCK"), os.O_RDWR | os.O_CREAT, 0o660)
    want = os.open(os.path.join(folder, name + ".WANT"), os.O_RDWR | os.O_CREAT, 0o660)
    if mode == "hold":
        fcntl.flock(lock, fcntl.LOCK_EX)
        print("HOLDING", flush=True)
        while True:
            try:
                fcntl.flock(want, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.flock(want, fcntl.LOCK_UN)
            except BlockingIOError:
                break
            time.sleep(0.05)
        print("REQUESTED", flush=True)
        os.close(lock)
        print("RELEASED", flush=True)
        return 0
    fcntl.flock(want, fcntl.LOCK_SH)
    print("ASKING", flush=True)
    fcntl.flock(lock, fcntl.LOCK_EX)
    fcntl.flock(want, fcntl.LOCK_UN)
    print("GOT", flush=True)
    os.close(lock)
    return 0


if __name__ == "__main__":
    sys.exit(main())
