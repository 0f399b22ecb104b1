// The pure steps of the ring-tone branch: the output form, hex MIDI, the
// format test with the tone's file name, the iMelody pieces and the part
// boundaries of the three SMS forms.
#include "gateway/web/ringtoneparts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Only the length matters to the boundary tests, so the octets are all alike.
std::string Hex(size_t octets) { return std::string(2 * octets, 'A'); }

// Values match by their beginning, in any case. The longer words must therefore win over the
// shorter: "nokiasckl" also begins with "nokia", and "EMSShort" with "EMS". Null, empty and
// unknown values fall back to MIDI.
TEST(RingToneParts, OutputForms) {
  struct {
    const char* value;
    int form;
  } cases[] = {{nullptr, kRingToneMidi},      {"", kRingToneMidi},          {"MIDI", kRingToneMidi},
               {"midi2", kRingToneMidi},      {"nokiasckl", kRingToneNokiaText}, {"NokiaSCKLx", kRingToneNokiaText},
               {"Nokia", kRingToneNokia},     {"NOKIAbin", kRingToneNokia}, {"EMSShort", kRingToneEmsShort},
               {"emsshorter", kRingToneEmsShort}, {"EMS", kRingToneEms}, {"ems2", kRingToneEms},
               {"other", kRingToneMidi}};
  for (const auto& c : cases) EXPECT_EQ(RingToneOutputForm(c.value), c.form) << (c.value ? c.value : "null");
}

TEST(RingToneParts, HexMidiIsDecodedBeforeTheFormatTest) {
  // Characters that are no hex digits are skipped, which leaves 18 digits, or 9 octets.
  std::string data = "4d546864 0000-0006 zz 00";
  EXPECT_TRUE(DecodeHexMidi(&data));
  // The explicit length is needed because the data holds zeros, at which a plain literal would
  // end.
  EXPECT_EQ(data, std::string("MThd\0\0\0\x06\0", 9));
  std::string name;
  EXPECT_EQ(DetectRingToneFormat(data, &name), kRingToneMidi);
  // Raw MIDI text is no hex, so it must come back untouched.
  std::string text = "MThd";
  EXPECT_FALSE(DecodeHexMidi(&text));
  EXPECT_EQ(text, "MThd");
}

TEST(RingToneParts, FormatsAndFileNames) {
  // The name goes in and out. An RTTTL title replaces an uploaded name when settings such as d=4
  // follow it, but not when that section is blank. An iMelody NAME is used only when no name was
  // given, and it ends at the first blank, so "Song Two" gives "Song.midi".
  struct {
    const char* tone;
    const char* name_before;
    int format;
    const char* name_after;
  } cases[] = {
      {"MyTone:d=4,o=5,b=125:8a,8p", "", kRingToneRtttl, "MyTone.midi"},
      {"  My Tone:d=4:c", "upload.rtl", kRingToneRtttl, "My Tone.midi"},
      {"Plain: :c,d", "upload.rtl", kRingToneRtttl, "upload.rtl"},
      {"Plain:x:c,d", "", kRingToneUnknown, ""},
      {"Plain: ", "", kRingToneUnknown, ""},
      {"BEGIN:IMELODY\r\nNAME:Song Two\r\nmelody:c2\r\n", "", kRingToneIMelody, "Song.midi"},
      {"BEGIN:IMELODY\r\nNAME:Song\r\nMELODY:c2\r\n", "kept.imy", kRingToneIMelody, "kept.imy"},
      {"mthd....", "", kRingToneMidi, ""},
      {"hello", "", kRingToneUnknown, ""},
      {"", "", kRingToneUnknown, ""},
  };
  for (const auto& c : cases) {
    std::string name = c.name_before;
    EXPECT_EQ(DetectRingToneFormat(c.tone, &name), c.format) << c.tone;
    EXPECT_EQ(name, c.name_after) << c.tone;
  }
  std::string name;
  // A long title is cut so that the name with its extension stays at 256 characters: 251 + 5.
  DetectRingToneFormat(std::string(300, 'n') + ":d=4:c", &name);
  EXPECT_EQ(name, std::string(251, 'n') + ".midi");
}

