// Received messages and receipts written into account queues, the outbound
// queue or SMS-IN; the inbound routing table; rejection receipts.

#include "gateway/links/inboundstore.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/debuglog.h"
#include "common/text.h"
#include "gateway/core/accounting.h"
#include "gateway/core/settings.h"
#include "store/alerts.h"
#include "store/counters.h"
#include "store/linknames.h"
#include "store/queuedirs.h"
#include "store/queuefile.h"
#include "store/trafficlog.h"
#include "gateway/links/smspdu.h"
#include "gateway/links/wildcard.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

// This exact name bypasses the routing table in FindLocalUserRoute. WriteLocalUserMessage only
// tests for it as a prefix, so that an extension can follow it, and its index arithmetic there
// depends on the name being six characters long.
constexpr char kLocalInbox[] = "~SMSIN";
constexpr uint32_t kRoutingRefreshMs = 15000;
constexpr size_t kRoutingEntrySize = 8192;
constexpr uint16_t kMmsNotificationPort = 2948;

const char* OrEmpty(const char* text) { return text ? text : ""; }

bool StartsWithNoCase(const char* text, const char* prefix) { return TextStartsWithNoCase(text, prefix) != 0; }
bool EqualsNoCase(const char* a, const char* b) { return CompareTextNoCase(a, b) == 0; }

// The message id of a queue file: its name without folder and extension.
std::string MessageIdOfPath(const char* path) {
  // The id is whatever precedes the last dot of the file name, so "a.b.req" gives "a.b" and a name
  // without a dot is kept whole. Logs, accounting and receipts all use this value, which ties them
  // to the queue file on disk.
  char name[kQueueFolderSize];
  GetFileNamePart(OrEmpty(path), name, sizeof name);
  std::string id = name;
  size_t dot = id.rfind('.');
  if (dot != std::string::npos) id.erase(dot);
  return id;
}

// ---- The inbound routing table ------------------------------------------------------

struct RoutingEntry {
  std::string account;
  std::string patterns;
};

// The mutex guards entries. The two atomics let RoutingTable test the age of the table without
// taking the lock, and they are written only while it is held.
struct RoutingCache {
  std::mutex lock;
  std::vector<RoutingEntry> entries;
  std::atomic<uint32_t> last_check{0};
  // Needed besides last_check because 0 is a valid tick value: shortly after system start the age
  // alone would make a table that was never read look fresh.
  std::atomic<bool> checked{false};
};

RoutingCache& Cache() {
  static RoutingCache cache;
  return cache;
}

std::vector<RoutingEntry> ReadRoutingSection() {
  // From the current configuration, never the file itself; a key given
  // twice takes its first value, as every lookup does.
  std::vector<RoutingEntry> entries;
  // Holding the shared pointer for the whole loop keeps this configuration alive and makes keys
  // and values come from one snapshot, even if a new configuration is put in place meanwhile.
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  for (const auto& [key, unused] : config->Smsgw.ini.Section("Inbound SMS Routing")) {
    std::string value = ConfigText(*config, "Inbound SMS Routing", key.c_str());
    entries.push_back({key, value.substr(0, kRoutingEntrySize - 1)});
  }
  return entries;
}

// A copy of the table, refreshed when it is older than 15 seconds.
std::vector<RoutingEntry> RoutingTable() {
  RoutingCache& cache = Cache();
  uint32_t now = GetTickCount32();
  // The unsigned subtraction stays right when the 32-bit tick count wraps: a last check at
  // 0xFFFFF000 and a present tick of 0x00001000 give 0x2000, or 8192 ms, which is still within the
  // limit.
  if (!cache.checked.load() || now - cache.last_check.load() > kRoutingRefreshMs) {
    std::lock_guard<std::mutex> guard(cache.lock);
    // Both the clock and the condition are read again under the lock, because another thread may
    // have refreshed the table while this one waited. Without the second test, each waiting thread
    // would read the section again in turn.
    now = GetTickCount32();
    if (!cache.checked.load() || now - cache.last_check.load() > kRoutingRefreshMs) {
      cache.entries = ReadRoutingSection();
      cache.last_check.store(now);
      cache.checked.store(true);
    }
  }
  // The caller receives a copy, so it can match patterns at length without holding the lock and
  // without seeing entries replaced underneath it.
  std::lock_guard<std::mutex> guard(cache.lock);
  return cache.entries;
}

