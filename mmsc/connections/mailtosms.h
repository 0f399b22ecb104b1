// The SMS branch of the inbound mail router: a mail with "SMS:" envelope
// recipients becomes one text (a template of the sender, the subject and
// the mail's plain-text parts) and that text SMS queue files in the
// gateway's queue folder, one file per recipient or one per segment.
//
// Beyond the plain rules:
// - The mail is read as the SMTP server stored it, its transparency dots
//   already taken off: a line the author began with ".." keeps both dots.
// - A mail's plain-text parts are read from the header file of the mail's
//   parts when there is one (DECODE/<name>.HDR); without one the mail's own
//   MIME structure is walked (nesting bounded), so mail for SMS alone needs
//   no compiled message.
// - An authenticated user's SMS quota and credits are checked before each
//   file: a refused recipient gets no file and a log line with the reason.
// - Accounting has one rule: "MMSVASP" for a VASP submitter, else
//   "MMSEMail" for mail without an authenticated user; never both.
// - A mail kept for a later pass never has its SMS files written twice
//   (the router's SmsAlreadyWritten).
#pragma once

#include <string>

#include "mmsc/connections/mailrouter.h"
#include "mmsc/connections/mailtosmsmail.h"

// ParseMailSmsHeaderFile over the header file, its part files read in
// decode_folder. False when the header file cannot be read.
bool ReadMailSmsHeaderFile(const std::string& header_path, const std::string& decode_folder, MailSmsInput* in);

// The SMS step for the context's SMS recipients (none: nothing).
void RunInboundSmsStep(InboundMailContext* context, const MailSmsInput& in);

