#!/usr/bin/env python3
"""Wireshark's view of an MMS PDU inside a connectionless WSP push: the push
travels as a UDP datagram from port 9200 to port 2948 in a capture made with
text2pcap, and tshark's WSP and mmse dissectors read it.

Usage: mmse_view.py pdu FILE    FILE holds an MMS PDU; it is wrapped in a push
                                (content type application/vnd.wap.mms-message,
                                X-Wap-Application-Id x-wap-application:mms.ua)
       mmse_view.py push FILE   FILE holds the push octets, or their
                                hexadecimal text when it ends in ".hex"

Prints one line per item, tab-separated, in PDU order:
  push<TAB><push header as shown>        (the WSP push's headers)
  field<TAB><mmse field name><TAB><value as shown, " (0xNN)" left off><TAB><the field's octets in hex>
  content_type<TAB><the message's Content-Type as shown>
  part<TAB><n><TAB>type<TAB><the part's Content-Type as shown>
  part<TAB><n><TAB>name<TAB><Name parameter>
  part<TAB><n><TAB>location<TAB><Content-Location>
  part<TAB><n><TAB>id<TAB><Content-ID as shown>
  part<TAB><n><TAB>header<TAB><name: value of another part header>
  part<TAB><n><TAB>data<TAB><the part's octets in hex>
"""
import binascii
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


def shown_value(fld):
    shown = fld.get("showname") or ""
    value = shown.split(": ", 1)[1] if ": " in shown else fld.get("show", "")
    return re.sub(r" \(0x[0-9a-fA-F]+\)$", "", value)


def walk(elem):
    for child in elem:
        yield child
        yield from walk(child)


def print_part(n, part):
    raw = binascii.unhexlify(part.get("value") or "")
    start = int(part.get("pos"))
    data_from = None
    for fld in walk(part):
        name = fld.get("name") or ""
        if name == "wsp.header.content_type":
            print("part\t%d\ttype\t%s" % (n, (fld.get("showname") or "")[len("Content-Type: "):]))
        elif name == "wsp.parameter.name":
            print("part\t%d\tname\t%s" % (n, fld.get("show")))
        elif name == "wsp.header.content_location":
            print("part\t%d\tlocation\t%s" % (n, fld.get("show")))
        elif name == "wsp.header.content_id":
            print("part\t%d\tid\t%s" % (n, fld.get("show")))
        elif name == "wsp.header_text_value":
            print("part\t%d\theader\t%s" % (n, fld.get("showname")))
        if name in ("wsp.header.content_type", "wsp.headers"):
            end = int(fld.get("pos")) + int(fld.get("size")) - start
            data_from = end if data_from is None else max(data_from, end)
    if data_from is not None:
        print("part\t%d\tdata\t%s" % (n, raw[data_from:].hex().upper()))


def main():
    mode, path = sys.argv[1], sys.argv[2]
    octets = open(path, "rb").read()
    if mode == "pdu":
        push = bytes([0x01, 0x06, 0x03, 0xBE, 0xAF, 0x84]) + octets
    elif path.endswith(".hex"):
        push = binascii.unhexlify(re.sub(rb"[^0-9A-Fa-f]", b"", octets))
    else:
        push = octets
    with tempfile.TemporaryDirectory() as tmp:
        dump = os.path.join(tmp, "dump.txt")
        pcap = os.path.join(tmp, "dump.pcap")
        with open(dump, "w") as f:
            for off in range(0, len(push), 16):
                f.write("%06x  %s\n" % (off, " ".join("%02x" % b for b in push[off:off + 16])))
        subprocess.run(["text2pcap", "-q", "-u", "9200,2948", dump, pcap], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pdml = subprocess.run(["tshark", "-r", pcap, "-T", "pdml"], check=True, capture_output=True).stdout
    root = ET.fromstring(pdml)
    for proto in root.iter("proto"):
        if proto.get("name") == "wsp":
            for fld in walk(proto):
                name = fld.get("name") or ""
                if name.startswith("wsp.header.") and name != "wsp.header.name_value" and \
                        fld.get("showname"):
                    print("push\t%s" % fld.get("showname"))
            continue
        if proto.get("name") != "mmse":
            continue
        n = 0
        for fld in proto:
            name = fld.get("name") or ""
            if name.startswith("mmse."):
                print("field\t%s\t%s\t%s" % (name, shown_value(fld), (fld.get("value") or "").upper()))
            elif name == "wsp.header.content_type":
                print("content_type\t%s" % (fld.get("showname") or "")[len("Content-Type: "):])
        for fld in walk(proto):
            if fld.get("name") == "wsp.multipart":
                n += 1
                print_part(n, fld)
        break


if __name__ == "__main__":
    main()
