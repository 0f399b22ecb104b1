#!/usr/bin/env python3
"""Reads ring tones back for the ring-tone tests, written from the published
layouts of the formats (not from the program under test).

  ringtone_peer.py imy FILE   iMelody 1.2 text
  ringtone_peer.py nok FILE   a Smart Messaging ringing tone in hex

Prints "beat N", "name TEXT" and then one line per note: "PITCH TICKS"
(PITCH the MIDI note number, -1 for a rest; TICKS at 96 to the quarter).
iMelody: octave *0 holds the A of 55 Hz, *4 is the default. Smart Messaging:
scale 1 holds the A of 440 Hz; the default scale is 2. Exits 1 on anything
the layout does not allow.
"""
import re
import sys

WHOLE = 384
BASE = {"c": 0, "d": 2, "e": 4, "f": 5, "g": 7, "a": 9, "b": 11}
SMART_TEMPOS = [25, 28, 31, 35, 40, 45, 50, 56, 63, 70, 80, 90, 100, 112, 125, 140, 160, 180, 200, 225,
                250, 285, 320, 355, 400, 450, 500, 565, 635, 715, 800, 900]


def length(base_index, modifier):
    ticks = WHOLE >> base_index
    return {0: ticks, 1: ticks * 3 // 2, 2: ticks * 7 // 4, 3: ticks * 2 // 3}[modifier]


def read_imy(text):
    lines = text.split("\r\n")
    if lines[0] != "BEGIN:IMELODY" or lines[1] != "VERSION:1.2" or not lines[2].startswith("FORMAT:CLASS"):
        raise ValueError("not an iMelody 1.2 object: %r" % lines[:3])
    if lines[-1] != "" or lines[-2] != "END:IMELODY":
        raise ValueError("no END:IMELODY line ended by CR LF")
    values = {}
    for line in lines[3:-2]:
        key, _, value = line.partition(":")
        values[key] = value
    print("beat %s" % values.get("BEAT", "120"))
    print("name %s" % values.get("NAME", ""))
    melody = values["MELODY"]
    octave = 4
    pos = 0
    token = re.compile(r"(\*[0-8])|([#&]?[a-g])([0-5])([.:;]?)|r([0-5])([.:;]?)")
    while pos < len(melody):
        m = token.match(melody, pos)
        if not m:
            raise ValueError("cannot read the melody at %r" % melody[pos:])
        pos = m.end()
        if m.group(1):
            octave = int(m.group(1)[1])
            continue
        if m.group(2):
            name = m.group(2)
            pitch = 24 + 12 * octave + BASE[name[-1]] + (1 if name[0] == "#" else -1 if name[0] == "&" else 0)
            print("%d %d" % (pitch, length(int(m.group(3)), ".:;".find(m.group(4)) + 1 if m.group(4) else 0)))
        else:
            print("-1 %d" % length(int(m.group(5)), ".:;".find(m.group(6)) + 1 if m.group(6) else 0))


class Bits:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        v = 0
        for _ in range(n):
            if self.pos >= len(self.data) * 8:
                raise ValueError("the tone ends inside a field")
            v = (v << 1) | ((self.data[self.pos // 8] >> (7 - self.pos % 8)) & 1)
            self.pos += 1
        return v

    def align(self):
        self.pos = (self.pos + 7) // 8 * 8


def read_nok(hex_text):
    if hex_text != hex_text.upper():
        raise ValueError("hex not in upper case")
    b = Bits(bytes.fromhex(hex_text))
    if b.take(8) != 2:
        raise ValueError("command length is not 2")
    if b.take(7) != 0b0100101:
        raise ValueError("no ringing-tone-programming command")
    b.align()
    if b.take(7) != 0b0011101:
        raise ValueError("no sound command")
    if b.take(3) != 0b001:
        raise ValueError("not a basic song")
    title = bytes(b.take(8) for _ in range(b.take(4))).decode("latin-1")
    patterns = b.take(8)
    scale = 1  # scale-2, the A of 880 Hz
    tempo = 63
    notes = []
    for _ in range(patterns):
        if b.take(3) != 0:
            raise ValueError("no pattern header")
        b.take(2)  # pattern id
        b.take(4)  # loop value
        for _ in range(b.take(8)):
            kind = b.take(3)
            if kind == 0b001:
                value, duration, modifier = b.take(4), b.take(3), b.take(2)
                if value > 12 or duration > 5:
                    raise ValueError("note value %d, duration %d" % (value, duration))
                pitch = -1 if value == 0 else 60 + 12 * scale + value - 1
                notes.append((pitch, length(duration, modifier)))
            elif kind == 0b010:
                scale = b.take(2)
            elif kind == 0b011:
                b.take(2)
            elif kind == 0b100:
                tempo = SMART_TEMPOS[b.take(5)]
            elif kind == 0b101:
                b.take(4)
            else:
                raise ValueError("instruction %d" % kind)
    b.align()
    if b.take(8) != 0:
        raise ValueError("no command end")
    if b.pos != len(b.data) * 8:
        raise ValueError("octets after the command end")
    print("beat %d" % tempo)
    print("name %s" % title)
    for pitch, ticks in notes:
        print("%d %d" % (pitch, ticks))


def main():
    kind, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    try:
        if kind == "imy":
            read_imy(data.decode("latin-1"))
        elif kind == "nok":
            read_nok(data.decode("ascii"))
        else:
            raise ValueError("unknown kind " + kind)
    except (ValueError, KeyError, IndexError) as e:
        print("unreadable: %s" % e, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