// Splits at commas and drops the leading blanks of each item; trailing blanks stay part of the
// pattern. Empty items are kept, so "a,, b" gives "a", "" and "b", and callers have to skip them.
std::vector<std::string> SplitItems(const std::string& list) {
  std::vector<std::string> items;
  size_t pos = 0;
  // The bound includes the end of the list, so an empty list gives one empty item and a trailing
  // comma gives a last empty one. The break after an item without a comma ends the loop.
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    items.push_back(SkipBlanks(item.c_str()));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return items;
}

constexpr char kServiceTypeItem[] = "service_type=";
constexpr size_t kServiceTypeItemLength = sizeof kServiceTypeItem - 1;

// ---- Wake-up events -------------------------------------------------------------------

struct AutoResetEvent {
  std::mutex lock;
  std::condition_variable cv;
  // A flag and not a count: several sets before a wait release one waiter once. A woken thread
  // must therefore look for all waiting work and not assume one file per wake-up.
  bool set = false;
};

// The events are function-level statics, created on first use and shared by all threads. The last
// kind leaves the switch by break, so that every path returns an event.
AutoResetEvent& EventOf(InboundEvent event) {
  static AutoResetEvent message_event;
  static AutoResetEvent receipt_event;
  static AutoResetEvent resolve_event;
  switch (event) {
    case InboundEvent::Message:
      return message_event;
    case InboundEvent::Receipt:
      return receipt_event;
    case InboundEvent::ReceiptToResolve:
      break;
  }
  return resolve_event;
}

// ---- Extra parameters -------------------------------------------------------------------

struct ExtraItems {
  char service_type[100] = "";
  char route_to_local_user[100] = "";
  char received_smsc[100] = "";
  bool resolve_receipt_id = false;
  char options[500] = "";
};

// Copies the known items out of the text, leaving absent ones at their empty defaults.
// ProcessInboundSMS relies on these being copies, since it may later overwrite the same buffer
// with the new message id.
void ParseExtras(const char* extra, ExtraItems* items) {
  if (!extra || !*extra) return;
  GetExtraParameter(extra, "ServiceType", items->service_type, sizeof items->service_type);
  GetExtraParameter(extra, "RouteToLocalUser", items->route_to_local_user,
                    sizeof items->route_to_local_user);
  GetExtraParameter(extra, "ReceivedSMSC", items->received_smsc, sizeof items->received_smsc);
  char flag[100] = "";
  if (GetExtraParameter(extra, "ResolveReceiptID", flag, sizeof flag)) {
    items->resolve_receipt_id = ParseYesNo(flag) != 0;
  }
  // SMPP options pass on only when [SMPPOptions] knows them.
  const char* p = extra;
  while (*p) {
    const char* end = std::strchr(p, ';');
    std::string item(p, end ? static_cast<size_t>(end - p) : std::strlen(p));
    const char* body = SkipBlanks(item.c_str());
    if (StartsWithNoCase(body, "SMPPOption_")) {
      std::string rest = body + std::strlen("SMPPOption_");
      size_t eq = rest.find('=');
      // An item without "=" or without a name is dropped. Otherwise name and value are each cut to
      // 99 characters, so " SMPPOption_x= 5" is passed on as "SMPPOption_x=5" when x is known.
      if (eq != std::string::npos && eq > 0) {
        std::string name = rest.substr(0, eq).substr(0, 99);
        std::string value = SkipBlanks(rest.c_str() + eq + 1);
        value = value.substr(0, 99);
        // An option whose entry in the section has an empty value counts as unknown, because only
        // the text of the entry is tested.
        if (!ConfigText(*CurrentGatewayConfig(), "SMPPOptions", name.c_str()).empty()) {
          if (items->options[0]) AppendBounded(items->options, "; ", sizeof items->options);
          std::string piece = "SMPPOption_" + name + "=" + value;
          AppendBounded(items->options, piece.c_str(), sizeof items->options);
        }
      }
    }
    if (!end) break;
    p = end + 1;
  }
}

void ReadLinkSetting(const char* link, const char* key, char* out, size_t out_size) {
  out[0] = '\0';
  if (!link || !*link) return;
  // The configuration pointer is a temporary that lives until the end of this statement, so the
  // text has to be copied out within the same expression.
  CopyBounded(out, LinkConfigText(*CurrentGatewayConfig(), link, key).c_str(), out_size);
}

}  // namespace

// ---- Extra parameters ---------------------------------------------------------------

