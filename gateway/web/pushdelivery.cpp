// WAP push PDUs to the recipients of a send request: segments through the
// queue writer, datagrams to IP recipients.

#include "gateway/web/pushdelivery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/lists.h"
#include "common/runtime.h"
#include "common/text.h"
#include "gateway/core/accounting.h"
#include "gateway/core/settings.h"
#include "gateway/media/mmsclookups.h"
#include "gateway/web/queuewriter.h"
#include "gateway/web/replies.h"
#include "store/addresses.h"
#include "store/credits.h"
#include "store/pushjobfile.h"
#include "store/queuescan.h"
#include "store/quota.h"
#include "store/trafficlog.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnection";
// Room for an address text: a recipient's first 499 characters, an
// [IPNotify] value.
constexpr size_t kAddressSize = 500;

// Hex digits of a segment: 128 octets, 127 with the longer header of 16-bit
// references.
size_t SegmentDigits(bool ref16) { return ref16 ? 254 : 256; }

// Always four digits, as the port fields of the header need.
std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

// A dotted IPv4 address (as IsDottedIPv4 accepts it: empty parts count as 0)
// in host order.
bool ParseDottedIPv4(const char* text, uint32_t* address) {
  // The check and the parsing below both use this bounded copy, so they see the same text.
  char copy[kAddressSize];
  CopyBounded(copy, text, sizeof copy);
  if (!IsDottedIPv4(copy)) return false;
  const char* p = copy;
  while (*p == ' ') ++p;
  uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    uint32_t n = 0;
    while (*p >= '0' && *p <= '9') n = n * 10 + static_cast<uint32_t>(*p++ - '0');
    value = value << 8 | n;
    if (*p == '.') ++p;
  }
  *address = value;
  return true;
}

// Frees a list made here.
struct OwnedList {
  // Stays null until the first recipient is added, and is freed on every way out of the scope.
  // Whatever list it holds at that moment is the one freed, which matters where DeliverPush swaps
  // it with the context's list.
  StringList* List = nullptr;
  ~OwnedList() {
    if (List) GWfree(List);
  }
};

void RefuseTooLarge(SendContext* ctx, const PushDelivery& push, const char* detail) {
  DebugLog(kTag, detail);
  std::string heading = std::string("Error: ") + push.RefusalTitle;
  SendErrorPage(ctx->Reply, ctx->Browser, "HTTP/1.0 400 Bad Request", push.RefusalTitle, heading.c_str(), detail);
  // Callers test this flag to stop before anything else is sent or answered.
  ctx->Answered = true;
}

// Octets of hex text (pairs of digits).
std::vector<uint8_t> HexOctets(const std::string& hex) {
  std::vector<uint8_t> octets;
  octets.reserve(hex.size() / 2);
  // Stops before a lone last digit, so each step reads a full pair.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    octets.push_back(static_cast<uint8_t>(HexDigitValue(hex[i]) << 4 | HexDigitValue(hex[i + 1])));
  }
  return octets;
}

// The lists the pre-authorisation fills per recipient.
struct PreAuthOutputs {
  // These start as null because a refusal by the quota check leaves them unfilled; the destructor
  // frees only those that were set.
  StringList* Routes = nullptr;
  StringList* Charges = nullptr;
  StringList* UserData = nullptr;
  ~PreAuthOutputs() {
    for (StringList* list : {Routes, Charges, UserData}) {
      if (list) GWfree(list);
    }
  }
  // A missing or shorter list yields an empty text, so callers need no test of their own.
  static const char* Entry(StringList* list, uint32_t i) {
    if (!list || i >= StringListCount(list)) return "";
    return StringListAt(list, i);
  }
};

