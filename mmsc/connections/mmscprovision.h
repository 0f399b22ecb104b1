// The user provisioning API of the MMSC's web port: /PROVISION?AdminAction=
// Add, Modify or Delete (any case) with PhoneNumber, Name (the alias),
// Password, FullName, MaxMsgsPerDay and MaxMsgsPerMonth, as query or form
// values. The answer is plain text: "OK", or "ERROR" and a line with the
// reason. Access is that of the administration site
// (mmsc/connections/mmscadminlogin.h).
#pragma once

#include <string>

#include "mmsc/connections/mmscdispatch.h"

// Answers one request whose path begins with /PROVISION.
void ProcessProvisionRequest(MmscPageRequest& page, HttpResponse& reply);

// The value of a request parameter: the query first, then a form body (the
// rules of ReadFormField, mmsc/connections/mmscforms.h), at most max
// characters.
std::string GetProvisionParameter(const HttpRequest& request, const char* name, size_t max);
