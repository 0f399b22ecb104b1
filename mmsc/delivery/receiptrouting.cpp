/*
 * Decides, before a message is delivered recipient by recipient, whether it has to take another
 * way as a whole. ApplyWholeMessageRouting records the id, sender and inbound account of a new
 * message in the database; when a report for that id arrives later, ReceiptRoute looks the record
 * up and sends the report back the way the message came. Without such a route the inbound
 * account's MMSRouting setting may give one. The route then either rewrites the call's recipient
 * entries in place or, as "~MMSIN", passes the message to the gateway's inbound processing.
 */
#include "mmsc/delivery/receiptrouting.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/dates.h"
#include "common/debuglog.h"
#include "common/heap.h"
#include "common/text.h"
#include "mmsc/connections/routesettings.h"
#include "mmsc/core/mmscrandom.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/deliverytext.h"
#include "mmsc/delivery/mmsdecode.h"
#include "mmsc/delivery/mmsquota.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/reportpdus.h"
#include "platform/acct/oxelacct.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/names.h"
#include "store/binders.h"
#include "store/counters.h"
#include "store/mailqueuefile.h"
#include "store/mmscallback.h"
#include "store/queuedirs.h"

namespace {

constexpr char kTag[] = "DeliverMMSMessage";
constexpr char kDefaultHostName[] = "localhost";
constexpr size_t kRouteMax = 250;
constexpr size_t kAddressMax = 250;

// "+123/TYPE=PLMN" gives "+123"; the type is found in any case, and a text without one comes back
// unchanged.
std::string CutAtType(const std::string& text) {
  const char* type = FindNoCase(text.c_str(), "/TYPE=");
  return type ? text.substr(0, static_cast<size_t>(type - text.c_str())) : text;
}

bool IsDisplayOnly(const char* entry) {
  return entry && (TextStartsWithNoCase(entry, "D-TO:") || TextStartsWithNoCase(entry, "D-CC:"));
}

// Puts text into the entry's slot as a new block.
bool ReplaceEntry(char** slot, const std::string& text) {
  // The new block is complete before the old one is freed, so a failed allocation leaves the entry
  // as it was. Old and new blocks both belong to the GWmalloc heap; memory from elsewhere must not
  // be put into a slot.
  char* block = static_cast<char*>(GWmalloc(text.size() + 1));
  if (!block) return false;
  memcpy(block, text.c_str(), text.size() + 1);
  if (*slot) GWfree(*slot);
  *slot = block;
  return true;
}

// A key of [VASP] in the VASP.INI of an inbound account; empty for a name
// that is no plain folder name.
std::string InboundVaspSetting(const char* account, const char* key) {
  // The account name becomes part of a path below, so it is tested first. It is expected without
  // its "VASP:" prefix.
  if (VaspRouteFolder(account).empty()) return "";
  std::string ini = GetVASPConfigDir() + kVaspInFolder + "/" + account + "/VASP.INI";
  char value[kRouteMax + 1] = "";
  GetCachedProfileString("VASP", key, "", value, sizeof value, ini.c_str());
  return value;
}

bool AutoRouteReceipts() {
  std::string value;
  // On by default: a missing or empty setting counts as yes.
  if (!CurrentMmscConfig()->Mmsc.ini.Find("MMSC", "AutoRouteReceipts", &value) || value.empty()) return true;
  return ParseYesNo(value.c_str()) != 0;
}

// The route back for a report, with the entry sent to the recorded sender;
// empty when there is none.
std::string ReceiptRoute(MmsDeliveryCall* call) {
  const char* id = call->MessageID;
  // The database is optional, so its function pointer is tested as well as the library. Without
  // it, a report keeps the recipients it came with.
  if (!id[0] || !AutoRouteReceipts() || !LoadSQLLibrary() || !Oxeldb.sqlMMSLocalIDGet) return "";
  char sender[OXELDB_TEXT_SIZE] = "";
  char source[OXELDB_TEXT_SIZE] = "";
  if (!Oxeldb.sqlMMSLocalIDGet(id, sender, source)) return "";
  std::string route = source;
  // An empty source means the message was not submitted by a VASP account; the report then has no
  // account to return to, but its recipient can still be corrected below.
  if (!route.empty()) {
    DebugLogFormat(kTag, "Message ID %s receipt originally came from %s via %s", id, sender, source);
    // The account may name another one for its acknowledgements, which then replaces it as the
    // route.
    std::string ack = InboundVaspSetting(source, "MM4AckRoute");
    if (!ack.empty()) route = ack;
    DebugLogFormat(kTag, "Message ID %s receipt should route via %s", id, route.c_str());
    std::string folder = VaspRouteFolder(route.c_str());
    // Only an account folder holding a VASP.INI survives as a route. A cleared route does not end
    // the work: the recipient is still compared with the recorded sender.
    if (folder.empty() || !PathIsFile((folder + "VASP.INI").c_str())) route.clear();
  }
  // With several recipients it would be unclear which entry to replace, so only a single one is
  // corrected.
  if (sender[0] && call->Count == 1) {
    std::string address = CutAtType(MmsEntryAddress(call->Recipients[0], nullptr));
    if (strcasecmp(address.c_str(), sender) != 0) {
      DebugLogFormat(kTag, "Message ID %s, receipt should go to %s, not %s", id, sender, address.c_str());
      std::string entry;
      if (!route.empty()) {
        entry = std::string(sender) + "/TYPE=VASP:" + route;
      } else {
        char routed[kMmsRoutingAddressSize];
        snprintf(routed, sizeof routed, "%s/TYPE=PLMN", sender);
        // With no account to go back to, the sender is first taken for a phone, and the routing
        // callback may turn that entry into another type.
        MMSRoutingCallback(call->Submitter, routed, sizeof routed, call->From[0] ? call->From : nullptr, nullptr,
                           call->PduSize);
        entry = routed;
      }
      if (!ReplaceEntry(&call->Recipients[0], entry)) DebugLog(kTag, "No memory for the receipt's recipient");
    }
  }
  return route;
}

// "localuser:" + account: the account's mailbox at the MMSC's domain, when
// the gateway account exists with its SMTP login; else nothing.
std::string LocalUserRoute(const std::string& route) {
  // Skips the 10 characters of "localuser:", so "localuser:sales" looks up the account "sales".
  // The caller has checked the prefix.
  std::string account = route.substr(10);
  SMSUserFileHandle handle = nullptr;
  bool mailbox = false;
  if (!account.empty() && SMSOpenUserFile(&handle, SMS_GENERIC_READ)) {
    SMSAccountRecord record{};
    mailbox = SMSFindUserRecord(handle, account.c_str(), &record) && record.EnableSmtpLogin;
    SMSCloseUserFile(handle);
  }
  const MmscSettingsRecord& v = CurrentMmscConfig()->Values;
  std::string domain = v.DomainName[0] ? v.DomainName : v.HostName[0] ? v.HostName : kDefaultHostName;
  // An empty result means no override: the message goes on to its own recipients.
  if (!mailbox || domain.empty()) return "";
  return account + "@" + domain;
}

std::string MailDomainForTo() {
  const MmscSettingsRecord& v = CurrentMmscConfig()->Values;
  std::string domain = v.DomainName[0] ? v.DomainName : v.HostName[0] ? v.HostName : "unknown";
  if (domain.size() > kAddressMax) domain.resize(kAddressMax);
  return domain;
}

// The message goes to the gateway's inbound MMS processing.
WholeMessageRouting HandOverToGateway(MmsDeliveryCall* call) {
  char folder[kQueueFolderSize] = "";
  GetMMSInDir(folder);
  std::string path;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[32];
    snprintf(name, sizeof name, "%08xa.hdr", NextRandom());
    path = std::string(folder) + name;
    if (!PathIsFile(path.c_str()) && !PathIsFolder(path.c_str())) break;
  }
  DumpPacket(kTag, call->Pdu, call->PduSize);
  bool vasp = IsVaspAddress(call->Submitter);
  ParseMMSMessageToFile(call->Pdu, call->PduSize, vasp ? call->Submitter + 5 : nullptr, call->From,
                        call->Recipients, static_cast<size_t>(call->Count), path.c_str());
  // The parser's own result is not looked at; the presence of the header file tells whether it
  // worked, and the callback below is given that path.
  if (!PathIsFile(path.c_str())) {
    DebugLogFormat(kTag, "The header file %s could not be written", path.c_str());
    return WholeMessageRouting::Failed;
  }
  ExecReceiveMMSCallback(path.c_str());

