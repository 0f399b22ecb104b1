// The push access endpoint (/PAP and /PPG): a push initiator posts a
// multipart/related entity whose first part is the PAP control document
// (push-message with its push-id and the recipients' address elements) and
// whose second part is the push content with its own header lines. The
// content becomes one connectionless WSP push PDU (SI, SL, CO, connectivity,
// DRM rights, EMN and SyncML documents compiled to WBXML), which goes to every
// recipient as binary SMS to the WAP push port, or as one UDP datagram to a
// dotted IPv4 recipient. The answer is a PAP push-response, or a
// badmessage-response naming why the request cannot be used.
//
//   PapRequest pap;
//   std::string reason = ParsePapRequest(text, length, &pap);   // "" when usable
//   if (reason.empty()) reason = BuildPapPushHex(pap, &pdu_hex);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/web/paprequest.h"
#include "gateway/web/sendparams.h"

struct WebRequest;

// The most characters of the push text (its 64 KB buffer with the NUL).
inline constexpr size_t kPapPushTextLimit = 65535;
// The largest datagram to an IP recipient.
inline constexpr size_t kPapDatagramOctets = 64000;

// Builds the whole push PDU as upper-case hex (with a new push transaction
// id). Returns "" or the reason: a document the compiler refuses, a push text
// past kPapPushTextLimit.
std::string BuildPapPushHex(const PapRequest& pap, uint8_t transaction_id, std::string* hex);

// The answers' bodies (lines ending CR LF); the push-id and texts are
// XML-escaped. The push-response carries code 1001 for an accepted push, or
// 3000 with a desc when the push reached no recipient.
std::string PapAcceptedBody(const std::string& push_id, const char* code = "1001", const char* desc = nullptr);
std::string PapBadMessageBody(const char* code, const std::string& reason);

// The branch of the front end: answers the request with exactly one PAP
// answer. ctx holds the account (after the login step), its runtime and the
// client address.
void HandlePushAccessRequest(WebRequest* request, SendContext* ctx);
