// The EAIF branch of the MMSC's outbound routes: one HTTP POST per batch
// whose body is an MMS PDU (an m-send-req for a message, an m-delivery-ind
// for a delivery report) and whose header carries the "x-nokia-mmsc-"
// lines, and the reading of the peer's answer.
//
// The builders and the answer reader work on memory only; SendEaifRequest
// does the network part on the route worker's kept connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mmsc/connections/eaifanswer.h"
#include "mmsc/connections/routehttptext.h"
#include "platform/tls/oxeltls.h"

// The header block has room for this many bytes; recipient lines are left
// out where they would make it longer than kEaifHeaderRecipientLimit.
inline constexpr size_t kEaifHeaderBlockMax = 8192;
inline constexpr size_t kEaifHeaderRecipientLimit = 8190;

// The m-send-req of a queued message for the batch recipients (addresses as
// selected, without "/TYPE="): type, transaction id (8 upper-case hex digits
// of transaction), version 1.0, From (sender; Insert-address when empty),
// one To per recipient in routing form, then Subject, Message-Class, Expiry,
// Delivery-Time, Priority, Delivery-Report and (read_receipt) Read-Report
// copied from the queued PDU, its Content-Type (multipart/related when it
// has none) and every octet after that. *wants_report (may be null) is set
// when the queued PDU asked for a delivery report. Empty when the queued
// PDU's header is cut short.
std::vector<uint8_t> BuildEaifSendReq(const uint8_t* pdu, size_t size, std::string_view sender,
                                      const std::vector<std::string>& recipients, bool read_receipt,
                                      uint32_t transaction, bool* wants_report);
// The m-delivery-ind of a queued report: type, transaction id, version 1.0,
// Message-ID, To (the reported message's recipient, the entry's sender),
// the queued Date and its X-Mms-Status (Retrieved when it has none).
std::vector<uint8_t> BuildEaifDeliveryInd(const uint8_t* pdu, size_t size, std::string_view message_id,
                                          std::string_view to, uint32_t transaction);

// The subject of a queued PDU as UTF-8 text (at most 149 characters), empty
// when it has none (or only an empty one).
std::string EaifSubjectText(const uint8_t* pdu, size_t size);

// Where a route's Server points: "https://" marks TLS; the rest is cut at
// its first "/" (else "\") into host[:port] and the path; port 0 becomes 443
// or 80.
struct EaifTarget {
  bool Tls = false;
  std::string HostPort;  // as written
  std::string Host;
  uint16_t Port = 80;
  std::string Path;      // without its leading "/"
};
EaifTarget ParseEaifServer(const char* server);

struct EaifHeaderInput {
  std::string Path;
  std::string HostPort;
  std::string UserName;    // Basic authentication when not empty
  std::string Password;
  size_t ContentLength = 0;
  bool KeepAlive = false;
  bool ReverseCharging = false;  // messages only
  bool DeliveryReport = false;   // the request carries an m-delivery-ind
  bool DeliverForm = false;      // mm7DeliverReq: a message with the x-nokia-mmsc- lines
  std::string From;
  std::string MessageId;
  std::vector<std::string> To;   // routing form
  std::string ExtraHeader;       // escapes already turned into CR LF
};
// The "Authorization: Basic" line with its CR LF for a route user (empty
// without one), and a route's extra header text as whole lines, each ended
// by CR LF, empty ones left out; CR, LF and NUL never reach a value.
std::string RouteAuthorizationLine(std::string_view user, std::string_view password);
std::string RouteExtraHeaderLines(std::string_view extra);
// The request header block, blank line included. CR, LF and NUL are removed
// from every value put into a line, so no value adds a line of its own.
std::string BuildEaifHeaderBlock(const EaifHeaderInput& in);

// The kept connection of a route worker.
struct EaifConnection {
  int Socket = -1;
  TlsSession Session = 0;
  bool PeerCloses = false;
  bool Reused = false;
  std::string Peer;  // scheme, host and port it was opened to
};
// Ends the TLS session and closes the socket gracefully (nothing when none).
void CloseEaifConnection(EaifConnection* connection);

enum class EaifSendResult : uint8_t {
  Answered,        // *response holds the answer (GWmalloc, caller frees)
  NoAnswer,        // sent, but no complete answer within the time-out
  ConnectFailed,   // no socket or no connection
  TlsFailed,       // connected, but no TLS session (nothing was sent)
  SendFailed,      // the request could not be written
};
// Posts header and pdu to target over the kept connection (reused when
// keep_alive and still connected, else a new one; TLS routes check the
// peer's certificate and the host name). failure_text receives the text of
// a failure. After the answer the connection stays open only when
// keep_alive, the answer did not ask to close it and the socket is still
// connected; the caller passes the answer's PeerCloses back through
// FinishEaifRequest. label begins the failure texts ("EAIF", "MM7").
EaifSendResult SendEaifRequest(EaifConnection* connection, const EaifTarget& target, bool keep_alive,
                               const std::string& header, const std::vector<uint8_t>& pdu,
                               uint32_t timeout_seconds, char** response, uint32_t* response_length,
                               std::string* failure_text, const char* label = "EAIF");
void FinishEaifRequest(EaifConnection* connection, bool keep_alive, bool peer_closes);
