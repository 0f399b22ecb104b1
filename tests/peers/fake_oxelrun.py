#!/usr/bin/env python3
"""Stands in for the ring-tone program in the converter tests.

Appends its arguments (one a line, then a blank line) to the file named by
FAKE_OXELRUN_LOG, then acts by FAKE_OXELRUN_MODE: "write" writes "MIDI:" and
the input's octets to the output file (the last argument), "empty" writes
nothing, "fail" writes the output and ends with status 3.
"""
import os
import sys

log = os.environ.get("FAKE_OXELRUN_LOG")
if log:
    with open(log, "a", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(sys.argv) + "\n\n")
mode = os.environ.get("FAKE_OXELRUN_MODE", "write")
if len(sys.argv) != 4:
    sys.exit(2)
if mode in ("write", "fail"):
    with open(sys.argv[2], "rb") as src, open(sys.argv[3], "wb") as dst:
        dst.write(b"MIDI:" + src.read())
sys.exit(3 if mode == "fail" else 0)
