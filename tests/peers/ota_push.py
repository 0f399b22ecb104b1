#!/usr/bin/env python3
"""Independent readers of over-the-air push messages for the gateway's tests.

  decode PDU_HEX [VIEWED_XML]
      Wraps the PDU in a UDP datagram from port 9200 to 2948 (text2pcap),
      reads it with tshark's WSP dissector and prints one key=value line
      each: pdu_type, headers_length, content_type, sec, mac, srcport,
      dstport, body (the WBXML body as hex, found from tshark's headers
      length). The body is decoded by wbxml2xml; with VIEWED_XML the two
      documents are compared with xml.etree (element names and attributes in
      order) and "same=1" or "same=0" is printed, then the decoded document.
  mac KEY_HEX DATA_HEX
      HMAC-SHA1 of the data under the key, as 40 upper-case hex digits.
  body LANG WBXML_HEX
      Decodes a WBXML body alone with wbxml2xml ("-l LANG" unless LANG is
      "-") and prints the document.
  listen ADDRESS
      Binds ADDRESS:2948 (UDP), prints "ready", waits for one datagram and
      prints "datagram SRCPORT HEX".
"""
import hashlib
import hmac
import os
import socket
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


def uintvar_length(value):
    n = 1
    while value >= 0x80:
        value >>= 7
        n += 1
    return n


def shape(element):
    return [(element.tag, sorted(element.attrib.items()), [shape(c) for c in element])]


def decode(pdu_hex, viewed=None):
    octets = bytes.fromhex(pdu_hex)
    with tempfile.TemporaryDirectory() as tmp:
        dump = os.path.join(tmp, "pdu.txt")
        with open(dump, "w") as f:
            for i in range(0, len(octets), 16):
                f.write("%06x " % i + " ".join("%02x" % b for b in octets[i:i + 16]) + "\n")
        pcap = os.path.join(tmp, "pdu.pcap")
        subprocess.run(["text2pcap", "-q", "-u", "9200,2948", dump, pcap], check=True)
        fields = ["wsp.pdu_type", "wsp.headers_length", "wsp.header.content_type", "wsp.parameter.sec",
                  "wsp.parameter.mac", "udp.srcport", "udp.dstport"]
        argv = ["tshark", "-r", pcap, "-T", "fields"]
        for field in fields:
            argv += ["-e", field]
        out = subprocess.run(argv, check=True, capture_output=True, text=True).stdout.strip().split("\t")
        names = ["pdu_type", "headers_length", "content_type", "sec", "mac", "srcport", "dstport"]
        values = dict(zip(names, out + [""] * (len(names) - len(out))))
        for name in names:
            print("%s=%s" % (name, values[name]))
        headers_length = int(values["headers_length"] or "0")
        body = octets[2 + uintvar_length(headers_length) + headers_length:]
        print("body=%s" % body.hex().upper())
        wbxml = os.path.join(tmp, "body.wbxml")
        with open(wbxml, "wb") as f:
            f.write(body)
        decoded = os.path.join(tmp, "body.xml")
        subprocess.run(["wbxml2xml", "-o", decoded, wbxml], check=True, capture_output=True)
        with open(decoded, encoding="utf-8") as f:
            text = f.read()
        if viewed:
            same = shape(ET.parse(viewed).getroot()) == shape(ET.parse(decoded).getroot())
            print("same=%d" % same)
        print(text)


def body(lang, wbxml_hex):
    with tempfile.TemporaryDirectory() as tmp:
        wbxml = os.path.join(tmp, "body.wbxml")
        with open(wbxml, "wb") as f:
            f.write(bytes.fromhex(wbxml_hex))
        decoded = os.path.join(tmp, "body.xml")
        argv = ["wbxml2xml", "-o", decoded]
        if lang != "-":
            argv += ["-l", lang]
        subprocess.run(argv + [wbxml], check=True, capture_output=True)
        with open(decoded, encoding="utf-8") as f:
            print(f.read())


def listen(address):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 2948))
    print("ready", flush=True)
    data, peer = s.recvfrom(65536)
    print("datagram %d %s" % (peer[1], data.hex().upper()), flush=True)


def main():
    if sys.argv[1] == "decode":
        decode(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    elif sys.argv[1] == "mac":
        key = bytes.fromhex(sys.argv[2])
        data = bytes.fromhex(sys.argv[3])
        print(hmac.new(key, data, hashlib.sha1).hexdigest().upper())
    elif sys.argv[1] == "body":
        body(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "listen":
        listen(sys.argv[2])
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
