// Delivery of one WAP push PDU (hexadecimal text, two digits an octet) to
// every recipient of a send request: as binary SMS, one message or
// concatenated segments carrying an application port header, through the
// queue writer; or as one UDP datagram from port 9200 to the push port 2948
// of a recipient that is an IP address (a dotted IPv4 recipient, or one that
// [IPNotify] of MMSC.INI names).
//
//   PushDelivery push;                       // ports, log kind, reference
//   push.PduHex = pdu;                       // built once for the request
//   DeliverPush(ctx, push);                  // answers only on a failure
//   if (!ctx->Answered) SendSubmissionReplyPage(...);
//
// The rules of the segments are pure functions, so the branches that push
// (provisioning, WAP push, MMS notifications) share one tested form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/web/messageparts.h"
#include "gateway/web/sendparams.h"

// The WAP push ports: the phone's push port and the gateway's own.
inline constexpr uint16_t kWapPushPort = 2948;
inline constexpr uint16_t kWapPushOriginPort = 9200;
// A PDU of at most this many digits goes as one message.
inline constexpr size_t kPushSingleMessageDigits = 266;
// The most digits one message carries when long messages go as they are.
inline constexpr size_t kPushAsIsMessageDigits = 4095;
// The largest datagram of an IP push, in octets.
inline constexpr size_t kPushDatagramOctets = 8000;
// The part count and number of a segment's header are one octet each.
inline constexpr uint32_t kPushMaxSegments = 255;

// The ports of the user data header.
struct PushPorts {
  uint16_t Destination = kWapPushPort;
  uint16_t Origin = kWapPushOriginPort;
};

// The number of messages a PDU of `digits` hex digits takes: 1 when long
// messages go as they are or the PDU has at most 266 digits, else
// (digits - 1) / (256 - k) + 1 with k = 2 for 16-bit references, 0 for 8-bit.
uint32_t PushSegmentCount(size_t digits, bool send_as_is, bool ref16);

// The header of a single message: "060504" D O ("0605040B8423F0" for 2948 /
// 9200).
std::string PushSingleUDH(const PushPorts& ports);

// The header of segment `part` of `total`: "0B0504" D O "0003" then the
// reference, total and part as "%02X%02X%02X", or with 16-bit references
// "0C0504" D O "0804" then "%04X%02X%02X".
std::string PushSegmentUDH(const PushPorts& ports, bool ref16, uint32_t reference, uint32_t total, uint32_t part);

// The PDU cut into its messages with their headers: one message (the whole
// PDU) when PushSegmentCount gives 1, else slices of 256 digits (254 with
// 16-bit references), the last holding the rest.
std::vector<MessagePart> SplitPushPdu(const std::string& pdu_hex, const PushPorts& ports, bool send_as_is,
                                      bool ref16, uint32_t reference);

// Where a recipient's push goes by IP: with no local user, a dotted IPv4
// recipient is its own target; else, when [IPNotify] holds entries, the
// address it names for the recipient. Returns true with the target's address
// in host order; false for a recipient that gets SMS (or whose [IPNotify]
// value is not a dotted IPv4 address, which is logged and also gets SMS).
bool FindIPPushTarget(const char* recipient, const char* local_user, bool ipnotify_configured, uint32_t* address);

// Sends the octets as one datagram from local port 9200 (bound with
// SO_REUSEADDR, so pushes of requests at the same moment share it) to port
// 2948 of the address (host order). Returns false when the socket cannot be
// made, bound or used (logged).
bool SendIPPushDatagram(uint32_t address, const uint8_t* data, size_t length);

// One push as the branch hands it over.
struct PushDelivery {
  std::string PduHex;            // the whole PDU as upper-case hex text
  PushPorts Ports;
  uint32_t Reference = 0;        // the concatenation reference (the push transaction id)
  const char* LogKind = "";      // the word of the web and account logs
  const char* RefusalTitle = ""; // the page of a PDU that cannot be carried
  size_t DatagramOctets = kPushDatagramOctets;  // the largest datagram of an IP push
  // Not null: the push may go as a push proxy job of this content type when
  // MMSC.INI [WAPPPG] names a gateway and the request is not delivered
  // locally; the phone recipients then get a job each instead of SMS.
  const char* JobContentType = nullptr;
  // The X-Wap-Application-Id a job names (null: none).
  const char* JobApplicationId = nullptr;
};

// Delivers the push to the context's recipients. A PDU that a recipient's way
// cannot carry whole (more than 4095 digits as one message when long messages
// go as they are, more than 255 segments, more than 8000 octets as a
// datagram) is refused with the "400 Bad Request" page of the refusal title
// and a detail naming the size, before anything is sent. The SMS recipients'
// messages then go through the queue writer (its pre-check for recipients x
// segments, its per-file charge, quota count and counter, its reply lines);
// when it answers (a refusal or a file not written) nothing goes by IP.
// IP recipients get one datagram each, a web log line and nothing else: no
// queue file, no charge, no reply line. With a push proxy job route the
// phone recipients get one job file each (OUTPPGQ, store/pushjobfile.h):
// the account's quota, pre-authorisation and credits are checked for one
// message a recipient before any is written, each job is logged, reported
// to the accounting server and counted, and what could not be written is
// given back; a job adds no reply line. Leaves the submission page to the
// caller.
void DeliverPush(SendContext* ctx, const PushDelivery& push);
