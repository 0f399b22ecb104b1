// Monophonic ring tones in three text or file forms and one binary form:
// readers of RTTTL text, iMelody text and MIDI files into one tune (a tempo
// and a list of notes and rests), and writers of that tune as a MIDI file
// (format 0), as iMelody 1.2 text and as a Smart Messaging ringing tone in
// upper-case hex. Pure functions over the caller's octets: the ring-tone
// program (tools/oxelrun) does the files.
//
//   RTTTL    "MyTone:d=4,o=5,b=125:8a,8p,16c#6,2e.": octave 5 holds the A of
//            440 Hz; the defaults are d=4, o=6, b=63
//   iMelody  "MELODY:*4c2#d3.r1": octave *4 holds the A of 880 Hz (*0 the A
//            of 55 Hz), the default; an octave prefix holds for the notes
//            after it; "(...@n)" plays the block n times (0: once)
//   MIDI     the notes of every track and channel but the percussion channel
//            (10), one at a time: of notes that start together the highest
//            is kept, a note that starts while another sounds ends that one
//   Smart Messaging  command part 024A3A, the title (at most 15 characters),
//            one pattern with the tempo, scale changes and notes (at most 255
//            instructions), filler bits, the command end 00
//
// Every reader refuses what it cannot read whole (an unknown note, a default
// out of range, a MIDI chunk running past the end of the file) and a tune of
// more than kMaxRingToneNotes notes: nothing half-read is ever converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Lengths are counted in ticks of 96 to the quarter note: a whole note is
// 384, a thirty-second 12, its two-thirds form 8.
inline constexpr uint32_t kRingToneTicksPerQuarter = 96;
// Most notes and rests of one tune.
inline constexpr size_t kMaxRingToneNotes = 2000;
// Longest input the readers take, in octets.
inline constexpr size_t kMaxRingToneInput = 1u << 20;
// Longest title kept from an input.
inline constexpr size_t kMaxRingToneName = 64;

struct RingToneNote {
  int Pitch = -1;       // MIDI note number (60 is middle C), -1 for a rest
  uint32_t Ticks = 0;   // length, 96 to the quarter note
};

struct RingTone {
  std::string Name;     // printable characters only, may be empty
  uint32_t Beat = 120;  // quarter notes per minute
  std::vector<RingToneNote> Notes;
};

bool ReadRtttl(std::string_view text, RingTone* out);
bool ReadIMelody(std::string_view text, RingTone* out);
bool ReadMidi(std::span<const uint8_t> data, RingTone* out);

// A MIDI file of format 0 with one track: the tempo, the title as the track
// name, each note as a note-on and note-off on channel 1.
std::string WriteMidi(const RingTone& tone);
// iMelody 1.2 text, CR LF after every line; the beat is kept within 25 to
// 900, lengths are written as the nearest the notation has (a note that
// none holds becomes several). False when the tune then has more than
// kMaxRingToneNotes notes.
bool WriteIMelody(const RingTone& tone, std::string* out);
// The Smart Messaging ringing tone as upper-case hex; notes outside the four
// scales (C4 to B7) are moved by octaves into them, the tempo is the
// nearest of the 32 the format has. False when the tune needs more than 255
// instructions.
bool WriteSmartMessaging(const RingTone& tone, std::string* hex);
