// The text of an SMTP reply: where its final line is, whether it is
// positive or permanent, and its one-line form. Pure text routines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A reply is read up to this many bytes.
inline constexpr size_t kSmtpReplyMaxBytes = 1048576;

// The final line of a reply text: from the start, a line ends at the next
// CR LF, or at the next LF when no CR LF follows; the first line that begins
// with three digits and a blank is final. Returns its offset, or npos when
// the text holds none yet.
size_t FindSmtpFinalLine(std::string_view text);
// True when the text has a final line whose code begins with "2", "3" or "0".
bool SmtpReplyPositive(std::string_view text);
// True when the text has a final line whose code begins with "5".
bool SmtpReplyPermanent(std::string_view text);
// The reply as one line for a status text: each line end becomes one blank,
// other control characters become blanks, blanks at both ends removed.
std::string SmtpReplyOneLine(std::string_view text);
