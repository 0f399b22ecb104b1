// The header-file step of the MMS branch of the inbound mail router: one
// inbound mail becomes the message header file MMSCIN/DECODE/<name>.HDR,
// one part file per usable MIME part in MMSCIN/DECODE/<name>/ and, when the
// mail has no presentation of its own, a generated "qorsms.smil". It runs
// whenever the mail has MMS or SMS recipients: the SMS step reads the same
// header file, the compile-and-deliver step turns it into the message.
#pragma once

#include <cstdint>
#include <string>

#include "mmsc/connections/mailrouter.h"

struct MailMmsHeaderResult {
  // False when the header file could not be created (it existed already, or
  // the folder could not be made): the step has set the context's Keep and
  // Error flags and the MMS and SMS steps end for this pass.
  bool Ok = false;
  std::string HeaderPath;     // MMSCIN/DECODE/<name>.HDR
  std::string PartFolder;     // MMSCIN/DECODE/<name>
  std::string StoreName;      // "YYYYMMDD/HH/XXXXXXXX", its folders made
  uint32_t Number = 0;        // the random number of the store name and transaction id
  std::string MmsAttachment;  // an attached ready MMS PDU's part file, empty when none
};

// Runs the header-file step for the mail file context->MailPath; defaults
// context->MessageId to the store name when the mail brought none.
MailMmsHeaderResult RunMailMmsHeaderStep(InboundMailContext* context);
