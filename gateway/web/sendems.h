// The send requests of EMS formatted text (EMSText) and of message waiting
// indications (VoiceMail), made into their messages and handed to the queue
// writer.
#pragma once

#include "gateway/web/sendparams.h"

// Queues the request's EMSText for every recipient: one message, or up to 20
// concatenated parts sharing one reference and one segment id. A text that
// needs more parts gets the invalid-parameter page and nothing is queued; a
// refused one the quota page. The submission page is left to the caller.
void SubmitEmsText(SendContext* ctx);

// Queues one message waiting indication for every recipient (VoiceMail,
// VoiceMailMessageCount, the request's text unless it came as data).
void SubmitVoiceMail(SendContext* ctx);
