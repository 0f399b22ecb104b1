// The two-way command table and the texts built from it: which command a
// received SMS runs, its variables filled in, the argument vector of a
// program, the mail of a mailto: command, and a reply text cut into the
// parts of one or more SMS. Pure functions over their inputs: the settings,
// the files and the network stay with the caller (gateway/links/twoway.h).
//
// A table entry ("ReceiveSMSCommand<n>" of [SMSGW]) is TAB-separated:
//   keyword pattern, command, reply flag, recipient list
// A value with fewer than two TABs has its last blank (and then, when still
// short, its last remaining blank) taken as a TAB, so "INFO prog @@SMS@@"
// gives keyword INFO, command prog and reply flag "@@SMS@@" (false).
//
// The command is one of three kinds: an http:// or https:// URL (variables
// percent-encoded), a mailto: address (variables percent-encoded; the exact
// command "mailto:@@SMSPREFIX@@" mails to the first word of the SMS), or a
// program. A program's command line is split into its arguments before any
// variable is filled, and each variable fills inside its one argument, so no
// SMS text can add an argument; no shell ever sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Longest texts the table and the commands take (characters).
inline constexpr size_t kTwoWayEntryMax = 1023;
inline constexpr size_t kTwoWayKeywordMax = 249;
inline constexpr size_t kTwoWayCommandMax = 2047;
inline constexpr size_t kTwoWayRecipientsMax = 1023;
inline constexpr size_t kTwoWayFilledMax = 8191;
inline constexpr size_t kTwoWayFirstWordMax = 199;
inline constexpr size_t kTwoWayTextMax = 8191;
inline constexpr size_t kTwoWayMailBodyMax = 10239;
inline constexpr size_t kTwoWayMailParameterMax = 1023;

struct TwoWayEntry {
  std::string Keyword;
  std::string Command;
  bool Reply = false;
  std::string Recipients;  // empty or starting with "*": every recipient
};

// Splits one table value. Returns false for a value that gives no entry
// (no TAB even after the blank rule, or an empty command).
bool ParseTwoWayEntry(const std::string& value, TwoWayEntry* out);

enum class TwoWayKind { Url, Mail, MailToFirstWord, Program };
TwoWayKind TwoWayCommandKind(const std::string& command);

// The first word of a text: its first 199 characters up to the first
// character at or below a blank (empty when the text starts with one).
std::string TwoWayFirstWord(const std::string& text);
// The text after the first word, its leading blanks skipped.
std::string TwoWayTextAfterFirstWord(const std::string& text);

// Chooses the entry for a message: the keyword must match the first word;
// an entry with a recipient list that matches the recipient beats every
// entry without one; among the rest the score is the keyword's length, or
// the first word's length + 1 for a keyword equal to it (any case), and the
// earlier entry keeps an equal score. A binary message takes a command only
// when it holds "@@Binary@@" (any case). Returns the index of the entry, or
// -1 when none is chosen.
int ChooseTwoWayEntry(const std::vector<TwoWayEntry>& entries, const std::string& first_word,
                      const std::string& recipient, bool binary);

// The received message as the variables see it.
struct TwoWayMessage {
  std::string Sender;
  std::string Recipient;
  std::string Text;  // UTF-8 (or the code page the caller converted it to)
  std::string Udh;
  uint8_t Pid = 0;
  uint8_t Dcs = 0;
  bool Binary = false;
  std::string MessageId;         // the inbound file's name
  std::string ReceiptMessageId;  // as received; ".req" is added when set
  std::string ServiceType;
  std::string ReceivedSmsc;
  std::string SmscRoute;
  std::string Date;  // YYYYMMDD
  std::string Time;  // hhmmss
  std::string SmppOptions;  // "SMPPOption_name=value" items joined by ";"
};

// The seventeen variables (name without the at signs, value).
std::vector<std::pair<std::string, std::string>> TwoWayVariables(const TwoWayMessage& m);

enum class TwoWayFill { PercentEncoded, AsIs };
// Fills every "@@NAME@@" of the command (name without regard to case) in
// one pass: a value is never searched again, so a text that holds
// "@@SENDER@@" stays that text. Unknown names stay as they are. The result
// is cut to max characters, never inside a "%XX".
std::string FillTwoWayVariables(const std::string& command,
                                const std::vector<std::pair<std::string, std::string>>& variables,
                                TwoWayFill fill, size_t max = kTwoWayFilledMax);

// A URL command's tail for the message's SMPP options: for each item
// "SMPPOption_<name>=<value>" (name and value at most 99 characters each)
// whose name enabled() accepts, "&SMPPOption_<name>=<value>", both
// percent-encoded.
std::string TwoWaySmppOptionArguments(const std::string& smpp_options,
                                      const std::function<bool(const std::string&)>& enabled);

// A program's arguments: the command split as a command line, then the
// variables filled into each argument as they are, with every character
// below a blank of a value turned into a blank. Empty when the command
// gives no program.
std::vector<std::string> TwoWayProgramArguments(const std::string& command,
                                                const std::vector<std::pair<std::string, std::string>>& variables);

// The mail of a mailto: command (filled), from sender (cut at its first "@")
// at domain, with text as the body unless the command gives one. Every
// header value has its control characters removed, so a decoded "%0D%0A"
// cannot add a header. With plain_address_only (the command
// "mailto:@@SMSPREFIX@@", whose address is the SMS's first word) the
// address must be one plain address (no ",", "?", "%", "&", blank or control
// character) and no query is read, so an SMS cannot add Cc or Bcc. Returns 1
// with the whole mail (CR LF lines) in *mail, or 0 with the reply for an
// unusable address in *reply.
int BuildTwoWayMail(const std::string& command, bool plain_address_only, const std::string& sender,
                    const std::string& domain, const std::string& text, std::string* mail, std::string* reply);

// ---- Replies ----------------------------------------------------------------------

struct TwoWayReplySettings {
  bool SendLongMessagesAsIs = false;
  bool ConcatRef16Bit = false;
  bool AltLongText = false;
  uint8_t LongTextDcs = 0;
};

struct TwoWayReplyPart {
  std::string Data;  // hex for Binary, else the UTF-8 text
  std::string Udh;   // empty for a one-part reply
};

struct TwoWayReplyPlan {
  bool Unicode = false;
  bool Binary = false;
  uint8_t Dcs = 0;
  std::vector<TwoWayReplyPart> Parts;
};

// Cuts a UTF-8 reply into SMS parts: UCS-2 (dcs 08) when the text needs
// it, parts of 67 units (66 with a 16-bit reference) above 70; GSM text
// above 160 septets in parts of 153 septets (152 with a 16-bit reference or
// AltLongText), packed after the header, dcs LongTextDcs; else one part. A
// cut never falls between the two septets of an extension character or the
// two units of a surrogate pair. reference: the concatenation reference
// (its low 8 bits without ConcatRef16Bit). The text's Greek capitals that
// look like Latin letters are folded first.
TwoWayReplyPlan PlanTwoWayReply(const std::string& text, const TwoWayReplySettings& settings,
                                uint16_t reference);
