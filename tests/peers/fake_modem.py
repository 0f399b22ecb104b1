#!/usr/bin/env python3
"""A fake GSM modem for the gateway's tests (Python standard library only).

One AT engine behind a pseudo-terminal (the gateway opens the slave path
like a serial port) or behind TCP (a terminal server: telnet options and
"Username:"/"Password:" prompts first). It keeps a message storage, takes
SMS-SUBMIT PDUs and text-mode submissions, and builds SMS-DELIVER and
SMS-STATUS-REPORT PDUs itself from 3GPP TS 23.040.

The test drives it over a control connection (one line per command, one line
per answer) and owns its time: nothing here reads a clock. Pieces of output
that a script wants "later" wait for the test's ADVANCE, so the test runs the
gateway's time-outs on its fake clock and never waits in real time.

Control commands (hex arguments are the bytes as hex digits):
  SYNC n              wait until n bytes from the gateway were taken and
                      answered; answer "OUT <bytes written> NEXT <ms|-1>"
  ADVANCE ms          let ms of virtual time pass (releases due pieces);
                      answer as SYNC
  SEND delay hex      bytes to the gateway after delay ms (0: now)
  DELIVER delay sender texthex     an SMS-DELIVER as +CMT (PDU or text mode)
  REPORT delay mr recipient status a status report as +CDS
  STORE sender texthex [notify]    an SMS-DELIVER into the storage (notify:
                      also "+CMTI:")
  SET key value       maker, pin, silent, error.<CMD> <code>, nul, chunk,
                      chunk_delay, prompt_inject <hex>, login user:pass,
                      bad_storages SR,ME (their selection answers an
                      error), no_storages 1 ("AT+CPMS=?" offers none),
                      submit_error CODE COUNT (the next COUNT
                      submissions are refused with "+CMS ERROR: CODE" after
                      their Ctrl-Z; they are listed with "refused"),
                      refuse CMD,CMD (those commands, by name or whole as
                      "CSMS?", are always answered ERROR; "-" none), swallow_submit 1 (submissions are taken and never
                      answered), prompt_inject HEX (sent once, after the
                      next prompt),
                      and the recovery keys below
  SUBMITS             the decoded submissions, one JSON line each, then END
  TELNET              hex of the telnet commands the gateway sent
  INPUT               hex of every byte the gateway sent
  BUILD_DELIVER sender texthex     the PDU hex (SMSC field first)
  BUILD_REPORT mr recipient status the PDU hex
  DECODE hex          an SMS-SUBMIT (SMSC field first) as one JSON line
  QUIT

Recovery keys (SET):
  baud N              on a pseudo-terminal: understand the gateway only
                      while its side is set to N baud (tcgetattr of the
                      slave); at any other speed every byte comes back as
                      garbage, as a line at the wrong speed does (0: any)
  garbage 1           every byte comes back as garbage, at every speed
  resets LIST         the reset commands taken, of cfun ("AT+CFUN=1,1"),
                      e2reset ("AT*E2RESET"), bang ("AT!RESET"); default cfun
  cfun_test TEXT      the answer to "AT+CFUN=?" (default
                      "+CFUN: (0,1,4),(0,1)"); "-" answers ERROR
  reset_baud N        after an accepted reset the modem runs at N baud
  radio 0|1           the radio ("AT+CFUN?" answers "+CFUN: <radio>")
  register_after N    "AT+COPS?" names the mode only for N queries (-1:
                      never registers), then the operator
  iac_only 1          a terminal server that greets with telnet commands
                      only and never prompts
  banner HEX          sent after a login (or on connecting without one)
"""

import argparse
import json
import os
import pty
import select
import socket
import sys
import termios
import tty

# ---- 3GPP TS 23.038 default alphabet ------------------------------------------

