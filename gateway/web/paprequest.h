// The push access request as a push initiator posts it: a multipart/related
// entity of the PAP control document (push-message with its push-id, the
// recipients' address elements) and the push content with its own header
// lines. Reading it needs nothing but the text, so any input can be tried.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// What a usable request carries.
struct PapRequest {
  std::string PushId = "unknown";       // push-id of push-message (499 characters)
  std::vector<std::string> Recipients;  // cleaned address-values, in order
  std::string ContentType;              // 499 characters
  std::string Charset;                  // 99 each
  std::string Sec;
  std::string Mac;
  std::string ApplicationId;            // 99
  std::string InitiatorUri;             // 249
  int PushFlag = -1;                    // -1: none; else one octet
  std::string Content;                  // the content octets, NULs and all
};

// Reads the request text (header block and body; length octets). Returns ""
// with *out filled, or the reason of the badmessage-response.
std::string ParsePapRequest(const char* request, size_t length, PapRequest* out);

// The recipient an address-value names: a leading "WAPPUSH=" dropped (any
// case), cut at the first '@' and at "/TYPE=" (any case), CR, LF and NUL
// removed. Empty when nothing remains.
std::string PapRecipient(const std::string& address_value);

// The application id as the header carries it: a registered
// x-wap-application name becomes its decimal code, "0x" and hex digits the
// decimal value (nothing for 0), anything else stays text.
std::string PapApplicationId(const std::string& value);