TEST(RingToneParts, IMelodyPieces) {
  const std::string tone =
      "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nNAME:x\r\nComposer:y\r\nBEAT:120  \r\nSTYLE:S1\r\n"
      "VOLUME:V5\r\nMELODY:  c2d2\x01rest\r\nEND:IMELODY";
  // The line BEAT:120 is left out of the header even with blanks after it. The melody starts after
  // the blanks that follow MELODY: and ends at the first control character; the rest becomes the
  // trailer, which gains the missing line end. The short header also drops NAME, Composer, STYLE
  // and VOLUME.
  IMelodyPieces p = SplitIMelody(tone, false);
  EXPECT_EQ(p.Header,
            "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nNAME:x\r\nComposer:y\r\nSTYLE:S1\r\nVOLUME:V5\r\nMELODY:  ");
  EXPECT_EQ(p.Melody, "c2d2");
  EXPECT_EQ(p.Trailer, "\x01rest\r\nEND:IMELODY\r\n");
  EXPECT_EQ(p.ShortHeader, "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nMELODY:  ");
  EXPECT_EQ(p.ShortTrailer, p.Trailer);

  // A beat of 1200 is not 120.
  p = SplitIMelody("BEAT:1200\r\nMELODY:c2", false);
  EXPECT_EQ(p.Header, "BEAT:1200\r\nMELODY:");
  EXPECT_EQ(p.Trailer, "");
  // No MELODY: the whole tone is the melody.
  p = SplitIMelody("c2d2", false);
  EXPECT_EQ(p.Header, "");
  EXPECT_EQ(p.Melody, "c2d2");
  // The short form.
  p = SplitIMelody(tone, true);
  EXPECT_EQ(p.Header, "MELODY:");
  EXPECT_EQ(p.ShortHeader, "MELODY:");
  EXPECT_EQ(p.Trailer, "");
  EXPECT_EQ(p.Melody, "c2d2");
}

TEST(RingToneParts, EmsPartBoundaries) {
  std::vector<MessagePart> parts;
  std::string error;
  // 136 characters in all make one part of 140 octets.
  const std::string frame = "MELODY:";  // header 7, trailer 2
  std::string tone = frame + std::string(127, 'c') + "\r\n";
  ASSERT_TRUE(BuildEmsRingToneParts(tone, false, false, 7, 0, &parts, &error));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].Data, "");
  EXPECT_EQ(parts[0].UDH.size(), 2u * 140);
  // 8B is 139, the octets after it: 0C, its length 89 (137), a zero and the 136 characters.
  EXPECT_EQ(parts[0].UDH.substr(0, 8), "8B0C8900");
  // One more makes two: 128 - 9 = 119 notes first, the other 9 after.
  tone = frame + std::string(128, 'c') + "\r\n";
  ASSERT_TRUE(BuildEmsRingToneParts(tone, false, false, 7, 0, &parts, &error));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].UDH.size(), 2u * 140);
  // Header and trailer are repeated in each part, which costs 9 characters a time. The first part
  // also carries 130102, whose last octet is the number of parts; 81 is 129, a zero and 128
  // characters.
  EXPECT_EQ(parts[0].UDH.substr(0, 24), "8B0003070201130102" "0C8100");
  // 13 is 19: a zero, the 9 repeated characters and the 9 notes left over.
  EXPECT_EQ(parts[1].UDH.substr(0, 18), "1A00030702020C1300");
  // 16-bit references: one character less a part.
  ASSERT_TRUE(BuildEmsRingToneParts(tone, false, true, 7, 0, &parts, &error));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].UDH.substr(0, 26), "8B080400070201130102" "0C8000");
  EXPECT_EQ(parts[0].UDH.size(), 2u * 140);

  // Seven parts where six are allowed.
  const size_t seven = (128 - 9) + 5 * (131 - 9) + 1;
  // Later parts lack the three octets 130102 and so hold 131 characters instead of 128. 119 + 5 *
  // 122 = 729 notes fill six parts, and the 730th needs a seventh.
  tone = frame + std::string(seven, 'c') + "\r\n";
  EXPECT_FALSE(BuildEmsRingToneParts(tone, false, false, 7, 6, &parts, &error));
  EXPECT_EQ(error, kRingToneTooLarge);
  EXPECT_TRUE(BuildEmsRingToneParts(tone, false, false, 7, 7, &parts, &error));
  EXPECT_EQ(parts.size(), 7u);
  // A header and trailer beyond 120 characters.
  EXPECT_FALSE(BuildEmsRingToneParts("NAME:" + std::string(110, 'n') + "\r\nMELODY:c2\r\nEND", false, false, 7, 0,
                                     &parts, &error));
  EXPECT_EQ(error, kRingToneTooLarge);
}