GSM7 = ("@\u00a3$\u00a5\u00e8\u00e9\u00f9\u00ec\u00f2\u00c7\n\u00d8\u00f8\r\u00c5\u00e5"
        "\u0394_\u03a6\u0393\u039b\u03a9\u03a0\u03a8\u03a3\u0398\u039e\x1b\u00c6\u00e6\u00df\u00c9"
        " !\"#\u00a4%&'()*+,-./0123456789:;<=>?"
        "\u00a1ABCDEFGHIJKLMNOPQRSTUVWXYZ\u00c4\u00d6\u00d1\u00dc\u00a7"
        "\u00bfabcdefghijklmnopqrstuvwxyz\u00e4\u00f6\u00f1\u00fc\u00e0")
GSM7_EXT = {0x0A: "\f", 0x14: "^", 0x28: "{", 0x29: "}", 0x2F: "\\", 0x3C: "[",
            0x3D: "~", 0x3E: "]", 0x40: "|", 0x65: "\u20ac"}
GSM7_EXT_REV = {v: k for k, v in GSM7_EXT.items()}


def to_septets(text):
    out = []
    for ch in text:
        if ch in GSM7_EXT_REV:
            out += [0x1B, GSM7_EXT_REV[ch]]
        else:
            i = GSM7.find(ch)
            if i < 0 or ch == "\x1b":
                return None
            out.append(i)
    return out


def from_septets(septets):
    out, escape = [], False
    for s in septets:
        if escape:
            out.append(GSM7_EXT.get(s, " "))
            escape = False
        elif s == 0x1B:
            escape = True
        else:
            out.append(GSM7[s])
    return "".join(out)


def pack_septets(septets, fill_bits=0):
    acc, bits, out = 0, fill_bits, bytearray()
    for s in septets:
        acc |= (s & 0x7F) << bits
        bits += 7
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits > 0:
        out.append(acc & 0xFF)
    return bytes(out)


def unpack_septets(data, count, fill_bits=0):
    out, acc, bits = [], 0, 0
    for i, b in enumerate(data):
        acc |= b << bits
        bits += 8
        if i == 0 and fill_bits:
            acc >>= fill_bits
            bits -= fill_bits
        while bits >= 7 and len(out) < count:
            out.append(acc & 0x7F)
            acc >>= 7
            bits -= 7
    return out


# ---- Addresses, time stamps --------------------------------------------------


def semi_octets(digits):
    if len(digits) % 2:
        digits += "F"
    return bytes(int(digits[i + 1] + digits[i], 16) for i in range(0, len(digits), 2))


def read_semi_octets(data, count):
    out = ""
    for b in data:
        out += "%X%X" % (b & 15, b >> 4)
    return out[:count].rstrip("F")


