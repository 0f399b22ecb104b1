/*
 * Converts tunes between formats by way of RingTone, which holds a name, a beat and a list of
 * notes with a pitch and a length in ticks. ReadRtttl, ReadIMelody and ReadMidi fill one;
 * WriteMidi, WriteIMelody and WriteSmartMessaging turn one into output. Pitches are MIDI note
 * numbers, a negative one being a rest, and lengths are measured against kRingToneTicksPerQuarter.
 * The readers clear the tone first and may leave it partly filled when they return false. The two
 * writers with a fixed set of note lengths break each note up with SplitLength.
 */
#include "gateway/encoders/ringtones.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint32_t kWhole = 4 * kRingToneTicksPerQuarter;
constexpr uint64_t kMaxNoteTicks = 16 * kWhole;
// The lower limit also keeps the MIDI tempo within its three octets: 60000000 / 10 is 6000000,
// below 16777216, while a beat of 3 would give 20000000.
constexpr uint32_t kMinBeat = 10;
constexpr uint32_t kMaxBeat = 1000;
// The beats iMelody can write.
constexpr uint32_t kIMelodyMinBeat = 25;
constexpr uint32_t kIMelodyMaxBeat = 900;
// Repeated blocks of an iMelody are expanded up to this many notes before
// the tune is refused: a count of 9 around a long block must not run away.
constexpr size_t kMaxExpandedNotes = kMaxRingToneNotes;

// Semitones of the letters c d e f g a b above c.
int LetterSemitone(char c) {
  // Both b and h give 11; MelodyReader refuses the h itself afterwards. The argument must be in
  // lower case already.
  switch (c) {
    case 'c': return 0;
    case 'd': return 2;
    case 'e': return 4;
    case 'f': return 5;
    case 'g': return 7;
    case 'a': return 9;
    case 'b':
    case 'h': return 11;
    default: return -1;
  }
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Decimal digits of at most six places; false for none or more.
bool ReadNumber(std::string_view s, size_t* at, uint32_t* value) {
  // Six digits give at most 999999, so the sum cannot overflow. After a failure the position may
  // have moved, but *value is untouched.
  size_t start = *at;
  uint32_t v = 0;
  while (*at < s.size() && IsDigit(s[*at])) {
    if (*at - start >= 6) return false;
    v = v * 10 + static_cast<uint32_t>(s[*at] - '0');
    ++*at;
  }
  if (*at == start) return false;
  *value = v;
  return true;
}

// A title: printable characters (below 0x80) only, at most kMaxRingToneName.
std::string CleanName(std::string_view s) {
  std::string out;
  // Characters outside the range are dropped, not replaced, and do not count towards the limit.
  // The conversion to unsigned matters where char is signed and octets from 0x80 up would be
  // negative.
  for (char c : Trim(s)) {
    if (out.size() >= kMaxRingToneName) break;
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) out += c;
  }
  return out;
}

// The readers' limit on notes. A false result has to end the reading, or the tune would lose notes
// without notice.
bool AddNote(RingTone* tone, int pitch, uint32_t ticks) {
  if (tone->Notes.size() >= kMaxRingToneNotes) return false;
  tone->Notes.push_back(RingToneNote{pitch, ticks});
  return true;
}

// The length of a base length (0 whole ... 5 thirty-second) with its
// specifier: 0 none, 1 dotted, 2 double dotted, 3 two thirds.
uint32_t SpecifiedLength(uint32_t base, int specifier) {
  // Integer arithmetic that rounds down: a base of 96 gives 144 dotted, 168 double dotted and 64
  // at two thirds.
  switch (specifier) {
    case 1: return base * 3 / 2;
    case 2: return base * 7 / 4;
    case 3: return base * 2 / 3;
    default: return base;
  }
}

// One written length: the index of the base length (0 whole to 5
// thirty-second) and the specifier.
struct WrittenLength {
  int Base;
  int Specifier;
  uint32_t Ticks;
};

std::vector<WrittenLength> AllLengths() {
  std::vector<WrittenLength> all;
  // Shifting halves the whole note at each step, so base 2 is a quarter. Six bases with four
  // specifiers make 24 lengths.
  for (int base = 0; base < 6; ++base) {
    for (int modifier = 0; modifier < 4; ++modifier) all.push_back({base, modifier, SpecifiedLength(kWhole >> base, modifier)});
  }
  // SplitLength takes the first entry that fits, so the longest has to come first.
  std::sort(all.begin(), all.end(), [](const WrittenLength& a, const WrittenLength& b) { return a.Ticks > b.Ticks; });
  return all;
}

