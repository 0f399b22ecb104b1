// The header block of a mail queue file (store/mailqueuefile.h) as text:
// one-line header values, the lines up to the first empty one, where the
// recipients come from, the route-info line and the private lines that are
// never sent. Pure text routines, so the parsers can be fuzzed alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kMailEnvelopeRecipientLabel[] = "X-MMSCSMTP-RCPT-TO:";
inline constexpr char kMailRouteInfoLabel[] = "X-MMSC-MM4-Route-Info:";
inline constexpr char kMailInboundRecipientLabel[] = "X-MMSC-RCPT-TO:";
inline constexpr char kMailAuthUserLabel[] = "X-MMSC-Auth-User:";
// Every private line starts with this (any case).
inline constexpr char kMailPrivatePrefix[] = "X-MMSC";

// A header line is read up to this many characters; the rest of a longer
// line is dropped.
inline constexpr size_t kMailHeaderLineMax = 1023;
// The header block is read up to this many bytes.
inline constexpr size_t kMailHeaderBlockMax = 256 * 1024;

// The value as one header value: every CR, LF and NUL becomes a blank.
std::string MailHeaderValue(std::string_view value);
// Appends name (e.g. "Subject", without the colon), ": ", the value made one
// line (MailHeaderValue) and CR LF.
void AppendMailHeaderLine(std::string* text, const char* name, std::string_view value);

// The header lines of a mail text: lines up to the first line that is empty
// or holds only blanks, each without its line end (CR LF, or a lone LF) and
// cut to kMailHeaderLineMax characters; at most kMailHeaderBlockMax bytes
// are looked at.
std::vector<std::string> MailHeaderLines(std::string_view text);
// The recipients a file names. When it has "X-MMSCSMTP-RCPT-TO:" lines
// (any case) these alone count (envelope true): each value with leading
// blanks skipped and trailing blanks and control characters removed. Else
// each "To:", "Cc:" and "Bcc:" line (any case) gives its trimmed value, and
// so does each following line starting with a blank or a tab while the
// previous value ended with ","; a final "," is removed. A value is not
// split at commas: the caller takes the bare address of each value. Empty
// values are left out.
struct MailRecipientScan {
  bool envelope = false;
  std::vector<std::string> values;
};
MailRecipientScan ScanMailRecipients(const std::vector<std::string>& header_lines);

// The value of the first header line with that label ("Subject:", any
// case), leading blanks skipped; false when there is none.
bool FindMailHeader(const std::vector<std::string>& header_lines, const char* label, std::string* value);

// "X-MMSC-MM4-Route-Info:" value: "<own host>,<server>[,<route>]"; blanks
// after a "," are skipped, each field is cut to 99 characters. False when
// there is no server field.
struct MailRouteInfo {
  std::string server;  // host[:port]
  std::string route;   // empty: no login at the relay
};
bool ParseMailRouteInfo(std::string_view value, MailRouteInfo* out);

// True for a line the sender never transmits: the route-info line, the
// envelope recipient lines and every other private "X-MMSC" line.
bool IsPrivateMailLine(std::string_view line);
