// The reading of an MM7 dialect peer's answer (EricssonMM7, AnnyWay): the
// HTTP status (401 and 407 are not told apart from other failures), the
// peer's id (Message-ID or MessageID) and the code and text elements of
// each dialect. Works on the bytes alone; texts taken from the answer lose
// their control characters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mmsc/connections/mm7answer.h"

enum class Mm7DialectKind : uint8_t { EricssonMM7, AnnyWay, PHPMultipartPost, LogicaCMG };

// Reads a complete answer to a dialect request. deliver_form: the request
// was a MultiMediaDeliver (2xx without an id delivers it). Any status other
// than 2xx is an HttpFailure ("MM7 - got unknown response - HTTP Status: "
// and the status line from the code on); 401 and 407 are not told apart.
// A retryable code is Retry for both SOAP dialects. PHPMultipartPost: any
// 2xx delivers ("MM7 - PHP Post - got unknown response - HTTP Status: "
// otherwise). LogicaCMG: the message-id attribute of a response-result tag
// is the peer's id; without one the batch is Rejected with "Failed".
Mm7Answer ReadMm7DialectAnswer(Mm7DialectKind kind, const char* response, size_t length, bool deliver_form,
                               const char* success_codes, const char* retry_codes);
