// A queued SMS shown as a mail in a POP3 mailbox: a plain-text message in
// UTF-8 with the SMS's sender and recipient in its header, its text with
// lines ending in CR LF and every line that begins with "." given another
// one (the form RETR sends before its final "." line). Pure: no file,
// setting or clock.
#pragma once

#include <string>

#include "store/queuefile.h"

// The mailbox's view of one queued message: account (the To: local part),
// domain (the mail domain), display_name (beside the From: address, none
// when null or empty). UCS-2 and 7-bit binary data become UTF-8 text (the
// subject then says "text"); other binary data stays hexadecimal ("binary").
std::string RenderQueuedSMSMail(const SMSMessageRecord& message, const char* account, const char* domain,
                                const char* display_name);

// "<sender>.sms@<domain>": the address the mail comes from.
std::string QueuedSMSMailSender(const SMSMessageRecord& message, const char* domain);

// Text as mail body lines: CR, LF and CR LF all end a line as CR LF, and a
// line that begins with "." gets another ".". Appended to out.
void AppendDotStuffedLines(const std::string& text, std::string* out);
