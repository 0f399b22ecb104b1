// The ring-tone branch of the send API in its pure steps: the output form a
// request asks for, a MIDI file written in hex, the format test with the
// tone's file name, the iMelody pieces, and the parts of the three SMS forms.
//
//   EMS         iMelody in user defined sound elements (IEI 0C), several
//               parts joined by concatenation elements, part 1 with the
//               user prompt indicator (13 01 P)
//   Nokia       Smart Messaging to port 5505: "06050415811581" for one part,
//               "0B0504158115810003rrPPkk" (or 16-bit "0C0504158115810804")
//               for each of several
//   Nokia text  "//SCKL1581 " and the hex, or "//SCKL15811581rrPPkk " and 118
//               hex characters a part
//
// Everything here works on the caller's values only, so the rules can be
// tested without a gateway around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/web/messageparts.h"

// Formats and output forms, shared with ConvertRingTone's codes.
enum RingToneFormat : int {
  kRingToneUnknown = 0,
  kRingToneRtttl = 1,
  kRingToneIMelody = 2,
  kRingToneMidi = 3,
  kRingToneNokia = 4,
  kRingToneEms = 5,
  kRingToneEmsShort = 6,
  kRingToneNokiaText = 7,
};

// Messages (parts) a ring tone may take unless MaxRingToneFragmentCount says.
inline constexpr uint32_t kDefaultRingToneFragments = 6;

// The error texts of the branch.
inline constexpr char kRingToneConversionFailed[] = "Ringtone conversion failed";
inline constexpr char kRingToneTooLarge[] = "Ringtone is too large for selected output format";

// RingToneOut (any case): "NokiaSCKL..." 7, "Nokia..." 4, "EMSShort..." 6,
// "EMS..." 5, anything else or nothing (null) 3.
int RingToneOutputForm(const char* value);

// A tone that begins with "4D546864" (any case) is a MIDI file in hex: its
// hex digit pairs become octets (other characters skipped). Returns true
// when the data was turned into octets.
bool DecodeHexMidi(std::string* data);

// The format of a tone: "MThd" first (any case): MIDI; a "=" between the
// first and the second ":" (or only blanks there and a second ":"): RTTTL,
// whose name (blanks skipped, up to a ":" or a control character, at most
// 251 characters) then gives the file name with ".midi" (only with a "=");
// "MELODY:" anywhere (any case): iMelody, whose NAME: value (up to a blank
// or a control character) gives the file name with ".midi" when there is
// none yet; anything else: unknown.
int DetectRingToneFormat(const std::string& tone, std::string* file_name);

// The pieces of an iMelody tone for the EMS forms.
struct IMelodyPieces {
  std::string Header;        // up to and with "MELODY:" and its blanks; a BEAT:120 line dropped
  std::string Melody;        // the notes, up to the first control character
  std::string Trailer;       // the rest from the melody line's break, ended by CR LF
  std::string ShortHeader;   // the header without NAME, COMPOSER, BEAT, STYLE, VOLUME lines
  std::string ShortTrailer;  // the trailer
};
// short_form: header and short header are "MELODY:", both trailers empty.
IMelodyPieces SplitIMelody(const std::string& tone, bool short_form);

// The parts of a tone in an SMS form, or an error text (kRingToneTooLarge;
// an EMS tone whose header and trailer together pass 120 characters gives
// the same). max_parts 0 means kDefaultRingToneFragments.
//   EMS: each part's whole user data as hex in UDH, Data empty.
bool BuildEmsRingToneParts(const std::string& imelody, bool short_form, bool ref16, uint8_t reference,
                           uint32_t max_parts, std::vector<MessagePart>* parts, std::string* error);
//   Nokia: UDH and Data as hex (hex holds the tone's hex digits).
bool BuildNokiaRingToneParts(const std::string& hex, bool ref16, uint8_t reference, uint32_t max_parts,
                             std::vector<MessagePart>* parts, std::string* error);
//   Nokia text: Data only, each part a message of its own.
bool BuildNokiaTextRingToneParts(const std::string& hex, uint8_t reference, uint32_t max_parts,
                                 std::vector<MessagePart>* parts, std::string* error);
