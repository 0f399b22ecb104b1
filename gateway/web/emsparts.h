// Enhanced Messaging Service text: a text with a small HTML-like markup made
// into the parts of a concatenated message whose user data headers carry the
// formatting, the predefined sounds and the predefined animations.
//
//   "<b>bold</b>abcde"        one part, UDH 050A03000410, nine characters
//   "<color=red>a</color>b"   0A0400010 00A for "a", 0A04010100 00 for "b"
//   "<sound=ding>"            0B02 <position> 02
//
// Tags (any case): <b> <i> <u> <small> <big> <strike> and their closing
// forms, <color ...> / <colour ...> and their closing forms, <sound ...>,
// <animation ...>. A value is a name after "=" (an optional quote before
// it, compared over the name's length) or a decimal number elsewhere in the
// tag. Any other "<" swallows the text up to its ">".
//
// Everything here works on the caller's values only, so the rules can be
// tested without a gateway around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/web/messageparts.h"

// Most parts of one EMS text.
inline constexpr uint32_t kMaxEmsParts = 20;

struct EmsMessage {
  std::vector<MessagePart> Parts;  // UDH with its length octet, data as queued
  int Binary = 0;                  // 0 only for a plain GSM text of one part
  uint8_t DCS = 0;                 // 8 for UCS-2, else the request's
};

// Builds the parts of text (UTF-8).
//   unicode    the text goes as UCS-2 (it does not survive GSM 7-bit)
//   dcs        the request's data coding scheme (kept for GSM text)
//   ref16      16-bit concatenation references (ConcatRef16Bit)
//   reference  the concatenation reference of every part (drawn once for
//              the request)
// Returns 1 with the message; 0 with a reason in error when the text needs
// more than kMaxEmsParts parts (nothing of it is to be sent).
int BuildEmsMessage(const std::string& text, bool unicode, uint8_t dcs, bool ref16, uint8_t reference,
                    EmsMessage* out, char* error, size_t error_size);