int GetExtraParameter(const char* extra, const char* key, char* out, size_t out_size) {
  if (out && out_size) out[0] = '\0';
  if (!extra || !key) return 0;
  size_t key_length = std::strlen(key);
  const char* p = extra;
  while (true) {
    const char* end = std::strchr(p, ';');
    size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
    std::string item(p, length);
    const char* body = SkipBlanks(item.c_str());
    // The test for "=" directly after the key stops a shorter key from matching a longer one:
    // "Service" does not find "ServiceType=x". Reading body[key_length] stays within the string,
    // since after a matching prefix it is at worst the terminator. The first matching item wins.
    if (StartsWithNoCase(body, key) && body[key_length] == '=') {
      // A caller may pass no output buffer to ask only whether the item is present. An item with
      // an empty value still returns 1.
      if (out && out_size) CopyBounded(out, SkipBlanks(body + key_length + 1), out_size);
      return 1;
    }
    if (!end) return 0;
    p = end + 1;
  }
}

// ---- Routing table --------------------------------------------------------------------

void ResetInboundRoutingCache() {
  RoutingCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.entries.clear();
  // Clearing this flag is what forces the next read, whatever the age of the table. Emptying the
  // entries alone would leave an empty table in use until the refresh interval had passed.
  cache.checked.store(false);
}

// Tries the given account first, then walks the table in order and keeps the best match so far in
// account_out, best_length and result. These three change together when an earlier match is
// discarded. An account that does not qualify is no failure; the lookup goes on with the table.
int FindLocalUserRoute(const char* recipient, const char* service_type, const char* account,
                       char* account_out, size_t account_out_size) {
  if (!account_out || account_out_size == 0) return 0;
  account_out[0] = '\0';
  recipient = OrEmpty(recipient);
  service_type = OrEmpty(service_type);

  if (account && *account) {
    bool qualifies = EqualsNoCase(account, kLocalInbox);
    if (!qualifies) {
      char folder[kQueueFolderSize];
      GetUsersDir(folder, account);
      // The marker name is appended without a separator, so the folder text must already end in
      // one.
      qualifies = folder[0] && PathIsFile((std::string(folder) + "RECV.FLG").c_str());
    }
    if (qualifies) {
      CopyBounded(account_out, account, account_out_size);
      return 1;
    }
  }

  std::vector<RoutingEntry> table = RoutingTable();
  int result = 0;
  size_t best_length = 0;
  bool earlier_service_match = false;
  for (const RoutingEntry& entry : table) {
    std::vector<std::string> items = SplitItems(entry.patterns.substr(0, kRoutingEntrySize - 1));
    // Exclusions are checked in a pass of their own before anything is accepted, so their position
    // in the list does not matter: with "A,!B", a recipient that matches both is refused although
    // A comes first. One hit rules out the whole entry.
    bool excluded = false;
    for (const std::string& item : items) {
      if (item.empty() || item[0] != '!') continue;
      const char* pattern = item.c_str() + 1;
      if (StartsWithNoCase(pattern, kServiceTypeItem)) {
        excluded = WildcardMatch(pattern + kServiceTypeItemLength, service_type) != 0;
      } else {
        excluded = WildcardMatch(pattern, recipient) != 0;
      }
      if (excluded) break;
    }
    if (excluded) continue;

    bool has_service_items = false;
    bool service_match = false;
    for (const std::string& item : items) {
      if (!StartsWithNoCase(item.c_str(), kServiceTypeItem)) continue;
      has_service_items = true;
      if (WildcardMatch(item.c_str() + kServiceTypeItemLength, service_type)) {
        service_match = true;
        // Only the first entry with a matching service type discards what came before. If entry 1
        // matched the recipient with 5 characters and entry 2 matches the service type and a
        // 3-character pattern, the best length drops to 0 and entry 2 wins with 3. Later service
        // matches compete by length and discard nothing.
        if (!earlier_service_match) {
          account_out[0] = '\0';
          best_length = 0;
          result = 0;
        }
      }
    }
    // Service items act as a condition on the entry: when it has some and none matches, its
    // recipient patterns are not looked at.
    if (has_service_items && !service_match) continue;

    bool has_recipient_patterns = false;
    for (const std::string& item : items) {
      if (item.empty() || item[0] == '!' || StartsWithNoCase(item.c_str(), kServiceTypeItem)) continue;
      has_recipient_patterns = true;
      // Length is that of the pattern text, not of the recipient digits it covers. The comparison
      // is strict, so a matching pattern of 7 characters beats one of 5, while a second one of 7
      // leaves the earlier account in place.
      if (WildcardMatch(item.c_str(), recipient) && item.size() > best_length) {
        best_length = item.size();
        CopyBounded(account_out, entry.account.c_str(), account_out_size);
        result = 1;
      }
    }
    if (service_match) {
      // An entry that lists only service types takes every recipient of that type, but does not
      // displace a match that is already held. Its best length stays 0, so a later recipient
      // pattern that matches can replace it.
      if (!has_recipient_patterns && result == 0) {
        CopyBounded(account_out, entry.account.c_str(), account_out_size);
        result = 1;
      }
      // Set only after the entry's own recipient patterns were compared. Several matching service
      // items in one entry may therefore repeat the reset above without losing anything.
      earlier_service_match = true;
    }
  }
  return result;
}