// A length as written lengths, the longest first: each the longest that
// still fits; a remainder of at least half the shortest length is one more
// shortest length. False when that takes more than `room` pieces.
bool SplitLength(uint32_t ticks, size_t room, std::vector<WrittenLength>* out) {
  // Built on first use and shared afterwards; the language makes that initialisation thread-safe.
  static const std::vector<WrittenLength> all = AllLengths();
  out->clear();
  uint32_t left = ticks;
  while (left > 0) {
    const WrittenLength* pick = nullptr;
    // With 96 ticks to a quarter, a length of 120 first takes the quarter, since the next longer
    // entry is 128, and the 24 left are exactly a sixteenth. Zero ticks give no pieces and still
    // return true.
    for (const WrittenLength& w : all) {
      if (w.Ticks <= left) {
        pick = &w;
        break;
      }
    }
    // When nothing has been written yet, even a tiny length becomes one shortest piece, so a note
    // does not vanish. With a shortest length of 8, a remainder of 4 after other pieces is written
    // as 8 and one of 3 is dropped.
    if (!pick) {
      // A remainder shorter than every written length.
      if (left * 2 >= all.back().Ticks || out->empty()) {
        if (out->size() >= room) return false;
        out->push_back(all.back());
      }
      break;
    }
    if (out->size() >= room) return false;
    out->push_back(*pick);
    left -= pick->Ticks;
  }
  return true;
}

// ---- RTTTL -------------------------------------------------------------------

bool RtttlDuration(uint32_t d, uint32_t* ticks) {
  // Zero falls to the default case, so the division is never reached with it.
  switch (d) {
    case 1: case 2: case 4: case 8: case 16: case 32:
      *ticks = kWhole / d;
      return true;
    default: return false;
  }
}

bool RtttlOctaveValid(uint32_t o) { return o >= 3 && o <= 8; }

bool ReadRtttlNote(std::string_view s, uint32_t default_ticks, uint32_t default_octave, RingTone* out) {
  // Expects an item already trimmed, in the order duration, letter, sharp, dot, octave, dot, with
  // just the letter required. "8a#5." is an eighth lengthened by half at pitch 12 * 5 + 10 = 70.
  size_t at = 0;
  uint32_t ticks = default_ticks;
  if (at < s.size() && IsDigit(s[at])) {
    uint32_t d = 0;
    if (!ReadNumber(s, &at, &d) || !RtttlDuration(d, &ticks)) return false;
  }
  if (at >= s.size()) return false;
  char letter = Lower(s[at++]);
  bool rest = letter == 'p';
  int semitone = rest ? 0 : LetterSemitone(letter);
  if (semitone < 0) return false;
  if (at < s.size() && s[at] == '#') {
    if (rest) return false;
    // The semitone may reach 12, which is the c of the next octave. The highest result is b# in
    // octave 8, 12 * 8 + 12 = 108, so the pitch needs no range check.
    ++semitone;
    ++at;
  }
  bool dotted = false;
  if (at < s.size() && s[at] == '.') {
    dotted = true;
    ++at;
  }
  uint32_t octave = default_octave;
  if (at < s.size() && IsDigit(s[at])) {
    octave = static_cast<uint32_t>(s[at++] - '0');
    if (!RtttlOctaveValid(octave)) return false;
  }
  if (at < s.size() && s[at] == '.') {
    // The dot may stand before or after the octave, but not in both places.
    if (dotted) return false;
    dotted = true;
    ++at;
  }
  // Anything left over makes the note invalid, such as the second digit of a two-digit octave.
  if (at != s.size()) return false;
  if (dotted) ticks = ticks * 3 / 2;
  // Octave 5 holds the A of 440 Hz (MIDI 69).
  return AddNote(out, rest ? -1 : static_cast<int>(12 * octave) + semitone, ticks);
}

// ---- iMelody -------------------------------------------------------------------

struct MelodyReader {
  std::string_view s;
  size_t at = 0;
  int octave = 4;
  RingTone* tone = nullptr;
  bool in_repeat = false;
  size_t repeat_from = 0;

