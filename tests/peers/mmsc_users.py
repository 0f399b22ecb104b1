#!/usr/bin/env python3
"""Reads and fills the MMSC user store and the mailbox tree as an operator
would, with Python's standard library only (sqlite3, struct, configparser,
urllib), for the end-to-end tests of the MMSC user pages and /PROVISION.

  mmsc_users.py users DB
      one line per user, read with struct at the record's offsets 0, 51,
      102, 153, 254, 258 of its 512 bytes:
      number|alias|password|fullname|day|month|rest-all-zero
  mmsc_users.py aliases DB
      one line per alias entry: alias|number
  mmsc_users.py many DB COUNT
      stores COUNT users +1555000000, +1555000001, ... without aliases
  mmsc_users.py get URL
      fetches URL with urllib and prints the status, then the body
"""
import sqlite3
import struct
import sys
import urllib.error
import urllib.request

RECORD = struct.Struct("<51s51s51s101sii")


def text(b):
    return b.split(b"\0", 1)[0].decode("latin-1")


def users(args):
    db = sqlite3.connect(args[0])
    for (record,) in db.execute("SELECT record FROM mmsc_users ORDER BY phone_number"):
        assert len(record) == 512
        number, alias, password, full, day, month = RECORD.unpack_from(record, 0)
        rest = record[262:] == bytes(250)
        print("|".join([text(number), text(alias), text(password), text(full), str(day), str(month), str(rest)]))


def aliases(args):
    db = sqlite3.connect(args[0])
    for alias, number in db.execute("SELECT alias, phone_number FROM mmsc_aliases ORDER BY alias_key"):
        print("%s|%s" % (alias, number))


def many(args):
    db = sqlite3.connect(args[0])
    db.execute("CREATE TABLE IF NOT EXISTS mmsc_users (phone_number TEXT PRIMARY KEY NOT NULL, "
               "alias_key TEXT NOT NULL, record BLOB NOT NULL) WITHOUT ROWID")
    rows = []
    for i in range(int(args[1])):
        number = "+1555%06d" % i
        record = RECORD.pack(number.encode(), b"", b"pw", b"", 0, 0) + bytes(250)
        rows.append((number, "", record))
    db.executemany("INSERT OR REPLACE INTO mmsc_users VALUES (?, ?, ?)", rows)
    db.commit()


def get(args):
    try:
        with urllib.request.urlopen(args[0], timeout=120) as r:
            status, body = r.status, r.read()
    except urllib.error.HTTPError as e:
        status, body = e.code, e.read()
    print(status)
    sys.stdout.write(body.decode("latin-1"))


def main():
    commands = {"users": users, "aliases": aliases, "many": many, "get": get}
    commands[sys.argv[1]](sys.argv[2:])


if __name__ == "__main__":
    main()
