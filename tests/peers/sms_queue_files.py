#!/usr/bin/env python3
"""Reads the gateway's SMS queue files ("[SMS]" sections) of a folder and
prints them as JSON: the keys as written, the header, and the text decoded
independently of the MMSC: packed GSM 7-bit septets unpacked after the fill
bits of the user data header, UCS-2 data through Python's UTF-16 codec.

usage: sms_queue_files.py FOLDER
"""
import json
import os
import sys

# The GSM 03.38 default alphabet and its extension table.
BASIC = ("@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞ\x1bÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
         "¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà")
EXTENSION = {0x0A: "\f", 0x14: "^", 0x28: "{", 0x29: "}", 0x2F: "\\", 0x3C: "[", 0x3D: "~",
             0x3E: "]", 0x40: "|", 0x65: "€"}


def unpack_septets(octets, header_octets):
    """Septets of the user data after a header of header_octets octets."""
    bits = 0
    nbits = 0
    septets = []
    fill = (7 - (header_octets * 8) % 7) % 7
    skip = fill
    for octet in octets:
        bits |= octet << nbits
        nbits += 8
        if skip:
            bits >>= skip
            nbits -= skip
            skip = 0
        while nbits >= 7:
            septets.append(bits & 0x7F)
            bits >>= 7
            nbits -= 7
    return septets


def gsm_text(septets):
    out = []
    escape = False
    for s in septets:
        if escape:
            out.append(EXTENSION.get(s, "?"))
            escape = False
        elif s == 0x1B:
            escape = True
        else:
            out.append(BASIC[s])
    return "".join(out)


def read(path):
    with open(path, "rb") as f:
        raw = f.read()
    lines = raw.split(b"\r\n")
    record = {"file": os.path.basename(path), "keys": [], "bare_lf": b"\n" in raw.replace(b"\r\n", b"")}
    for line in lines:
        if not line:
            continue
        text = line.decode("utf-8", errors="replace")
        if text == "[SMS]":
            record["keys"].append("[SMS]")
            continue
        key, _, value = text.partition("=")
        record["keys"].append(key)
        record[key] = value
    udh = record.get("UDH", "")
    data = record.get("Data", "")
    if record.get("dcs") == "08":
        record["text"] = bytes.fromhex(data).decode("utf-16-be")
        record["units"] = len(data) // 4
    elif record.get("Binary") == "1":
        header_octets = len(udh) // 2
        octets = bytes.fromhex(data)
        septets = unpack_septets(octets, header_octets)
        # Seven spare bits of the last octet read as one more at sign.
        fill = (7 - (header_octets * 8) % 7) % 7
        if septets and septets[-1] == 0 and (fill + 7 * (len(septets) - 1) + 7) // 8 == len(octets):
            septets.pop()
        record["septets"] = len(septets)
        record["text"] = gsm_text(septets)
    else:
        record["text"] = data.replace("\\r", "\r").replace("\\n", "\n")
    if udh:
        octets = bytes.fromhex(udh)
        if octets[1] == 0x00:
            record["ref"], record["count"], record["number"] = octets[3], octets[4], octets[5]
        else:
            record["ref"] = octets[3] << 8 | octets[4]
            record["count"], record["number"] = octets[5], octets[6]
    return record


def main():
    folder = sys.argv[1]
    names = sorted(n for n in os.listdir(folder) if n.endswith(".req")) if os.path.isdir(folder) else []
    records = [read(os.path.join(folder, n)) for n in names]
    records.sort(key=lambda r: (r.get("PhoneNumber", ""), r.get("number", 0), r["file"]))
    print(json.dumps(records, ensure_ascii=False, sort_keys=True))


if __name__ == "__main__":
    main()