  // The word must be given in lower case. The position moves on a match alone, so several words
  // can be tried one after another at the same place.
  bool Keyword(std::string_view word) {
    if (s.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      if (Lower(s[at + i]) != word[i]) return false;
    }
    at += word.size();
    return true;
  }

  bool Length(uint32_t* ticks) {
    if (at >= s.size() || s[at] < '0' || s[at] > '5') return false;
    // The digit is the base index of WrittenLength: 0 is a whole note, 2 a quarter and 5 a
    // thirty-second.
    uint32_t base = kWhole >> (s[at++] - '0');
    int modifier = 0;
    if (at < s.size()) {
      if (s[at] == '.') modifier = 1;
      if (s[at] == ':') modifier = 2;
      if (s[at] == ';') modifier = 3;
      if (modifier) ++at;
    }
    *ticks = SpecifiedLength(base, modifier);
    return true;
  }

  // Called after the V. The level is checked to be 0 to 15 but not kept, as the tune has no place
  // for it.
  bool Volume() {
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
      ++at;
      return true;
    }
    uint32_t v = 0;
    return ReadNumber(s, &at, &v) && v <= 15;
  }

  bool Repeat() {
    // "@" count [volume change] ")"
    uint32_t count = 0;
    if (!ReadNumber(s, &at, &count)) return false;
    if (at + 1 < s.size() && (s[at] == 'V' || s[at] == 'v') && (s[at + 1] == '+' || s[at + 1] == '-')) at += 2;
    if (at >= s.size() || s[at] != ')') return false;
    ++at;
    // A block to repeat for ever is played once.
    size_t end = tone->Notes.size();
    // The block is already in the list once, so a count of 2 adds one copy: three notes become
    // six. Counts of 0 and 1 add nothing. The end was taken before the loop, so copies are not
    // copied again.
    for (uint32_t n = 1; n < count; ++n) {
      for (size_t i = repeat_from; i < end; ++i) {
        if (tone->Notes.size() >= kMaxExpandedNotes) return false;
        tone->Notes.push_back(tone->Notes[i]);
      }
    }
    in_repeat = false;
    return true;
  }

  bool Run() {
    while (at < s.size()) {
      char c = s[at];
      if (IsBlank(c)) {
        ++at;
        continue;
      }
      // Tried before the volume and the notes because the words share their first letters:
      // "vibeon" would otherwise be read as a volume change and "backon" as the note b.
      if (Keyword("ledon") || Keyword("ledoff") || Keyword("vibeon") || Keyword("vibeoff") || Keyword("backon") ||
          Keyword("backoff")) {
        continue;
      }
      if (c == 'V' || c == 'v') {
        ++at;
        if (!Volume()) return false;
        continue;
      }
      if (c == '(') {
        // Blocks do not nest; one start position is all that is kept.
        if (in_repeat) return false;
        in_repeat = true;
        repeat_from = tone->Notes.size();
        ++at;
        continue;
      }
      if (c == '@') {
        if (!in_repeat) return false;
        ++at;
        if (!Repeat()) return false;
        continue;
      }
      if (c == '*') {
        ++at;
        if (at >= s.size() || s[at] < '0' || s[at] > '8') return false;
        octave = s[at++] - '0';
        continue;
      }
      uint32_t ticks = 0;
      if (c == 'r' || c == 'R') {
        ++at;
        if (!Length(&ticks) || !AddNote(tone, -1, ticks)) return false;
        continue;
      }
      int shift = 0;
      if (c == '#' || c == '&') {
        shift = c == '#' ? 1 : -1;
        ++at;
        if (at >= s.size()) return false;
        // The letter after the accidental takes its place, so the tests below see the note itself.
        c = s[at];
      }
      int semitone = LetterSemitone(Lower(c));
      if (semitone < 0 || Lower(c) == 'h') return false;
      ++at;
      if (!Length(&ticks)) return false;
      // *0 holds the A of 55 Hz (MIDI 33), so its c is MIDI 24.
      int pitch = 24 + 12 * octave + semitone + shift;
      // The highest octave goes past the MIDI range: g in octave 8 is 24 + 96 + 7 = 127, and
      // anything above it is refused.
      if (pitch < 0 || pitch > 127 || !AddNote(tone, pitch, ticks)) return false;
    }
    // A block opened but never closed by a repeat count makes the melody invalid.
    return !in_repeat;
  }
};

// ---- MIDI reading ----------------------------------------------------------------

