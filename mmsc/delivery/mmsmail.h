// The mail phase of the delivery call: a new message for mail recipients
// leaves as one Internet mail (RFC 822 header block, MIME body built from the
// PDU's multipart body) in the outbound mail queue MMSCOUT, with one
// "X-MMSCSMTP-RCPT-TO: " envelope line per mail recipient; the SMTP sender
// takes it from there.
#pragma once

#include "mmsc/delivery/mmsmailtext.h"

struct MmsDeliveryCall;

// The phase for SetMmsDeliveryPhase(MmsRecipientKind::Mail, ...).
int MmsMailPhase(MmsDeliveryCall* call);
// Puts the phase into the delivery call's table.
void UseMmsMailPhase();
