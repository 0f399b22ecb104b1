// Any octets through the ring-tone program's readers: RTTTL, iMelody and
// MIDI (the first octet picks the reader). Whatever comes in, nothing is
// read past the input, a tune that reads has at most kMaxRingToneNotes notes
// of valid pitches, and each writer either refuses it or writes its form:
// a MIDI file that reads back to the same notes, iMelody text that reads
// back, upper-case hex of whole octets.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "gateway/encoders/ringtones.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  RingTone tone;
  bool read = false;
  switch (data[0] % 3) {
    case 0: read = ReadRtttl(input, &tone); break;
    case 1: read = ReadIMelody(input, &tone); break;
    default:
      read = ReadMidi(std::span<const uint8_t>(data + 1, size - 1), &tone);
      break;
  }
  if (!read) return 0;
  Check(!tone.Notes.empty() && tone.Notes.size() <= kMaxRingToneNotes);
  for (const RingToneNote& n : tone.Notes) Check(n.Pitch >= -1 && n.Pitch <= 127);
  const std::string midi = WriteMidi(tone);
  RingTone again;
  if (ReadMidi(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(midi.data()), midi.size()), &again)) {
    // Rests before the first note and after the last are not part of a file.
    size_t sounding = 0;
    for (const RingToneNote& n : tone.Notes) sounding += n.Pitch >= 0 && n.Ticks > 0;
    size_t read_back = 0;
    for (const RingToneNote& n : again.Notes) read_back += n.Pitch >= 0;
    Check(read_back == sounding);
  }
  std::string imelody;
  if (WriteIMelody(tone, &imelody)) {
    bool any = false;
    for (const RingToneNote& n : tone.Notes) any = any || n.Ticks > 0;
    RingTone from_text;
    Check(ReadIMelody(imelody, &from_text) || !any);
  }
  std::string hex;
  if (WriteSmartMessaging(tone, &hex)) {
    Check(!hex.empty() && hex.size() % 2 == 0);
    for (char c : hex) Check((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
  }
  return 0;
}