// A single part fits 133 octets beside its 7-octet header. Longer tones go in slices of 128, or of
// 126 with a 16-bit reference, so 134 octets leave 6 for the second part.
TEST(RingToneParts, NokiaBinaryBoundaries) {
  std::vector<MessagePart> parts;
  std::string error;
  ASSERT_TRUE(BuildNokiaRingToneParts(Hex(133), false, 0x2A, 0, &parts, &error));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].UDH, "06050415811581");
  EXPECT_EQ(parts[0].Data, Hex(133));
  ASSERT_TRUE(BuildNokiaRingToneParts(Hex(134), false, 0x2A, 0, &parts, &error));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].UDH, "0B05041581158100032A0201");
  EXPECT_EQ(parts[1].UDH, "0B05041581158100032A0202");
  EXPECT_EQ(parts[0].Data.size(), 256u);
  EXPECT_EQ(parts[1].Data.size(), 12u);
  ASSERT_TRUE(BuildNokiaRingToneParts(Hex(134), true, 0x2A, 0, &parts, &error));
  EXPECT_EQ(parts[0].UDH, "0C0504158115810804002A0201");
  EXPECT_EQ(parts[0].Data.size(), 252u);
  // 769 octets need a seventh part, one above the limit given.
  EXPECT_FALSE(BuildNokiaRingToneParts(Hex(128 * 6 + 1), false, 1, 6, &parts, &error));
  EXPECT_EQ(error, kRingToneTooLarge);
}

TEST(RingToneParts, NokiaTextBoundaries) {
  std::vector<MessagePart> parts;
  std::string error;
  const std::string hex129(129, 'B');
  // The prefix with its blank has 11 characters, and 11 + 129 fill a message of 140.
  ASSERT_TRUE(BuildNokiaTextRingToneParts(hex129, 0x10, 0, &parts, &error));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].Data, "//SCKL1581 " + hex129);
  EXPECT_EQ(parts[0].UDH, "");
  // The two letters change exactly at the slice boundary, so a shifted cut would show in either
  // part.
  const std::string hex236 = std::string(118, 'C') + std::string(118, 'D');
  ASSERT_TRUE(BuildNokiaTextRingToneParts(hex236, 0x10, 0, &parts, &error));
  ASSERT_EQ(parts.size(), 2u);
  // After the two ports come the reference 10, the total 02 and the number 01. The prefix has 21
  // characters, which with 118 digits makes 139.
  EXPECT_EQ(parts[0].Data, "//SCKL15811581100201 " + std::string(118, 'C'));
  EXPECT_EQ(parts[1].Data, "//SCKL15811581100202 " + std::string(118, 'D'));
  EXPECT_EQ(parts[0].Data.size(), 139u);
  // 709 digits would take seven parts, which is refused although the limit passed is 0.
  EXPECT_FALSE(BuildNokiaTextRingToneParts(std::string(118 * 6 + 1, 'E'), 1, 0, &parts, &error));
  EXPECT_EQ(error, kRingToneTooLarge);
}

}  // namespace
