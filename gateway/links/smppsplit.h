// The split of one message an SMPP client submits into the parts that go
// into the queue: a long text becomes concatenated GSM 7-bit parts, long
// binary data concatenated binary parts. A message that already carries a
// concatenation header, or that fits one message, stays one part as it is.
//
// Parts never cut an escape pair of the GSM alphabet (0x1B and the code
// after it) nor a UTF-16 surrogate pair of UCS-2 data, so every part can be
// shown on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SubmitSplitSettings {
  bool ConcatRef16Bit = false;  // 16-bit references (element 08) instead of 8-bit (element 00)
  bool AltLongText = false;     // text parts start with a carriage-return padding septet
  uint8_t LongTextDCS = 0;      // data coding of text parts whose own coding is 0
};

// One message or part as it is queued.
struct SubmitPart {
  std::string Udh;   // header in upper-case hex with its length octet, or empty
  std::string Data;  // UTF-8 text, or the octets in hex when Binary is 1
  int Dcs = 0;
  int Binary = 0;
};

// The septets of one text part and the octets of one binary part.
inline constexpr int kTextPartSeptets = 153;
inline constexpr int kTextPartSeptets16 = 152;
inline constexpr int kBinaryPartOctets = 134;
// A message is never split into more parts than a header can number.
inline constexpr size_t kMaxSubmitParts = 255;

// Splits the message (udh and data as the server receive callback hands
// them) with the given reference (only its low 8 bits with 8-bit
// references). Returns the parts in order; one part equal to the input when
// no split is needed; none when the message would need more than
// kMaxSubmitParts parts.
std::vector<SubmitPart> SplitSubmit(const char* udh, const char* data, int dcs, int binary,
                                    const SubmitSplitSettings& settings, uint16_t reference);