// ---- Storing a received message ----------------------------------------------------------

int ProcessInboundSMS(const char* link, const char* sender, const char* recipient,
                       const char* udh, const char* data, int pid, int dcs, int32_t flags,
                       int binary, const char* receipt_message_id, char* extra,
                       size_t extra_size) {
  link = OrEmpty(link);
  sender = OrEmpty(sender);
  recipient = OrEmpty(recipient);
  udh = OrEmpty(udh);
  data = OrEmpty(data);
  receipt_message_id = OrEmpty(receipt_message_id);
  unsigned pid8 = static_cast<unsigned>(pid) & 0xFFu;
  unsigned dcs8 = static_cast<unsigned>(dcs) & 0xFFu;
  int receipt_requested = (flags & SMSFlagReceiptRequested) ? 1 : 0;

  ExtraItems items;
  // Must come before the file is written, because a rerouted message later overwrites extra with
  // its new id.
  ParseExtras(extra, &items);

  char local_account[kLocalAccountSize] = "";
  char reroute[250] = "";
  CopyBounded(local_account, items.route_to_local_user, sizeof local_account);
  // An account named in the extra parameters takes precedence over the link's RouteLocal, and
  // ReRouteReceived is read only when both are empty. A non-empty local_account thus implies an
  // empty reroute, which the later steps depend on.
  if (!local_account[0] && *link) {
    ReadLinkSetting(link, "RouteLocal", local_account, 100);
    if (!local_account[0]) ReadLinkSetting(link, "ReRouteReceived", reroute, sizeof reroute);
  }
  if (local_account[0]) {
    char qualified[kLocalAccountSize];
    // The named account is only a candidate. It may be replaced by one from the routing table, or
    // become empty, in which case the message goes to SMS-IN and not to ReRouteReceived, which was
    // not read.
    FindLocalUserRoute(recipient, items.service_type, local_account, qualified, sizeof qualified);
    CopyBounded(local_account, qualified, sizeof local_account);
  }

  // Authorisation comes before any file exists, so a refused message leaves nothing to undo: no
  // counter changes and no thread is woken. Accounting receives an empty route for "any" and may
  // name another route, which then replaces the configured one.
  if (reroute[0] && !local_account[0]) {
    char route_out[kAccountingTextSize] = "";
    int refused = SMSAccountingPreAuth("SMSSend", link, recipient, 1, "", sender, binary, pid8, dcs8,
                                       udh, data, receipt_requested,
                                       EqualsNoCase(reroute, "any") ? "" : reroute, route_out,
                                       nullptr, nullptr, nullptr);
    if (refused != 0) {
      DebugLog("ProcessInboundSMS", "Message rejected by Accounting PreAuth");
      return 1;
    }
    if (route_out[0]) CopyBounded(reroute, route_out, sizeof reroute);
  }

  if (local_account[0] && *link) {
    // Starting at 0 makes a header without ports fail the comparison below.
    uint16_t port = 0;
    ParseUDH(udh, nullptr, nullptr, nullptr, &port, nullptr);
    char receive_mms[50];
    ReadLinkSetting(link, "ReceiveMMS", receive_mms, sizeof receive_mms);
    // Clearing the account is enough to send the notification to SMS-IN, since reroute is empty
    // whenever an account was set.
    if (port == kMmsNotificationPort && ParseYesNo(receive_mms)) local_account[0] = '\0';
  }

  enum class Target { Account, Reroute, Inbox } target =
      local_account[0] ? Target::Account : reroute[0] ? Target::Reroute : Target::Inbox;
  const char* extension = "in";
  // The extension decides which inbound thread picks the file up, so it matters only in SMS-IN. A
  // receipt whose id must be resolved comes first; "rec" needs both the receipt flag and an id,
  // and a receipt without an id is stored as "in" like a message.
  if (target == Target::Inbox) {
    if (items.resolve_receipt_id) {
      extension = "rct";
    } else if ((flags & SMSFlagReceipt) && *receipt_message_id) {
      extension = "rec";
    }
  }

  // The content, built before the file so it is published whole.
  QueueFileValues values;
  values.Header = target == Target::Inbox ? "[SMS-IN]" : "[SMS]";
  if (target != Target::Reroute) values.Set(QueueKey::ModemName, link);
  // For "any" the route key is left out, so the file names no particular route.
  if (target == Target::Reroute && !EqualsNoCase(reroute, "any")) values.Set(QueueKey::SMSCRoute, reroute);
  if (target == Target::Account) values.Set(QueueKey::RouteToLocalUser, local_account);
  values.Set(QueueKey::Sender, sender)
      .Set(QueueKey::PhoneNumber, recipient)
      .Set(QueueKey::UDH, udh)
      .Set(QueueKey::Data, data)
      .Set(QueueKey::ReceiptMessageId, receipt_message_id)
      .Set(QueueKey::ServiceType, items.service_type)
      .Set(QueueKey::SMPPOptions, items.options)
      .Set(QueueKey::ReceivedSMSC, items.received_smsc);
  values.PID = pid8;
  values.DCS = dcs8;
  values.Binary = binary;
  values.Flags = flags;
  std::string text;
  FormatQueueFile(values, QueueFileVariant::Received, &text);

  char folder[kQueueFolderSize] = "";
  char path[kQueueFolderSize] = "";
  int created = 0;
  if (target == Target::Account) {
    GetUserQueueWriteDir(folder, local_account);
    created = folder[0] && CreateUniqueFile(path, folder, "req", text.data(), text.size());
  } else if (target == Target::Reroute) {
    if (GetQueueDir(folder, nullptr, 0, nullptr)) {
      uint8_t reference = 0, count = 0, number = 0;
      // A part of a long message first tries a name built from sender, reference, count and
      // number, which keeps the parts recognisable in the queue. Other messages go straight to the
      // unique name below.
      if (ParseUDH(udh, &reference, &count, &number, nullptr, nullptr)) {
        created = CreateSARSegmentFileEx(path, folder, sender, reference, count, number, "req",
                                         text.data(), text.size());
      }
      // A part whose name is taken by a part of another message still goes
      // out, as a message of its own: its header keeps it joinable.
      if (!created) created = CreateUniqueFile(path, folder, "req", text.data(), text.size());
    }
    if (created) DebugLog("ReRouteReceived", path);
  } else {
    GetSMSInWriteDir(folder);
    created = folder[0] && CreateUniqueFile(path, folder, extension, text.data(), text.size());
  }
  // Returning here leaves the counters, logs, accounting and events untouched, so a caller that
  // offers the message again does not have it counted twice.
  if (!created) {
    char alert[600];
    std::snprintf(alert, sizeof alert, "Received message from %s to %s on %s could not be stored",
                  sender, recipient, *link ? link : "(no link)");
    DebugLog("ProcessInboundSMS", alert);
    RaiseAlert(AlertError, alert);
    return 0;
  }
  std::string message_id = MessageIdOfPath(path);

  if (target == Target::Reroute) {
    // Tells the link under which id the message now waits in the outbound queue. For the other
    // targets the text is left as it was.
    if (extra && extra_size) std::snprintf(extra, extra_size, "SMSCMsgId=%s", message_id.c_str());
    char route_out[kAccountingTextSize] = "";
    SMSAccountingCallback("SMSSend", link, recipient, "", sender, binary, pid8, dcs8, udh, data,
                          receipt_requested, message_id.c_str(), nullptr, nullptr, nullptr, nullptr,
                          nullptr, EqualsNoCase(reroute, "any") ? "" : reroute, route_out, nullptr,
                          nullptr);
  }

  if (items.resolve_receipt_id) {
    AddStatsCounter(SMSRCPTQSIZE, 1);
  } else if (target == Target::Reroute) {
    AddStatsCounter(SMSQSIZE, 1);
  } else if (target == Target::Inbox) {
    AddStatsCounter(SMSINQSIZE, 1);
  }
  AddStatsCounter(SMSRECEIVED, 1);

  if (target == Target::Account) {
    WriteUserSMSLog(local_account, "SMSReceive", recipient, sender, message_id.c_str(),
                    binary ? "Binary" : "Text", binary, pid8, dcs8, udh, data);
    char status[kLocalAccountSize + 40];
    std::snprintf(status, sizeof status, "OK -- LocalUser:%s", local_account);
    WriteSMSOutLog(message_id.c_str(), "", recipient, status, binary, pid8, dcs8, udh, data, link,
                   nullptr, sender);
    if (Settings.AccountingExtended) {
      SMSAccountingCallbackOut("SMSOut", link, recipient, "", sender, binary, pid8, dcs8, udh, data,
                               receipt_requested, message_id.c_str(), nullptr, nullptr, status);
    }
  }

  // The event is set after the file was published, so a thread that wakes finds it. In the
  // opposite order it could scan too early, use up the event and sleep again with the file
  // waiting.
  if (std::strcmp(extension, "rct") == 0) {
    SetInboundEvent(InboundEvent::ReceiptToResolve);
  } else if ((flags & SMSFlagReceipt) && *receipt_message_id) {
    SetInboundEvent(InboundEvent::Receipt);
  } else {
    SetInboundEvent(InboundEvent::Message);
  }
  return 1;
}