  bool ok = true;
  std::vector<uint8_t> wanted = CopiedMmsField(call->Pdu, call->PduSize, 0x86);
  const MmscSettingsRecord& v = CurrentMmscConfig()->Values;
  // The copied field is the code 0x86 followed by its value, so the bytes 86 80 mean that the
  // sender asked for a delivery report.
  if (!v.SuppressMMSInDeliveryReport && wanted.size() == 2 && wanted[1] == 0x80) {
    HandOverReportMail m;
    m.ServiceProvider = vasp;
    m.To = call->From;
    m.MessageID = call->MessageID;
    m.Domain = MailDomainForTo();
    char mail_date[100] = "", long_date[100] = "", short_time[40] = "";
    FormatMailDate(mail_date, sizeof mail_date);
    FormatLongDate(long_date, sizeof long_date);
    FormatShortTime(short_time, sizeof short_time);
    m.MailDate = mail_date;
    m.LongDate = long_date;
    m.ShortTime = short_time;
    m.SenderAddress = std::string(v.SystemUser1[0] ? v.SystemUser1 : "system-user") + "@" + GetMMSCDomainName();
    // One mail per real recipient, with m reused and only Recipient changing. A mail that cannot
    // be written makes the result Failed, but the remaining ones are still tried.
    for (int i = 0; i < call->Count; ++i) {
      if (IsDisplayOnly(call->Recipients[i])) continue;
      m.Recipient = CutAtType(MmsEntryAddress(call->Recipients[i], nullptr));
      if (m.Recipient.size() > kAddressMax) m.Recipient.resize(kAddressMax);
      if (!WriteMailQueueFile(vasp ? kMmscInFolder : kMmscOutFolder, FormatHandOverReportMail(m), nullptr)) {
        DebugLogFormat(kTag, "The delivery report for %s could not be written", m.Recipient.c_str());
        ok = false;
      }
    }
  }
  AddStatsCounter(vasp ? MMSIN_VASP : MMSIN_USER, static_cast<uint32_t>(call->Count));
  return ok ? WholeMessageRouting::HandedOver : WholeMessageRouting::Failed;
}

}  // namespace

