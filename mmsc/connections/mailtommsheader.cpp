#include "mmsc/connections/mailtommsheader.h"

// Not built yet: no header file, the mail stays in MMSCIN.
MailMmsHeaderResult RunMailMmsHeaderStep(InboundMailContext* context) {
  context->Keep = true;
  return {};
}
