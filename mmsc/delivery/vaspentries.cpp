/*
 * Turns the service-provider recipients of one delivery call into queue entries. VaspEntriesPhase
 * builds the PDU for the call's kind once, selects the recipients and splits them into batches.
 * For each batch it writes a control file and a message file, hands both to the call, and then
 * books each recipient in the log, the counters and the accounting. It returns 0 on failure and 1
 * on success, which includes a call without a matching recipient. UseVaspEntriesPhase has to run
 * first to register the phase.
 */
#include "mmsc/delivery/vaspentries.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "common/debuglog.h"
#include "common/text.h"
#include "mmsc/connections/vaspworkers.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/deliverybooks.h"
#include "mmsc/delivery/mmsquota.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/pagelabels.h"
#include "mmsc/delivery/reportpdus.h"
#include "mmsc/delivery/statusfiles.h"
#include "platform/clock.h"
#include "store/counters.h"
#include "store/vaspqueue.h"

namespace {

constexpr char kTag[] = "DeliverMMSMessage-VASP";
constexpr size_t kAddressLookMax = 511;
constexpr size_t kMessageIdMax = 1023;
constexpr size_t kStatusSubjectMax = 249;

std::string FileNameOf(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// For "+100/TYPE=VASP:r1" the marker "/TYPE=" gives "VASP:r1" and "VASP:" gives "r1". Without the
// marker the result is empty.
std::string TextAfter(const std::string& text, const char* marker) {
  const char* hit = FindNoCase(text.c_str(), marker);
  return hit ? std::string(hit + strlen(marker)) : std::string();
}

struct EntryKind {
  const char* Event;
  const char* AccountingType;
};

EntryKind KindOf(MmsMessageKind kind) {
  switch (kind) {
    case MmsMessageKind::DeliveryReport:
      return {"MMSIN-DeliveryReport", "MMSDeliveryReport"};
    case MmsMessageKind::ReadReport:
      return {"MMSIN-ReadReport", "MMSReadReport"};
    default:
      return {"MMSIN", "MMSSend"};
  }
}

// The bookkeeping of one queued recipient.
void BookRecipient(const MmsDeliveryCall* call, const std::string& address, const std::string& file_name) {
  std::string cut = address;
  const char* type = FindNoCase(cut.c_str(), "/TYPE=");
  // Cut before normalizing, so that only the number is treated as one; the suffix and the route
  // are taken from the uncut address further down.
  if (type) cut.resize(static_cast<size_t>(type - cut.c_str()));
  DebugLog(kTag, cut.c_str());
  char normalized[kMmsRoutingAddressSize];
  CopyBounded(normalized, cut.c_str(), sizeof normalized);
  NormalizePhoneNumber(call->Submitter, normalized, sizeof normalized);
  EntryKind kind = KindOf(call->Kind);
  std::string suffix = TextAfter(address, "/TYPE=");
  // The log account falls back to the sender when the call has no submitter.
  const char* account = call->Submitter[0] ? call->Submitter : call->From;
  WriteMMSCLog(kind.Event, call->ClientInfo, account, normalized, suffix.c_str(), file_name.c_str(), call->PduSize);
  // Runs once per recipient, so a message to three recipients adds 3.
  AddStatsCounter(IsVaspAddress(call->Submitter) ? MMSIN_VASP : MMSIN_USER, 1);
  // An SMS account submitter is booked through a job instead of the MMS accounting; the return
  // keeps the recipient from being booked both ways.
  if (IsSmsAccountSubmitter(call->Submitter)) {
    SmsAccountJob job;
    job.Recipient = normalized;
    BookSmsAccountJob(call, job);
    return;
  }
  std::string routes = TextAfter(address, "VASP:");
  BookMmsAccountRecipient(call, kind.AccountingType, normalized, call->StoreName, routes.c_str());
}

// The [Message] section of a new message's status file.
bool WriteNewMessageSection(const MmsDeliveryCall* call) {
  std::string subject = MmsStatusSubject(call->Pdu, call->PduSize, kStatusSubjectMax);
  if (subject.empty()) subject = TranslateMultimediaMessage();
  std::string recip_applic = MmsApplicId(call->Pdu, call->PduSize, 0xB7);
  // 0xB8 is looked up only when 0xB7 gives nothing, so the status section never receives both ids.
  std::string sender_applic = recip_applic.empty() ? MmsApplicId(call->Pdu, call->PduSize, 0xB8) : "";
  std::vector<uint8_t> report = CopiedMmsField(call->Pdu, call->PduSize, 0x86);
  // Only the two octets 86 80 ask for a report; 86 81 or a result of another length does not.
  bool wants_report = report.size() == 2 && report[1] == 0x80;
  return WriteStatusMessageSection(call->StoreName, call->From, subject.c_str(), call->MessageID,
                                   sender_applic.c_str(), recip_applic.c_str(), wants_report) == 1;
}

}  // namespace

std::vector<std::string> VaspRouteRecipients(char* const* entries, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string prefix;
    const char* address = MmsEntryAddress(entries[i], &prefix);
    if (prefix == "D-TO:" || prefix == "D-CC:") continue;
    std::string look(address, strnlen(address, kAddressLookMax));
    if (FindNoCase(look.c_str(), "/TYPE=VASP")) out.push_back(address);
  }
  return out;
}

