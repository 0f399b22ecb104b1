/*
 * Reads the message type out of a PDU and sorts recipient entries into kinds, rewriting some
 * entries on the way. Each entry loses its TO, CC or BCC prefix for the lookups, may be exchanged
 * through the short code table, and is then judged by its "/TYPE=" suffix or, without one, by an
 * "@". Sorter collects the outcome in the caller's MmsClassification. A refused entry does not
 * stop the walk, while a failed allocation ends it at once.
 */
#include "mmsc/delivery/mmsclassify.h"

#include <cstring>

#include "common/heap.h"
#include "common/text.h"
#include "gateway/encoders/wspvalues.h"
#include "mmsc/delivery/mailaddress.h"

namespace {

constexpr char kTag[] = "DeliverMMSMessage";
constexpr char kTagConnection[] = "ThreadProcessConnection";
constexpr uint32_t kTypeHeaderRoom = 2048;
constexpr size_t kRouteRoom = 1024;

constexpr uint8_t kMessageTypeField = 0x8C;
constexpr uint8_t kSendReq = 0x80;
constexpr uint8_t kRetrieveConf = 0x84;
constexpr uint8_t kDeliveryInd = 0x86;
// The read report a phone sends (m-read-rec-ind).
constexpr uint8_t kReadRecInd = 0x87;

bool StartsNoCase(const char* text, const char* prefix) { return TextStartsWithNoCase(text, prefix) != 0; }

std::string CutAtType(const char* text) {
  std::string s = text ? text : "";
  const char* type = FindNoCase(s.c_str(), "/TYPE=");
  if (type) s.resize(static_cast<size_t>(type - s.c_str()));
  return s;
}

// Holds references only, so the lookups and the result must outlive it. The caller passes a fresh
// result, since flags, count and texts are added to and not reset here.
struct Sorter {
  const MmsClassifyLookups& lookups;
  MmsClassification* out;

  void Log(const char* tag, const std::string& text) const {
    if (lookups.Log) lookups.Log(tag, text.c_str());
  }
  void Found(MmsRecipientKind kind, const std::string& line) {
    Log(kTag, line);
    out->Has[static_cast<int>(kind)] = true;
  }
  // Sets Error but lets the loop go on, so later entries are still logged and sorted. A second
  // refusal overwrites ErrorText.
  void Refuse(const char* tag, const char* label, const std::string& shown) {
    std::string text = std::string(label) + shown;
    Log(tag, text);
    out->ErrorText = text;
    out->Error = true;
  }

  // An address with "@" and no suffix: mail, unless an outbound route with
  // another protocol takes it.
  void Mail(char** slot, size_t offset, const char* address, const char* sender) {
    char route[kRouteRoom] = "";
    if (!lookups.OutboundRoute || !lookups.OutboundRoute(sender, address, route, sizeof route) || !route[0]) {
      Found(MmsRecipientKind::Mail, "Found E-Mail Recip");
      return;
    }
    std::string protocol = lookups.RouteProtocol ? lookups.RouteProtocol(route) : "";
    const char* p = protocol.c_str();
    // These protocols leave the address as ordinary mail although a route was found. An empty or
    // unknown protocol matches neither this test nor the next and is treated as a service provider
    // route.
    if (CompareTextNoCase(p, "Direct") == 0 || CompareTextNoCase(p, "WAPPush") == 0 ||
        CompareTextNoCase(p, "SMSPush") == 0) {
      Found(MmsRecipientKind::Mail, "Found E-Mail Recip");
      return;
    }
    if (CompareTextNoCase(p, "SMS") == 0 || CompareTextNoCase(p, "BlockMessage") == 0) {
      Refuse(kTagConnection, "Unsupported Recipient: ", CutAtType(*slot));
      return;
    }
    // Any other protocol: the address goes to that route; the entry keeps
    // its prefix (TO, CC, BCC).
    char bare[kDeliverAddressMax + 1];
    ExtractEmailAddress(address, bare, sizeof bare);
    // The offset covers the prefix and the blanks after it: for "CC: " it is 4, so those four
    // characters stay in front of the bare address.
    std::string text = std::string(*slot, offset) + bare + "/TYPE=VASP:" + route;
    if (!Replace(slot, text)) return;
    Found(MmsRecipientKind::ServiceProvider, std::string("Found VASP Recip - ") + route);
  }

  // Allocates before freeing, so the old entry stays intact when memory runs out. After success,
  // pointers into the old block are dead and the caller must reload them. The extra bytes are
  // spare room behind the terminator.
  bool Replace(char** slot, const std::string& text, size_t extra = 0) {
    char* block = static_cast<char*>(GWmalloc(text.size() + 1 + extra));
    if (!block) {
      out->Failed = true;
      return false;
    }
    memcpy(block, text.c_str(), text.size() + 1);
    GWfree(*slot);
    *slot = block;
    return true;
  }
};

}  // namespace

