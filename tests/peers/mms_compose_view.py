#!/usr/bin/env python3
"""Shows a composed MMS PDU for the composition tests, read by the peers:
Wireshark's mmse dissector (through mms_pdu.py check), the multipart body
through mms_pdu.py's reader, each SMIL part through xmllint, each OMA DRM
part (.dm) through Python's email parser.

Usage: mms_compose_view.py IN.mms. Prints the dissector's lines
("mmse.<field> TAB <shown>"), the header fields as mms_pdu.py decodes them
("header TAB <name> TAB <value as JSON>"), then per part "part TAB <type> TAB <name> TAB
<data as hex>", "smil TAB ok|bad" for SMIL parts (the document follows on
"smiltext" lines) and "dm TAB <inner type> TAB <inner data as hex>" for
packed parts. Exits 1 when the dissector refuses the PDU.
"""
import email
import io
import json
import os
import subprocess
import sys
import tempfile
from contextlib import redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mms_pdu  # noqa: E402


def media(ct):
    m = ct["media"] if isinstance(ct, dict) else ct
    return m if isinstance(m, str) else "0x%02x" % m


def params(ct):
    return dict((str(k).lower(), v) for k, v in ct.get("params", [])) if isinstance(ct, dict) else {}


def raw(data):
    return bytes.fromhex(data["hex"]) if isinstance(data, dict) else data.encode("utf-8")


def main():
    body = open(sys.argv[1], "rb").read()
    out = io.StringIO()
    with redirect_stdout(out):
        status = mms_pdu.check(body)
    sys.stdout.write(out.getvalue())
    decoded = mms_pdu.decode(body)
    for name, value in decoded["headers"]:
        print("header\t%s\t%s" % (name, json.dumps(value, ensure_ascii=False)))
    for part in decoded.get("parts", []):
        ct = part["content_type"]
        data = raw(part["data"])
        name = params(ct).get("name", "-")
        print("part\t%s\t%s\t%s" % (media(ct), name, data.hex()))
        if media(ct).lower() == "application/smil":
            r = subprocess.run(["xmllint", "--noout", "-"], input=data, capture_output=True)
            print("smil\t%s" % ("ok" if r.returncode == 0 else "bad"))
            for line in data.decode("utf-8", "replace").splitlines():
                print("smiltext\t" + line)
        if media(ct).lower() == "application/vnd.oma.drm.message":
            first = data.split(b"\r\n", 1)[0]
            boundary = first[2:].decode("ascii", "replace")
            head = ("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"%s\"\r\n\r\n"
                    % boundary).encode("ascii")
            msg = email.message_from_bytes(head + data)
            for inner in msg.get_payload() if msg.is_multipart() else []:
                print("dm\t%s\t%s" % (inner.get_content_type(), inner.get_payload(decode=True).hex()))
    return status


if __name__ == "__main__":
    sys.exit(main())
