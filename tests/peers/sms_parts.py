#!/usr/bin/env python3
"""Reads the parts of an SMS as queue files carry them and prints the text
they make, as a phone would show it: an independent decoder for the tests.

Usage: sms_parts.py DCS UDH_HEX DATA_HEX [UDH_HEX DATA_HEX ...]
Each part's data follows its header: GSM 7-bit septets packed after the
header's fill bits (dcs 00 or F0-F3 style), or UCS-2 (dcs 08). Prints one
line per part: "PART <septets or units> <udh>", then "TEXT " and the joined
text as a JSON string.
"""
import json
import sys

# The GSM 03.38 default alphabet and its extension table.
BASIC = ("@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞ\x1bÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
         "¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà")
EXTENSION = {0x0A: "\f", 0x14: "^", 0x28: "{", 0x29: "}", 0x2F: "\\", 0x3C: "[", 0x3D: "~",
             0x3E: "]", 0x40: "|", 0x65: "€"}


def unpack(data, udh_octets):
    bits = 0
    nbits = 0
    septets = []
    skip = (udh_octets * 8 + 6) // 7 * 7 - udh_octets * 8 if udh_octets else 0  # fill bits
    for octet in data:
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


def main():
    dcs = int(sys.argv[1], 16)
    args = sys.argv[2:]
    text = ""
    for i in range(0, len(args), 2):
        udh = args[i]
        data = bytes.fromhex(args[i + 1])
        udh_octets = len(udh) // 2
        if dcs == 8:
            part = data.decode("utf-16-be")
            print("PART %d %s" % (len(data) // 2, udh))
        else:
            septets = unpack(data, udh_octets)
            # Seven zero spare bits at the end read as an at sign: when one
            # septet less would need as many octets, the last zero septet
            # is taken as padding.
            fill = (udh_octets * 8 + 6) // 7 * 7 - udh_octets * 8 if udh_octets else 0
            n = len(septets)
            if n and septets[-1] == 0 and ((n - 1) * 7 + fill + 7) // 8 == len(data):
                septets.pop()
            print("PART %d %s" % (len(septets), udh))
            part = gsm_text(septets)
        text += part
    print("TEXT " + json.dumps(text))


if __name__ == "__main__":
    main()
