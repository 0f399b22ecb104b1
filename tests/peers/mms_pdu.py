#!/usr/bin/env python3
"""An MMS PDU builder and reader written from the public OMA MMS
encapsulation rules (message types, header field codes and value forms) and
the WSP encoding rules they build on (uintvar, Short-/Long-integer,
Text-string, Encoded-string-value, Content-type-value, multipart entries).
It knows nothing of the project's own code; tests use it to make fixtures
and to read back what the project writes.

Usage:
  mms_pdu.py build OUT.mms < SPEC.json   write the PDU that SPEC describes
  mms_pdu.py decode IN.mms               print the PDU as JSON (same shape)
  mms_pdu.py check IN.mms                Wireshark's view: wrap the PDU in an
      HTTP 200 answer of type application/vnd.wap.mms-message, capture it
      with text2pcap -T 80,40000 and read it with tshark; prints one line
      per mmse field ("name TAB value") and exits 1 when the dissector does
      not show the PDU, marks it malformed or reports an error.

SPEC (JSON):
  {"headers": [[field name, value], ...],      # in PDU order
   "parts": [part, ...],                       # a multipart body (optional)
   "body": "hex"}                              # or raw body octets (optional)
  The Content-Type header value: a media name or well-known code, or
  {"media": name|code, "params": [[param, value], ...]}.
  A part: {"content_type": (as above), "headers": [[name, value], ...],
           "data": "text" | {"hex": "..."} }
  Part header names: "Content-Location", "Content-ID" (written as a Quoted-
  string), or any other name (sent as a text name and a text value).
  Values by field kind:
    text      a string
    encoded   a string (Text-string), or {"charset": name|MIBenum, "text": s}
    token     an octet (number) or the value's name ("Yes", "m-send-req")
    long      a number;  integer: a number (Short- or Long-integer)
    time      {"absolute": seconds since 1970} or {"relative": seconds}
    from      an address (encoded form as above) or null (Insert-address)
    version   "1.2" (major.minor) or a number (the raw octet)
    counted   [count, encoded] (Previously-Sent-By), [count, date]
    flags     [token name or octet, encoded]
    totals    [token name or octet, number]
    raw       {"hex": "..."}: the value octets as given (any field)
  A header name that is not a field name is sent as a text field name with a
  Text-string value (an application header).
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# ---- WSP primitives ------------------------------------------------------------


def uintvar(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def read_uintvar(b, i):
    n = 0
    for k in range(5):
        if i >= len(b):
            raise ValueError("uintvar past the end")
        c = b[i]
        i += 1
        n = (n << 7) | (c & 0x7F)
        if not c & 0x80:
            return n, i
    raise ValueError("uintvar longer than five octets")


def value_length(n):
    return bytes([n]) if n <= 30 else b"\x1f" + uintvar(n)


def read_value_length(b, i):
    c = b[i]
    if c <= 30:
        return c, i + 1
    if c == 31:
        return read_uintvar(b, i + 1)
    raise ValueError("no value length at %d" % i)


def with_length(body):
    return value_length(len(body)) + body


def text_string(s):
    """Text-string: octets and a NUL; a first octet from 128 is quoted."""
    b = s.encode("utf-8") if isinstance(s, str) else bytes(s)
    if b and b[0] >= 0x80:
        b = b"\x7f" + b
    return b + b"\x00"


def quoted_string(s):
    b = s.encode("utf-8") if isinstance(s, str) else bytes(s)
    return b"\x22" + b + b"\x00"


def long_integer(n):
    raw = struct.pack(">Q", n).lstrip(b"\x00") or b"\x00"
    return bytes([len(raw)]) + raw


def integer_value(n):
    return bytes([0x80 | n]) if n < 128 else long_integer(n)


def read_text(b, i):
    end = b.index(0, i)
    raw = b[i:end]
    if raw[:1] in (b"\x7f", b"\x22"):
        raw = raw[1:]
    return raw, end + 1


def read_long(b, i):
    n = b[i]
    if n < 1 or n > 30 or i + 1 + n > len(b):
        raise ValueError("bad long integer at %d" % i)
    return int.from_bytes(b[i + 1:i + 1 + n], "big"), i + 1 + n


def read_integer(b, i):
    if b[i] & 0x80:
        return b[i] & 0x7F, i + 1
    return read_long(b, i)


CHARSETS = {"us-ascii": 3, "iso-8859-1": 4, "iso-8859-2": 5, "iso-8859-3": 6, "iso-8859-4": 7,
            "iso-8859-5": 8, "iso-8859-6": 9, "iso-8859-7": 10, "iso-8859-8": 11, "iso-8859-9": 12,
            "shift_jis": 17, "euc-kr": 38, "iso-2022-jp": 39, "utf-8": 106, "iso-10646-ucs-2": 1000,
            "utf-16": 1015, "big5": 2026, "gb2312": 2025}
CHARSET_NAMES = {v: k for k, v in CHARSETS.items()}
PY_CODEC = {"iso-10646-ucs-2": "utf-16-be", "utf-16": "utf-16"}


def charset_number(c):
    return c if isinstance(c, int) else CHARSETS[c.lower()]


def encode_in_charset(s, mib):
    name = CHARSET_NAMES.get(mib, "utf-8")
    return s.encode(PY_CODEC.get(name, name))


def encoded_string(v):
    """Encoded-string-value: a Text-string, or Value-length Char-set Text."""
    if isinstance(v, str):
        return text_string(v)
    mib = charset_number(v["charset"])
    raw = bytes.fromhex(v["hex"]) if "hex" in v else encode_in_charset(v["text"], mib)
    return with_length(integer_value(mib) + text_string(raw))


def read_encoded(b, i):
    if b[i] < 32:
        length, j = read_value_length(b, i)
        end = j + length
        mib, k = read_integer(b, j)
        raw, _ = read_text(b[:end], k)
        name = CHARSET_NAMES.get(mib)
        try:
            text = raw.decode(PY_CODEC.get(name, name)) if name else None
        except (LookupError, UnicodeDecodeError):
            text = None
        out = {"charset": name or mib}
        if text is None:
            out["hex"] = raw.hex()
        else:
            out["text"] = text
        return out, end
    raw, j = read_text(b, i)
    return raw.decode("utf-8", "replace"), j


# ---- Well-known values ---------------------------------------------------------

CONTENT_TYPES = [
    "*/*", "text/*", "text/html", "text/plain", "text/x-hdml", "text/x-ttml", "text/x-vCalendar",
    "text/x-vCard", "text/vnd.wap.wml", "text/vnd.wap.wmlscript", "text/vnd.wap.wta-event",
    "multipart/*", "multipart/mixed", "multipart/form-data", "multipart/byterantes",
    "multipart/alternative", "application/*", "application/java-vm",
    "application/x-www-form-urlencoded", "application/x-hdmlc", "application/vnd.wap.wmlc",
    "application/vnd.wap.wmlscriptc", "application/vnd.wap.wta-eventc", "application/vnd.wap.uaprof",
    "application/vnd.wap.wtls-ca-certificate", "application/vnd.wap.wtls-user-certificate",
    "application/x-x509-ca-cert", "application/x-x509-user-cert", "image/*", "image/gif",
    "image/jpeg", "image/tiff", "image/png", "image/vnd.wap.wbmp", "application/vnd.wap.multipart.*",
    "application/vnd.wap.multipart.mixed", "application/vnd.wap.multipart.form-data",
    "application/vnd.wap.multipart.byteranges", "application/vnd.wap.multipart.alternative",
    "application/xml", "text/xml", "application/vnd.wap.wbxml", "application/x-x968-cross-cert",
    "application/x-x968-ca-cert", "application/x-x968-user-cert", "text/vnd.wap.si",
    "application/vnd.wap.sic", "text/vnd.wap.sl", "application/vnd.wap.slc", "text/vnd.wap.co",
    "application/vnd.wap.coc", "application/vnd.wap.multipart.related", "application/vnd.wap.sia",
    "text/vnd.wap.connectivity-xml", "application/vnd.wap.connectivity-wbxml",
    "application/pkcs7-mime", "application/vnd.wap.hashed-certificate",
    "application/vnd.wap.signed-certificate", "application/vnd.wap.cert-response",
    "application/xhtml+xml", "application/wml+xml", "text/css", "application/vnd.wap.mms-message",
    "application/vnd.wap.rollover-certificate", "application/vnd.wap.locc+wbxml",
    "application/vnd.wap.loc+xml", "application/vnd.syncml.dm+wbxml", "application/vnd.syncml.dm+xml",
    "application/vnd.syncml.notification", "application/vnd.wap.xhtml+xml",
    "application/vnd.wv.csp.cir", "application/vnd.oma.dd+xml", "application/vnd.oma.drm.message",
    "application/vnd.oma.drm.content", "application/vnd.oma.drm.rights+xml",
    "application/vnd.oma.drm.rights+wbxml"]

# Well-known parameters: name -> (code, value form).
PARAMS = {"q": (0x00, "q"), "charset": (0x01, "charset"), "level": (0x02, "text"),
          "type": (0x09, "media"), "name": (0x05, "text"), "filename": (0x06, "text"),
          "start": (0x0A, "text"), "start-info": (0x0B, "text"), "comment": (0x0C, "text"),
          "domain": (0x0D, "text"), "path": (0x0F, "text"), "size": (0x16, "integer")}
PARAM_CODES = {0x00: ("q", "q"), 0x01: ("charset", "charset"), 0x02: ("level", "version"),
               0x03: ("type", "integer"), 0x05: ("name", "text"), 0x06: ("filename", "text"),
               0x07: ("differences", "field"), 0x08: ("padding", "short"), 0x09: ("type", "media"),
               0x0A: ("start", "text"), 0x0B: ("start-info", "text"), 0x0C: ("comment", "text"),
               0x0D: ("domain", "text"), 0x0E: ("max-age", "delta"), 0x0F: ("path", "text"),
               0x10: ("secure", "none"), 0x11: ("sec", "short"), 0x12: ("mac", "text"),
               0x13: ("creation-date", "date"), 0x14: ("modification-date", "date"),
               0x15: ("read-date", "date"), 0x16: ("size", "integer"), 0x17: ("name", "text"),
               0x18: ("filename", "text"), 0x19: ("start", "text"), 0x1A: ("start-info", "text"),
               0x1B: ("comment", "text"), 0x1C: ("domain", "text"), 0x1D: ("path", "text")}


def media_octets(m):
    if isinstance(m, int):
        return bytes([0x80 | m])
    low = [c.lower() for c in CONTENT_TYPES]
    if m.lower() in low:
        return bytes([0x80 | low.index(m.lower())])
    return text_string(m)


def content_type(v):
    """Content-type-value: a well-known code, a text, or the general form."""
    if not isinstance(v, dict):
        return media_octets(v)
    if "hex" in v:
        return bytes.fromhex(v["hex"])
    body = media_octets(v["media"])
    for name, value in v.get("params", []):
        known = PARAMS.get(name.lower())
        if known is None:
            body += text_string(name) + text_string(str(value))
            continue
        code, form = known
        body += bytes([0x80 | code])
        if form == "charset":
            body += integer_value(charset_number(value))
        elif form == "media":
            body += media_octets(value)
        elif form == "integer":
            body += integer_value(int(value))
        elif form == "q":
            q = float(value)
            n = int(round(q * 100)) + 1 if round(q * 100) == q * 100 else int(round(q * 1000)) + 100
            body += uintvar(n)
        else:
            body += text_string(str(value))
    return with_length(body)


def media_name(b, i):
    if b[i] & 0x80:
        code = b[i] & 0x7F
        return (CONTENT_TYPES[code] if code < len(CONTENT_TYPES) else code), i + 1
    if b[i] < 31:
        return read_long(b, i)
    raw, j = read_text(b, i)
    return raw.decode("utf-8", "replace"), j


def read_content_type(b, i):
    c = b[i]
    if c & 0x80 or c >= 32:
        return media_name(b, i)
    length, j = read_value_length(b, i)
    end = j + length
    if end > len(b):
        raise ValueError("content type past the end")
    media, j = media_name(b[:end], j)
    params = []
    while j < end:
        if b[j] & 0x80:
            name, form = PARAM_CODES.get(b[j] & 0x7F, ("0x%02x" % b[j], "skip"))
            j += 1
            if form == "charset":
                mib, j = read_integer(b, j)
                value = CHARSET_NAMES.get(mib, mib)
            elif form == "media":
                value, j = media_name(b, j)
            elif form in ("integer", "date", "delta"):
                value, j = read_integer(b, j)
            elif form == "q":
                n, j = read_uintvar(b, j)
                value = (n - 1) / 100 if n <= 100 else (n - 100) / 1000
            elif form == "none":
                value = None
            elif form == "text":
                raw, j = read_text(b, j)
                value = raw.decode("utf-8", "replace")
            else:
                value, j = skip_value(b, j)
        else:
            raw, j = read_text(b, j)
            name = raw.decode("utf-8", "replace")
            if j < end and b[j] < 32:
                value, j = read_integer(b, j)
            else:
                raw, j = read_text(b, j)
                value = raw.decode("utf-8", "replace")
        params.append([name, value])
    return {"media": media, "params": params}, end


def skip_value(b, i):
    c = b[i]
    if c & 0x80:
        return c, i + 1
    if c <= 31:
        length, j = read_value_length(b, i)
        return {"hex": b[j:j + length].hex()}, j + length
    raw, j = read_text(b, i)
    return raw.decode("utf-8", "replace"), j


# ---- The MMS header fields -----------------------------------------------------

YES_NO = ["Yes", "No"]
MESSAGE_TYPES = ["m-send-req", "m-send-conf", "m-notification-ind", "m-notifyresp-ind",
                 "m-retrieve-conf", "m-acknowledge-ind", "m-delivery-ind", "m-read-rec-ind",
                 "m-read-orig-ind", "m-forward-req", "m-forward-conf", "m-mbox-store-req",
                 "m-mbox-store-conf", "m-mbox-view-req", "m-mbox-view-conf", "m-mbox-upload-req",
                 "m-mbox-upload-conf", "m-mbox-delete-req", "m-mbox-delete-conf", "m-mbox-descr",
                 "m-delete-req", "m-delete-conf", "m-cancel-req", "m-cancel-conf"]

# name: (code, kind, names of the token values from 0x80)
FIELDS = {
    "Bcc": (0x01, "encoded", None), "Cc": (0x02, "encoded", None),
    "X-Mms-Content-Location": (0x03, "text", None), "Content-Type": (0x04, "content_type", None),
    "Date": (0x05, "long", None), "X-Mms-Delivery-Report": (0x06, "token", YES_NO),
    "X-Mms-Delivery-Time": (0x07, "time", None), "X-Mms-Expiry": (0x08, "time", None),
    "From": (0x09, "from", None),
    "X-Mms-Message-Class": (0x0A, "token", ["Personal", "Advertisement", "Informational", "Auto"]),
    "Message-ID": (0x0B, "text", None), "X-Mms-Message-Type": (0x0C, "token", MESSAGE_TYPES),
    "X-Mms-MMS-Version": (0x0D, "version", None), "X-Mms-Message-Size": (0x0E, "long", None),
    "X-Mms-Priority": (0x0F, "token", ["Low", "Normal", "High"]),
    "X-Mms-Read-Report": (0x10, "token", YES_NO), "X-Mms-Report-Allowed": (0x11, "token", YES_NO),
    "X-Mms-Response-Status": (0x12, "token", None), "X-Mms-Response-Text": (0x13, "encoded", None),
    "X-Mms-Sender-Visibility": (0x14, "token", ["Hide", "Show"]),
    "X-Mms-Status": (0x15, "token", ["Expired", "Retrieved", "Rejected", "Deferred",
                                     "Unrecognised", "Indeterminate", "Forwarded", "Unreachable"]),
    "Subject": (0x16, "encoded", None), "To": (0x17, "encoded", None),
    "X-Mms-Transaction-Id": (0x18, "text", None), "X-Mms-Retrieve-Status": (0x19, "token", None),
    "X-Mms-Retrieve-Text": (0x1A, "encoded", None),
    "X-Mms-Read-Status": (0x1B, "token", ["Read", "Deleted"]),
    "X-Mms-Reply-Charging": (0x1C, "token", ["Requested", "Requested text only", "Accepted",
                                             "Accepted text only"]),
    "X-Mms-Reply-Charging-Deadline": (0x1D, "time", None),
    "X-Mms-Reply-Charging-ID": (0x1E, "text", None),
    "X-Mms-Reply-Charging-Size": (0x1F, "long", None),
    "X-Mms-Previously-Sent-By": (0x20, "counted_address", None),
    "X-Mms-Previously-Sent-Date": (0x21, "counted_date", None),
    "X-Mms-Store": (0x22, "token", YES_NO),
    "X-Mms-MM-State": (0x23, "token", ["Draft", "Sent", "New", "Retrieved", "Forwarded"]),
    "X-Mms-MM-Flags": (0x24, "flags", None), "X-Mms-Store-Status": (0x25, "token", None),
    "X-Mms-Store-Status-Text": (0x26, "encoded", None), "X-Mms-Stored": (0x27, "token", YES_NO),
    "X-Mms-Attributes": (0x28, "token", None), "X-Mms-Totals": (0x29, "token", YES_NO),
    "X-Mms-Mbox-Totals": (0x2A, "totals", ["Message", "Size"]),
    "X-Mms-Quotas": (0x2B, "token", YES_NO),
    "X-Mms-Mbox-Quotas": (0x2C, "totals", ["Message", "Size"]),
    "X-Mms-Message-Count": (0x2D, "integer", None), "X-Mms-Start": (0x2F, "integer", None),
    "X-Mms-Distribution-Indicator": (0x31, "token", YES_NO),
    "X-Mms-Limit": (0x33, "integer", None),
    "X-Mms-Recommended-Retrieval-Mode": (0x34, "token", ["Manual"]),
    "X-Mms-Recommended-Retrieval-Mode-Text": (0x35, "encoded", None),
    "X-Mms-Status-Text": (0x36, "encoded", None), "X-Mms-Applic-ID": (0x37, "text", None),
    "X-Mms-Reply-Applic-ID": (0x38, "text", None), "X-Mms-Aux-Applic-Info": (0x39, "text", None),
    "X-Mms-Content-Class": (0x3A, "token", ["text", "image-basic", "image-rich", "video-basic",
                                            "video-rich", "megapixel", "content-basic",
                                            "content-rich"]),
    "X-Mms-DRM-Content": (0x3B, "token", YES_NO),
    "X-Mms-Adaptation-Allowed": (0x3C, "token", YES_NO),
    "X-Mms-Replace-ID": (0x3D, "text", None), "X-Mms-Cancel-ID": (0x3E, "text", None),
    "X-Mms-Cancel-Status": (0x3F, "token", ["Received", "Corrupted"]),
}
BY_CODE = {code: (name, kind, names) for name, (code, kind, names) in FIELDS.items()}


def token(v, names):
    if isinstance(v, int):
        return v
    return 0x80 + [n.lower() for n in names].index(v.lower())


def field_value(name, v):
    code, kind, names = FIELDS[name]
    if isinstance(v, dict) and "hex" in v and kind != "encoded":
        return bytes.fromhex(v["hex"])
    if kind == "text":
        return text_string(v)
    if kind == "encoded":
        return encoded_string(v)
    if kind == "content_type":
        return content_type(v)
    if kind == "long":
        return long_integer(v)
    if kind == "integer":
        return integer_value(v)
    if kind == "token":
        return bytes([token(v, names)])
    if kind == "version":
        if isinstance(v, int):
            return bytes([v])
        major, _, minor = v.partition(".")
        return bytes([0x80 | (int(major) << 4) | (int(minor) if minor else 0x0F)])
    if kind == "time":
        if "absolute" in v:
            return with_length(b"\x80" + long_integer(v["absolute"]))
        # Delta-seconds as a Long-integer, which every reader takes.
        return with_length(b"\x81" + long_integer(v["relative"]))
    if kind == "from":
        return with_length(b"\x81" if v is None else b"\x80" + encoded_string(v))
    if kind == "counted_address":
        return with_length(integer_value(v[0]) + encoded_string(v[1]))
    if kind == "counted_date":
        return with_length(integer_value(v[0]) + long_integer(v[1]))
    if kind == "flags":
        return with_length(bytes([token(v[0], ["Add", "Remove", "Filter"])]) + encoded_string(v[1]))
    if kind == "totals":
        return with_length(bytes([token(v[0], names)]) + integer_value(v[1]))
    raise ValueError(kind)


def read_field_value(code, b, i):
    name, kind, names = BY_CODE[code]
    if kind == "text":
        raw, j = read_text(b, i)
        return raw.decode("utf-8", "replace"), j
    if kind == "encoded":
        return read_encoded(b, i)
    if kind == "content_type":
        return read_content_type(b, i)
    if kind == "long":
        return read_long(b, i)
    if kind == "integer":
        return read_integer(b, i)
    if kind == "token":
        c = b[i]
        if names and 0x80 <= c < 0x80 + len(names):
            return names[c - 0x80], i + 1
        return c, i + 1
    if kind == "version":
        c = b[i] & 0x7F
        minor = c & 0x0F
        return ("%d" % (c >> 4)) + ("" if minor == 0x0F else ".%d" % minor), i + 1
    length, j = read_value_length(b, i)
    end = j + length
    inner = b[:end]
    if kind == "time":
        if inner[j] == 0x80:
            return {"absolute": read_long(inner, j + 1)[0]}, end
        return {"relative": read_integer(inner, j + 1)[0]}, end
    if kind == "from":
        if inner[j] == 0x81:
            return None, end
        return read_encoded(inner, j + 1)[0], end
    if kind == "counted_address":
        n, k = read_integer(inner, j)
        return [n, read_encoded(inner, k)[0]], end
    if kind == "counted_date":
        n, k = read_integer(inner, j)
        return [n, read_long(inner, k)[0]], end
    if kind == "flags":
        t = inner[j]
        return [["Add", "Remove", "Filter"][t - 0x80] if 0x80 <= t <= 0x82 else t,
                read_encoded(inner, j + 1)[0]], end
    if kind == "totals":
        t = inner[j]
        return [names[t - 0x80] if 0x80 <= t <= 0x81 else t, read_integer(inner, j + 1)[0]], end
    raise ValueError(kind)


# ---- Body parts ----------------------------------------------------------------


def part_octets(p):
    headers = content_type(p.get("content_type", "application/octet-stream"))
    for name, value in p.get("headers", []):
        if name.lower() == "content-location":
            headers += b"\x8e" + text_string(value)
        elif name.lower() == "content-id":
            headers += b"\xc0" + quoted_string(value)
        else:
            headers += text_string(name) + text_string(value)
    d = p.get("data", b"")
    data = d.encode("utf-8") if isinstance(d, str) else bytes.fromhex(d["hex"])
    return uintvar(len(headers)) + uintvar(len(data)) + headers + data


def multipart(parts):
    return uintvar(len(parts)) + b"".join(part_octets(p) for p in parts)


def read_parts(b, i):
    count, i = read_uintvar(b, i)
    parts = []
    while i < len(b):
        hlen, i = read_uintvar(b, i)
        dlen, i = read_uintvar(b, i)
        if i + hlen + dlen > len(b):
            raise ValueError("part past the end")
        hb = b[i:i + hlen]
        data = b[i + hlen:i + hlen + dlen]
        i += hlen + dlen
        ct, j = read_content_type(hb, 0)
        headers = []
        while j < len(hb):
            if hb[j] == 0x8E:
                raw, j = read_text(hb, j + 1)
                headers.append(["Content-Location", raw.decode("utf-8", "replace")])
            elif hb[j] == 0xC0:
                raw, j = read_text(hb, j + 1)
                headers.append(["Content-ID", raw.decode("utf-8", "replace")])
            elif hb[j] & 0x80:
                v, j = skip_value(hb, j + 1)
                headers.append(["0x%02x" % hb[j - 1], v])
            else:
                n, j = read_text(hb, j)
                v, j = skip_value(hb, j)
                headers.append([n.decode("utf-8", "replace"), v])
        try:
            shown = data.decode("utf-8")
        except UnicodeDecodeError:
            shown = {"hex": data.hex()}
        parts.append({"content_type": ct, "headers": headers, "data": shown})
    return count, parts


def build(description):
    out = b""
    for name, v in description.get("headers", []):
        if name in FIELDS:
            out += bytes([0x80 | FIELDS[name][0]]) + field_value(name, v)
        else:
            out += text_string(name) + text_string(v)
    if "parts" in description:
        out += multipart(description["parts"])
    if "body" in description:
        out += bytes.fromhex(description["body"])
    return out


def decode(b):
    headers = []
    i = 0
    body_start = None
    while i < len(b):
        c = b[i]
        if c & 0x80:
            code = c & 0x7F
            if code not in BY_CODE:
                v, i = skip_value(b, i + 1)
                headers.append(["0x%02x" % c, v])
                continue
            v, i = read_field_value(code, b, i + 1)
            headers.append([BY_CODE[code][0], v])
            if code == 0x04:
                body_start = i
                break
        else:
            n, i = read_text(b, i)
            v, i = skip_value(b, i)
            headers.append([n.decode("utf-8", "replace"), v])
    out = {"headers": headers}
    if body_start is not None and body_start < len(b):
        ct = headers[-1][1]
        media = ct["media"] if isinstance(ct, dict) else ct
        if isinstance(media, str) and media.lower().startswith("application/vnd.wap.multipart"):
            out["count"], out["parts"] = read_parts(b, body_start)
        else:
            out["body"] = b[body_start:].hex()
    return out


# ---- Wireshark -----------------------------------------------------------------


def check(body):
    answer = (b"HTTP/1.1 200 OK\r\nContent-Type: application/vnd.wap.mms-message\r\n"
              b"Content-Length: %d\r\n\r\n" % len(body)) + body
    with tempfile.TemporaryDirectory() as tmp:
        dump = os.path.join(tmp, "dump.txt")
        pcap = os.path.join(tmp, "dump.pcap")
        with open(dump, "w") as f:
            for off in range(0, len(answer), 16):
                f.write("%06x  %s\n" % (off, " ".join("%02x" % c for c in answer[off:off + 16])))
        subprocess.run(["text2pcap", "-q", "-4", "10.0.0.2,10.0.0.1", "-T", "80,40000", dump, pcap],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pdml = subprocess.run(["tshark", "-r", pcap, "-o", "tcp.desegment_tcp_streams:TRUE",
                               "-T", "pdml"], check=True, capture_output=True).stdout
    root = ET.fromstring(pdml)
    ok = False
    problems = []
    for proto in root.iter("proto"):
        name = proto.get("name")
        if name == "_ws.malformed":
            problems.append("malformed: " + (proto.get("showname") or ""))
        if name == "mmse":
            ok = True
            for fld in proto.iter("field"):
                n = fld.get("name") or ""
                if n.startswith("mmse.") or n.startswith("wsp."):
                    print("%s\t%s" % (n, fld.get("showname") or fld.get("show") or ""))
    for fld in root.iter("field"):
        if fld.get("name") == "_ws.expert.severity" and fld.get("show") in ("8388608", "error"):
            problems.append("expert error: " + (fld.get("showname") or ""))
        if fld.get("name") == "_ws.expert" and "rror" in (fld.get("showname") or ""):
            problems.append("expert: " + (fld.get("showname") or ""))
    if not ok:
        problems.append("the dissector did not show the PDU")
    for p in problems:
        print("PROBLEM\t" + p)
    return 0 if ok and not problems else 1


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("build", "decode", "check"):
        sys.stderr.write(__doc__)
        return 2
    if sys.argv[1] == "build":
        data = build(json.load(sys.stdin))
        with open(sys.argv[2], "wb") as f:
            f.write(data)
        return 0
    data = open(sys.argv[2], "rb").read()
    if sys.argv[1] == "decode":
        json.dump(decode(data), sys.stdout, indent=1, ensure_ascii=False)
        print()
        return 0
    return check(data)


if __name__ == "__main__":
    sys.exit(main())
