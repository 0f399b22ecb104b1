// Ready-made over-the-air documents sent through the send API: a document
// stored in the OTA folder of the program data directory and named by the
// request (OTA, OTABookmark, OTASyncML, OTAOMA, OMAOTA), or one posted with
// the request (the OTAXMLSettings form value, else the raw body). The
// document's text and the naming parameter decide its kind; the kind decides
// the compiler, the push header, the ports and the log word. The push then
// goes through the OTA push pipeline (gateway/web/otapush.h).
//
//   OtaKinds kinds = OtaKindOfParameter(name_parameter) | OtaKindOfText(text);
//   OtaDocumentProfile(kinds) -> compiler, header, ports, log kind
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gateway/web/otapush.h"
#include "gateway/web/sendparams.h"

// The kinds of document, one bit each; more than one can be set at once (a
// parameter and a marker).
enum OtaKind : uint32_t {
  kOtaSyncSettings = 1u << 0,
  kOtaImpsSettings = 1u << 1,
  kOtaServiceIndication = 1u << 2,
  kOtaServiceLoading = 1u << 3,
  kOtaCacheOperation = 1u << 4,
  kOtaProvisioning = 1u << 5,
  kOtaDrmRights = 1u << 6,
  kOtaRoapTrigger = 1u << 7,
  kOtaEmailNotification = 1u << 8,
  kOtaSyncML = 1u << 9,
  kOtaPushToTalk = 1u << 10,
  kOtaBookmarks = 1u << 11,
};
using OtaKinds = uint32_t;

// The result of searching a text for the markers of the kinds, in their
// order, without regard to case: found says whether any marker was there
// (the CHARACTERISTIC-LIST marker of browser settings sets no kind).
struct OtaMarker {
  bool Found = false;
  OtaKinds Kind = 0;
};
OtaMarker FindOtaMarker(const std::string& text);

// The kind a naming parameter sets: OTABookmark bookmarks, OTASyncML SyncML
// settings, OTAOMA and OMAOTA provisioning, anything else none.
OtaKinds OtaKindOfParameter(const char* name);

// The pipeline profile of a set of kinds: the compiler (and its UTF-8 input
// flag), the push header (builder content type, fixed block or the WBXML
// alone), the ports, the log kind; refusal "Invalid Format for OTA File", no
// view mode, a PDU limit of 65536 hex digits.
OtaPushProfile OtaDocumentProfile(OtaKinds kinds);

// The most characters of a stored or posted document.
inline constexpr size_t kOtaDocumentMaxChars = 65535;

// Finds the stored document of the name in the folder (the OTA folder):
// the file of that name, else the name with ".BM" (bookmarks) or ".OTA"
// appended, each matched without regard to case. A name holding '\', '/',
// ':' or "..", or one whose path would pass 259 characters, is missing; so is
// a file whose real path leads out of the folder (a symbolic link). Returns
// true with the path found; false with the last path tried in *path.
bool FindStoredOtaDocument(const std::string& folder, const std::string& name, bool bookmarks, std::string* path);

// The send API's branch of the OTA documents.
void SubmitOtaDocument(SendContext* ctx);
