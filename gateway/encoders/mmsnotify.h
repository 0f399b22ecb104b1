// MMS notifications received by WAP push, without any input or output: the
// connectionless push around them, the notification's message type and
// content location, the m-notifyresp-ind that answers a retrieval, and the
// text of an entry of the MMS retrieval queue with its retry keys. Every
// read stays within the octets or the text given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"

// ---- Pushes and notifications ------------------------------------------------

// Hex text to octets, at most max of them; reading stops at the first
// character that is no hex digit; a lone last digit gives its high half.
std::vector<uint8_t> DecodeHexOctets(const char* hex, size_t max);

// What a push (the Data of an SMS to port 2948) holds.
enum class PushMMSKind {
  NoPush,          // PDU type (octet 1) is not 6
  NoData,          // the body would start at or past the end
  NotMMS,          // the content type is not an MMS message
  NoMessageType,   // the MMS PDU has no Message-type
  OtherType,       // neither a notification nor a report
  Report,          // m-delivery-ind or m-read-orig-ind
  NoLocation,      // a notification without Content-location
  BadLocation,     // its value is no text
  Notification,    // an m-notification-ind with its location
};

struct PushMMS {
  PushMMSKind Kind = PushMMSKind::NoPush;
  std::string ContentType;     // as the push names it
  std::vector<uint8_t> Body;   // the MMS PDU
  uint8_t MessageType = 0;     // Message-type value
  std::string Location;        // Content-location text, at most 1023 characters
};

// Reads the push: octet 0 transaction id, octet 1 PDU type, octet 2 the
// header length H, the content type from octet 3, the body from H + 3.
void ParseWapPushMMS(const uint8_t* push, size_t length, PushMMS* out);

// 1 when a content location may be fetched: "http://" or "https://" (any
// case) with a host, and no blank or control character anywhere.
bool IsRetrievableContentLocation(const char* location);

// The text Message-ID (field 0x8B, its value starting with a character from
// blank to 0x7F) of a delivery or read report; empty when it has none.
std::string MMSReportMessageId(const uint8_t* pdu, size_t length);
// Gives the report's Message-ID field the value id: the header fields are
// walked up to Content-Type (0x84) and the rest of the PDU moved when the
// length differs. False (the PDU unchanged) when there is no such field or a
// field before it runs past the PDU.
bool ReplaceMMSMessageId(std::vector<uint8_t>* pdu, const std::string& id);

// The m-notifyresp-ind for a notification: message type, the notification's
// transaction id (else the text "unknown"), its MMS version (else 1.0),
// status retrieved (0x81) or rejected (0x82), report allowed.
std::vector<uint8_t> BuildMMSNotifyResponse(const uint8_t* notification, uint32_t notification_length,
                                            bool rejected);

// ---- Retrieval queue entries ---------------------------------------------------

// The text of a new queue entry: "[MMSINQ]", "To=<recipient>/TYPE=PLMN"
// (when a recipient is given), "ModemName=<link>" (when given),
// "Notification=<PDU as upper-case hex>", "ContentLocation=<location>",
// each line ended by CR LF. CR and LF inside a value are dropped.
std::string FormatInboundMMSQueueEntry(const char* recipient, const char* link, const uint8_t* notification,
                                       uint32_t notification_length, const char* content_location);

// What the retrieval thread reads from an entry.
struct InboundMMSQueueEntry {
  std::string To;               // at most 149 characters
  std::string ModemName;        // at most 249
  std::string ContentLocation;  // at most 249
  std::vector<uint8_t> Notification;  // at most 2048 octets
  uint32_t RetryCount = 0;
  LocalTime LastRetryTime{};    // 2000-01-01 00:00:00 when absent or not 14 digits
  LocalTime FirstAttemptTime{};
};

// Reads the keys (names without regard to case, blanks before a key
// skipped) from the line holding "[MMSINQ]" up to the next line starting
// with '['.
void ParseInboundMMSQueueEntry(const std::string& text, InboundMMSQueueEntry* out);

// The entry's text with the retry keys set for the failed attempt numbered
// retry_count (1 for the first): FirstAttemptTime is added when the entry
// has none (and kept afterwards), RetryCount and LastRetryTime take the
// place of the old ones. Every other line of the entry is kept in its order;
// lines end in CR LF afterwards.
std::string RewriteInboundMMSRetryKeys(const std::string& text, uint32_t retry_count, const LocalTime& now);