struct ByteReader {
  std::span<const uint8_t> d;
  size_t at = 0;
  bool ok = true;

  size_t Left() const { return d.size() - at; }
  uint8_t U8() {
    if (at >= d.size()) {
      ok = false;
      return 0;
    }
    return d[at++];
  }
  // The first octet is read in a statement of its own because the order in which the two sides of
  // an operator are evaluated is not fixed.
  uint32_t U16() { uint32_t a = U8(); return (a << 8) | U8(); }
  uint32_t U32() { uint32_t a = U16(); return (a << 16) | U16(); }
  // Seven bits to an octet, the high bit saying that more follow: 0x81 0x48 is 128 + 72 = 200. A
  // fourth octet that still has that bit set is an error, so the value stays within 28 bits.
  uint32_t Vlq() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b = U8();
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
    ok = false;
    return 0;
  }
  bool Skip(uint64_t n) {
    if (n > Left()) {
      ok = false;
      return false;
    }
    at += static_cast<size_t>(n);
    return true;
  }
};

struct MidiNote {
  uint64_t Start;
  uint64_t End;
  int Pitch;
};

// Ticks are kept below this, so sums and scaling never overflow.
constexpr uint64_t kMaxMidiTicks = 1ull << 40;

// Appends the notes of one track, with times counted from the start of that track. tempo and name
// are shared by the calls for one file, and the first value found for each is kept. A note still
// sounding when the track ends is not added.
bool ReadTrack(std::span<const uint8_t> track, std::vector<MidiNote>* notes, uint32_t* tempo, std::string* name) {
  ByteReader r{track};
  uint64_t now = 0;
  uint8_t running = 0;
  // The start of each sounding (channel, pitch), or none.
  std::vector<int64_t> open(16 * 128, -1);
  while (r.Left() > 0) {
    now += r.Vlq();
    if (!r.ok || now > kMaxMidiTicks) return false;
    uint8_t status = r.U8();
    if (!r.ok) return false;
    if (status < 0x80) {
      if (!running) return false;
      // After 90 3C 64, the octets 3C 00 following the next delta time have no status of their
      // own. 3C is put back, 0x90 is used again, and the zero velocity ends the note.
      --r.at;  // a data octet under the running status
      status = running;
    }
    if (status == 0xFF) {
      // A meta or system exclusive event ends the running status, so the next event has to bring
      // its own.
      running = 0;
      uint8_t type = r.U8();
      uint32_t length = r.Vlq();
      // Checked before the data pointer is used, since the tempo and name are read straight from
      // the track.
      if (!r.ok || length > r.Left()) return false;
      const uint8_t* data = track.data() + r.at;
      if (type == 0x51 && length == 3 && *tempo == 0) {
        *tempo = (static_cast<uint32_t>(data[0]) << 16) | (static_cast<uint32_t>(data[1]) << 8) | data[2];
      } else if (type == 0x03 && name->empty()) {
        *name = CleanName(std::string_view(reinterpret_cast<const char*>(data), length));
      }
      r.Skip(length);
      if (type == 0x2F) break;
      continue;
    }
    if (status == 0xF0 || status == 0xF7) {
      running = 0;
      uint32_t length = r.Vlq();
      if (!r.ok || !r.Skip(length)) return false;
      continue;
    }
    if (status >= 0xF0) return false;  // system messages have no place in a file
    running = status;
    uint8_t kind = status & 0xF0;
    int channel = status & 0x0F;
    uint8_t a = r.U8();
    // Program change and channel pressure carry one data octet, the others two. Both are consumed
    // before unwanted events are skipped, which keeps the position right.
    uint8_t b = (kind == 0xC0 || kind == 0xD0) ? 0 : r.U8();
    if (!r.ok || a > 127 || b > 127) return false;
    // Channel 9, counted from 0, is the percussion channel of General MIDI, where the note numbers
    // are not pitches.
    if (channel == 9 || (kind != 0x80 && kind != 0x90)) continue;
    int64_t& start = open[static_cast<size_t>(channel) * 128 + a];
    bool on = kind == 0x90 && b > 0;
    // Any note event on a sounding key ends that note, so a repeated note-on closes the old note
    // and opens a new one at the same tick. A note of no length is not added.
    if (start >= 0 && static_cast<uint64_t>(start) < now) {
      // More notes are allowed than a tune may hold, because ReadMidi later drops those that sound
      // together.
      if (notes->size() >= 4 * kMaxRingToneNotes) return false;
      notes->push_back(MidiNote{static_cast<uint64_t>(start), now, a});
    }
    start = on ? static_cast<int64_t>(now) : -1;
  }
  return r.ok;
}

