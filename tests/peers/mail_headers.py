#!/usr/bin/python3
"""Reads a mail file with Python's email package and prints its header
fields, one "name: value" a line in order, then "BODY: " and the body with
its line ends as "\\n"."""
import email
import email.policy
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.compat32)
    for name, value in message.items():
        print("%s: %s" % (name, value))
    body = message.get_payload()
    print("BODY: " + body.replace("\r\n", "\\n").replace("\n", "\\n"))


if __name__ == "__main__":
    main()
