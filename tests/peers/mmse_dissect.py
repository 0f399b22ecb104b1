#!/usr/bin/env python3
"""Wireshark's view of an MMS PDU: the PDU is sent (as the body of an HTTP
POST of type application/vnd.wap.mms-message) into a capture made with
text2pcap, and tshark's mmse dissector reads it.

Usage: mmse_dissect.py FILE.mms
Prints one line per header field the dissector shows, in PDU order:
  <field name> TAB <value as shown>
where an enumerated value's " (0xNN)" is left off and the Content-Type
field is printed as "content_type" with its whole text.
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


def main():
    body = open(sys.argv[1], "rb").read()
    request = (b"POST /mms HTTP/1.1\r\nHost: mmsc\r\n"
               b"Content-Type: application/vnd.wap.mms-message\r\n"
               b"Content-Length: %d\r\n\r\n" % len(body)) + body
    with tempfile.TemporaryDirectory() as tmp:
        dump = os.path.join(tmp, "dump.txt")
        pcap = os.path.join(tmp, "dump.pcap")
        with open(dump, "w") as f:
            for off in range(0, len(request), 16):
                f.write("%06x  %s\n" % (off, " ".join("%02x" % b for b in request[off:off + 16])))
        subprocess.run(["text2pcap", "-q", "-4", "10.0.0.1,10.0.0.2", "-T", "40000,80", dump, pcap],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pdml = subprocess.run(["tshark", "-r", pcap, "-T", "pdml"], check=True,
                              capture_output=True).stdout
    root = ET.fromstring(pdml)
    for proto in root.iter("proto"):
        if proto.get("name") != "mmse":
            continue
        for fld in proto:
            name = fld.get("name") or ""
            if name.startswith("mmse."):
                shown = fld.get("showname") or ""
                value = shown.split(": ", 1)[1] if ": " in shown else fld.get("show", "")
                value = re.sub(r" \(0x[0-9a-fA-F]+\)$", "", value)
                print("%s\t%s" % (name, value))
            elif name == "wsp.header.content_type":
                shown = fld.get("showname") or ""
                print("content_type\t%s" % shown[len("Content-Type: "):])
        break


if __name__ == "__main__":
    main()
