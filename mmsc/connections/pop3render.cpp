/*
 * Builds the mail that stands for one queued SMS. RenderQueuedSMSMail first settles the text,
 * turning hexadecimal UCS-2 or 7-bit data into UTF-8, then writes the header lines, a blank line
 * and the body. Values from the message and settings pass through HeaderText on their way into the
 * header, the text through AppendDotStuffedLines into the body.
 */
#include "mmsc/connections/pop3render.h"

#include <cstring>
#include <vector>

#include "common/gsm7.h"
#include "mmsc/connections/sarsegments.h"

namespace {

// Header values hold no line break or other control character.
std::string HeaderText(const char* value) {
  std::string s = value ? value : "";
  for (char& c : s) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would compare as negative
    // and be blanked. A CR or LF left in a value would begin a new header line.
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  return s;
}

}  // namespace

std::string QueuedSMSMailSender(const SMSMessageRecord& message, const char* domain) {
  return HeaderText(message.Sender) + ".sms@" + HeaderText(domain);
}

void AppendDotStuffedLines(const std::string& text, std::string* out) {
  bool line_start = true;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      // CR LF is one line end, so its LF is skipped: "a\r\n.b" becomes "a\r\n..b", without a blank
      // line between.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out->append("\r\n");
      line_start = true;
      continue;
    }
    if (line_start && c == '.') out->push_back('.');
    out->push_back(c);
    line_start = false;
  }
}

std::string RenderQueuedSMSMail(const SMSMessageRecord& message, const char* account, const char* domain,
                                const char* display_name) {
  std::string text = message.Data;
  bool binary = message.Binary != 0;
  if (binary && IsUCS2DataCoding(message.DCS)) {
    std::vector<char> out(4 * kSmsDataSize + 16);
    UCS2HexToUTF8(message.Data, out.data(), out.size());
    text = out.data();
    binary = false;
  } else if (binary && IsGSM7BitDataCoding(message.DCS)) {
    std::vector<char> out(4 * kSmsDataSize + 16);
    // UDH is hexadecimal, so half its length is its size in bytes: "050003A10201" gives 6.
    UnpackGsm7HexToUTF8(message.Data, out.data(), out.size(), static_cast<int>(std::strlen(message.UDH) / 2));
    text = out.data();
    binary = false;
  }
  std::string mail;
  mail += "To: " + HeaderText(account) + "@" + HeaderText(domain) + "\r\n";
  mail += "From: " + QueuedSMSMailSender(message, domain);
  if (display_name && *display_name) mail += " (" + HeaderText(display_name) + ")";
  mail += "\r\n";
  mail += "X-QorSMS-Recip: " + HeaderText(message.PhoneNumber) + "\r\n";
  mail += "MIME-Version: 1.0\r\n";
  mail += "Content-Type: text/plain; charset=utf-8\r\n";
  mail += std::string("Subject: SMS ") + (binary ? "binary" : "text") + " message\r\n";
  mail += "\r\n";
  AppendDotStuffedLines(text, &mail);
  // Ends the last line: "hi" becomes "hi\r\n", while text that already ends its last line gains a
  // blank one.
  mail += "\r\n";
  return mail;
}
