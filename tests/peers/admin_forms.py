#!/usr/bin/env python3
"""Reads the administration site's pages and files as a browser and an
operator would, with Python's standard library only (html.parser, sqlite3,
struct, configparser, urllib.parse), for the end-to-end tests.

  admin_forms.py body PAGE BUTTON [NAME=VALUE ...] [--image] [--select NAME=VALUE ...]
      the form body a browser posts from the first form of the page file
      PAGE: every text, hidden and password field with its value, every
      checked check box, the selected options of each list (the first option
      of a single list when none is selected), then the pressed button (as
      BUTTON.x=1&BUTTON.y=1 with --image). NAME=VALUE replaces a field's value
      (an empty value unchecks a check box); --select picks options of a list
      by their text or value (repeatable, for multiple lists). Prints the
      body, URL-encoded; fails when a named field is not in the form.
  admin_forms.py fields PAGE
      prints the action, then one line per field: kind name value [checked]
  admin_forms.py accounts DB
      prints one line per SMSAccountRecord (522 bytes, read with struct at
      the record's offsets): name|password|fullname|weblogindisabled|smpp|
      smtp|day|month|restrict|forced|throttle|weboptions|reserved-all-zero
  admin_forms.py many DB COUNT
      stores COUNT accounts user0000, user0001, ...
  admin_forms.py ini FILE SECTION KEY
      the key's value read with configparser, or <missing>
"""
import configparser
import html.parser
import sqlite3
import struct
import sys
import urllib.parse

RECORD = struct.Struct("<51s51s101sBBBii11s51s21s112s10sB102s")
assert RECORD.size == 522


class FormReader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.action = None
        self.fields = []  # [kind, name, value, checked]
        self.selects = {}  # name -> {"multiple": bool, "options": [[value, text, selected]]}
        self.in_form = False
        self.done = False
        self.select = None
        self.option = None

    def handle_starttag(self, tag, attrs):
        a = {k.lower(): (v if v is not None else "") for k, v in attrs}
        if self.done:
            return
        if tag == "form" and self.action is None:
            self.in_form = True
            self.action = a.get("action", "")
        elif not self.in_form:
            return
        elif tag == "input":
            kind = a.get("type", "text").lower()
            self.fields.append([kind, a.get("name", ""), a.get("value", ""), "checked" in a])
        elif tag == "select":
            self.select = a.get("name", "")
            self.selects[self.select] = {"multiple": "multiple" in a, "options": []}
            self.fields.append(["select", self.select, "", False])
        elif tag == "option" and self.select is not None:
            self.option = [a.get("value"), "", "selected" in a]
            self.selects[self.select]["options"].append(self.option)

    def handle_data(self, data):
        if self.option is not None:
            self.option[1] += data

    def handle_endtag(self, tag):
        if tag == "option":
            self.option = None
        elif tag == "select":
            self.select = None
        elif tag == "form" and self.in_form:
            self.in_form = False
            self.done = True


def read_form(path):
    with open(path, encoding="latin-1") as f:
        text = f.read()
    reader = FormReader()
    reader.feed(text)
    for sel in reader.selects.values():
        for opt in sel["options"]:
            opt[1] = opt[1].strip()
            if opt[0] is None:
                opt[0] = opt[1]
    return reader


def body(args):
    page, button = args[0], args[1]
    overrides, selects, image = {}, [], False
    i = 2
    while i < len(args):
        if args[i] == "--image":
            image = True
        elif args[i] == "--select":
            i += 1
            selects.append(args[i].split("=", 1))
        else:
            name, value = args[i].split("=", 1)
            overrides[name] = value
        i += 1
    form = read_form(page)
    names = {f[1] for f in form.fields}
    for name in list(overrides) + [s[0] for s in selects] + [button]:
        if name not in names:
            sys.exit("no field %s in the form" % name)
    for name, pick in selects:
        for opt in form.selects[name]["options"]:
            opt[2] = pick in (opt[0], opt[1])
    pairs = []
    for kind, name, value, checked in form.fields:
        if not name or kind in ("submit", "image", "button", "reset"):
            continue
        if kind == "select":
            sel = form.selects[name]
            chosen = [o for o in sel["options"] if o[2]]
            if not chosen and not sel["multiple"] and sel["options"]:
                chosen = [sel["options"][0]]
            pairs += [(name, o[0]) for o in chosen]
        elif kind == "checkbox":
            if name in overrides:
                if overrides[name]:
                    pairs.append((name, overrides[name]))
            elif checked:
                pairs.append((name, value or "on"))
        else:
            pairs.append((name, overrides.get(name, value)))
    if image:
        pairs += [(button + ".x", "1"), (button + ".y", "1")]
    else:
        value = next((f[2] for f in form.fields if f[1] == button), "") or button
        pairs.append((button, value))
    print(urllib.parse.urlencode(pairs))


def fields(args):
    form = read_form(args[0])
    print(form.action)
    for kind, name, value, checked in form.fields:
        if kind == "select":
            for opt in form.selects[name]["options"]:
                print("option %s %s|%s%s" % (name, opt[0], opt[1], " selected" if opt[2] else ""))
        else:
            print("%s %s %s%s" % (kind, name, value, " checked" if checked else ""))


def text(b):
    return b.split(b"\0", 1)[0].decode("latin-1")


def accounts(args):
    db = sqlite3.connect(args[0])
    for key, record in db.execute("SELECT name_key, record FROM sms_accounts ORDER BY name_key"):
        r = RECORD.unpack(record)
        reserved = r[8] == bytes(11) and r[11] == bytes(112) and r[14] == bytes(102)
        print("|".join([text(r[0]), text(r[1]), text(r[2]), str(r[3]), str(r[4]), str(r[5]), str(r[6]),
                        str(r[7]), text(r[9]), text(r[10]), text(r[12]), str(r[13]), str(reserved)]))


def many(args):
    db = sqlite3.connect(args[0])
    db.execute("CREATE TABLE IF NOT EXISTS sms_accounts (name_key TEXT PRIMARY KEY NOT NULL, "
               "record BLOB NOT NULL) WITHOUT ROWID")
    for i in range(int(args[1])):
        name = "user%04d" % i
        record = RECORD.pack(name.encode(), b"pw", b"", 0, 0, 0, 0, 0, b"", b"", b"", b"", b"", 0, b"")
        db.execute("INSERT OR REPLACE INTO sms_accounts VALUES (?, ?)", (name, record))
    db.commit()


def ini(args):
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    parser.optionxform = str.lower
    parser.read(args[0], encoding="latin-1")
    section = next((s for s in parser.sections() if s.lower() == args[1].lower()), None)
    if section is None or args[2].lower() not in parser[section]:
        print("<missing>")
    else:
        print(parser[section][args[2].lower()])


def main():
    commands = {"body": body, "fields": fields, "accounts": accounts, "many": many, "ini": ini}
    commands[sys.argv[1]](sys.argv[2:])


if __name__ == "__main__":
    main()