int MmsMessageKindOf(const uint8_t* pdu, uint32_t pdu_size, MmsMessageKind* kind, const char** complaint) {
  uint8_t field[kTypeHeaderRoom];
  uint32_t length = 0;
  // The second octet is read below, so a field shorter than two octets counts as missing.
  if (!pdu || !FindMMSHeader(pdu, pdu_size, kMessageTypeField, field, &length, sizeof field) || length < 2) {
    *complaint = "MMS Message Type header is missing";
    return 0;
  }
  switch (field[1]) {
    case kSendReq:
    case kRetrieveConf: *kind = MmsMessageKind::NewMessage; return 1;
    case kDeliveryInd: *kind = MmsMessageKind::DeliveryReport; return 1;
    case kReadRecInd: *kind = MmsMessageKind::ReadReport; return 1;
    default: break;
  }
  *complaint = "MMS Message Type header is invalid";
  return 0;
}

int ClassifyMmsRecipientList(char** recipients, int count, const char* sender, const MmsClassifyLookups& lookups,
                             MmsClassification* out) {
  Sorter s{lookups, out};
  for (int i = 0; recipients && i < count; ++i) {
    char* entry = recipients[i];
    if (!entry) continue;
    s.Log(kTag, entry);
    // These entries are logged but neither counted nor sorted, so a list of nothing else ends as
    // having no recipients.
    if (StartsNoCase(entry, "D-TO:") || StartsNoCase(entry, "D-CC:")) continue;
    if (!entry[0]) continue;
    const char* p = entry;
    for (const char* prefix : {"TO:", "CC:", "BCC:"}) {
      if (StartsNoCase(p, prefix)) {
        p = SkipBlanks(p + strlen(prefix));
        break;
      }
    }
    // Counted before the entry is judged, so refused entries are included.
    ++out->Counted;
    size_t offset = static_cast<size_t>(p - entry);
    char address[kDeliverAddressMax + 1];
    CopyBounded(address, p, sizeof address);

    if (lookups.MapShortCode && lookups.MapShortCode(address, sizeof address)) {
      size_t mapped = strlen(address);
      // The mapping changed only the local copy, so it is written back behind the prefix. For
      // "TO:12345" up to five characters fit in place with their terminator; a longer value needs
      // a new block.
      if (mapped <= strlen(entry + offset)) {
        memcpy(entry + offset, address, mapped + 1);
      } else {
        if (!s.Replace(&recipients[i], std::string(entry, offset) + address, 64)) return 0;
        entry = recipients[i];
      }
    }

    // Searched in the entry after the mapping, so a suffix brought in by a short code decides the
    // kind.
    const char* suffix = FindAfterNoCase(entry, "/TYPE=");
    if (suffix) {
      if (StartsNoCase(suffix, "PLMN")) {
        s.Found(MmsRecipientKind::Phone, "Found Phone Recip");
      } else if (StartsNoCase(suffix, "WAPP") || StartsNoCase(suffix, "SMSP")) {
        bool wap = StartsNoCase(suffix, "WAPP");
        // The first named template wins. "WAPP:news" gives "news", while "WAPPush" has no colon at
        // index 4 and names none.
        if (suffix[4] == ':' && out->TemplateName.empty()) out->TemplateName = suffix + 5;
        s.Found(MmsRecipientKind::ExternalPush, wap ? "Found WAP Push Recip" : "Found SMS Push Recip");
      } else if (StartsNoCase(suffix, "SMS::")) {
        s.Found(MmsRecipientKind::Legacy, "Found SMS Recip");
      } else if (StartsNoCase(suffix, "VASP:")) {
        s.Found(MmsRecipientKind::ServiceProvider, std::string("Found VASP Recip - ") + (suffix + 5));
      } else if (StartsNoCase(suffix, "DENY")) {
        s.Refuse(kTagConnection, "Unsupported Recipient: ", CutAtType(entry));
      } else {
        s.Refuse(kTagConnection, "Invalid Recipient: ", entry);
      }
    } else if (strchr(entry + offset, '@')) {
      // May replace the block in recipients[i], so entry must not be used after this call.
      s.Mail(&recipients[i], offset, address, sender ? sender : "");
      if (out->Failed) return 0;
    } else {
      s.Refuse(kTag, "Invalid Recipient: ", entry);
    }
  }
  bool any = false;
  for (bool has : out->Has) any = any || has;
  // One refused entry fails the whole list, even when others are deliverable.
  if (out->Error || !any) {
    s.Log(kTag, "Invalid recips or no recips");
    return 0;
  }
  return 1;
}
