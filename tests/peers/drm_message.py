#!/usr/bin/env python3
"""Reads an OMA DRM message (.dm) with Python's email parser, as a multipart
body under a header that names its boundary.

Usage: drm_message.py FILE.dm BOUNDARY. Prints one line per part:
"<content type> <Content-ID or -> <payload as hex>".
"""
import email
import sys

with open(sys.argv[1], "rb") as f:
    data = f.read()
head = ("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"%s\"\r\n\r\n"
        % sys.argv[2]).encode("ascii")
msg = email.message_from_bytes(head + data)
if not msg.is_multipart():
    sys.exit("not multipart")
for part in msg.get_payload():
    payload = part.get_payload(decode=True)
    print(part.get_content_type(), part.get("Content-ID", "-"), payload.hex())
