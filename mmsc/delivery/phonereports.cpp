/*
 * Brings a delivery or read report to the phones among a call's recipients and books it.
 * PhoneReportsPhase works out the values the recipients share, then picks a report PDU for each
 * phone entry by that phone's MMS version and passes it as hex to SendReportPush, which queues it
 * on one of three roads. For an MMS 1.0 phone a read report takes a detour through
 * ReadReportAsMessage, which stores a message with its status file and then pushes a notification
 * by the same roads. Books are written after the job files, so a failed job is not booked. The
 * first failure ends the phase with 0 and leaves later recipients unserved.
 */
#include "mmsc/delivery/phonereports.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/dates.h"
#include "common/debuglog.h"
#include "common/text.h"
#include "gateway/media/mmsclookups.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscrandom.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/deliverybooks.h"
#include "mmsc/delivery/deliverytext.h"
#include "mmsc/delivery/gatewaysms.h"
#include "mmsc/delivery/mmsaccounting.h"
#include "mmsc/delivery/mmsquota.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/phonenotify.h"
#include "mmsc/delivery/reportpdus.h"
#include "mmsc/delivery/statusfiles.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/core/oxelcore.h"
#include "platform/files.h"
#include "platform/names.h"
#include "store/counters.h"
#include "store/mmsstatusfile.h"
#include "store/pushjobfile.h"
#include "store/queuedirs.h"
#include "store/queuefile.h"