// ---- Writing -------------------------------------------------------------------

void PutVlq(std::string* out, uint32_t v) {
  // Five groups of seven bits cover 32. The lowest group is stored first and the octets go out in
  // reverse: 200 is stored as 48 81 and written as 81 48.
  uint8_t bytes[5];
  int n = 0;
  bytes[n++] = static_cast<uint8_t>(v & 0x7F);
  while (v >>= 7) bytes[n++] = static_cast<uint8_t>((v & 0x7F) | 0x80);
  while (n) out->push_back(static_cast<char>(bytes[--n]));
}

void Put32(std::string* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xFF));
}

uint32_t ClampBeat(uint32_t beat, uint32_t low, uint32_t high) { return std::min(std::max(beat, low), high); }

// Packs values of any width, high bit first. used_ counts the bits taken in the last octet; 0
// means that the next bit opens a new one, so Align on an octet boundary adds nothing.
class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ == 0) octets_.push_back(0);
      if ((value >> i) & 1) octets_.back() = static_cast<uint8_t>(octets_.back() | (0x80 >> used_));
      used_ = (used_ + 1) % 8;
    }
  }
  // Filler bits up to the next octet.
  void Align() { used_ = 0; }
  std::string Hex() const {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t o : octets_) {
      hex += kDigits[o >> 4];
      hex += kDigits[o & 15];
    }
    return hex;
  }

 private:
  std::vector<uint8_t> octets_;
  int used_ = 0;
};

// The index in this table, 0 to 31, is what the five-bit tempo field carries.
constexpr uint32_t kSmartTempos[32] = {25,  28,  31,  35,  40,  45,  50,  56,  63,  70,  80,
                                       90,  100, 112, 125, 140, 160, 180, 200, 225, 250, 285,
                                       320, 355, 400, 450, 500, 565, 635, 715, 800, 900};

uint32_t NearestSmartTempo(uint32_t beat) {
  uint32_t best = 0;
  for (uint32_t i = 1; i < 32; ++i) {
    // The larger value is put first so that the unsigned difference cannot wrap. A tie keeps the
    // lower tempo: 85 is as far from 80 as from 90 and gives index 10, that of 80.
    uint32_t d = kSmartTempos[i] > beat ? kSmartTempos[i] - beat : beat - kSmartTempos[i];
    uint32_t b = kSmartTempos[best] > beat ? kSmartTempos[best] - beat : beat - kSmartTempos[best];
    if (d < b) best = i;
  }
  return best;
}

}  // namespace

bool ReadRtttl(std::string_view text, RingTone* out) {
  *out = RingTone();
  if (text.size() > kMaxRingToneInput) return false;
  size_t first = text.find(':');
  if (first == std::string_view::npos) return false;
  size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  out->Name = CleanName(text.substr(0, first));
  // These hold for whatever the defaults section does not name.
  uint32_t duration = 4, octave = 6, beat = 63;
  std::string_view defaults = text.substr(first + 1, second - first - 1);
  while (!defaults.empty()) {
    size_t comma = defaults.find(',');
    // Without a comma the whole rest is taken, and empty items are skipped, so a trailing comma
    // does no harm.
    std::string_view item = Trim(defaults.substr(0, comma));
    defaults = comma == std::string_view::npos ? std::string_view() : defaults.substr(comma + 1);
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = Trim(item.substr(0, eq));
    std::string_view value = Trim(item.substr(eq + 1));
    size_t at = 0;
    uint32_t v = 0;
    // The number has to fill the value, so "4x" is refused.
    if (key.size() != 1 || !ReadNumber(value, &at, &v) || at != value.size()) return false;
    switch (Lower(key[0])) {
      case 'd': {
        uint32_t ticks = 0;
        // The ticks are thrown away; the call checks the duration, which makes it a valid divisor
        // of kWhole after the loop.
        if (!RtttlDuration(v, &ticks)) return false;
        duration = v;
        break;
      }
      case 'o':
        if (!RtttlOctaveValid(v)) return false;
        octave = v;
        break;
      case 'b':
        if (v < kMinBeat || v > kMaxBeat) return false;
        beat = v;
        break;
      default: return false;
    }
  }
  out->Beat = beat;
  uint32_t default_ticks = kWhole / duration;
  std::string_view notes = text.substr(second + 1);
  while (!notes.empty()) {
    size_t comma = notes.find(',');
    std::string_view item = Trim(notes.substr(0, comma));
    notes = comma == std::string_view::npos ? std::string_view() : notes.substr(comma + 1);
    if (item.empty()) continue;
    if (!ReadRtttlNote(item, default_ticks, octave, out)) return false;
  }
  return !out->Notes.empty();
}

