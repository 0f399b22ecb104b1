// The answer to every MMS PDU posted to the web port (the MmsPdu page of
// the dispatch): m-send-req and m-forward-req are checked, given a store
// name and handed to delivery, and answered by m-send-conf / m-forward-conf
// (or, for a service provider on an "eaif/" path, by the EAIF status line);
// notification responses and acknowledgements get the empty reply; mailbox
// requests are refused; every other type is answered as unsupported.
//
// An accepted message is answered Ok only after delivery made it and its
// status file durable; when that fails the answer is a transient error
// (0xC0, EAIF "503 Service Unavailable"), never Ok.
#pragma once

#include <cstdint>
#include <string>

#include "http/response.h"
#include "mmsc/connections/mmscdispatch.h"

// The MmsPdu page.
void ProcessMMSRequest(MmscPageRequest& page, HttpResponse& reply);

// Sets ProcessMMSRequest as the dispatch's MmsPdu page.
void InstallMm1Intake();
