// What the SMS branch of the inbound mail router reads of a mail: sender,
// subject and the plain-text parts, either from the header file of the
// mail's parts or from the mail's own MIME structure. No file access here:
// the caller reads the files, so the readers take any bytes.
#pragma once

#include <functional>
#include <string>

struct MailSmsInput {
  std::string From;      // the first From value, as it stands (may be encoded)
  std::string Subject;   // the first Subject value
  bool HasSubject = false;
  std::string Text;      // the plain-text parts in UTF-8, at most kMailSmsTextMax bytes
};

// A header file of the mail's parts: its first "From:" and "Subject:" lines
// and every "X-QorMMS-Content-Location:" line (any case) of a text/plain
// part, whose data read_part gives for the location ("folder/file"; a
// location with "..", an empty or control-character component or a leading
// "/" is skipped), appended and converted from the line's charset.
void ParseMailSmsHeaderFile(const std::string& content,
                            const std::function<bool(const std::string& location, std::string* data)>& read_part,
                            MailSmsInput* in);

// The mail text itself (as the SMTP server stored it, its transparency dots
// already taken off): From and Subject of its header, and its text/plain parts
// (nested multiparts followed to a bound; a part without its closing
// delimiter runs to the end; quoted-printable and base64 decoded; charsets
// converted).
void ReadMailSmsFromMail(const std::string& mail_text, MailSmsInput* in);
