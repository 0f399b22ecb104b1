// The requests of the MM7 client (an outbound route with Protocol MM7 and no
// dialect): the SOAP text of a DeliveryReportReq, ReadReplyReq, DeliverReq
// or SubmitReq, the two-level multipart/related body that carries a message
// beside its SOAP part, and the HTTP header block. Memory only: the route's
// settings and the queued message come in, text goes out; the sending is the
// route worker's (mm7route.cpp).
//
// Every text taken from a message, an entry or a setting is XML-escaped
// where it goes into the SOAP text, numbers, short codes and ids included,
// and loses its control characters; no value can add an element or a line
// of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"

struct MimeEntity;
struct VASPRouteSettings;

enum class Mm7RequestKind : uint8_t { DeliveryReportReq, ReadReplyReq, DeliverReq, SubmitReq };

// The request for a queued PDU's message type: 0x86 a DeliveryReportReq,
// 0x87 and 0x88 a ReadReplyReq; otherwise deliver_req (mm7DeliverReq) forces
// a DeliverReq, submit_req (mm7SubmitReq) a SubmitReq, else an
// m-retrieve-conf (0x84) is a DeliverReq and anything else a SubmitReq.
Mm7RequestKind ChooseMm7RequestKind(uint8_t message_type, bool deliver_req, bool submit_req);
inline bool IsMm7Report(Mm7RequestKind kind) {
  return kind == Mm7RequestKind::DeliveryReportReq || kind == Mm7RequestKind::ReadReplyReq;
}
const char* Mm7RequestName(Mm7RequestKind kind);

// What the route's schema namespace (MM7Schema, any case) selects.
struct Mm7SchemaForms {
  bool OldIdentifiers = false;  // REL-5-MM7-1-0 and -1-1: escaped ids, no "+", no "false" elements
  bool TimeStamp = false;       // REL-5-MM7-1-4 and REL-6-MM7-1-1: TimeStamp for Date in reports
  bool ApplicationIds = false;  // REL-6-MM7-1-4 and later: ApplicID, ReplyApplicID, AuxApplicInfo
};
Mm7SchemaForms GetMm7SchemaForms(const char* schema);

// One address as an element: an address with "@" is an RFC2822Address;
// any other is cut before "/TYPE=" (any case) and is a ShortCode when it is
// not empty, does not begin with "+" and has at most short_code_max
// characters, else a Number (without its leading "+" in the old identifiers
// form). display_only adds displayOnly="true".
std::string Mm7AddressElement(const std::string& address, bool display_only, bool old_identifiers,
                              int short_code_max);

// Everything a request is built from besides the route's settings.
struct Mm7Message {
  Mm7RequestKind Kind = Mm7RequestKind::SubmitReq;
  const uint8_t* Pdu = nullptr;  // the queued PDU
  size_t PduSize = 0;
  std::string MessageId;         // the entry's MessageID
  std::string EntrySender;       // the entry's SenderAddress (routing form)
  std::string Sender;            // DeliverReq, SubmitReq: the sender chosen (empty: none)
  std::vector<std::string> Batch;          // the batch recipients' addresses
  std::vector<std::string> PduRecipients;  // "TO:", "CC:", "BCC:" entries of the PDU
  std::string Subject;           // DeliverReq, SubmitReq: as built, not escaped
  std::string TransactionId;     // as made, not escaped
  LocalTime UtcNow{};            // the request's time, UTC
  int ShortCodeMaxLength = 5;    // [MMSC]
  bool EnableReadReceipt = false;  // [MMSC]
};

// What a built request tells the sender besides its text.
struct Mm7RequestFacts {
  bool WantsDeliveryReport = false;  // X-Mms-Delivery-Report is Yes
  std::string ApplicId;              // the PDU's Applic-ID text (99 characters)
  std::string ReplyApplicId;         // its Reply-Applic-ID text
};

// The SOAP text of the request, every line ending in CR LF (none at all
// with StripWhiteSpace).
std::string BuildMm7Soap(const VASPRouteSettings& route, const Mm7Message& message, Mm7RequestFacts* facts);

// The transaction ids: "%08X-temp@%s" for reports, and
// "%04d%02d%02d%02d%02d%02d-%08X@%s" with the local time for messages.
std::string MakeMm7TransactionId(bool report, const LocalTime& local_now, uint32_t random, const std::string& host);

// The message of a queued PDU as one WSP multipart entry for the MIME
// converters: the lengths, the Content-Type field's value and the body
// after it. False when the PDU has no Content-Type field.
bool PduMessageEntry(const uint8_t* pdu, size_t size, std::string* entry);

// The request body of a DeliverReq or SubmitReq: "--" boundary, the SOAP
// part (Content-ID <mm7-submit> on a FirstHop route, else <mm7_msg>), then
// the message converted to MIME from the PDU's Content-Type value and body:
// as a second part with Content-ID <mms_cid>, or with single_level as the
// parts of the request body itself; the closing boundary. False when the
// PDU has no Content-Type field or cannot be converted.
bool BuildMm7Body(const uint8_t* pdu, size_t size, const std::string& soap, const std::string& boundary,
                  bool first_hop, bool single_level, bool qp_ok, std::string* body);
// BuildMm7Body in two steps, for a SOAP text that names the converted
// message's content type: the conversion (false as above), then the body
// around a given SOAP text.
bool ConvertMm7Message(const uint8_t* pdu, size_t size, const std::string& boundary, bool single_level, bool qp_ok,
                       MimeEntity* mime);
void AssembleMm7Body(const MimeEntity& mime, const std::string& soap, const std::string& boundary, bool first_hop,
                     bool single_level, std::string* body);

struct Mm7HeaderInput {
  std::string Path;
  std::string HostPort;
  std::string Authorization;  // the whole line with its CR LF, or empty
  size_t ContentLength = 0;
  bool Report = false;        // text/xml body; else multipart/related with Boundary
  std::string Boundary;
  bool FirstHop = false;
  bool KeepAlive = false;
  std::string ExtraHeader;    // escapes already turned into CR LF
};
// The request's header block, blank line included. CR, LF and NUL are
// removed from every value put into a line; the extra lines are added only
// as whole non-empty lines.
std::string BuildMm7HeaderBlock(const Mm7HeaderInput& in);
