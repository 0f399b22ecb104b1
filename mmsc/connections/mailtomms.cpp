/*
 * Chains the steps for one inbound mail and registers the chain with the router. The header-file
 * step comes first, since the later ones work from its file. The SMS step must precede the deliver
 * step, which can remove that file.
 */
#include "mmsc/connections/mailtomms.h"

#include <string>

#include "mmsc/connections/mailrouter.h"
#include "mmsc/connections/mailtommsdeliver.h"
#include "mmsc/connections/mailtommsheader.h"
#include "mmsc/connections/mailtosms.h"
#include "platform/files.h"

namespace {

InboundMmsOutcome RunInboundMailSteps(InboundMailContext* c) {
  MailMmsHeaderResult header = RunMailMmsHeaderStep(c);
  // No header file: the step has set Keep and Error; nothing more this pass.
  if (!header.Ok) return InboundMmsOutcome::NoMessage;
  if (!c->SmsRecipients.empty() && !c->SmsAlreadyWritten) {
    MailSmsInput in;
    size_t slash = header.HeaderPath.rfind('/');
    std::string decode = header.HeaderPath.substr(0, slash + 1);
    // The mail itself is the fallback source. If it cannot be read either, the SMS step still runs
    // with the input as it stands.
    if (!ReadMailSmsHeaderFile(header.HeaderPath, decode, &in)) {
      std::string mail;
      if (ReadWholeFile(c->MailPath.c_str(), &mail)) ReadMailSmsFromMail(mail, &in);
    }
    RunInboundSmsStep(c, in);
  }
  if (c->MmsRecipients.empty()) return InboundMmsOutcome::NoMessage;
  return RunMailMmsDeliverStep(c, header);
}

}  // namespace

void InstallInboundMailSteps() { SetInboundMailSteps(RunInboundMailSteps); }
