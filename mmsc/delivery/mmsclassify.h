// The delivery call's pure half: the message type of a PDU and the sorting
// of recipient entries into kinds. The lookups it needs (short codes,
// outbound routing, a route's protocol, the debug log) are handed in, so
// it touches no file, setting or database of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class MmsMessageKind { NewMessage, DeliveryReport, ReadReport };

enum class MmsRecipientKind : int { Legacy = 0, ExternalPush, Phone, ServiceProvider, Mail };
inline constexpr size_t kMmsRecipientKinds = 5;

// Longest address taken from one entry.
inline constexpr size_t kDeliverAddressMax = 1024;

// The X-Mms-Message-Type of a PDU: 1 with the kind; 0 with the debug text
// ("MMS Message Type header is missing" or "... is invalid") in complaint.
int MmsMessageKindOf(const uint8_t* pdu, uint32_t pdu_size, MmsMessageKind* kind, const char** complaint);

struct MmsClassifyLookups {
  // Replaces the address by its [ShortCode] value; 1 when it did.
  int (*MapShortCode)(char* address, size_t size);
  // The outbound route of a mail address; true with the route.
  bool (*OutboundRoute)(const char* sender, const char* address, char* route, size_t route_size);
  // The route's Protocol (empty when unknown).
  std::string (*RouteProtocol)(const char* route);
  // One debug line (tag, text).
  void (*Log)(const char* tag, const char* text);
};

struct MmsClassification {
  bool Has[kMmsRecipientKinds] = {};
  bool Error = false;       // a refused or invalid entry
  bool Failed = false;      // no memory for a rewritten entry
  uint32_t Counted = 0;     // entries other than "D-TO:" and "D-CC:"
  std::string TemplateName;
  std::string ErrorText;    // the last refusal
};

// Sorts entries (GWmalloc texts; an entry may be replaced by a new block,
// the old one freed) in order. sender: the SMS sender, else the From
// address, for the outbound routing of mail addresses. Returns 1 when at
// least one deliverable entry and no refused or invalid one was found; 0
// after the debug line "Invalid recips or no recips".
int ClassifyMmsRecipientList(char** recipients, int count, const char* sender, const MmsClassifyLookups& lookups,
                             MmsClassification* out);
