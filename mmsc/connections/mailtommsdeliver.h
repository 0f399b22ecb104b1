// The compile-and-deliver step of the MMS branch of the inbound mail router:
// the header file of the header-file step becomes a binary MMS PDU (the
// compiler program oxelpack, or the mail's attached ready PDU after
// FixMMSHeader), its recipients are routed and the message is handed to
// DeliverMMSMessage. The scratch files (compiled message, header file, part
// folder) go at the end.
//
// Beyond the plain rules:
// - No compiled message (the compiler wrote none, or ran past its time and
//   was stopped) is a failure: the outcome is Failed, so a requested
//   acknowledgement says "Error-unspecified", and the context's Bad flag
//   has the router move the mail into MMSCIN/BAD (never over another file),
//   with a debug line and an alert. The scratch files go too.
// - A compiler still running after 300 seconds is stopped, so it cannot
//   write a message after the step has given up on it.
// - Recipients that the SMTP server already gave a route or a push kind
//   ("/TYPE=VASP:", "/TYPE=WAPP", "/TYPE=SMSP") keep it; the others are
//   routed for the submitter, who cannot choose a route.
// - An attached PDU is used only when it lies directly inside the mail's
//   part folder.
#pragma once

#include "mmsc/connections/mailrouter.h"
#include "mmsc/connections/mailtommsheader.h"

// Runs the step for a header file that the header-file step made (Ok).
// Sets the context's Keep, Error, Circular and Bad flags as it goes.
InboundMmsOutcome RunMailMmsDeliverStep(InboundMailContext* context, const MailMmsHeaderResult& header);

// The compiled message of a header file: its path with the text after the
// last "." of its name replaced by "MMS" (".MMS" appended without one).
std::string CompiledMessagePath(const std::string& header_path);