namespace {

constexpr char kConvertTag[] = "ThreadProcessConnection";
constexpr size_t kReferenceMax = 499;
constexpr size_t kSubjectMax = 1023;
constexpr size_t kKeyMax = 511;

// What one report's pushes are booked as.
struct ReportBooks {
  // Event names the line in the MMSC log and AccountingType the MMS account's record. Both point
  // at string literals, while Reference owns its text, so one ReportBooks serves the whole phase.
  const char* Event;
  const char* AccountingType;
  std::string Reference;
};

// High half first: the byte 0x35 gives "35", and an empty vector gives an empty string.
// SendReportPush appends this text directly to the hex of the push header, so it must stay free of
// separators.
std::string HexOf(const std::vector<uint8_t>& v) {
  std::string s;
  s.reserve(v.size() * 2);
  for (uint8_t b : v) {
    s += HexDigitChar(b >> 4);
    s += HexDigitChar(b & 0x0F);
  }
  return s;
}

// A path without a slash comes back whole. The path must not be null, since strrchr reads it at
// once.
std::string FileNameOf(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Entries with these prefixes name a recipient for display and get no report of their own:
// PhoneReportsPhase passes over them, and NationalConversion does not let them decide.
bool IsDisplayOnly(const char* entry) {
  return TextStartsWithNoCase(entry, "D-TO:") || TextStartsWithNoCase(entry, "D-CC:");
}

// A null file counts as a failed write, so callers can pass on the result of AddCallUniqueFile
// without testing it first.
bool WriteCallFile(NewQueueFile* file, const std::string& text) {
  return file && WriteAll(file->File.fd, text.data(), text.size()) == 1;
}

// The national form of an address, with the two debug lines.
std::string National(const char* address, const char* what) {
  char out[kMmsRoutingAddressSize];
  ToNationalNumber(address, out, sizeof out);
  DebugLog(kConvertTag, what);
  DebugLog(kConvertTag, out);
  return out;
}

// Senders and recipients in national form: the setting is on, the
// submitting account and every phone entry are numbers of the default
// country.
bool NationalConversion(const MmsDeliveryCall* call) {
  if (!CurrentMmscConfig()->Values.MSISDNHeaderConvertToLocalNumber) return false;
  if (!IsDefaultCountryNumber(call->Submitter)) return false;
  // The conversion holds for the whole report or not at all: one recipient that is no phone, or a
  // phone of another country, turns it off for everybody. A null entry reads as empty text, has no
  // "/TYPE=PLMN" and so turns it off too.
  for (int i = 0; i < call->Count; ++i) {
    const char* entry = call->Recipients[i] ? call->Recipients[i] : "";
    if (IsDisplayOnly(entry)) continue;
    if (!FindNoCase(entry, "/TYPE=PLMN")) return false;
    std::string key = NotificationRecipientKey(entry);
    if (!IsDefaultCountryNumber(key.c_str())) return false;
  }
  return true;
}

// The log line of one job file, and the SMS account's books for it.
void BookJob(const MmsDeliveryCall* call, const ReportBooks& books, const char* normalized, const char* path,
             const SmsAccountJob& sms) {
  // From stands in when the call has no submitting account, so the log line still names an origin.
  const char* account = call->Submitter[0] ? call->Submitter : call->From;
  std::string name = FileNameOf(path);
  WriteMMSCLog(books.Event, call->ClientInfo, account, normalized, books.Reference.c_str(), name.c_str(),
               call->PduSize);
  // A report that came in by mail has no SMS account job booked; BookRecipient records it through
  // the quota and an accounting event instead.
  if (!call->MailOrigin) BookSmsAccountJob(call, sms);
}

// A job on the IP or SMS road as the SMS account's books name it (name must
// outlive the result).
SmsAccountJob SubmitJob(const char* normalized, const std::string& name, unsigned dcs) {
  SmsAccountJob sms;
  sms.Action = "SMSSubmit";
  sms.Recipient = normalized;
  sms.FileName = name.c_str();
  sms.Binary = true;
  sms.Dcs = dcs;
  // The file name doubles as the message id, so both fields point into the caller's one string.
  sms.MessageID = name.c_str();
  return sms;
}

// The books of one recipient once its jobs are written.
void BookRecipient(const MmsDeliveryCall* call, const ReportBooks& books, const char* normalized) {
  // Called once per recipient, however many files the push took: a binary SMS of three segments
  // gives three BookJob calls but adds 1 to each of these two counters.
  AddStatsCounter(IsVaspAddress(call->Submitter) ? MMSIN_VASP : MMSIN_USER, 1);
  AddStatsCounter(MMSOUT_MMSC, 1);
  if (call->MailOrigin) {
    CheckMmsQuota(normalized, 1, false, nullptr, 0);
    const char* from = call->Submitter[0] ? call->Submitter : call->From;
    // The sender behind a VASP account is passed on separately, because the from argument already
    // holds the account itself.
    const char* vasp_sender = IsVaspAddress(call->Submitter) ? call->From : "";
    MmsAccountingEvent("MMSEMail", from, normalized, call->StoreName, call->PduSize, "", vasp_sender,
                       call->Request);
  } else if (!IsSmsAccountSubmitter(call->Submitter)) {
    BookMmsAccountRecipient(call, books.AccountingType, normalized, books.Reference.c_str(), "");
  }
}

// One push to one phone by the first road that applies. header: the push
// header in hex; pdu_hex: the report PDU in hex. Returns 0 when a job file
// cannot be written.
int SendReportPush(MmsDeliveryCall* call, const PhoneNotifySettings& s, int index, const std::string& key,
                   const char* normalized, const std::string& header, const std::string& pdu_hex,
                   const ReportBooks& books) {
  char program_data[OXELACCT_PATH_SIZE] = "";
  GetPrivateDataDirectory(program_data);
  std::string push_text = header + pdu_hex;
  const char* ppg_url = GetWAPPPGURL();
  // A configured push proxy gateway takes the push whatever the phone is; the IP and SMS roads
  // below are tried only without one. The test covers both a null and an empty URL.
  if (ppg_url && ppg_url[0]) {
    std::string folder = std::string(program_data) + kPushProxyQueueFolder + "/";
    NewQueueFile* file = AddCallUniqueFile(call, folder.c_str(), "req");
    // The job carries the bare PDU without the push header: content type and application id travel
    // as fields of their own, and ProcessPPGQueue turns them into headers of the gateway request.
    // The "req" extension and the folder are what that pass searches for.
    std::string text =
        FormatWapPushJob(normalized, "application/vnd.wap.mms-message", "x-wap-application:mms.ua", pdu_hex.c_str());
    if (!WriteCallFile(file, text)) return 0;
    SmsAccountJob sms;
    sms.Recipient = normalized;
    BookJob(call, books, normalized, file->Path, sms);
    BookRecipient(call, books, normalized);
    return 1;
  }
  // Here the phone number decides: a number known to the IP lookup gets an IP push job, any other
  // falls through to binary SMS.
  if (LookupIPNotify(normalized, nullptr, 0)) {
    std::string folder = std::string(program_data) + kIpNotifyFolder + "/";
    NewQueueFile* file = AddCallUniqueFile(call, folder.c_str(), "ipn");
    std::string text = "[IPNotify]\r\n";
    AppendQueueFileLine(&text, "PhoneNumber", normalized);
    AppendQueueFileLine(&text, "OriginalRecipient", key.c_str());
    // Unlike the push proxy job, this one holds the push header and the PDU as one run of hex.
    // OriginalRecipient keeps the key as it was before normalizing.
    AppendQueueFileLine(&text, "PushData", push_text.c_str());
    if (!WriteCallFile(file, text)) return 0;
    std::string name = FileNameOf(file->Path);
    BookJob(call, books, normalized, file->Path, SubmitJob(normalized, name, s.BinaryDCS));
    BookRecipient(call, books, normalized);
    return 1;
  }

  // Binary SMS through the gateway's queue, the transaction id as the
  // reference of the segments (another one while an earlier push's
  // segments to this phone still hold that name).
  char folder[kQueueFolderSize] = "";
  // A VASP account gets a queue of its own only with SeparateUserQueues on; otherwise the null
  // account asks for the shared queue.
  bool own_queue = CurrentMmscConfig()->Values.SeparateUserQueues && IsVaspAddress(call->Submitter);
  if (!GetGatewayQueueDir(folder, own_queue ? call->Submitter : nullptr, static_cast<uint32_t>(index))) return 0;
  // The push header starts with the transaction id: QueueBinaryPushSMS
  // takes it as the segments' reference.
  std::vector<std::string> paths;
  // Runs parallel to paths: written[n] describes the segment in paths[n]. It has to outlive the
  // loop below, because the booked job points into its UDH and Data strings.
  std::vector<PushSmsSegment> written;
  if (QueueBinaryPushSMS(call, folder, normalized, s, &push_text, &paths, &written) < 0) return 0;
  for (size_t n = 0; n < paths.size(); ++n) {
    std::string name = FileNameOf(paths[n].c_str());  // the job points into it
    SmsAccountJob sms = SubmitJob(normalized, name, s.BinaryDCS);
    sms.UDH = written[n].UDH.c_str();
    sms.Data = written[n].Data.c_str();
    BookJob(call, books, normalized, paths[n].c_str(), sms);
  }
  BookRecipient(call, books, normalized);
  return 1;
}

// A read report for an MMS 1.0 phone: a stored message with its own status
// file (its [Message] section and this recipient's lines, so that it can be
// retrieved and marked delivered), announced by a notification.
int ReadReportAsMessage(MmsDeliveryCall* call, const PhoneNotifySettings& s, int index, const std::string& key,
                        const char* normalized, uint8_t version, const std::string& to, const std::string& sender,
                        uint8_t transaction_id, const ReportBooks& books) {
  // One random number serves twice: in the store name below and, whole or shortened, as the
  // transaction id of the notification.
  uint32_t number = NextRandom();
  LocalTime t = GetLocalTimeNow();
  char name[40];
  // The name is a relative path, for example "20240305/14/0A1B2C3D" for 5 March 2024 after 14:00.
  // Its slashes become folders, which is why CreateDirectoryPath runs before the file is written.
  snprintf(name, sizeof name, "%04u%02u%02u/%02u/%08X", static_cast<unsigned>(t.Year), static_cast<unsigned>(t.Month),
           static_cast<unsigned>(t.Day), static_cast<unsigned>(t.Hour), number);
  char data_dir[kQueueFolderSize] = "";
  GetMMSCDataDir(data_dir);
  std::string path = std::string(data_dir) + name + ".MMS";

  std::string subject = ReportedMessageSubject(call->Pdu, call->PduSize);
  ReadReportMessage m;
  m.Version = version;
  m.MessageID = name;
  if (!s.HostName.empty()) m.MessageID += "@" + s.HostName;
  m.Sender = sender;
  m.To = to;
  m.Subject = subject;
  char date[100] = "", time_text[40] = "";
  FormatLongDate(date, sizeof date);
  FormatShortTime(time_text, sizeof time_text);
  m.When = std::string(date) + " @ " + time_text;
  m.Now = static_cast<uint32_t>(ClockNowSeconds());
  std::vector<uint8_t> stored = BuildReadReportMessage(call->Pdu, call->PduSize, m);
  // The order matters: message, then status file, then notification. Announced earlier, the phone
  // could ask for a message that is not there yet.
  if (!CreateDirectoryPath(path.c_str()) || !WriteFileAtomic(path.c_str(), stored.data(), stored.size())) {
    fprintf(stderr, "Error creating file %s\r\n", path.c_str());
    return 0;
  }
  std::string recip_applic = MmsApplicId(call->Pdu, call->PduSize, 0xB7);
  std::string sender_applic = MmsApplicId(call->Pdu, call->PduSize, 0xB8);
  const char* status_sender = call->From[0] ? call->From : call->Submitter;
  MmsStatusTail tail;
  // Both lines are filed under the key, not the normalized number, and the link below is built
  // with the same key. Changing one of them alone would part the link from its status lines.
  tail.Add(MmsStatusList::RecipientStatus, key, "Pending");
  tail.Add(MmsStatusList::MMSVersion, key, "1.0");
  if (!WriteStatusMessageSection(name, status_sender, ("Read: " + subject).c_str(), call->MessageID,
                                 sender_applic.c_str(), recip_applic.c_str(), false) ||
      AppendStatusTail(MessageStatusFilePath(name), tail, nullptr) != StatusFileResult::Written) {
    DebugLogFormat(kConvertTag, "Status file of %s could not be written", name);
    return 0;
  }

  char id[16];
  if (s.CompactMMSURL) {
    // The compact form keeps the low 12 bits: 0x0A1B2C3D gives "C3D", against "0A1B2C3D" in the
    // long form.
    snprintf(id, sizeof id, "%03X", number & 0xFFF);
  } else {
    snprintf(id, sizeof id, "%08X", number);
  }
  std::string link = NotificationMessageLink(call->URLHost, name, key, s);
  std::vector<uint8_t> notification =
      BuildReadReportNotification(call->Pdu, call->PduSize, version, id, sender,
                                  s.ShortMMSNotification || s.NoSender, s.ShortMMSNotification || s.NoSubject, link);
  return SendReportPush(call, s, index, key, normalized, NotificationPushHeaderHex(transaction_id, s.Nokia3510Compatible),
                        HexOf(notification), books);
}

}  // namespace

std::string ReportReference(const MmsDeliveryCall* call, const std::string& host) {
  std::string reference;
  if (call->Kind == MmsMessageKind::ReadReport) {
    reference = CopiedMmsText(call->Pdu, call->PduSize, 0x8B);
  } else {
    // With a host set, a store name gets "@" and the host here and normally loses them again at
    // the end, so the reference is the bare store name.
    reference = call->MessageID;
    if (reference.empty()) {
      reference = call->StoreName;
      if (reference.find('@') == std::string::npos && !host.empty()) reference += "@" + host;
    }
  }
  if (reference.size() > kReferenceMax) reference.resize(kReferenceMax);
  // The domain is cut only when it is this host: "abc@HOST1" becomes "abc" for the host "host1",
  // while an id from another domain stays whole. The cut to 499 characters comes first, so a
  // shortened domain no longer matches.
  size_t at = reference.find('@');
  if (at != std::string::npos && !host.empty() && strcasecmp(reference.c_str() + at + 1, host.c_str()) == 0)
    reference.resize(at);
  return reference;
}

std::string ReportedMessageSubject(const uint8_t* pdu, uint32_t size) {
  std::string id = CopiedMmsText(pdu, size, 0x8B);
  size_t at = id.find('@');
  // The domain goes because status files are named by the store name alone.
  if (at != std::string::npos) id.resize(at);
  if (id.empty()) return "";
  // Only a store name names a status file: any other text reads nothing.
  std::string path = MessageStatusFilePath(id);
  if (path.empty()) return "";
  return ReadStatusFileValue(path, "Message", "Subject", "", kSubjectMax);
}

int PhoneReportsPhase(MmsDeliveryCall* call) {
  PhoneNotifySettings s = CurrentPhoneNotifySettings();
  bool read = call->Kind == MmsMessageKind::ReadReport;
  ReportBooks books{read ? "MMSIN-ReadReport" : "MMSIN-DeliveryReport",
                    read ? "MMSReadReport" : "MMSDeliveryReport", ReportReference(call, s.HostName)};
  // Delivery reports are never converted; the setting acts on read reports alone.
  bool national = read && NationalConversion(call);
  uint32_t now = static_cast<uint32_t>(ClockNowSeconds());
  std::string message_id = call->MessageID;
  // This is the id written into the delivery report PDU. It keeps its "@" and host, unlike the
  // reference in the books.
  if (message_id.empty()) {
    message_id = call->StoreName;
    if (message_id.find('@') == std::string::npos && !s.HostName.empty()) message_id += "@" + s.HostName;
  }
  std::string sender = call->From[0] ? call->From : call->Submitter;
  // The national form starts from the submitting account even when From is set, because
  // NationalConversion tested the account and not From.
  if (national) sender = National(call->Submitter, "Converted sender to local number");
  sender = WithPlmnSuffix(sender);

  for (int i = 0; i < call->Count; ++i) {
    const char* entry = call->Recipients[i] ? call->Recipients[i] : "";
    if (IsDisplayOnly(entry) || !FindNoCase(entry, "/TYPE=PLMN")) continue;
    // Drawn once per phone, before the kind of push is chosen, so recipients of one report do not
    // share an id.
    uint8_t transaction_id = NextPushTransactionId();
    std::string key = NotificationRecipientKey(entry);
    char normalized[kKeyMax + 1];
    CopyBounded(normalized, key.c_str(), sizeof normalized);
    // From here on key and normalized differ in use: the number goes to the roads and the books,
    // while the key names the recipient in the status file and the link.
    NormalizePhoneNumber(call->Submitter, normalized, sizeof normalized);
    uint8_t version = s.DefaultMMSVersion;
    MmscUserRecord record{};
    // The version in a user record counts only when its marker is set; otherwise the configured
    // default applies, as it does for a phone without a record.
    if (MMSCFindUserRecord(normalized, &record) && record.VersionMarker == MMSC_USER_VERSION_MARKER)
      version = record.MMSVersion;

    if (!read) {
      std::vector<uint8_t> report =
          BuildPhoneDeliveryReport(call->Pdu, call->PduSize, version, message_id, WithPlmnSuffix(call->From), now);
      if (!SendReportPush(call, s, i, key, normalized, NotificationPushHeaderHex(transaction_id, s.Nokia3510Compatible),
                          HexOf(report), books))
        return 0;
      continue;
    }
    std::string to = national ? National(normalized, "Converted recipient to local number") : normalized;
    to = WithPlmnSuffix(to);
    // 0x90 is the encoded version 1.0, major number in the high bits and minor in the low four, so
    // 0x91 (1.1) and above take the read report PDU directly.
    if (version > 0x90) {
      std::vector<uint8_t> report = BuildPhoneReadReport(call->Pdu, call->PduSize, version, to, sender, now);
      // A read report always names its content type by its code.
      if (!SendReportPush(call, s, i, key, normalized, NotificationPushHeaderHex(transaction_id, false), HexOf(report),
                          books))
        return 0;
      continue;
    }
    if (!ReadReportAsMessage(call, s, i, key, normalized, version, to, sender, transaction_id, books)) return 0;
  }
  return 1;
}
