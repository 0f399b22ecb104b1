#!/usr/bin/env python3
"""A program for callback tests: appends its arguments (one a line, after a
line "ARGS <count>") to the file named by its first argument."""
import sys

with open(sys.argv[1], "a") as f:
    f.write("ARGS %d\n" % (len(sys.argv) - 2))
    for arg in sys.argv[2:]:
        f.write(arg + "\n")
