// The text side of mail sent on as SMS: the mail's plain text made one line,
// the message made from the template, and the SMS that carry it (one file or
// concatenated segments, GSM 7-bit or UCS-2). No file, setting or clock: the
// caller passes the settings and the reference, so the whole plan can be
// read in a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The plain-text buffer of one mail: at most this many bytes of text.
inline constexpr size_t kMailSmsTextMax = 4095;
// The message made from the template: at most this many bytes.
inline constexpr size_t kMailSmsMessageMax = 4095;

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
void CutMailSmsUtf8(std::string* text, size_t max);

// Every character below 32 becomes a blank; when the character after it is
// a blank or another control character, the white space that follows is
// dropped, so a line break and the indentation after it become one blank.
std::string FlattenMailSmsText(const std::string& text);

// The message: the template ("@@Text@@" alone when text_only) with
// "@@FromName@@", "@@FromAddress@@", "@@Subject@@" and "@@Text@@" replaced
// everywhere (values are not searched for tags again), cut to
// kMailSmsMessageMax bytes at a character boundary; then the two-character
// escapes of CR and LF turned into the characters.
std::string BuildMailSmsMessage(const std::string& template_text, bool text_only, const std::string& from_name,
                                const std::string& from_address, const std::string& subject,
                                const std::string& text);

// SMSPerEMail: a decimal number; empty, 0, negative or not a number is 1.
int ParseSmsPerEmail(const char* value);

struct MailSmsLimits {
  int PerEmail = 1;          // most segments per recipient
  bool ConcatRef16Bit = false;
  bool LongAsIs = false;     // SendLongMessagesAsIs: long 7-bit text as one file
};

// One queue file of the plan.
struct MailSmsFile {
  std::string Data;     // "%04X" units, packed septets in hex, or UTF-8 text
  std::string UDH;      // empty for one file
  int Dcs = 0;          // 0 or 8
  bool Binary = false;
  std::string LogText;  // what the account's SMS log shows
  uint32_t Count = 1;   // segments of the message (1: one file)
  uint32_t Number = 1;
};

struct MailSmsPlan {
  bool Unicode = false;
  uint32_t Size = 0;  // septets sent, or UCS-2 units of the message
  std::vector<MailSmsFile> Files;
};

// The files of one recipient for the message, with the 8-bit reference of
// its segments. 7-bit: cut to 160 septets with PerEmail 1, else to PerEmail
// segments of 153 (152 with 16-bit references); more than 160 go as
// segments unless LongAsIs. UCS-2: one file of the first 70 units, or with
// PerEmail above 1 and a longer text segments of 67 (66) units, at most
// PerEmail of them. A segment never ends inside an escape pair or a
// surrogate pair; a cut never leaves half of one at the end.
MailSmsPlan PlanMailSms(const std::string& message, const MailSmsLimits& limits, uint8_t reference);

// The user data header of one segment: "050003" + reference, count, number;
// with 16-bit references "060804" + the reference in four digits.
std::string MailSmsConcatHeader(uint8_t reference, bool concat16, uint32_t count, uint32_t number);
