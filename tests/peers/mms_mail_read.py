#!/usr/bin/python3
"""Reads an MMS mail file with Python's email package under its strict
policy (a defect is an error) and prints what a mail reader sees:

  H <name>: <value>        each header field in order, as written
  P <type>|<filename>|<disposition>|<charset>|<hex of decoded payload>
                           each leaf part in order (a single-part mail: one)
"""
import email
import email.policy
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.strict)
    for name, value in message.raw_items():
        print("H %s: %s" % (name, " ".join(value.split())))
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        print("P %s|%s|%s|%s|%s" % (part.get_content_type(), part.get_filename() or "",
                                     part.get_content_disposition() or "", part.get_content_charset() or "",
                                     payload.hex()))


if __name__ == "__main__":
    main()
