#!/usr/bin/env python3
"""Reads the MMSC administration site's pages and writes the files an
operator's tools would, with Python's standard library only (html.parser,
sqlite3, struct), for the end-to-end tests of /ADMIN.

  mmsc_admin.py options PAGE
      one line per option of every list of the page file, as html.parser
      reads it: list|value|text|SELECTED or -; value is <none> when the
      option has no VALUE attribute
  mmsc_admin.py texts PAGE
      the page's visible text, one non-empty piece a line (what the
      template's blocks left in)
  mmsc_admin.py qta FILE DAY=COUNT ...
      writes a quota file: 366 little-endian 32-bit counters (struct),
      DAY the slot from 0
  mmsc_admin.py imsi DB NUMBER IMSI
      sets the IMSI and the remembered MMS version (0xCE marker, 0x92) of
      the stored user NUMBER, at the record's offsets 262, 283 and 284
"""
import html.parser
import sqlite3
import struct
import sys


class Options(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.select = None
        self.option = None
        self.rows = []

    def handle_starttag(self, tag, attrs):
        a = {k.lower(): (v if v is not None else "") for k, v in attrs}
        if tag == "select":
            self.select = a.get("name", "")
        elif tag == "option" and self.select is not None:
            self.option = [self.select, a.get("value", "<none>"), "", "SELECTED" if "selected" in a else "-"]
            self.rows.append(self.option)

    def handle_data(self, data):
        if self.option is not None:
            self.option[2] += data

    def handle_endtag(self, tag):
        if tag == "option":
            self.option = None
        elif tag == "select":
            self.select = None


class Texts(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.texts = []

    def handle_data(self, data):
        for piece in data.split("\n"):
            piece = piece.strip()
            if piece:
                self.texts.append(piece)


def read_page(path):
    with open(path, encoding="latin-1") as f:
        return f.read()


def options(args):
    p = Options()
    p.feed(read_page(args[0]))
    for row in p.rows:
        print("|".join(row))


def texts(args):
    p = Texts()
    p.feed(read_page(args[0]))
    for t in p.texts:
        print(t)


def qta(args):
    counters = [0] * 366
    for item in args[1:]:
        day, count = item.split("=")
        counters[int(day)] = int(count)
    with open(args[0], "wb") as f:
        f.write(struct.pack("<366I", *counters))


def imsi(args):
    db = sqlite3.connect(args[0])
    (record,) = db.execute("SELECT record FROM mmsc_users WHERE phone_number = ?", (args[1],)).fetchone()
    record = bytearray(record)
    value = args[2].encode()[:20]
    record[262:283] = value + bytes(21 - len(value))
    record[283] = 0xCE
    record[284] = 0x92
    db.execute("UPDATE mmsc_users SET record = ? WHERE phone_number = ?", (bytes(record), args[1]))
    db.commit()


if __name__ == "__main__":
    {"options": options, "texts": texts, "qta": qta, "imsi": imsi}[sys.argv[1]](sys.argv[2:])