// One push proxy job for each recipient of the list.
void SendPushJobs(SendContext* ctx, const PushDelivery& push, StringList* recipients) {
  constexpr size_t kReasonSize = 512;
  constexpr char kSubmitEvent[] = "SMSSend";
  std::string body;
  // Jobs carry the body alone, so a PDU from which none can be taken is refused before any quota
  // is booked.
  if (!PushPduBodyHex(push.PduHex, &body)) {
    RefuseTooLarge(ctx, push, "The push message has no body.");
    return;
  }
  // Used only in the accounting calls below; the job text is built without it.
  const std::string single_udh = PushSingleUDH(PushPorts());
  // Quota, credits and the account's log apply only to a request with an account name that was not
  // handed in locally.
  const bool with_account = ctx->AccountName[0] && !ctx->Local;
  const uint32_t count = StringListCount(recipients);
  PreAuthOutputs lists;
  int64_t debited = 0;
  if (with_account) {
    // Quota and credits are taken for every job before any is written;
    // what is not written is given back.
    char reason[kReasonSize] = "";
    // The order matters: quota is booked first, the pre-authorisation then fills the charges, and
    // the credits are computed from those charges. A failure at either later step returns the
    // quota already booked.
    bool admitted = CheckSMSQuota(ctx->AccountName, reason, sizeof reason, count, 0) != 0;
    if (admitted && SMSAccountingPreAuthRecipients(kSubmitEvent, ctx->AccountName, recipients, count,
                                                   ctx->ClientAddress, ctx->Sender, 1, 0, Settings.BinaryDCS,
                                                   single_udh.c_str(), push.PduHex.c_str(), ctx->ReceiptRequested,
                                                   ctx->SMSCRoute, &lists.Routes, &lists.Charges, &lists.UserData,
                                                   reason) != 0) {
      ReturnSMSQuota(ctx->AccountName, count);
      admitted = false;
    }
    if (admitted) {
      debited = ComputeMessageCost(recipients, lists.Charges, 1);
      // A negative result means the credits were not taken, so only the quota has to be given
      // back.
      if (ChargeSMSCredits(ctx->AccountName, reason, sizeof reason, debited, 0) < 0) {
        ReturnSMSQuota(ctx->AccountName, count);
        admitted = false;
      }
    }
    if (!admitted) {
      DebugLogFormat(kTag, "Message refused: %s", reason);
      SendQuotaExceededPage(ctx, reason);
      return;
    }
  }
  // Counts the jobs that reached the disk; the settlement after the loop depends on it.
  uint32_t written = 0;
  int64_t cost = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // A shutdown leaves the remaining recipients without a job, and their quota and credits go
    // back below.
    if (Runtime.ShutdownRequested.load()) break;
    const char* recipient = StringListAt(recipients, i);
    const std::string text = FormatWapPushJob(recipient, push.JobContentType, push.JobApplicationId, body.c_str());
    char path[kQueueFolderSize] = "";
    // A job that could not be written is neither logged nor charged, and the loop goes on with the
    // next recipient.
    if (!WriteWapPushJob(text, path)) continue;
    ++written;
    WriteSMSWebLog(ctx->ClientAddress, ctx->AccountName, "", push.LogKind);
    if (!with_account) continue;
    WriteUserSMSLog(ctx->AccountName, "WAPPush", recipient, ctx->ClientAddress, "", push.LogKind, 1, 0, 0,
                    push.JobContentType, push.PduHex.c_str());
    // The pre-authorisation lists follow the order of the recipients, so they are read with i and
    // not with the number of jobs written.
    const int64_t charge = GetRecipientCharge(lists.Charges, i);
    cost += charge;
    char charge_text[32];
    FormatCredits(charge, charge_text, sizeof charge_text);
    // A route chosen by the pre-authorisation takes precedence over the request's own.
    const char* route = PreAuthOutputs::Entry(lists.Routes, i);
    SMSAccountingCallback(kSubmitEvent, ctx->AccountName, recipient, ctx->ClientAddress, "", 1, 0,
                          Settings.BinaryDCS, single_udh.c_str(), push.PduHex.c_str(), ctx->ReceiptRequested, "",
                          "", "", "", "", "", route[0] ? route : ctx->SMSCRoute, nullptr, charge_text,
                          PreAuthOutputs::Entry(lists.UserData, i));
  }
  if (with_account) {
    // With 5 recipients and 3 jobs written, the quota for 2 is returned.
    if (count > written) ReturnSMSQuota(ctx->AccountName, count - written);
    // A negative charge is a credit: if 10 was debited and the written jobs cost 6, the amount
    // passed is -4.
    if (debited > cost) ChargeSMSCredits(ctx->AccountName, nullptr, 0, -(debited - cost), 0);
  }
}

}  // namespace