def encode_address(number):
    """Address field (length in digits, type, digits) of TS 23.040 9.1.2.5."""
    if number.startswith("+") and number[1:].isdigit():
        return bytes([len(number) - 1, 0x91]) + semi_octets(number[1:])
    if number.isdigit():
        return bytes([len(number), 0x81]) + semi_octets(number)
    septets = to_septets(number) or to_septets("?")
    packed = pack_septets(septets)
    return bytes([(len(septets) * 7 + 3) // 4, 0xD0]) + packed


def decode_address(data, pos):
    length, toa = data[pos], data[pos + 1]
    octets = (length + 1) // 2
    body = data[pos + 2:pos + 2 + octets]
    if len(body) < octets:
        raise ValueError("address past the end")
    if toa & 0x70 == 0x50:
        number = from_septets(unpack_septets(body, length * 4 // 7))
    else:
        number = read_semi_octets(body, length)
        if toa & 0x70 == 0x10:
            number = "+" + number
    return number, pos + 2 + octets


def encode_smsc(number):
    if not number:
        return b"\x00"
    body = bytes([0x91 if number.startswith("+") else 0x81]) + semi_octets(number.lstrip("+"))
    return bytes([len(body)]) + body


def scts(stamp="250101120000", zone_quarters=4):
    return semi_octets(stamp) + semi_octets("%02d" % zone_quarters)


# ---- PDUs ----------------------------------------------------------------------


def user_data(text, udh=b""):
    """(dcs, udl, octets): GSM 7-bit when the text fits the alphabet, else UCS-2."""
    septets = to_septets(text)
    header = bytes([len(udh)]) + udh if udh else b""
    if septets is not None:
        fill = (7 - (len(header) * 8) % 7) % 7 if header else 0
        udl = (len(header) * 8 + fill) // 7 + len(septets)
        return 0x00, udl, header + pack_septets(septets, fill)
    body = text.encode("utf-16-be")
    return 0x08, len(header) + len(body), header + body


def build_deliver(sender, text, smsc="+31653131313", udh=b"", pid=0):
    dcs, udl, ud = user_data(text, udh)
    first = 0x04 | (0x40 if udh else 0)
    tpdu = bytes([first]) + encode_address(sender) + bytes([pid, dcs]) + scts() + bytes([udl]) + ud
    return (encode_smsc(smsc) + tpdu).hex().upper(), len(tpdu)


def build_report(reference, recipient, status, smsc="+31653131313"):
    tpdu = bytes([0x06, reference & 0xFF]) + encode_address(recipient) + scts() + \
        scts("250101120005") + bytes([status & 0xFF])
    return (encode_smsc(smsc) + tpdu).hex().upper(), len(tpdu)


def decode_submit(hex_text):
    data = bytes.fromhex(hex_text)
    smsc_len = data[0]
    pos = 1 + smsc_len
    first = data[pos]
    if first & 0x03 != 0x01:
        raise ValueError("not an SMS-SUBMIT")
    vpf = (first >> 3) & 3
    out = {"reject_duplicates": bool(first & 0x04), "status_report": bool(first & 0x20),
           "udhi": bool(first & 0x40), "reference": data[pos + 1]}
    out["recipient"], pos = decode_address(data, pos + 2)
    out["pid"], out["dcs"] = data[pos], data[pos + 1]
    pos += 2
    if vpf == 2:
        out["validity"] = data[pos]
        pos += 1
    elif vpf in (1, 3):
        out["validity"] = data[pos:pos + 7].hex().upper()
        pos += 7
    udl = data[pos]
    ud = data[pos + 1:]
    dcs = out["dcs"]
    alphabet = (dcs >> 2) & 3 if dcs & 0xC0 == 0 else (1 if dcs & 0xF4 == 0xF4 else 0)
    header = b""
    if out["udhi"]:
        header = ud[:1 + ud[0]]
    out["udh"] = header.hex().upper()
    if alphabet == 0:
        fill = (7 - (len(header) * 8) % 7) % 7 if header else 0
        skip = (len(header) * 8 + fill) // 7
        septets = unpack_septets(ud[len(header):], udl - skip, fill)
        if len(septets) < udl - skip:
            raise ValueError("user data past the end")
        out["text"] = from_septets(septets)
    elif alphabet == 2:
        out["text"] = ud[len(header):udl].decode("utf-16-be", "replace")
    else:
        out["data"] = ud[len(header):udl].hex().upper()
    return out


# ---- The modem -------------------------------------------------------------------

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


class Modem:
    def __init__(self, args):
        self.maker = args.maker
        self.pin = args.pin
        self.pin_ok = not args.pin
        self.own = args.own
        self.smsc = "+31653131313"
        self.echo = True
        self.verbose = True
        self.text_mode = False
        self.silent = False
        self.errors = {}
        self.nul = 0
        self.chunk = 0
        self.chunk_delay = 0
        self.prompt_inject = b""
        self.login = args.login
        self.storage = {}
        self.next_index = 1
        self.reference = 0
        self.submits = []
        self.line = b""
        self.prompt = None  # the submission waiting for its body
        self.stage = "at"
        self.telnet = b""
        self.input = b""
        self.taken = 0
        self.now = 0
        self.pending = []  # (due, bytes) in order
        self.last_due = 0
        self._iac = b""
        self.written = 0
        self.write_fd = None
        self.slave_fd = None
        self.baud = 0
        self.garbage = 0
        self.resets = "cfun"
        self.cfun_test = "+CFUN: (0,1,4),(0,1)"
        self.reset_baud = 0
        self.radio = 1
        self.register_after = 0
        self.iac_only = 0
        self.banner = b""
        self.submit_error = ""
        self.submit_error_count = 0
        self.swallow_submit = 0
        self.refuse = ""

    # ---- output ----
    def emit(self, data, delay=0):
        """Output now (after what is already queued as output, in chunks when
        set) or, for an injection, after delay ms of virtual time."""
        if not data:
            return
        due = max(self.now, self.last_due) if delay == 0 else self.now + delay
        step = self.chunk if self.chunk > 0 else len(data)
        for i in range(0, len(data), step):
            self.pending.append((due, data[i:i + step]))
            if delay == 0:
                self.last_due = due
            if self.chunk > 0:
                due += self.chunk_delay
        self.release()

    def respond(self, text):
        data = text.encode("latin-1") if isinstance(text, str) else text
        if self.nul:
            data = b"\0" * self.nul + data
        self.emit(data)

    def write_now(self, data):
        if self.write_fd is None:
            return
        view = memoryview(data)
        while view:
            n = os.write(self.write_fd, view) if isinstance(self.write_fd, int) else self.write_fd.send(view)
            view = view[n:]
        self.written += len(data)

    def release(self):
        self.pending.sort(key=lambda p: p[0])
        while self.pending and self.pending[0][0] <= self.now:
            self.write_now(self.pending.pop(0)[1])

    def next_due(self):
        return self.pending[0][0] - self.now if self.pending else -1

    def final(self, ok=True):
        if self.verbose:
            self.respond("\r\nOK\r\n" if ok else "\r\nERROR\r\n")
        else:
            self.respond("0\r" if ok else "4\r")

    # ---- input ----
    def line_speed(self):
        """The speed the gateway set on its side of the pseudo-terminal."""
        if self.slave_fd is None:
            return 0
        ospeed = termios.tcgetattr(self.slave_fd)[5]
        for baud in (2400, 9600, 19200, 38400, 57600, 115200, 230400, 460800):
            if getattr(termios, "B%d" % baud, None) == ospeed:
                return baud
        return -1

    def feed(self, data):
        self.taken += len(data)
        self.input += data
        data = self.strip_telnet(data)
        if self.silent:
            return
        if self.garbage or (self.baud and self.line_speed() != self.baud):
            # Bytes at the wrong speed arrive as framing errors and noise.
            self.emit(bytes(0x80 | ((b * 7) & 0x7F) for b in data))
            return
        for byte in data:
            self.take(bytes([byte]))

    def strip_telnet(self, data):
        if not isinstance(self.write_fd, socket.socket):
            return data
        out = bytearray()
        buf = self._iac + data
        i = 0
        while i < len(buf):
            if buf[i] != IAC:
                out.append(buf[i])
                i += 1
                continue
            if i + 1 >= len(buf):
                break
            verb = buf[i + 1]
            if verb == IAC:
                out.append(IAC)
                i += 2
            elif verb in (DO, DONT, WILL, WONT):
                if i + 2 >= len(buf):
                    break
                self.telnet += buf[i:i + 3]
                i += 3
            else:
                self.telnet += buf[i:i + 2]
                i += 2
        self._iac = bytes(buf[i:])
        return bytes(out)

    def take(self, byte):
        if self.stage == "closed":
            return
        if self.stage in ("user", "password"):
            if self.stage == "user" and byte not in (b"\r", b"\n"):
                self.respond(byte)  # the user name is echoed, the password not
            if byte in (b"\r", b"\n"):
                if not self.line:
                    return
                value, self.line = self.line.decode("latin-1"), b""
                user, password = self.login.split(":", 1)
                if self.stage == "user":
                    self.entered_user = value
                    self.stage = "password"
                    self.respond("\r\nPassword: ")
                elif self.entered_user == user and value == password:
                    self.stage = "at"
                    self.respond("\r\nOK\r\n")
                    self.respond(self.banner)
                else:
                    self.stage = "user"
                    self.respond("\r\nLogin incorrect\r\nUsername: ")
            else:
                self.line += byte
            return
        if self.prompt is not None:
            if byte == b"\x1b":
                self.prompt = None
                self.line = b""
                self.final(True)
            elif byte == b"\x1a":
                body, self.line = self.line, b""
                self.submit(body.decode("latin-1"))
            else:
                self.line += byte
            return
        if self.echo:
            self.respond(byte)
        if byte == b"\r":
            line, self.line = self.line.decode("latin-1").strip(), b""
            if line:
                self.command(line)
        elif byte != b"\n":
            self.line += byte

    def error_for(self, name, command=""):
        if name in self.refuse.split(",") or (command and command.lstrip("+") in self.refuse.split(",")):
            self.final(False)
            return True
        code = self.errors.pop(name, None)
        if code is None:
            return False
        self.respond("\r\n+CMS ERROR: %s\r\n" % code)
        return True

    def command(self, line):
        if line.upper() == "A/":
            line = "AT"
        if not line.upper().startswith("AT"):
            self.final(False)
            return
        rest = line[2:]
        info = []
        while rest and rest[0] not in "+&*!":
            c = rest[0].upper()
            rest = rest[1:]
            digits = ""
            while rest and rest[0].isdigit():
                digits += rest[0]
                rest = rest[1:]
            n = int(digits) if digits else 0
            if c == "E":
                self.echo = n == 1
            elif c == "V":
                self.verbose = n == 1
            elif c == "I":
                info.append(self.maker)
            elif c in "ZQ ":
                pass
            else:
                self.final(False)
                return
        for part in [p for p in rest.split(";") if p]:
            ok = self.extended(part.strip(), info)
            if ok is None:
                return
            if not ok:
                self.final(False)
                return
        for text in info:
            self.respond("\r\n%s\r\n" % text)
        self.final(True)

    def extended(self, cmd, info):
        """True: OK so far; False: ERROR; None: answered itself."""
        up = cmd.upper()
        name = up.split("=")[0].split("?")[0].lstrip("+")
        if self.error_for(name, up):
            return None
        if up.startswith("+CPIN"):
            if up == "+CPIN?":
                info.append("+CPIN: READY" if self.pin_ok else "+CPIN: SIM PIN")
                return True
            value = cmd.split("=", 1)[1].strip().strip('"')
            if value == self.pin or not self.pin:
                self.pin_ok = True
                return True
            self.respond("\r\n+CME ERROR: 16\r\n")
            return None
        if not self.pin_ok and name not in ("CMEE", "CGMI"):
            self.respond("\r\n+CME ERROR: 11\r\n")
            return None
        if up.startswith("+CSMS"):
            info.append("+CSMS: 0,1,1,1" if "?" in up else "+CSMS: 1,1,1")
            return True
        if up.startswith("+CMGF"):
            if "?" in up:
                info.append("+CMGF: %d" % int(self.text_mode))
            else:
                self.text_mode = up.split("=")[1].strip() == "1"
            return True
        if up in ("*E2RESET=?", "*E2RESET", "!RESET", "+CFUN=1,1"):
            kind = {"*E2RESET=?": "e2reset", "*E2RESET": "e2reset", "!RESET": "bang", "+CFUN=1,1": "cfun"}[up]
            if kind not in self.resets.split(","):
                return False
            if not up.endswith("?"):
                self.reset()
            return True
        if up == "+CFUN=?":
            if self.cfun_test == "-":
                return False
            info.append(self.cfun_test)
            return True
        if up.startswith("+CFUN="):
            self.radio = 1 if up[6:].strip().startswith("1") else 0
            return True
        if up.startswith("+CMMS"):
            return True
        if up.startswith("+CNMI") or up.startswith("+CMEE") or up.startswith("+CNMA") or \
                up.startswith("+CSCA="):
            if up.startswith("+CSCA="):
                self.smsc = cmd.split("=", 1)[1].split(",")[0].strip().strip('"')
            return True
        if up == "+CFUN?":
            info.append("+CFUN: %d" % self.radio)
            return True
        if up == "+CSCA?":
            info.append('+CSCA: "%s",145' % self.smsc)
            return True
        if up.startswith("+CNUM"):
            info.append('+CNUM: "","%s",145' % self.own)
            return True
        if up == "+COPS?":
            if self.register_after != 0:
                if self.register_after > 0:
                    self.register_after -= 1
                info.append("+COPS: 0")
            else:
                info.append('+COPS: 0,0,"Fake Net"')
            return True
        if up == "+CGMI":
            info.append(self.maker)
            return True
        if up.startswith("+CPMS"):
            used = len(self.storage)
            selected = up.split("=", 1)[1].split(",")[0].strip().strip('"') if "=" in up else ""
            if selected and selected != "?" and selected in getattr(self, "bad_storages", "").split(","):
                self.respond("\r\n+CMS ERROR: 302\r\n")
                return None
            if up == "+CPMS=?":
                info.append("+CPMS: (),(),()" if getattr(self, "no_storages", "") == "1" else
                            '+CPMS: ("SM","ME"),("SM","ME"),("SM","ME")')
            elif up == "+CPMS?":
                info.append('+CPMS: "SM",%d,30,"SM",%d,30,"SM",%d,30' % (used, used, used))
            else:
                info.append("+CPMS: %d,30,%d,30,%d,30" % (used, used, used))
            return True
        if up.startswith("+CMGL"):
            arg = cmd.split("=", 1)[1].strip().strip('"').upper() if "=" in cmd else "0"
            unread_only = arg in ("0", "REC UNREAD")
            for index in sorted(self.storage):
                entry = self.storage[index]
                if unread_only and entry["read"]:
                    continue
                info.append(self.listing("+CMGL: %d," % index, entry))
                entry["read"] = True
            return True
        if up.startswith("+CMGR="):
            index = int(up.split("=")[1])
            if index not in self.storage:
                self.respond("\r\n+CMS ERROR: 321\r\n")
                return None
            info.append(self.listing("+CMGR: ", self.storage[index]))
            self.storage[index]["read"] = True
            return True
        if up.startswith("+CMGD="):
            index = int(up.split("=")[1].split(",")[0])
            if index not in self.storage:
                self.respond("\r\n+CMS ERROR: 321\r\n")
                return None
            del self.storage[index]
            return True
        if up.startswith("+CMGS="):
            self.prompt = cmd.split("=", 1)[1].strip()
            self.respond("\r\n> ")
            if self.prompt_inject:
                # Once: the next prompt comes clean.
                self.emit(self.prompt_inject)
                self.prompt_inject = b""
            return None
        return False

    def listing(self, head, entry):
        stat = 1 if entry["read"] else 0
        if self.text_mode:
            return '%s"%s","%s",,"25/01/01,12:00:00+04"\r\n%s' % (
                head, "REC READ" if stat else "REC UNREAD", entry["sender"], entry["text"])
        return "%s%d,,%d\r\n%s" % (head, stat, entry["length"], entry["pdu"])

    def submit(self, body):
        self.prompt, arg = None, self.prompt
        self.reference = (self.reference + 1) & 0xFF
        try:
            if self.text_mode:
                record = {"recipient": arg.strip('"'), "text": body}
            else:
                hex_text = "".join(body.split())
                record = decode_submit(hex_text)
                if (len(hex_text) // 2) - 1 - bytes.fromhex(hex_text)[0] != int(arg):
                    raise ValueError("length differs")
        except (ValueError, IndexError):
            self.respond("\r\n+CMS ERROR: 304\r\n")
            return
        record["mr"] = self.reference
        if self.swallow_submit:
            record["refused"] = "no answer"
            self.submits.append(record)
            return
        if self.submit_error_count > 0:
            self.submit_error_count -= 1
            record["refused"] = self.submit_error
            self.submits.append(record)
            self.respond("\r\n+CMS ERROR: %s\r\n" % self.submit_error)
            return
        self.submits.append(record)
        self.respond("\r\n+CMGS: %d\r\n\r\nOK\r\n" % self.reference)

    # ---- what a test injects ----
    def unsolicited_deliver(self, sender, text):
        if self.text_mode:
            return ('\r\n+CMT: "%s",,"25/01/01,12:00:00+04"\r\n%s\r\n' % (sender, text)).encode("utf-8")
        pdu, length = build_deliver(sender, text, self.smsc)
        return ("\r\n+CMT: ,%d\r\n%s\r\n" % (length, pdu)).encode("latin-1")

    def unsolicited_report(self, mr, recipient, status):
        if self.text_mode:
            return ('\r\n+CDS: 6,%d,"%s",145,"25/01/01,12:00:00+04","25/01/01,12:00:05+04",%d\r\n' % (
                mr, recipient, status)).encode("latin-1")
        pdu, length = build_report(mr, recipient, status, self.smsc)
        return ("\r\n+CDS: %d\r\n%s\r\n" % (length, pdu)).encode("latin-1")

    def store(self, sender, text, notify):
        pdu, length = build_deliver(sender, text, self.smsc)
        index = self.next_index
        self.next_index += 1
        self.storage[index] = {"pdu": pdu, "length": length, "sender": sender, "text": text, "read": False}
        if notify:
            self.emit(('\r\n+CMTI: "SM",%d\r\n' % index).encode("latin-1"))

    def reset(self):
        """A restart: factory echo and result codes, the radio on, and the
        speed the modem comes back at."""
        self.echo = True
        self.verbose = True
        self.radio = 1
        if self.reset_baud:
            self.baud = self.reset_baud

    def connected(self):
        """A terminal server's greeting on a new TCP connection."""
        self.stage = "user" if self.login else "at"
        if self.iac_only:
            self.stage = "closed"
            self.emit(bytes([IAC, DO, 1, IAC, WILL, 3, IAC, DO, 24, IAC, WILL, 1, IAC, DO, 31]))
            return
        greeting = bytes([IAC, DO, 1])
        if self.login:
            greeting += b"\r\nUsername: "
        else:
            greeting += self.banner
        self.emit(greeting)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tcp", action="store_true", help="a terminal server on TCP, else a pseudo-terminal")
    parser.add_argument("--maker", default="Fake Modem Works")
    parser.add_argument("--pin", default="")
    parser.add_argument("--own", default="+31600000000")
    parser.add_argument("--login", default="", help="user:password asked for on TCP")
    parser.add_argument("--lifetime", type=int, default=600, help="seconds of idle control before it ends")
    args = parser.parse_args()

    modem = Modem(args)
    control_listener = socket.socket()
    control_listener.bind(("127.0.0.1", 0))
    control_listener.listen(1)
    modem_listener = None
    master = None
    if args.tcp:
        modem_listener = socket.socket()
        modem_listener.bind(("127.0.0.1", 0))
        modem_listener.listen(1)
        where = "TCP %d" % modem_listener.getsockname()[1]
    else:
        master, slave = pty.openpty()
        tty.setraw(slave)
        modem.write_fd = master
        modem.slave_fd = slave
        where = "PTY %s" % os.ttyname(slave)
    print("READY %s CONTROL %d" % (where, control_listener.getsockname()[1]), flush=True)

    control = None
    control_in = b""
    connection = None
    sync_wait = None

    def answer(text):
        control.sendall((text + "\n").encode("utf-8"))

    def status():
        return "OUT %d NEXT %d" % (modem.written, modem.next_due())

    while True:
        readers = [control_listener] + ([control] if control else [])
        if master is not None:
            readers.append(master)
        if modem_listener is not None and connection is None:
            readers.append(modem_listener)
        if connection is not None:
            readers.append(connection)
        ready, _, _ = select.select(readers, [], [], args.lifetime)
        if not ready:
            return 0
        for r in ready:
            if r is control_listener:
                control, _ = control_listener.accept()
            elif r is modem_listener:
                connection, _ = modem_listener.accept()
                connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                modem.write_fd = connection
                modem.connected()
            elif r is master or r is connection:
                try:
                    data = os.read(master, 65536) if r is master else connection.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    if r is connection:
                        connection.close()
                        connection = None
                        modem.write_fd = None
                    continue
                modem.feed(data)
            elif r is control:
                chunk = control.recv(65536)
                if not chunk:
                    return 0
                control_in += chunk
        while control is not None and b"\n" in control_in and sync_wait is None:
            line, control_in = control_in.split(b"\n", 1)
            words = line.decode("latin-1").split()
            if not words:
                continue
            verb = words[0].upper()
            if verb == "SYNC":
                sync_wait = int(words[1])
            elif verb == "ADVANCE":
                modem.now += int(words[1])
                modem.release()
                answer(status())
            elif verb == "SEND":
                modem.emit(bytes.fromhex(words[2]), int(words[1]))
                answer("OK")
            elif verb == "DELIVER":
                modem.emit(modem.unsolicited_deliver(words[2], bytes.fromhex(words[3]).decode("utf-8")),
                           int(words[1]))
                answer("OK")
            elif verb == "REPORT":
                modem.emit(modem.unsolicited_report(int(words[2]), words[3], int(words[4])), int(words[1]))
                answer("OK")
            elif verb == "STORE":
                modem.store(words[1], bytes.fromhex(words[2]).decode("utf-8"), len(words) > 3)
                answer("OK")
            elif verb == "SET":
                key = words[1]
                if key.startswith("error."):
                    modem.errors[key[6:].upper()] = words[2]
                elif key == "prompt_inject":
                    modem.prompt_inject = bytes.fromhex(words[2])
                elif key in ("silent", "nul", "chunk", "chunk_delay", "baud", "garbage", "reset_baud",
                             "radio", "register_after", "iac_only", "swallow_submit"):
                    setattr(modem, key, int(words[2]))
                elif key == "submit_error":
                    modem.submit_error = words[2]
                    modem.submit_error_count = int(words[3]) if len(words) > 3 else 1
                elif key == "banner":
                    modem.banner = bytes.fromhex(words[2])
                else:
                    setattr(modem, key, " ".join(words[2:]))
                answer("OK")
            elif verb == "SUBMITS":
                for record in modem.submits:
                    answer(json.dumps(record, sort_keys=True, separators=(",", ":"), ensure_ascii=False))
                answer("END")
            elif verb == "TELNET":
                answer(modem.telnet.hex().upper() or "-")
            elif verb == "INPUT":
                answer(modem.input.hex().upper() or "-")
            elif verb == "BUILD_DELIVER":
                answer(build_deliver(words[1], bytes.fromhex(words[2]).decode("utf-8"))[0])
            elif verb == "BUILD_REPORT":
                answer(build_report(int(words[1]), words[2], int(words[3]))[0])
            elif verb == "DECODE":
                try:
                    answer(json.dumps(decode_submit(words[1]), sort_keys=True, separators=(",", ":"), ensure_ascii=False))
                except (ValueError, IndexError) as e:
                    answer(json.dumps({"error": str(e)}))
            elif verb == "QUIT":
                answer("BYE")
                return 0
            else:
                answer("ERROR unknown command")
        if sync_wait is not None and modem.taken >= sync_wait:
            sync_wait = None
            answer(status())


if __name__ == "__main__":
    sys.exit(main())