bool ReadIMelody(std::string_view text, RingTone* out) {
  *out = RingTone();
  if (text.size() > kMaxRingToneInput) return false;
  bool have_melody = false;
  size_t at = 0;
  while (at < text.size()) {
    // A CR LF pair yields an empty line between the two characters, which is skipped for want of a
    // colon.
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key;
    for (char c : Trim(line.substr(0, colon))) key += Lower(c);
    std::string_view value = line.substr(colon + 1);
    if (key == "name") {
      out->Name = CleanName(value);
    } else if (key == "beat") {
      value = Trim(value);
      size_t n = 0;
      uint32_t beat = 0;
      if (!ReadNumber(value, &n, &beat) || n != value.size() || beat < kIMelodyMinBeat || beat > kIMelodyMaxBeat) {
        return false;
      }
      out->Beat = beat;
    } else if (key == "melody") {
      // One melody line is accepted. Other keys, such as BEGIN and VERSION, pass without effect.
      if (have_melody) return false;
      have_melody = true;
      MelodyReader reader;
      // A view into the input and not a copy. It needs no trimming, as Run skips blanks.
      reader.s = value;
      reader.tone = out;
      if (!reader.Run()) return false;
    }
  }
  return have_melody && !out->Notes.empty();
}

bool ReadMidi(std::span<const uint8_t> data, RingTone* out) {
  *out = RingTone();
  if (data.size() > kMaxRingToneInput) return false;
  ByteReader r{data};
  if (r.U32() != 0x4D546864u) return false;  // "MThd"
  uint32_t header_length = r.U32();
  if (!r.ok || header_length < 6 || header_length > r.Left()) return false;
  uint32_t format = r.U16();
  r.U16();  // the track count: the chunks themselves are read
  uint32_t division = r.U16();
  // A header may be longer than the six octets known here; the rest is passed over.
  r.Skip(header_length - 6);
  // Time code divisions have no tempo to speak of.
  if (!r.ok || format > 2 || division == 0 || (division & 0x8000)) return false;
  std::vector<MidiNote> notes;
  uint32_t tempo = 0;
  while (r.Left() > 0) {
    uint32_t type = r.U32();
    uint32_t length = r.U32();
    if (!r.ok || length > r.Left()) return false;
    if (type == 0x4D54726Bu) {  // "MTrk"
      // The track gets a span of its own, so a fault in its events cannot carry the reading into
      // the next chunk. Chunks of other types are skipped.
      if (!ReadTrack(data.subspan(r.at, length), &notes, &tempo, &out->Name)) return false;
    }
    r.Skip(length);
  }
  if (notes.empty()) return false;
  // Half the divisor is added to round to the nearest: 500000 microseconds to a quarter give
  // 60250000 / 500000 = 120, which is also the beat when no tempo was found.
  out->Beat = tempo ? ClampBeat((60000000u + tempo / 2) / tempo, kMinBeat, kMaxBeat) : 120;
  // The higher pitch comes first among notes that start together, and the loop below relies on
  // this to keep the top note of a chord.
  std::sort(notes.begin(), notes.end(), [](const MidiNote& a, const MidiNote& b) {
    return a.Start != b.Start ? a.Start < b.Start : a.Pitch > b.Pitch;
  });
  std::vector<MidiNote> line;
  for (const MidiNote& n : notes) {
    // Leaves one voice. Of pitches 60 and 67 starting at 0, 67 stays; if it lasts to 96 and
    // another note starts at 48, it is cut to end there.
    if (!line.empty() && n.Start < line.back().End) {
      if (n.Start == line.back().Start) continue;
      line.back().End = n.Start;
    }
    line.push_back(n);
  }
  // A note or silence longer than sixteen whole notes is cut to that: no
  // tune has one, and the lengths stay far from overflow.
  auto scale = [&](uint64_t ticks) {
    // Rounds to the nearest tick: with a division of 480, 240 ticks become half a quarter. A
    // result of zero is dropped by the loop below.
    uint64_t scaled = (ticks * kRingToneTicksPerQuarter + division / 2) / division;
    return static_cast<uint32_t>(std::min<uint64_t>(scaled, kMaxNoteTicks));
  };
  // Silence before the first note is not part of the tune.
  uint64_t now = line.front().Start;
  for (const MidiNote& n : line) {
    if (n.Start > now) {
      uint32_t gap = scale(n.Start - now);
      if (gap && !AddNote(out, -1, gap)) return false;
    }
    uint32_t ticks = scale(n.End - n.Start);
    if (ticks && !AddNote(out, n.Pitch, ticks)) return false;
    now = n.End;
  }
  return !out->Notes.empty();
}

