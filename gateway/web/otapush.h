// The pipeline that every over-the-air settings request of the send API ends
// in: the branch's XML document goes through a document file in TEMP, is
// compiled to WBXML, shown instead of sent when the request asks to view it,
// secured with a PIN and a MAC when the request gives one, wrapped in a
// connectionless WSP push PDU and delivered (gateway/web/pushdelivery.h).
//
//   OtaPushStart start;
//   ReadOtaPushStart(ctx, &start);           // first, before the branch's own values
//   ... the branch builds its document ...
//   SendOTAPush(ctx, profile, start, document);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gateway/encoders/wbxmlcompile.h"
#include "gateway/web/pushdelivery.h"
#include "gateway/web/sendparams.h"

// What a branch hands the pipeline.
struct OtaPushProfile {
  WbxmlCompiler Compiler = nullptr;
  bool InputUtf8 = false;
  const char* RefusalTitle = "";   // e.g. "Invalid Format for OTA OMA File"
  bool ViewMode = true;            // OTA_SUBMIT_VIEWXML applies
  const char* ContentTypeHex = ""; // the content type as WSP hex, e.g. "B6"
  bool Secured = false;            // OTAPIN applies
  // The content type that SEC and MAC follow when a PIN is given, where it
  // differs from ContentTypeHex (a long form loses its own length).
  const char* SecuredBaseHex = nullptr;
  // The whole header block as hex (its length octet included) for the
  // kinds whose header is fixed: no builder, no initiator, flag or date.
  const char* FixedHeaderHex = nullptr;
  bool WbxmlOnly = false;          // the PDU is the WBXML alone (no id, type or headers)
  PushPorts Ports;
  const char* LogKind = "";
  size_t PduLimit = 4096;          // hex digits of the whole PDU
};

// The values every secured branch reads first.
struct OtaPushStart {
  uint8_t TransactionId = 0;
  char InitiatorURI[250] = "";  // WAPPushInitiatorURI
  char PushFlag[50] = "";       // WAPPushFlag
  char Pin[150] = "";           // OTAPIN
  char PinType[20] = "";        // OTAPINTYPE
};

// Takes the push transaction id and reads WAPPushInitiatorURI, WAPPushFlag,
// OTAPIN and OTAPINTYPE (cut at 249, 49, 149 and 19 characters).
void ReadOtaPushStart(SendContext* ctx, OtaPushStart* start);

// The most octets of a network PIN key (8 of IMSI, the rest user PIN).
inline constexpr size_t kOtaPinKeyOctets = 51;

// The secured content type as hex: "1F", the length of what follows, the
// content type, "91" and the security method ("80" NETWPIN: OTAPINTYPE
// NETWPIN or USERNETWPIN, any case, without ':' in the PIN; "82"
// USERNETWPIN: the same with ':'; "81" USERPIN: any other type), "92", the 40
// characters of the MAC (HMAC-SHA1 of the WBXML body under the PIN's key) as
// 80 hex digits, "00". The key of the network forms is the IMSI before the
// first ':' in semi-octets, then the user PIN after it, at most 51 octets;
// the key of USERPIN is the PIN text. Empty when no MAC could be made.
std::string SecuredContentTypeHex(const char* content_type_hex, const char* pin, const char* pin_type,
                                  const uint8_t* body, size_t body_length);

// Writes the document into a new file of TEMP (its path in *path) and reads
// it back into *text; the file goes once it is read unless DebugXmlSettings
// keeps it. Returns false when the file cannot be created, written or read
// (logged).
bool PassOtaDocumentThroughFile(const std::string& document, std::string* text, std::string* path);

// Compiles the text (as read back from its document file), shows it in view
// mode when the profile allows, else builds the PDU and delivers it; answers
// the request on failure as SendOTAPush does.
void PushOtaText(SendContext* ctx, const OtaPushProfile& profile, const OtaPushStart& start,
                 const std::string& text);

// Runs the pipeline for the document (lines ending with CR LF) and answers
// the request on failure or in view mode; after a push the submission page
// is left to the caller. Pages: "500 Internal Error" when the document file
// cannot be created; "400 Bad Request" with the refusal title when the
// compiler refuses the document or the PDU does not fit its limit (the
// detail names the size; a PDU is never sent cut); the quota page of the
// queue writer.
void SendOTAPush(SendContext* ctx, const OtaPushProfile& profile, const OtaPushStart& start,
                 const std::string& document);
