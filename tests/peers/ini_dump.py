#!/usr/bin/env python3
"""Reads an INI file with Python's configparser and prints every key as
"section.key=value", one a line, in file order (key case kept)."""
import configparser
import sys

c = configparser.ConfigParser(interpolation=None, strict=True)
c.optionxform = str
with open(sys.argv[1], encoding="latin-1") as f:
    c.read_file(f)
for section in c.sections():
    for key, value in c.items(section):
        print("%s.%s=%s" % (section, key, value))