std::string WriteMidi(const RingTone& tone) {
  std::string track;
  uint32_t beat = ClampBeat(tone.Beat, kMinBeat, kMaxBeat);
  PutVlq(&track, 0);
  track += "\xFF\x51\x03";
  // Microseconds to a quarter note, the inverse of the beat that ReadMidi works out: 120 gives
  // 500000.
  uint32_t tempo = 60000000u / beat;
  track.push_back(static_cast<char>((tempo >> 16) & 0xFF));
  track.push_back(static_cast<char>((tempo >> 8) & 0xFF));
  track.push_back(static_cast<char>(tempo & 0xFF));
  if (!tone.Name.empty()) {
    PutVlq(&track, 0);
    track += "\xFF\x03";
    PutVlq(&track, static_cast<uint32_t>(tone.Name.size()));
    track += tone.Name;
  }
  // Rests produce no event. Their ticks gather here and become the delta time of the next note-on,
  // so rests in a row are added together.
  uint32_t pending = 0;
  for (const RingToneNote& n : tone.Notes) {
    if (n.Pitch < 0 || n.Pitch > 127) {
      pending += n.Ticks;
      continue;
    }
    PutVlq(&track, pending);
    track.push_back('\x90');
    track.push_back(static_cast<char>(n.Pitch));
    track.push_back('\x64');
    PutVlq(&track, n.Ticks);
    track.push_back('\x80');
    track.push_back(static_cast<char>(n.Pitch));
    track.push_back('\x40');
    pending = 0;
  }
  // A rest at the end of the tune is kept as the delay before the end-of-track event.
  PutVlq(&track, pending);
  track += std::string("\xFF\x2F\x00", 3);
  std::string file = "MThd";
  Put32(&file, 6);
  // Format 0, one track, and the high octet of the division, which is why kRingToneTicksPerQuarter
  // has to stay below 256. The explicit length keeps the NUL octets that a plain literal would
  // lose.
  file += std::string("\x00\x00\x00\x01\x00", 5);
  file.push_back(static_cast<char>(kRingToneTicksPerQuarter));
  file += "MTrk";
  // The chunk's length stands before its data, so the track is built first.
  Put32(&file, static_cast<uint32_t>(track.size()));
  return file + track;
}

bool WriteIMelody(const RingTone& tone, std::string* out) {
  static const char* const kNames[12] = {"c", "#c", "d", "#d", "e", "f", "#f", "g", "#g", "a", "#a", "b"};
  std::string melody;
  // The octave that MelodyReader starts with too, so an octave mark is written at a change alone.
  int octave = 4;
  size_t written = 0;
  std::vector<WrittenLength> pieces;
  for (const RingToneNote& n : tone.Notes) {
    // The room shrinks by the pieces already written, so the limit holds for the whole melody and
    // not for one note.
    if (!SplitLength(n.Ticks, kMaxRingToneNotes - written, &pieces)) return false;
    int pitch = n.Pitch;
    if (pitch >= 0) {
      while (pitch < 24) pitch += 12;
      // Pitch 69 gives (69 - 24) / 12 = 3 and 69 % 12 = 9, the note a in octave 3; as a quarter it
      // is written "*3a2". Pitches below 24 have been raised by octaves first, so the result is
      // not negative.
      int note_octave = (pitch - 24) / 12;
      if (note_octave != octave) {
        melody += '*';
        melody += static_cast<char>('0' + note_octave);
        octave = note_octave;
      }
    }
    for (const WrittenLength& w : pieces) {
      melody += pitch < 0 ? "r" : kNames[pitch % 12];
      melody += static_cast<char>('0' + w.Base);
      // The order of the three characters matches the specifiers 1 to 3 as MelodyReader::Length
      // reads them.
      if (w.Specifier) melody += ".:;"[w.Specifier - 1];
    }
    written += pieces.size();
  }
  std::string text = "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\n";
  if (!tone.Name.empty()) text += "NAME:" + tone.Name + "\r\n";
  text += "BEAT:" + std::to_string(ClampBeat(tone.Beat, kIMelodyMinBeat, kIMelodyMaxBeat)) + "\r\n";
  text += "MELODY:" + melody + "\r\nEND:IMELODY\r\n";
  *out = text;
  return true;
}

