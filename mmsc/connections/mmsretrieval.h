// Message retrieval on the MMSC's web port (RetrieveMessageFile): a phone or
// a browser fetches a file of the message store that the dispatch
// (mmscdispatch.h) found. This module decides whether the client may have
// it, adapts it to the handset, answers with the whole file, a byte range or
// "not modified", marks the recipient as having retrieved the message and
// writes the MMSC log line "MMSRETRIEVE".
//
// A recipient is marked only once a 200, or a 206 that ends at the last
// byte, went out whole; 304, 416, HEAD and broken transfers mark nothing,
// and a broken one is logged "FAILED".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "mmsc/connections/mmscdispatch.h"
#include "mmsc/connections/retrievalrules.h"

// The handset profile's address from "Profile:", else "x-wap-profile:":
// blanks skipped, characters above 32, at most 250, one surrounding pair of
// quotes removed. Empty without either.
std::string GetUAProfHeader(const HttpRequest& request);

// The handset profile to adapt content with: by an "http://" profile address
// (any case) through the local copy of that profile, else, when by_user_agent
// is set, by the User-Agent through the operator's map. Empty for none.
std::string FindHandsetProfile(const HttpRequest& request, bool by_user_agent);

// "; boundary=\"...\"" for a DRM message whose first line (at most
// line_max characters) starts with "--"; the file is read from its start
// and rewound. Empty otherwise.
std::string DrmBoundaryParameter(int fd, size_t line_max);

// The "ETag:" value of a file last written at that time: a double quote,
// "YYYYMMDDhhmmss" in local time, ":0" and a double quote.
std::string RetrievalETag(int64_t unix_ms);

// Answers a retrieval the dispatch handed on (page.StorePath, page's
// recipient id).
void RetrieveMessageFile(MmscPageRequest& page, HttpResponse& reply);

// Makes RetrieveMessageFile the page of store files.
void InstallMessageRetrieval();
