#!/usr/bin/env python3
"""Decodes one queued message with tshark's gsm_sms dissector.

The queue file's coding scheme, user data header and data (hex) are wrapped
into an SMS-DELIVER TPDU (3GPP TS 23.040: UDHI set when there is a header,
an international originating address, PID, DCS, a fixed time stamp, the
user data length in septets for 7-bit data and in octets otherwise), written
with text2pcap under a user DLT that Wireshark maps to gsm_sms, and printed
by tshark -V. tshark's verbose text goes to standard output.

  sms_tpdu.py --pid 00 --dcs 00 --udh 050A03000410 --data 62F7...
"""
import argparse
import os
import subprocess
import sys
import tempfile


def seven_bit(dcs):
    # General data coding groups 00xx (unless the class bits say 8-bit or
    # UCS-2), the message waiting groups 1100 and 1101, and 1111 with bit 2
    # clear use the default alphabet.
    group = dcs >> 4
    if group <= 3:
        return (dcs & 0x0C) == 0
    if group in (0xC, 0xD):
        return True
    if group == 0xF:
        return (dcs & 0x04) == 0
    return False


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--pid", default="00")
    a.add_argument("--dcs", required=True)
    a.add_argument("--udh", default="")
    a.add_argument("--data", default="")
    args = a.parse_args()
    pid = int(args.pid, 16)
    dcs = int(args.dcs, 16)
    udh = bytes.fromhex(args.udh)
    data = bytes.fromhex(args.data)
    first = 0x04 | (0x40 if udh else 0)  # SMS-DELIVER, no more messages
    address = bytes([12, 0x91]) + bytes.fromhex("447700091032")
    stamp = bytes.fromhex("62112141000000")
    if seven_bit(dcs):
        # The header takes whole septets (with fill bits); the data's octets
        # hold as many septets as fit.
        header_septets = (len(udh) * 8 + 6) // 7
        fill = header_septets * 7 - len(udh) * 8
        length = header_septets + (len(data) * 8 - fill) // 7 if data else header_septets
        # A header alone still takes the octet its fill bits spill into.
        short = (length * 7 + 7) // 8 - len(udh) - len(data)
        if short > 0:
            data += bytes(short)
    else:
        length = len(udh) + len(data)
    tpdu = bytes([first]) + address + bytes([pid, dcs]) + stamp + bytes([length]) + udh + data
    with tempfile.TemporaryDirectory() as d:
        hex_path = os.path.join(d, "sms.hex")
        pcap_path = os.path.join(d, "sms.pcap")
        with open(hex_path, "w") as f:
            f.write("0000 " + " ".join("%02x" % b for b in tpdu) + "\n")
        subprocess.run(["text2pcap", "-q", "-l", "147", hex_path, pcap_path], check=True)
        out = subprocess.run(
            ["tshark", "-r", pcap_path, "-o", 'uat:user_dlts:"User 0 (DLT=147)","gsm_sms","0","","0",""', "-V"],
            check=True, capture_output=True, text=True)
        sys.stdout.write(out.stdout)


if __name__ == "__main__":
    main()