// ---- Moving a loaded message ----------------------------------------------------------------

int WriteLocalUserMessage(const SMSMessageRecord& message, const char* account,
                          const char* source_path) {
  account = OrEmpty(account);
  // A prefix test, so that the form with an extension also counts as the inbox. The plain name is
  // told apart again further down for logging.
  bool inbox = StartsWithNoCase(account, kLocalInbox);
  std::string extension = inbox ? "in" : "req";
  // "~SMSIN" fills positions 0 to 5, so the colons are at 6 and 7 and the extension starts at 8:
  // "~SMSIN::sms" gives "sms", while "~SMSIN::" keeps "in". The tests run left to right and stop
  // at the terminator of a shorter name. The extension is made safe for a path because it becomes
  // part of a file name.
  if (inbox && account[6] == ':' && account[7] == ':' && account[8]) {
    char safe[64];
    MakePathSafeName(account + 8, safe, sizeof safe);
    extension = safe;
  }
  char folder[kQueueFolderSize] = "";
  if (inbox) {
    GetSMSInWriteDir(folder);
  } else {
    GetUserQueueWriteDir(folder, account);
  }
  if (!folder[0]) return 0;

  std::string text;
  FormatQueueFile(QueueFileValuesOf(message, inbox), QueueFileVariant::LoadedMove, &text);

  char path[kQueueFolderSize];
  // Nothing was logged or accounted before this point, so a caller that keeps its source file and
  // tries again leaves no duplicate records.
  if (!CreateUniqueFile(path, folder, extension.c_str(), text.data(), text.size())) return 0;
  std::string message_id = MessageIdOfPath(path);
  (void)source_path;

  int receipt_requested = (message.Flags & SMSFlagReceiptRequested) ? 1 : 0;
  if (!inbox) {
    const char* kind = message.Binary ? "Binary" : "Text";
    WriteUserSMSLog(account, "SMSReceive", message.PhoneNumber, message.Sender, message_id.c_str(),
                    kind, message.Binary, message.PID, message.DCS, message.UDH, message.Data);
    char status[kLocalAccountSize + 40];
    std::snprintf(status, sizeof status, "OK -- LocalUser:%s", account);
    // The link that brought the message stands in when no submitting user is recorded, so log and
    // accounting name the same origin.
    const char* submitter = message.SubmitUser[0] ? message.SubmitUser : message.ModemName;
    WriteSMSOutLog(message_id.c_str(), message.SubmittedBy, message.PhoneNumber, status,
                   message.Binary, message.PID, message.DCS, message.UDH, message.Data, submitter,
                   nullptr, message.Sender);
    if (Settings.AccountingExtended) {
      SMSAccountingCallbackOut("SMSOut", submitter, message.PhoneNumber, message.SubmittedBy,
                               message.Sender, message.Binary, message.PID, message.DCS, message.UDH,
                               message.Data, receipt_requested, message_id.c_str(), nullptr, nullptr,
                               status);
    }
  } else if (EqualsNoCase(account, kLocalInbox)) {
    WriteSMSInLog(message.Sender, message.RouteName, message.PhoneNumber, message.Binary, message.PID,
                  message.DCS, message.UDH, message.Data, message.ReceiptMessageId, nullptr);
  }
  return 1;
}