bool WriteSmartMessaging(const RingTone& tone, std::string* hex) {
  // The count of instructions is written in eight bits.
  constexpr uint32_t kMaxInstructions = 255;
  // The instructions first, to count them.
  struct Instruction {
    uint32_t Bits;
    int Width;
  };
  std::vector<Instruction> pattern;
  // A beat of 120 is nearest to 125 at index 14, which gives 0x80 + 14 = 0x8E.
  pattern.push_back({(0x4u << 5) | NearestSmartTempo(tone.Beat), 8});  // tempo: 100 bbbbb
  // No scale is set yet, so the first sounding note writes one.
  int scale = -1;
  std::vector<WrittenLength> pieces;
  for (const RingToneNote& n : tone.Notes) {
    // The test keeps the unsigned subtraction from wrapping.
    size_t room = kMaxInstructions > pattern.size() ? kMaxInstructions - pattern.size() : 0;
    if (!SplitLength(n.Ticks, room, &pieces)) return false;
    uint32_t value = 0;  // pause
    if (n.Pitch >= 0) {
      int pitch = n.Pitch;
      while (pitch < 60) pitch += 12;
      while (pitch > 107) pitch -= 12;
      // The pitch has been moved by octaves into 60 to 107, so the scale is 0 to 3 and fits its
      // two bits. A tune that spans more than four octaves is folded into them.
      int note_scale = (pitch - 60) / 12;
      if (note_scale != scale) {
        pattern.push_back({(0x2u << 2) | static_cast<uint32_t>(note_scale), 5});  // scale: 010 ss
        scale = note_scale;
      }
      // Notes are numbered from 1 because 0 is the pause: pitch 69 gives 10.
      value = static_cast<uint32_t>(pitch % 12) + 1;
    }
    // A quarter at value 10 is 512 + 320 + 8 = 840 in twelve bits.
    for (const WrittenLength& w : pieces) {
      // note: 001 vvvv ddd ss
      pattern.push_back({(0x1u << 9) | (value << 5) | (static_cast<uint32_t>(w.Base) << 2) |
                             static_cast<uint32_t>(w.Specifier),
                         12});
    }
    // Checked again because the scale instruction was added after the room had been worked out.
    if (pattern.size() > kMaxInstructions) return false;
  }
  BitWriter bits;
  bits.Put(0x02, 8);  // two command parts
  bits.Put(0x25, 7);  // ringing tone programming
  // The seven bits of 0x25 are filled up to the octet 0x4A. What follows is packed without gaps,
  // so the title's characters do not fall on octet boundaries.
  bits.Align();
  bits.Put(0x1D, 7);  // sound
  bits.Put(0x1, 3);   // basic song type
  std::string title;
  for (char c : tone.Name) {
    // The title's length is written in four bits, hence at most 15 characters.
    if (title.size() >= 15) break;
    title += c;
  }
  bits.Put(static_cast<uint32_t>(title.size()), 4);
  for (char c : title) bits.Put(static_cast<uint8_t>(c), 8);
  bits.Put(1, 8);     // one pattern
  bits.Put(0, 3);     // pattern header
  bits.Put(0, 2);     // pattern A
  bits.Put(0, 4);     // no loop
  bits.Put(static_cast<uint32_t>(pattern.size()), 8);
  for (const Instruction& i : pattern) bits.Put(i.Bits, i.Width);
  // The last instruction may end inside an octet, and the end mark has to be an octet of its own.
  bits.Align();
  bits.Put(0, 8);     // command end
  *hex = bits.Hex();
  return true;
}
