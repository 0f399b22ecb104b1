/*
 * Records what happens to a stored message in its status file and turns some of those events into
 * mail. WriteStatusMessageSection saves the sender, subject and report wish that the retrieval and
 * reply routines read back later, so without that section neither can reach the sender. The first
 * retrieval by a listed recipient is marked in the file, counted, sent to accounting and, when
 * wanted, passed on to QueueRetrievalReport. Reports and replies are built as one text of header
 * lines and body, then placed in the outbound or the inbound mail queue folder.
 */
#include "mmsc/delivery/statusfiles.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/dates.h"
#include "common/debuglog.h"
#include "common/text.h"
#include "mmsc/core/mmscfiles.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/mmsaccounting.h"
#include "mmsc/delivery/mmsquota.h"
#include "mmsc/delivery/mmsrouting.h"
#include "platform/db/oxeldb.h"
#include "platform/names.h"
#include "store/binders.h"
#include "store/counters.h"
#include "store/mailqueuefile.h"
#include "store/mmsstatusfile.h"
#include "store/pushjobs.h"
#include "store/queuedirs.h"

namespace {

constexpr char kTagRetrieved[] = "MarkRecipientRetrieved";
// One less than kStatusTextSize (251), so a value of full length still fits a caller's buffer with
// its NUL.
constexpr size_t kStatusValueMax = 250;
constexpr size_t kApplicIdMax = 100;
constexpr size_t kRecipientStatusMax = 2047;

std::string CutAtType(const char* text) {
  std::string s = text ? text : "";
  // The found pointer points into s itself, so its offset is the new length: "+4412/TYPE=PLMN"
  // becomes "+4412". A text without the mark stays whole.
  const char* type = FindNoCase(s.c_str(), "/TYPE=");
  if (type) s.resize(static_cast<size_t>(type - s.c_str()));
  return s;
}

// Values placed in a mail header: control characters become blanks.
std::string HeaderValue(std::string_view value) {
  std::string s(value);
  for (char& c : s) {
    // A CR or LF left in a value would begin a header line of its own. The unsigned cast keeps
    // bytes from 128 up, such as UTF-8 text, which a signed char would make negative and so turn
    // into blanks.
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  return s;
}

// Tries the domain, then the host name, then "unknown", so the part after "@" in a To line is not
// left empty.
std::string MailDomain() {
  std::string domain = GetMMSCDomainName();
  if (domain.empty()) domain = GetMMSCHostName();
  if (domain.empty()) domain = "unknown";
  if (domain.size() > 100) domain.resize(100);
  return domain;
}

// The addressing lines of a report or reply mail to sender.
void AppendMailTo(std::string* t, bool to_out, const std::string& sender) {
  // An outbound mail carries the address as it is. An inbound one also names it in X-MMSC-RCPT-TO,
  // and its To line gets "@" and the local domain unless the address is of the VASP type.
  if (to_out) {
    *t += "To: " + HeaderValue(sender) + "\r\n";
    return;
  }
  *t += "X-MMSC-RCPT-TO: " + HeaderValue(sender) + "\r\n";
  if (FindNoCase(sender.c_str(), "/TYPE=VASP:")) {
    *t += "To: " + HeaderValue(sender) + "\r\n";
  } else {
    *t += "To: " + HeaderValue(sender) + "@" + MailDomain() + "\r\n";
  }
}

// True only when the table has an entry for this id and its route is not empty. A missing SQL
// store counts as no route, which sends the report to the inbound folder.
bool SourceRouteKnown(const std::string& message_id) {
  if (message_id.empty() || !LoadSQLLibrary() || !Oxeldb.sqlMMSLocalIDGet) return false;
  char sender[OXELDB_TEXT_SIZE] = "", route[OXELDB_TEXT_SIZE] = "";
  return Oxeldb.sqlMMSLocalIDGet(message_id.c_str(), sender, route) && route[0];
}

std::string StoreNameOf(const char* store_path) {
  std::string s = store_path ? store_path : "";
  if (s.size() > kStatusValueMax) s.resize(kStatusValueMax);
  return s;
}

}  // namespace

int WriteStatusMessageSection(const char* store_name, const char* sender, const char* subject,
                              const char* message_id, const char* sender_applic_id, const char* recip_applic_id,
                              bool delivery_report) {
  std::string path = MessageStatusFilePath(store_name ? store_name : "");
  if (path.empty()) return 0;
  MmsStatusMessageSection s;
  s.Sender = CutAtType(sender);
  s.Subject = subject ? subject : "";
  s.DeliveryNotification = delivery_report;
  s.OriginalMessageID = message_id ? message_id : "";
  s.SenderApplicID = sender_applic_id ? sender_applic_id : "";
  s.RecipApplicID = recip_applic_id ? recip_applic_id : "";
  s.Created = FormatJobTime(GetLocalTimeNow());
  return WriteMessageStatusSection(path, s);
}

uint8_t GetRecipientMMSVersion(const char* store_name, const char* recipient) {
  std::string path = MessageStatusFilePath(store_name ? store_name : "");
  // A missing key reads as "1.0" and gives 0x90, while "1.2" matches at index 2 and gives 0x92.
  // Only a text outside the table reaches the configured default.
  std::string v = ReadStatusFileValue(path, "Recipient MMS Version", recipient ? recipient : "", "1.0", 2047);
  static const char* const kVersions[] = {"1.0", "1.1", "1.2", "1.3"};
  for (uint8_t i = 0; i < 4; ++i) {
    if (strcasecmp(v.c_str(), kVersions[i]) == 0) return static_cast<uint8_t>(0x90 + i);
  }
  return CurrentMmscConfig()->Values.DefaultMMSVersion;
}

void GetOriginalMessageID(const char* message_id, char* out) {
  if (!out) return;
  out[0] = '\0';
  if (!message_id) return;
  // The last "@" divides the id: the part before it is the store name, the part after it must
  // equal this host's name, in either case of letters.
  const char* at = strrchr(message_id, '@');
  if (!at || strcasecmp(at + 1, GetMMSCHostName().c_str()) != 0) return;
  std::string path = MessageStatusFilePath(std::string_view(message_id, static_cast<size_t>(at - message_id)));
  if (path.empty()) return;
  CopyBounded(out, ReadStatusFileValue(path, "Message", "OriginalMessageID", "", kStatusValueMax).c_str(),
              kStatusTextSize);
}

void MarkRecipientRetrieved(const char* store_path, const char* recipient, char* sender_out, const char* request) {
  if (sender_out) sender_out[0] = '\0';
  std::string name = StoreNameOf(store_path);
  char data_dir[kQueueFolderSize] = "";
  GetMMSCDataDir(data_dir);
  std::string skipped = name;
  // Folder and name are joined directly below, so one leading slash or backslash is taken off for
  // the size lookup. The status file path is made from the name as given.
  if (!skipped.empty() && (skipped[0] == '/' || skipped[0] == '\\')) skipped.erase(0, 1);
  uint32_t size = 0;
  // Only a name of the store is looked at, so no path leaves it.
  std::string path = MessageStatusFilePath(name);
  if (!path.empty()) size = GetFileSizeByName((std::string(data_dir) + skipped).c_str());
  std::string reference = name;
  // Accounting gets the name without its last extension: "0A1B.mms" is reported as "0A1B".
  size_t dot = reference.rfind('.');
  if (dot != std::string::npos) reference.resize(dot);
  const char* rcpt = recipient ? recipient : "";

  // With no recipient there is no entry to mark: the retrieval is only reported to accounting, and
  // sender_out stays empty.
  if (!rcpt[0]) {
    MmsAccountingEvent("MMSRetrieve", "", "", reference.c_str(), size, nullptr, nullptr, request);
    return;
  }
  RetrievalMark mark = MarkStatusFileDelivered(path, rcpt);
  // Without a file or a listed recipient the event goes out with an empty sender, and no counter
  // or report follows.
  if (mark == RetrievalMark::NoFile || mark == RetrievalMark::NotListed) {
    MmsAccountingEvent("MMSRetrieve", "", rcpt, reference.c_str(), size, nullptr, nullptr, request);
    return;
  }
  std::string sender = ReadStatusFileValue(path, "Message", "Sender", "", kStatusValueMax);
  if (sender_out) CopyBounded(sender_out, sender.c_str(), kStatusTextSize);
  // This return comes after sender_out is filled but before the counter and the accounting event,
  // so fetching a message again still yields the sender without counting or reporting a second
  // time.
  if (mark == RetrievalMark::AlreadyDelivered) return;
  if (mark == RetrievalMark::Failed) {
    DebugLogFormat(kTagRetrieved, "Status file %s could not be updated", path.c_str());
    return;
  }
  bool wanted = ParseYesNo(ReadStatusFileValue(path, "Message", "DeliveryNotification", "No", 50).c_str()) != 0;
  std::string original = ReadStatusFileValue(path, "Message", "OriginalMessageID", "", kStatusValueMax);
  // Counted and reported before the report conditions are checked, so a retrieval shows up even
  // when no delivery report is wanted.
  AddStatsCounter(MMSRETRIEVED, 1);
  MmsAccountingEvent("MMSRetrieve", sender.c_str(), rcpt, reference.c_str(), size, nullptr, nullptr, request);

  if (sender.empty() || !CurrentMmscConfig()->Values.EnableDeliveryNotification || !wanted) return;
  std::string subject = ReadStatusFileValue(path, "Message", "Subject", "", kStatusValueMax);
  std::string sender_applic = ReadStatusFileValue(path, "Message", "SenderApplicID", "", kApplicIdMax);
  std::string recip_applic = ReadStatusFileValue(path, "Message", "RecipApplicID", "", kApplicIdMax);

  // Passing sender_out on lets the routed address replace the stored one written above.
  QueueRetrievalReport(sender.c_str(), rcpt, subject.c_str(), original.c_str(), sender_applic.c_str(),
                       recip_applic.c_str(), request, sender_out);
}

void QueueRetrievalReport(const char* stored_sender, const char* recipient, const char* subject,
                          const char* original_id, const char* sender_applic_id, const char* recip_applic_id,
                          const char* request, char* sender_out) {
  std::string sender = stored_sender ? stored_sender : "";
  const char* rcpt = recipient ? recipient : "";
  std::string subject_text = subject ? subject : "";
  std::string original = original_id ? original_id : "";
  std::string sender_applic = sender_applic_id ? sender_applic_id : "";
  std::string recip_applic = recip_applic_id ? recip_applic_id : "";
  char routed[kMmsRoutingAddressSize];
  CopyBounded(routed, sender.c_str(), sizeof routed);
  // Routing rewrites the address in place, with the recipient as the originating side. sender_out
  // receives the result before accounting is asked, so it is set even when the report is refused.
  MMSRoutingCallback(rcpt, routed, sizeof routed, nullptr, nullptr, 0);
  if (sender_out) CopyBounded(sender_out, routed, kStatusTextSize);
  char refusal[kMmsRefusalSize] = "";
  if (!MmsAccountingPreAuth("MMSDeliveryReport", rcpt, routed, 1, 0, nullptr, request, refusal, sizeof refusal)) {
    return;
  }
  std::string to = routed;
  // Outbound needs both a mail address and a known source route for the original id. An empty id
  // has no route, so such a report goes inbound.
  bool to_out = to.find('@') != std::string::npos && SourceRouteKnown(original);

  char mail_date[100] = "", long_date[100] = "", short_time[100] = "";
  FormatMailDate(mail_date, sizeof mail_date);
  FormatLongDate(long_date, sizeof long_date);
  FormatShortTime(short_time, sizeof short_time);
  // Holding the shared pointer keeps one configuration alive, so the test and the copy of
  // SystemUser1 below see the same values.
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  std::string system_user = config->Values.SystemUser1[0] ? config->Values.SystemUser1 : "system-user";

  std::string t = "X-Mms-3GPP-MMS-Version: 5.3.0\r\n";
  t += "X-Mms-Message-Type: MM4_delivery_report.REQ\r\n";
  AppendMailTo(&t, to_out, to);
  if (!original.empty()) t += "X-Mms-Message-ID: \"" + HeaderValue(original) + "\"\r\n";
  t += "X-Mms-MM-Status-Code: retrieved\r\n";
  t += "X-Mms-Status: retrieved\r\n";
  t += "X-MMSC-Auth-User: localsystem\r\n";
  if (!sender_applic.empty()) t += "X-Mms-Applic-ID: " + HeaderValue(sender_applic) + "\r\n";
  if (!recip_applic.empty()) t += "X-Mms-Reply-Applic-ID: " + HeaderValue(recip_applic) + "\r\n";
  t += std::string("Date: ") + mail_date + "\r\n";
  t += "Sender: " + HeaderValue(system_user) + "@" + HeaderValue(GetMMSCDomainName()) + "\r\n";
  t += "From: " + HeaderValue(rcpt) + "\r\n";
  t += "Subject: Delivered: " + HeaderValue(subject_text) + "\r\n";
  // The empty line ends the header; header fields must be added above it, since what follows is
  // the body.
  t += "\r\n";
  t += "The MMS message that you sent to \"" + HeaderValue(rcpt) + "\" with subject \"" +
       HeaderValue(subject_text) + "\" was delivered to the recipient's mobile phone on " + long_date + " @ " +
       short_time;
  // The "MMSDeliveryReport" event below is sent only once the mail is in the queue, so a failed
  // write is logged but not accounted.
  if (!WriteMailQueueFile(to_out ? kMmscOutFolder : kMmscInFolder, t, nullptr)) {
    DebugLogFormat(kTagRetrieved, "Delivery report to %s could not be queued", to.c_str());
    return;
  }
  std::string route;
  if (const char* vasp = FindAfterNoCase(to.c_str(), "/TYPE=VASP:")) route = vasp;
  // The event names the address without its "/TYPE=" part; a VASP's route is passed separately.
  std::string bare = CutAtType(to.c_str());
  MmsAccountingEvent("MMSDeliveryReport", rcpt, bare.c_str(), original.c_str(), 0, route.c_str(), nullptr, request);
}

int WriteReplyTextMessage(const char* store_name, const char* recipient, const char* reply_text) {
  std::string path = MessageStatusFilePath(store_name ? store_name : "");
  if (path.empty() || !recipient || !recipient[0]) return 0;
  // An empty status means the recipient is not listed for this message, and then no reply may be
  // sent in that name.
  if (ReadStatusFileValue(path, "Recipient Status", recipient, "", kRecipientStatusMax).empty()) return 0;
  std::string sender = ReadStatusFileValue(path, "Message", "Sender", "", kStatusValueMax);
  if (sender.empty()) return 0;
  std::string from = std::string(recipient) + "/TYPE=PLMN";
  const char* text = reply_text ? reply_text : "";
  char refusal[kMmsRefusalSize] = "";
  // Quota comes first, then accounting. Either refusal gives 0 before any mail is built, and the
  // refusal text is not handed to the caller.
  if (!CheckMmsQuota(sender.c_str(), 1, true, refusal, sizeof refusal)) return 0;
  if (!MmsAccountingPreAuth("MMSEMail", from.c_str(), sender.c_str(), 1, static_cast<uint32_t>(strlen(text)),
                            nullptr, nullptr, refusal, sizeof refusal)) {
    return 0;
  }
  std::string subject = ReadStatusFileValue(path, "Message", "Subject", "", kStatusValueMax);
  // Unlike the delivery report, a reply goes outbound on the "@" alone, with no look at the source
  // route.
  bool to_out = sender.find('@') != std::string::npos;
  std::string t;
  AppendMailTo(&t, to_out, sender);
  t += "From: " + HeaderValue(recipient) + "/TYPE=PLMN\r\n";
  t += "Subject: RE: " + HeaderValue(subject) + "\r\n";
  t += "\r\n";
  // The typed text stands after the empty line, so its line breaks are kept and it does not pass
  // through HeaderValue.
  t += text;
  return WriteMailQueueFile(to_out ? kMmscOutFolder : kMmscInFolder, t, nullptr) ? 1 : 0;
}
