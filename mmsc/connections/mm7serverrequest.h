// The request side of the MM7 server ("/mm7" of the web port), free of
// sockets, settings and stores so that any bytes can be tried on it: an MM7
// request (multipart/related with a SOAP part and the message, or text/xml
// with a delivery or read report) read into its kind, transaction id,
// recipients and one binary MMS PDU (m-send-req, m-delivery-ind or
// m-read-orig-ind), which is handed to the caller's delivery hook. The
// outcome is what the answer needs (mm7serveranswer.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// At most this many recipients are taken from one request; the rest are
// ignored.
inline constexpr size_t kMm7MaxRecipients = 1000000;

enum class Mm7RequestKind {
  None,  // SubmitReq, any other multipart request, and a request refused early
  DeliverReq,
  DeliverRequest,      // early MM7 deliverRequest
  SubmitRequest,       // early MM7 submitRequest
  MultiMediaDeliver,   // Ericsson-style
  MultiMediaSubmit,    // Ericsson-style
  Pap,
  DeliveryReportReq,
  ReadReplyReq,
};

// The inbound account's [VASP] settings.
struct Mm7AccountSettings {
  std::string Version = "5.5.0";
  std::string Schema = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2";
  std::string ServiceCode;
  std::string MMSRouting;
  std::string DefaultRecipient;
  bool StripWhiteSpace = false;
  // The schema forms.
  bool OldIds() const;       // REL-5-MM7-1-0 and -1-1: escaped identifiers
  bool NoMessageId() const;  // "/v0.09" and REL-5-MM7-1-0: no MessageID in a SubmitRsp
};

// One PDU for delivery.
struct Mm7Handoff {
  bool Report = false;              // a delivery or read report
  std::vector<std::string> Recipients;
  std::string From;                 // the sender (a report: its Recipient)
  std::string SubmittedBy;          // the VASPID of a message
  uint32_t Number = 0;
  std::string StoreName;            // a report: the reported message's store name
  std::string MessageId;
  std::string Pdu;
};

// What the request decoder needs from the running MMSC.
struct Mm7ServerContext {
  std::string HostName;
  std::string AutoBcc;
  bool EnableReadReceipt = true;
  std::string AccountSender;        // the account's SenderAddress
  bool ForceSender = false;
  int64_t Now = -1;                 // seconds since 1970, negative when unknown
  // Routing, quota and accounting of the list (in place); false with the
  // refusal (may be empty) when refused.
  std::function<bool(std::vector<std::string>* list, const std::string& sender, uint32_t size, bool report,
                     std::string* refusal)>
      Admit;
  // A new message number and its store name (date and hour folders made);
  // false when none could be had.
  std::function<bool(uint32_t* number, std::string* store_name)> NewStoreName;
  // A report's number.
  std::function<uint32_t()> NewNumber;
  // A remote message id turned into this MMSC's id; false when unknown.
  std::function<bool(const std::string& remote, std::string* local)> MapId;
  // Delivery: true when accepted and durable; else the refusal (may be
  // empty).
  std::function<bool(Mm7Handoff& handoff, std::string* refusal)> Deliver;
};

struct Mm7Outcome {
  Mm7RequestKind Kind = Mm7RequestKind::None;
  std::string TransactionId;
  std::string PushId;
  std::string Error;      // empty on success
  std::string MessageId;  // of a new message
  bool OneLine = false;   // the request's XML was one line
};

// Reads one request: head is its header block (blank line included), body
// the rest; post tells the method was POST.
void HandleMm7Request(std::string_view head, std::string_view body, bool post, const Mm7AccountSettings& settings,
                      Mm7ServerContext& context, Mm7Outcome* outcome);

// Appends the recipients of an MM7 SOAP text: "TO: ", "CC: ", "BCC: ",
// "D-TO: " or "D-CC: " entries of Recipients/To, Cc and Bcc (a display-only
// Bcc dropped), else "TO: " entries of every Recipient element; an address
// holding neither "@" nor "/TYPE=" gets "/TYPE=PLMN". False when an address
// tag opens inside another one (the request is refused).
bool GetMM7RecipientList(const char* soap, size_t length, std::vector<std::string>* list);

// True when text is a stored-message name YYYYMMDD/HH/ and eight hex digits.
bool IsMmsStoreNameForm(std::string_view text);