// ---- Rejection receipts ------------------------------------------------------------------------

void WriteRejectionReceipt(int fd, const char* path, const char* link, const char* submit_user,
                           const char* sender, const char* recipient, int32_t error_code,
                           const char* data) {
  link = OrEmpty(link);
  submit_user = OrEmpty(submit_user);
  sender = OrEmpty(sender);
  recipient = OrEmpty(recipient);
  std::string message_id = MessageIdOfPath(path);

  int64_t created_ms = 0;
  // If the creation time cannot be read, the present time serves as the submit date, so the
  // receipt still has a complete date field.
  LocalTime submitted = GetQueueFileCreationTime(fd, &created_ms) ? ToLocalTime(created_ms)
                                                                  : GetLocalTimeNow();
  LocalTime done = GetLocalTimeNow();
  // Room for 19 characters and the terminator, which sets the length of the text field in the
  // receipt.
  char first[20];
  CopyBounded(first, OrEmpty(data), sizeof first);
  char receipt[400];
  // Two-digit years come from the remainder by 100. The error code is reduced to its low 12 bits
  // so that it fits three hex digits: 0x1045 prints as 045 and -1 as FFF.
  std::snprintf(receipt, sizeof receipt,
                "id:%s sub:001 dlvrd:000 submit date:%02d%02d%02d%02d%02d done date:%02d%02d%02d%02d%02d "
                "stat:REJECTD err:%03X text:%s",
                message_id.c_str(), submitted.Year % 100, submitted.Month, submitted.Day,
                submitted.Hour, submitted.Minute, done.Year % 100, done.Month, done.Day, done.Hour,
                done.Minute, static_cast<unsigned>(error_code) & 0xFFFu, first);

  QueueFileValues values;
  values.Header = "[SMS-IN]";
  values.Set(QueueKey::ModemName, link)
      .Set(QueueKey::RouteToLocalUser, submit_user)
      .Set(QueueKey::Sender, recipient)
      .Set(QueueKey::PhoneNumber, sender)
      .Set(QueueKey::Data, receipt)
      .Set(QueueKey::ReceiptMessageId, message_id.c_str());
  values.Flags = SMSFlagReceipt | SMSFlagFailed;
  std::string text;
  FormatQueueFile(values, QueueFileVariant::RejectionReceipt, &text);

  char folder[kQueueFolderSize] = "";
  char out[kQueueFolderSize];
  GetSMSInWriteDir(folder);
  if (!folder[0] || !CreateUniqueFile(out, folder, "REC", text.data(), text.size())) {
    DebugLogFormat("WriteRejectionReceipt", "Unable to write the rejection receipt of %s",
                   message_id.c_str());
    return;
  }
  AddStatsCounter(SMSINQSIZE, 1);
  WriteSMSInLog(recipient, link, sender, 0, 0, 0, "", receipt, message_id.c_str(),
                message_id.c_str());
  if (Settings.AccountingExtended) {
    SMSAccountingCallback("SMSIN", "", sender, "", recipient, 0, 0, 0, "", receipt, 0,
                          message_id.c_str(), nullptr, message_id.c_str(), message_id.c_str(), link,
                          nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

// ---- Wake-up events ------------------------------------------------------------------------------

void SetInboundEvent(InboundEvent event) {
  AutoResetEvent& e = EventOf(event);
  {
    // The flag changes under the lock so that a waiter cannot miss it between testing the flag and
    // going to sleep. The notification follows after the lock is released, so the woken thread
    // need not wait for it.
    std::lock_guard<std::mutex> guard(e.lock);
    e.set = true;
  }
  e.cv.notify_one();
}

int WaitInboundEvent(InboundEvent event, uint32_t timeout_ms) {
  AutoResetEvent& e = EventOf(event);
  std::unique_lock<std::mutex> guard(e.lock);
  // The condition covers a set that came before the wait, which returns at once, and wake-ups
  // without a set, which go on waiting for the rest of the time.
  e.cv.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return e.set; });
  bool was_set = e.set;
  // Cleared under the same lock as it was read, so one set releases only one waiter.
  e.set = false;
  return was_set ? 1 : 0;
}