uint32_t PushSegmentCount(size_t digits, bool send_as_is, bool ref16) {
  // Also catches an empty PDU, so digits - 1 below cannot wrap.
  if (send_as_is || digits <= kPushSingleMessageDigits) return 1;
  // Rounds up. Once a PDU is above the single-message limit, 512 digits fill two segments of 256
  // but need three of 254.
  size_t n = (digits - 1) / SegmentDigits(ref16) + 1;
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

std::string PushSingleUDH(const PushPorts& ports) {
  // 06 counts the octets that follow, and 05 04 announces two 16-bit ports, destination first.
  return "060504" + Hex4(ports.Destination) + Hex4(ports.Origin);
}

std::string PushSegmentUDH(const PushPorts& ports, bool ref16, uint32_t reference, uint32_t total, uint32_t part) {
  // The longest tail has 12 digits, so it fits with its terminator.
  char tail[16];
  if (ref16) {
    std::snprintf(tail, sizeof tail, "0804%04X%02X%02X", static_cast<unsigned>(reference & 0xFFFF),
                  static_cast<unsigned>(total & 0xFF), static_cast<unsigned>(part & 0xFF));
  } else {
    // Only the low octet of the reference survives here: 0x1234 is sent as 34.
    std::snprintf(tail, sizeof tail, "0003%02X%02X%02X", static_cast<unsigned>(reference & 0xFF),
                  static_cast<unsigned>(total & 0xFF), static_cast<unsigned>(part & 0xFF));
  }
  // The first octet is the length of what follows: 6 octets of ports plus 5 of concatenation make
  // 0B, and the longer element makes 0C.
  return std::string(ref16 ? "0C0504" : "0B0504") + Hex4(ports.Destination) + Hex4(ports.Origin) + tail;
}

std::vector<MessagePart> SplitPushPdu(const std::string& pdu_hex, const PushPorts& ports, bool send_as_is,
                                      bool ref16, uint32_t reference) {
  std::vector<MessagePart> parts;
  const uint32_t n = PushSegmentCount(pdu_hex.size(), send_as_is, ref16);
  // A push sent as it is also ends here, whatever its length, with no concatenation element in its
  // header.
  if (n == 1) {
    parts.push_back({pdu_hex, PushSingleUDH(ports)});
    return parts;
  }
  // An even number of digits, so no octet is split between two segments.
  const size_t step = SegmentDigits(ref16);
  for (uint32_t s = 1; s <= n; ++s) {
    // Segments are numbered from 1, and substr shortens the last one to what is left.
    parts.push_back({pdu_hex.substr((s - 1) * step, step), PushSegmentUDH(ports, ref16, reference, n, s)});
  }
  return parts;
}

bool FindIPPushTarget(const char* recipient, const char* local_user, bool ipnotify_configured, uint32_t* address) {
  // A recipient that is itself an address counts only when no local user is set; the [IPNotify]
  // lookup below has no such condition.
  if (!local_user[0] && ParseDottedIPv4(recipient, address)) return true;
  if (!ipnotify_configured) return false;
  char value[kAddressSize] = "";
  if (!LookupIPNotify(recipient, value, sizeof value)) return false;
  if (ParseDottedIPv4(value, address)) return true;
  // DeliverPush then treats the recipient as a phone recipient, so the push still has a way out.
  DebugLogFormat(kTag, "The [IPNotify] address of %s is not a dotted IPv4 address: %s", recipient, value);
  return false;
}

bool SendIPPushDatagram(uint32_t address, const uint8_t* data, size_t length) {
  // Close-on-exec keeps child processes from inheriting the socket.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    DebugLogFormat(kTag, "Error %d creating the push socket", errno);
    return false;
  }
  int on = 1;
  // The source port is fixed, and this option lets sockets that set it share the port. The result
  // of bind below decides whether the send goes ahead.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(kWapPushOriginPort);
  bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
  if (!ok) DebugLogFormat(kTag, "Error %d binding the push socket to port %u", errno, kWapPushOriginPort);
  if (ok) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    // The address comes in host order, as ParseDottedIPv4 makes it, and is turned into network
    // order only here.
    target.sin_addr.s_addr = htonl(address);
    target.sin_port = htons(kWapPushPort);
    // A datagram goes out whole or not at all, so any other count is a failure.
    ok = sendto(fd, data, length, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target) ==
         static_cast<ssize_t>(length);
    if (!ok) DebugLogFormat(kTag, "Error %d sending the push datagram", errno);
  }
  // Reached after a failed bind or send as well, so the descriptor is closed in each case.
  close(fd);
  return ok;
}

