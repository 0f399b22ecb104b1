#!/usr/bin/env python3
"""A WAP push carrying an m-notification-ind, as an SMSC delivers it to the
gateway's number, built octet by octet with mms_fixtures' WSP helpers.

Usage: mms_push.py CONTENT_LOCATION [TRANSACTION_ID]
Prints the short message as hex: the user data header (ports 2948 from
9200), then the connectionless push (transaction id, PDU type 6, a header
block holding the well-known content type application/vnd.wap.mms-message)
and the notification.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mms_fixtures import field, text  # noqa: E402


def notification(location, tid):
    h = b""
    h += field(0x8C, b"\x82")            # m-notification-ind
    h += field(0x98, text(tid))
    h += field(0x8D, b"\x92")            # 1.2
    h += field(0x8A, b"\x80")            # Personal
    h += field(0x8E, b"\x02\x03\xe8")    # Message-size 1000
    h += field(0x88, b"\x03\x81\x01\x3c")  # Expiry: relative, 60 s
    h += field(0x83, text(location))
    return h


def main():
    location = sys.argv[1]
    tid = sys.argv[2] if len(sys.argv) > 2 else "TID-PUSH-1"
    udh = bytes([0x06, 0x05, 0x04, 0x0B, 0x84, 0x23, 0xF0])
    push = bytes([0x01, 0x06, 0x01, 0xBE]) + notification(location, tid)
    print((udh + push).hex().upper())


if __name__ == "__main__":
    main()