int ApplyRouteOverride(char** entries, int count, const std::string& route) {
  // An "@" makes the route a mail address that takes the message once: with three entries the
  // first becomes "TO: " and the address and the other two become empty texts, so the count stays
  // valid.
  if (route.find('@') != std::string::npos) {
    for (int i = 0; i < count; ++i) {
      if (!ReplaceEntry(&entries[i], i == 0 ? "TO: " + route : "")) return 0;
    }
    return 1;
  }
  // "+123/TYPE=PLMN" becomes "+123/TYPE=VASP:acme" for the route "acme". The three words tested
  // next, in any case, stand for a kind of delivery instead of an account.
  std::string suffix = "/TYPE=VASP:" + route;
  if (strcasecmp(route.c_str(), "Direct") == 0) suffix = "/TYPE=PLMN";
  if (strcasecmp(route.c_str(), "WAPPush") == 0) suffix = "/TYPE=WAPP";
  if (strcasecmp(route.c_str(), "SMSPush") == 0) suffix = "/TYPE=SMSP";
  for (int i = 0; i < count; ++i) {
    if (!entries[i] || !*MmsEntryAddress(entries[i], nullptr)) continue;
    // When memory runs out midway, the entries before this one stay rewritten; the caller then
    // reports the whole routing as failed.
    if (!ReplaceEntry(&entries[i], CutAtType(entries[i]) + suffix)) return 0;
  }
  return 1;
}

