// The plain send request: text, Unicode, binary and long messages, made into
// their parts and handed to the queue writer.
#pragma once

#include "gateway/web/messageparts.h"
#include "gateway/web/sendparams.h"

// The gateway's settings that shape the parts ([SMSGW] SendLongMessagesAsIs,
// AltLongText, ConcatRef16Bit and LongTextDCS as read at start).
MessageSplitSettings CurrentSplitSettings();

// Queues the request's text or data for every recipient. A message that
// cannot be sent (a long binary message that does not fit) gets the
// invalid-parameter page; a refused one the quota page. The submission page
// is left to the caller.
void SubmitTextMessage(SendContext* ctx);
