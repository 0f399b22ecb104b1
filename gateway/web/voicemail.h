// Message waiting indication: one short message that switches a phone's
// indicator for voice mail, fax, e-mail, other or video messages on or off,
// carried both in the data coding scheme (the message waiting groups) and in
// a special SMS message indication element with the number of messages.
//
//   "Yes", count 3, no text     dcs C8, UDH 0401020003, no data
//   "VideoOn", text "Hello"     dcs DB, UDH 0401020701, "Hello" packed
//
// Works on the caller's values only, so the rules can be tested without a
// gateway around them.
#pragma once

#include <cstdint>
#include <string>

struct VoiceMailMessage {
  uint8_t DCS = 0xC0;
  std::string UDH;   // hex
  std::string Data;  // hex: packed GSM septets or UCS-2 units; empty without a text
};

// value      the VoiceMail parameter ("FaxOn" ... "VideoOff", else yes or no
//            for voice mail)
// count      the VoiceMailMessageCount parameter (decimal; missing, 0 or not
//            a number give 1 for an indicator switched on)
// text       the message's text (UTF-8); empty for none
VoiceMailMessage BuildVoiceMailMessage(const char* value, const char* count, const char* text);
