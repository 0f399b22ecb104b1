#!/usr/bin/env python3
"""MMS PDUs for the tests, built octet by octet from the MMS encapsulation
and WSP encoding rules with Python's struct module (not with the project's
own encoder).

Usage: mms_fixtures.py OUTDIR
Writes one <name>.mms file per fixture into OUTDIR, and, for the parts of
retrieve_conf, the expected part data as <name>.part<N>.
"""
import os
import struct
import sys


def text(s):
    """Text-string: the octets and a NUL (a first octet >= 0x80 is quoted)."""
    b = s.encode("latin-1") if isinstance(s, str) else s
    if b and b[0] >= 0x80:
        b = b"\x7f" + b
    return b + b"\x00"


def uintvar(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def value_length(n):
    return bytes([n]) if n <= 30 else b"\x1f" + uintvar(n)


def with_length(body):
    return value_length(len(body)) + body


def long_integer(n):
    raw = struct.pack(">Q", n).lstrip(b"\x00") or b"\x00"
    return bytes([len(raw)]) + raw


def integer_value(n):
    return bytes([0x80 | n]) if n < 128 else long_integer(n)


def encoded_string(s, mib):
    """The charset form: Value-length, charset (Integer-value), text."""
    return with_length(integer_value(mib) + text(s))


def field(code, value):
    return bytes([code]) + value


DATE = 1700000000  # Tue, 14 Nov 2023 22:13:20 GMT


def part(headers, data):
    return uintvar(len(headers)) + uintvar(len(data)) + headers + data


SMIL = (b'<smil><head><layout><region id="Image"/></layout></head>'
        b'<body><par dur="5s"><img src="photo1.gif" region="Image"/>'
        b'<text src="hello.txt"/></par></body></smil>')
TEXT = "Hello from the phone \u20ac".encode("utf-8")
JPEG = bytes([0xFF, 0xD8, 0xFF, 0xE0]) + bytes(range(256)) + b"\x00\x00" + bytes([0xFF, 0xD9])
GIF = b"GIF89a" + bytes([1, 0, 1, 0, 0x80, 0, 0]) + b"\x00" * 20 + b";"
GIF2 = b"GIF89a" + bytes([2, 0, 2, 0, 0x80, 0, 0]) + b"\x11" * 20 + b";"
GIF3 = b"GIF89a" + bytes([3, 0, 3, 0, 0x80, 0, 0]) + b"\x22" * 20 + b";"


def retrieve_conf():
    h = b""
    h += field(0x8C, b"\x84")                       # Message-type m-retrieve-conf
    h += field(0x98, text("TID-0001"))              # Transaction-id
    h += field(0x8D, b"\x92")                       # MMS-version 1.2
    h += field(0x8B, text("MSG-0001@mmsc"))         # Message-id
    h += field(0x85, long_integer(DATE))            # Date
    h += field(0x89, with_length(b"\x80" + text("+447700900111/TYPE=PLMN")))  # From
    h += field(0x97, text("+447700900222/TYPE=PLMN"))  # To
    h += field(0x97, text("+447700900333/TYPE=PLMN"))  # To (second)
    h += field(0x82, text("+447700900444/TYPE=PLMN"))  # Cc
    h += field(0x96, encoded_string("Caf\xe9 \xe0 la cr\xe8me", 4))  # Subject, iso-8859-1
    h += field(0x8A, b"\x80")                       # Message-class Personal
    h += field(0x8F, b"\x82")                       # Priority high
    h += field(0x86, b"\x81")                       # Delivery-report No
    h += field(0x90, b"\x80")                       # Read-reply Yes
    h += field(0x83, text("http://mmsc.example/get?id=1"))  # Content-location
    # Content-type: application/vnd.wap.multipart.related; type=application/smil; start=<smil>
    ct = b"\xb3" + b"\x89" + text("application/smil") + b"\x8a" + text("<smil>")
    h += field(0x84, with_length(ct))
    body = uintvar(6)
    # 1: SMIL, by a text media type with a name parameter and a Content-ID.
    ph = with_length(text("application/smil") + b"\x85" + text("pres.smil")) + b"\xc0" + text('"<smil>')
    body += part(ph, SMIL)
    # 2: text/plain; charset=utf-8, Content-Location hello.txt, an X- header.
    ph = with_length(b"\x83\x81\xea") + b"\x8e" + text("hello.txt") + text("X-Origin") + text("handset")
    body += part(ph, TEXT)
    # 3: image/jpeg without a name, Content-Location or Content-ID.
    body += part(b"\x9e", JPEG)
    # 4: image/gif with only a Content-ID <photo1.gif>.
    body += part(b"\x9d" + b"\xc0" + text("<photo1.gif>"), GIF)
    # 5 and 6: two parts whose Content-Location names the same file.
    body += part(b"\x9d" + b"\x8e" + text("dir/sub/pic.gif"), GIF2)
    body += part(b"\x9d" + b"\x8e" + text("dir/sub/pic.gif"), GIF3)
    datas = [SMIL, TEXT, JPEG, GIF, GIF2, GIF3]
    return h + body, datas


def delivery_ind():
    h = b""
    h += field(0x8C, b"\x86")
    h += field(0x8D, b"\x90")                       # MMS-version 1.0
    h += field(0x8B, text("MSG-0002@mmsc"))
    h += field(0x97, text("+447700900555/TYPE=PLMN"))
    h += field(0x85, long_integer(DATE))
    h += field(0x95, b"\x81")                       # Status Retrieved
    return h


def read_orig_ind():
    h = b""
    h += field(0x8C, b"\x88")
    h += field(0x8D, b"\x92")
    h += field(0x8B, text("MSG-0003@mmsc"))
    h += field(0x97, text("+447700900666/TYPE=PLMN"))
    h += field(0x89, with_length(b"\x80" + text("+447700900777/TYPE=PLMN")))
    h += field(0x85, long_integer(DATE))
    h += field(0x9B, b"\x80")                       # Read-status Read
    return h


def notification_ind():
    h = b""
    h += field(0x8C, b"\x82")
    h += field(0x98, text("TID-N1"))
    h += field(0x8D, b"\x92")
    h += field(0x89, with_length(b"\x80" + text("+447700900888/TYPE=PLMN")))
    h += field(0x96, text("Note subject"))
    h += field(0x8A, b"\x81")                       # Advertisement
    h += field(0x8E, long_integer(34567))           # Message-size
    h += field(0x88, with_length(b"\x81" + integer_value(3600 * 24)))  # Expiry relative
    h += field(0x83, text("http://mmsc.example/get?id=2"))
    return h


def mixed_headers():
    """Many field kinds in one m-send-conf-like block, for the dissector."""
    h = b""
    h += field(0x8C, b"\x84")
    h += field(0x98, text("TID-M"))
    h += field(0x8D, b"\x9f")                       # MMS-version 1 (minor 15)
    h += field(0x87, with_length(b"\x81" + integer_value(3600)))  # Delivery-time 3600
    h += field(0x88, with_length(b"\x80" + long_integer(DATE)))   # Expiry absolute
    h += field(0x96, encoded_string("Gr\u00fc\u00dfe".encode("utf-8"), 106))           # Subject utf-8 (raw)
    h += field(0x99, b"\xc1")                       # Retrieve-status
    h += field(0x9A, text("Not found"))             # Retrieve-text
    h += field(0x92, b"\x80")                       # Response-status Ok
    h += field(0xBA, b"\x81")                       # Content-class image-basic
    h += field(0x94, b"\x81")                       # Sender-visibility Show
    h += field(0x91, b"\x81")                       # Report-allowed No
    h += field(0x95, b"\x84")                       # Status Unrecognised
    h += field(0xA5, b"\xe4")                       # Store-status mmbox-full
    h += field(0xA2, b"\x80")                       # Store Yes
    h += field(0xA3, b"\x82")                       # MM-state New
    h += field(0xBB, b"\x81")                       # DRM-content No
    h += field(0xBC, b"\x80")                       # Adaptation-allowed Yes
    h += field(0xB7, text("com.example.app"))       # Applic-ID
    h += field(0x9F, long_integer(5000))            # Reply-charging-size
    h += text("X-Custom-Header") + text("custom value")
    ct = b"\xa3"  # application/vnd.wap.multipart.mixed
    h += field(0x84, ct)
    h += field(0x97, text("after-content-type"))   # never decoded
    return h + uintvar(0)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    pdu, datas = retrieve_conf()
    fixtures = {
        "retrieve_conf": pdu,
        "delivery_ind": delivery_ind(),
        "read_orig_ind": read_orig_ind(),
        "notification_ind": notification_ind(),
        "mixed_headers": mixed_headers(),
    }
    for name, data in fixtures.items():
        with open(os.path.join(out, name + ".mms"), "wb") as f:
            f.write(data)
    for i, data in enumerate(datas, 1):
        with open(os.path.join(out, "retrieve_conf.part%d" % i), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