std::vector<std::vector<std::string>> SplitVaspRecipients(const std::vector<std::string>& recipients,
                                                          uint32_t max_per_entry) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& r : recipients) {
    // A batch is opened only when a recipient is at hand, so no recipients give no batches. Five
    // recipients with a limit of 2 give batches of 2, 2 and 1.
    if (out.empty() || (max_per_entry != 0 && out.back().size() >= max_per_entry)) out.emplace_back();
    out.back().push_back(r);
  }
  return out;
}

int VaspEntriesPhase(MmsDeliveryCall* call) {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const MmscSettingsRecord& v = config->Values;
  std::string host = GetMMSCHostName();
  std::string store_id = call->StoreName;
  // With the host "h", the name "123" becomes "123@h"; a name that already holds "@" stays, as
  // does any name when the host is unknown.
  if (store_id.find('@') == std::string::npos && !host.empty()) store_id += "@" + host;
  std::string sender = WithPlmnSuffix(call->From);
  uint32_t now = static_cast<uint32_t>(ClockNowSeconds());

  std::vector<uint8_t> pdu;
  std::string message_id;
  switch (call->Kind) {
    case MmsMessageKind::DeliveryReport:
      message_id = call->MessageID[0] ? call->MessageID : store_id;
      pdu = BuildVaspDeliveryReport(call->Pdu, call->PduSize, message_id, sender, now);
      break;
    case MmsMessageKind::ReadReport:
      message_id = CopiedMmsText(call->Pdu, call->PduSize, 0x8B);
      // Shortens only the id for the control file; the report PDU is built from call->Pdu and does
      // not take this string.
      if (message_id.size() > kMessageIdMax) message_id.resize(kMessageIdMax);
      pdu = BuildVaspReadReport(call->Pdu, call->PduSize, sender, call->Recipients, call->Count, now);
      break;
    case MmsMessageKind::NewMessage: {
      size_t n = strlen(call->StoreName);
      // An id that merely repeats or extends StoreName does not count as the message's own. For
      // StoreName "123", both "123" and "123@h" lead to store_id, while "abc" is kept.
      bool own = call->MessageID[0] && strcasecmp(call->MessageID, call->StoreName) != 0 &&
                 strncasecmp(call->MessageID, call->StoreName, n) != 0;
      VaspSendReq r;
      r.MessageNumber = call->MessageNumber;
      r.MessageID = own ? call->MessageID : store_id;
      r.From = sender;
      r.ReadReceipt = v.EnableReadReceipt;
      r.Now = now;
      if (!BuildVaspSendReq(call->Pdu, call->PduSize, r, call->Recipients, call->Count, &pdu)) {
        DebugLog(kTag, "The message's header fields cannot be read");
        return 0;
      }
      // The control file names the message by store_id even when the PDU carries its own id.
      message_id = store_id;
      // Written before the first queue entry is begun, so a failure here leaves no entry files
      // behind.
      if (!WriteNewMessageSection(call)) {
        DebugLogFormat(kTag, "Status file of %s could not be written", call->StoreName);
        return 0;
      }
      break;
    }
  }

  std::vector<std::string> recipients = VaspRouteRecipients(call->Recipients, call->Count);
  // Zero or less becomes 0, which means no splitting; a plain cast would turn -1 into 4294967295.
  uint32_t limit = v.MaxRecipsPerMMS > 0 ? static_cast<uint32_t>(v.MaxRecipsPerMMS) : 0;
  for (const std::vector<std::string>& batch : SplitVaspRecipients(recipients, limit)) {
    char folder[kQueueFolderSize] = "";
    GetVASPQueueDir(folder);
    auto control = std::make_unique<NewQueueFile>();
    auto message = std::make_unique<NewQueueFile>();
    if (!BeginVASPQueueEntryFiles(folder, control.get(), message.get())) {
      DebugLogFormat(kTag, "The queue entry files could not be created in %s", folder);
      return 0;
    }
    std::string text = FormatVASPQueueRecipients(message_id, sender, batch);
    bool written = WriteAll(control->File.fd, text.data(), text.size()) == 1 &&
                   WriteAll(message->File.fd, pdu.data(), pdu.size()) == 1;
    // Has to be read before message is moved into the call below, since the pointer is null
    // afterwards.
    std::string file_name = FileNameOf(message->Path);
    // The control file first: the call names its files in this order.
    NewQueueFile* c = AddCallFile(call, std::move(control));
    NewQueueFile* m = AddCallFile(call, std::move(message));
    // The write result is tested only after both files are handed over, so even after a failed
    // write they belong to the call like its other files.
    if (!written || !c || !m) {
      DebugLogFormat(kTag, "The queue entry %s could not be written", file_name.c_str());
      return 0;
    }
    // Booking waits until the call has accepted both files, so a batch that fails is not booked.
    for (const std::string& address : batch) BookRecipient(call, address, file_name);
  }
  return 1;
}

void UseVaspEntriesPhase() { SetMmsDeliveryPhase(MmsRecipientKind::ServiceProvider, VaspEntriesPhase); }
