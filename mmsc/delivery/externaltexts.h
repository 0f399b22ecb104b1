// The texts of the external push users' branch, without files or
// settings: the built-in page templates, the page address, the sender
// rules, the template blocks, the fixed WML page, the service indication
// and the SMS texts. The fuzz target and the tests call them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Room of one page (the built-in templates'); a template read from a file
// gets its size on top.
inline constexpr size_t kExternalPageCapacity = 131072;

// The built-in templates.
const char* BuiltInExternalTemplate(bool xhtml);

// "http[s]://<host>[:<port>]/<store name><extension>?id=<recipient>", the
// port left out when it is the scheme's own; every recipient character other
// than a letter or digit as "%" and two lower-case hex digits.
std::string ExternalPageAddress(const std::string& host, int port, bool secure, const std::string& store_name,
                                const std::string& extension, const std::string& recipient);

// Who sent the message. from_given: the message had a From address (else
// from is the submitting account).
struct ExternalSender {
  std::string FullName;
  std::string From;
  bool FromGiven = false;
};
// The sender text of the pages: the full name, with " (From)" (or From
// alone) when From was given or the submitting account is a VASP account.
std::string ExternalPageSenderText(const ExternalSender& s);
// The text of the push and the SMS: the full name, else From, else a
// submitting account that is no VASP account; " - " and the subject.
std::string ExternalNotifyText(const ExternalSender& s, const std::string& subject);

// A sender or subject block of a template: with begin found, the marker and
// the blanks after it go; with end after it, an empty value removes
// everything from the begin marker to the end marker and its blanks, else
// only the end marker and its blanks go.
std::string ApplyTemplateBlock(std::string text, const char* begin, const char* end, bool value_empty);

// The fixed WML template used when the main template lacks a marker: the
// sender line (when any sender is known) and the subject line (when it is
// not the "Multimedia Message" label) with the translated labels, the text
// and content sections in their plain form. The subject enters through
// "@@SUBJECT@@"; the sender line holds "@@FIXEDFROM@@", which the branch
// replaces by FixedWmlSenderText escaped (its "@" as "&#64;", so no value
// reads as a page tag).
// from_label and subject_label: the translated "From" and "Subject".
std::string FixedWmlTemplate(const std::string& from_label, const std::string& subject_label, bool show_sender,
                             bool show_subject);
// The sender text of the fixed page: "name (From)", the name, or "(From)".
std::string FixedWmlSenderText(const ExternalSender& s);

// The service indication as hexadecimal WBXML (upper case): WBXML 1.2, SI
// 1.0, UTF-8, "si", "indication" with the href (its prefix as a token) and
// the text. Control characters of the text become blanks.
std::string ServiceIndicationHex(const std::string& address, const std::string& text);
// One SMS of the text with the page address.
struct PageTextSms {
  std::string Data;  // hex (UCS-2 units, packed septets) or the text
  std::string UDH;
  int Dcs = 0;       // 0 GSM, 8 UCS-2
  bool Binary = false;
};
// The SMS of a text: UCS-2 when it needs it (one up to 70 characters, else
// segments of 67, 66 with 16-bit references), else GSM (one up to 160
// characters or with long_as_is, else segments of 153, 152 with 16-bit
// references; an escape pair never split). Empty when it would need more
// than 255 segments.
std::vector<PageTextSms> SplitPageTextSms(const std::string& text, uint16_t reference, bool concat16,
                                          bool long_as_is);

