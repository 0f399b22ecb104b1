// The WAP push branches of the send API: the advanced push (any content
// type, body as hex, XML to compile or text, optional application id, WSP
// headers and PIN security), the service indication and service loading
// (written directly as WBXML tokens), and the browser bookmark (the OTA
// settings document, to the OTA settings port). Each builds one push PDU for
// the request and hands it to DeliverPush (gateway/web/pushdelivery.h).
//
//   {{"WAPURL"}, false, &SubmitServiceIndication},   // a row of the dispatch
#pragma once

#include <cstdint>
#include <string>

#include "gateway/web/sendparams.h"

// The most characters of the push text of the indication, loading and
// bookmark (its buffer holds 4096 with the NUL), and of the advanced push.
inline constexpr size_t kWapPushTextLimit = 4095;
inline constexpr size_t kWapPushAdvancedTextLimit = 65535;
// The largest datagram of the advanced push to an IP recipient.
inline constexpr size_t kWapPushAdvancedDatagramOctets = 32000;

// The URL with "http://" in front when it holds no "://".
std::string WapUrlWithScheme(const char* url);

// The WBXML of a service loading as hex: "02066A0085", the href token and
// the rest of the URL inline, the action token ("05" execute-low, "06"
// execute-high, "07" cache, any case; none otherwise), "01".
std::string ServiceLoadingHex(const std::string& url, const char* action);

// The values of a service indication.
struct ServiceIndication {
  std::string Url;          // with its scheme
  const char* Id = "";      // si-id; empty: none
  const char* Action = "";  // signal-none ... delete, any case; else none
  const char* Expires = ""; // dates: their digits are packed; none: no attribute
  const char* Created = "";
  const char* Text = "";    // UTF-8
};

// The WBXML of a service indication as hex: "02056A0045C6", href token and
// URL, si-id, action, si-expires ("10C3"), created ("0AC3"), "01", the text
// inline, "0101".
std::string ServiceIndicationHex(const ServiceIndication& si);

// The whole bookmark push as hex: transaction id, "06", the fixed headers of
// application/x-wap-prov.browser-bookmarks with UTF-8, and the document with
// the name and the URL.
std::string BookmarkPushHex(uint8_t transaction_id, const char* name, const std::string& url);

// The branches of the dispatch. Each answers the request on failure; after
// a push the submission page is left to the caller.
void SubmitWapPushAdvanced(SendContext* ctx);
void SubmitServiceIndication(SendContext* ctx);
void SubmitWapBookmark(SendContext* ctx);
