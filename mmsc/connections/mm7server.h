// The MM7 server: "/mm7" of the MMSC web port (plain or TLS), where service
// providers holding an inbound account (VASPIN) post MM7 requests. The
// account comes from Basic authorization, else from the target
// "/mm7/<account>=<password>", else from the client address (an account
// named by the address with an empty password). A failed check gets the
// 401 page (with a Basic challenge) or the 403 page with its reason; every
// other request gets one MM7 answer in its dialect, success only after
// delivery made the message durable.
#pragma once

#include "http/response.h"
#include "mmsc/connections/mmscdispatch.h"

// The Mm7 page.
void ProcessMM7Request(MmscPageRequest& page, HttpResponse& reply);

// Sets ProcessMM7Request as the dispatch's Mm7 page.
void InstallMm7Server();