// Sorts the recipients by the way they are reached, checks the size against each way in use, and
// only then sends. Phone recipients come first, either as proxy jobs or as segments, and IP
// recipients last. A refusal at any stage before the datagrams ends the request.
void DeliverPush(SendContext* ctx, const PushDelivery& push) {
  // Both settings are read once, so the size check and the later split work with the same values.
  const bool as_is = Settings.SendLongMessagesAsIs;
  const bool ref16 = Settings.ConcatRef16Bit;
  // [IPNotify] may gain entries while the gateway runs.
  const bool ipnotify = CurrentGatewayConfig()->Values.IPNotifyConfigured;
  // Which recipients go by IP, in list order.
  OwnedList sms;
  // Holds copies of the recipient texts, since the context's list is swapped out while the queue
  // writer runs.
  std::vector<std::pair<std::string, uint32_t>> by_ip;
  const uint32_t recipients = StringListCount(ctx->Recipients);
  for (uint32_t i = 0; i < recipients; ++i) {
    const std::string recipient = StringListAt(ctx->Recipients, i);
    uint32_t address = 0;
    if (FindIPPushTarget(recipient.c_str(), ctx->LocalUser, ipnotify, &address)) {
      by_ip.emplace_back(recipient, address);
    } else if (!StringListAdd(&sms.List, recipient.c_str())) {
      DebugLog(kTag, "Out of memory for the recipients");
      SendErrorPage(ctx->Reply, ctx->Browser, "HTTP/1.0 500 Internal Error", "Internal Error", "Internal Error",
                    "Insufficient memory");
      // No recipient has been sent anything at this point.
      ctx->Answered = true;
      return;
    }
  }

  // Phone recipients get jobs for the push proxy gateway when one is named
  // and the push is not handed in locally.
  const bool jobs = push.JobContentType && !ctx->Local && GetWAPPPGURL()[0];

  // A push that one of its ways cannot carry whole is never sent cut.
  const size_t digits = push.PduHex.size();
  // An empty text means that no limit was exceeded.
  char detail[200] = "";
  const uint32_t n = PushSegmentCount(digits, as_is, ref16);
  // The segment limits do not apply to proxy jobs, which take the body without splitting it.
  if (!jobs && StringListCount(sms.List)) {
    if (as_is && digits > kPushAsIsMessageDigits) {
      std::snprintf(detail, sizeof detail, "The push message of %zu hex digits is longer than the %zu one message carries.",
                    digits, kPushAsIsMessageDigits);
    } else if (n > kPushMaxSegments) {
      std::snprintf(detail, sizeof detail, "The push message of %zu hex digits needs %u messages, more than %u.",
                    digits, n, kPushMaxSegments);
    }
  }
  // Two digits make one octet. This limit is tested even when the phone recipients alone would
  // fit, so an oversized push reaches no one rather than some.
  if (!detail[0] && !by_ip.empty() && digits / 2 > push.DatagramOctets) {
    std::snprintf(detail, sizeof detail, "The push message of %zu octets is longer than the %zu one datagram carries.",
                  digits / 2, push.DatagramOctets);
  }
  if (detail[0]) {
    RefuseTooLarge(ctx, push, detail);
    return;
  }

  if (jobs && StringListCount(sms.List)) {
    SendPushJobs(ctx, push, sms.List);
    // A refusal of the jobs also stops the datagrams to the IP recipients.
    if (ctx->Answered) return;
  } else if (StringListCount(sms.List)) {
    const std::vector<MessagePart> parts = SplitPushPdu(push.PduHex, push.Ports, as_is, ref16, push.Reference);
    const std::string single_udh = PushSingleUDH(push.Ports);
    QueueMessageKinds kinds;
    kinds.Binary = 1;
    kinds.PID = 0;
    kinds.DCS = static_cast<uint8_t>(Settings.BinaryDCS);
    kinds.AlwaysWriteCoding = true;
    // Each recipient's segments share a segment id of their own; every file
    // is written, charged and counted on its own, never as a bulk job.
    kinds.NoBulkJob = true;
    kinds.SegmentId = 0;
    kinds.PreAuthBinary = 1;
    kinds.PreAuthPID = 0;
    kinds.PreAuthDCS = kinds.DCS;
    // The pre-authorisation is given the whole PDU under the single-message header, even when the
    // push goes out in segments.
    kinds.PreAuthUDH = single_udh.c_str();
    kinds.PreAuthData = push.PduHex.c_str();
    kinds.WebLogKind = push.LogKind;
    kinds.AccountLogKind = push.LogKind;
    // The queue writer works on the context's recipients: it is shown the
    // SMS ones only, so what it books, charges and lists is what it writes.
    std::swap(ctx->Recipients, sms.List);
    QueueSMSMessage(ctx, parts, kinds);
    // Must come before any return: otherwise the destructor of sms would free the context's own
    // recipients.
    std::swap(ctx->Recipients, sms.List);
    if (ctx->Answered) return;
  }

  if (by_ip.empty()) return;
  // Decoded once, because each datagram carries the same octets.
  const std::vector<uint8_t> octets = HexOctets(push.PduHex);
  for (const auto& [recipient, address] : by_ip) {
    if (Runtime.ShutdownRequested.load()) break;
    // The log entry is made before the send and does not depend on its outcome.
    WriteSMSWebLog(ctx->ClientAddress, ctx->AccountName, recipient.c_str(), push.LogKind);
    SendIPPushDatagram(address, octets.data(), octets.size());
  }
}