std::string FormatHandOverReportMail(const HandOverReportMail& m) {
  // Control characters are replaced so that a value cannot break its header line. The copy gets a
  // closing zero because the replacing function works in place on a C string.
  auto line = [](const char* name, const std::string& value) {
    std::vector<char> v(value.begin(), value.end());
    v.push_back('\0');
    ReplaceControlCharacters(v.data());
    return std::string(name) + ": " + v.data() + "\r\n";
  };
  std::string t = line("X-Mms-3GPP-MMS-Version", "5.3.0");
  t += line("X-Mms-Message-Type", "MM4_delivery_report.REQ");
  if (!m.ServiceProvider) {
    t += line("To", m.To);
  } else {
    t += line("X-MMSC-RCPT-TO", m.To);
    // An address that already names a VASP route stays as it is; any other gets the domain, so
    // that To reads as a mail address.
    t += line("To", FindNoCase(m.To.c_str(), "/TYPE=VASP:") ? m.To : m.To + "@" + m.Domain);
  }
  if (!m.MessageID.empty()) t += line("X-Mms-Message-ID", "\"" + m.MessageID + "\"");
  t += line("X-Mms-MM-Status-Code", "retrieved");
  t += line("X-Mms-Status", "retrieved");
  t += line("X-MMSC-Auth-User", "localsystem");
  t += line("Date", m.MailDate);
  t += line("Sender", m.SenderAddress);
  t += line("From", m.Recipient);
  t += line("Subject", "Message Delivered");
  // The empty line ends the headers; what follows is the mail's text.
  t += "\r\n";
  t += "The MMS message that you sent to \"" + m.Recipient + "\" was delivered to the recipient on " + m.LongDate +
       " @ " + m.ShortTime;
  return t;
}

WholeMessageRouting ApplyWholeMessageRouting(MmsDeliveryCall* call) {
  std::string route;
  if (call->Kind != MmsMessageKind::NewMessage) {
    route = ReceiptRoute(call);
  } else if (call->MessageID[0] && LoadSQLLibrary() && Oxeldb.sqlMMSLocalIDAdd) {
    // So that the message's reports can later be routed back.
    const char* source = IsVaspAddress(call->Submitter) ? call->Submitter + 5 : "";
    Oxeldb.sqlMMSLocalIDAdd(call->MessageID, call->From, source);
  }
  // Comes second, so a route found for a report wins over the account's general setting. The 5
  // skipped characters are the "VASP:" prefix.
  if (route.empty() && IsVaspAddress(call->Submitter)) route = InboundVaspSetting(call->Submitter + 5, "MMSRouting");
  if (route.size() > kRouteMax) route.resize(kRouteMax);
  // Must run before the route is stored and applied: the resulting mail address has the "@" that
  // ApplyRouteOverride looks for.
  if (TextStartsWithNoCase(route.c_str(), "localuser:")) route = LocalUserRoute(route);
  call->RouteOverride = route;
  if (route.empty()) return WholeMessageRouting::Continue;
  // Tested before the entries are rewritten, since ApplyRouteOverride would take "~MMSIN" for the
  // name of an account.
  if (strcasecmp(route.c_str(), "~MMSIN") == 0) return HandOverToGateway(call);
  if (!ApplyRouteOverride(call->Recipients, call->Count, route)) {
    DebugLog(kTag, "No memory for the routed recipients");
    return WholeMessageRouting::Failed;
  }
  return WholeMessageRouting::Continue;
}
