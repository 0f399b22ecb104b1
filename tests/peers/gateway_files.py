#!/usr/bin/env python3
"""Writes the gateway's account, quota, credit and message-id files for the
end-to-end tests, from their published layouts, with Python's struct and
sqlite3 (an oracle independent of the gateway's own writers).

  gateway_files.py account DB NAME PASSWORD [--web-disabled] [--restrict MASKS]
                   [--forced SENDERS] [--web-options N] [--day-limit N] [--month-limit N]
                   [--no-smpp] [--throttle SPEED] [--smtp]
      stores the 522-byte SMSAccountRecord in OXELACCT.DB (table sms_accounts,
      key the lower-cased name)
  gateway_files.py delete-account DB NAME
      removes the account from OXELACCT.DB
  gateway_files.py quota FILE COUNT
      a 1464-byte day counter file: 366 little-endian 32-bit counters, COUNT
      on today's day of the year (from 0)
  gateway_files.py credits FILE THOUSANDTHS
      SMS.CTR: the balance as a signed 64-bit little-endian count of
      thousandths of a credit
  gateway_files.py read-credits FILE
      prints the balance of SMS.CTR in thousandths
  gateway_files.py msgid DB LINK SMSC_ID GATEWAY_ID ACCOUNT SENDER RECIPIENT
      one entry of the SMSC message-id store
"""
import argparse
import os
import sqlite3
import struct
import time

RECORD = struct.Struct("<51s51s101sBBBii11s51s21s112s10sB102s")
assert RECORD.size == 522

SCHEMA = """
CREATE TABLE IF NOT EXISTS sms_accounts (name_key TEXT PRIMARY KEY NOT NULL, record BLOB NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS smsc_message_ids (link_key TEXT NOT NULL, smsc_id TEXT NOT NULL,
  gateway_id TEXT NOT NULL, account TEXT NOT NULL, sender TEXT NOT NULL, recipient TEXT NOT NULL,
  added_ms INTEGER NOT NULL, PRIMARY KEY (link_key, smsc_id));
"""


def open_db(path):
    db = sqlite3.connect(path)
    db.executescript(SCHEMA)
    return db


def account(args):
    record = RECORD.pack(args.name.encode(), args.password.encode(), b"Test account",
                         1 if args.web_disabled else 0, 0 if args.no_smpp else 1, 1 if args.smtp else 0, args.day_limit,
                         args.month_limit, b"", args.restrict.encode(), args.forced.encode(), b"",
                         args.throttle.encode(), args.web_options, b"")
    db = open_db(args.db)
    db.execute("INSERT OR REPLACE INTO sms_accounts (name_key, record) VALUES (?, ?)",
               (args.name.lower(), record))
    db.commit()


def delete_account(args):
    db = open_db(args.db)
    db.execute("DELETE FROM sms_accounts WHERE name_key = ?", (args.name.lower(),))
    db.commit()


def quota(args):
    counters = [0] * 366
    counters[time.localtime().tm_yday - 1] = args.count
    os.makedirs(os.path.dirname(args.file), exist_ok=True)
    with open(args.file, "wb") as f:
        f.write(struct.pack("<366I", *counters))


def credits(args):
    os.makedirs(os.path.dirname(args.file), exist_ok=True)
    with open(args.file, "wb") as f:
        f.write(struct.pack("<q", args.thousandths))


def read_credits(args):
    with open(args.file, "rb") as f:
        data = f.read()
    print(struct.unpack("<q", data)[0] if len(data) == 8 else "size %d" % len(data))


def msgid(args):
    db = open_db(args.db)
    db.execute("INSERT OR REPLACE INTO smsc_message_ids VALUES (?, ?, ?, ?, ?, ?, ?)",
               (args.link.lower(), args.smsc_id, args.gateway_id, args.account, args.sender,
                args.recipient, int(time.time() * 1000)))
    db.commit()


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="what", required=True)
    a = sub.add_parser("account")
    a.add_argument("db")
    a.add_argument("name")
    a.add_argument("password")
    a.add_argument("--web-disabled", action="store_true")
    a.add_argument("--restrict", default="")
    a.add_argument("--forced", default="")
    a.add_argument("--web-options", type=int, default=0)
    a.add_argument("--day-limit", type=int, default=0)
    a.add_argument("--month-limit", type=int, default=0)
    a.add_argument("--no-smpp", action="store_true")
    a.add_argument("--smtp", action="store_true")
    a.add_argument("--throttle", default="")
    a.set_defaults(run=account)
    d = sub.add_parser("delete-account")
    d.add_argument("db")
    d.add_argument("name")
    d.set_defaults(run=delete_account)
    q = sub.add_parser("quota")
    q.add_argument("file")
    q.add_argument("count", type=int)
    q.set_defaults(run=quota)
    c = sub.add_parser("credits")
    c.add_argument("file")
    c.add_argument("thousandths", type=int)
    c.set_defaults(run=credits)
    r = sub.add_parser("read-credits")
    r.add_argument("file")
    r.set_defaults(run=read_credits)
    m = sub.add_parser("msgid")
    for name in ("db", "link", "smsc_id", "gateway_id", "account", "sender", "recipient"):
        m.add_argument(name)
    m.set_defaults(run=msgid)
    args = ap.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
