// The MM7 server's answer to a request that passed the account check, in
// the dialect of the request: the 3GPP MM7 form (also for a request refused
// before its kind was known), the Ericsson-style form, the early MM7 form
// and the PAP push-response.
// Success and failure travel in the MM7 status; every text taken from the
// request or a refusal is XML-escaped.
#pragma once

#include <string>

#include "mmsc/connections/mm7serverrequest.h"

// The answer document (line breaks already removed when the outcome says
// one line).
std::string BuildMm7ServerAnswer(const Mm7Outcome& outcome, const Mm7AccountSettings& settings);
