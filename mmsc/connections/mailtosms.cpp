/*
 * Turns one parsed mail into SMS queue files for each SMS recipient. RunInboundSmsStep first
 * builds a single message from the decoded sender, subject and flattened text, then for each
 * recipient finds a queue folder, plans the segments, picks a reference and writes the files. For
 * an authenticated user, every file is preceded by a quota and credit check and, once written,
 * followed by the log entries and the actual charge. ReadMailSmsHeaderFile is a separate entry
 * that fills the input from stored part files.
 */
#include "mmsc/connections/mailtosms.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "common/debuglog.h"
#include "common/fileutil.h"
#include "common/text.h"
#include "mmsc/connections/mailtosmsmail.h"
#include "mmsc/connections/mailtosmstext.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/charsetconvert.h"
#include "mmsc/delivery/gatewaysms.h"
#include "mmsc/delivery/mailaddress.h"
#include "mmsc/delivery/mmsaccounting.h"
#include "mmsc/delivery/mmsquota.h"
#include "mmsc/delivery/transferencoding.h"
#include "platform/files.h"
#include "store/counters.h"
#include "store/credits.h"
#include "store/queuedirs.h"
#include "store/queuefile.h"
#include "store/quota.h"
#include "store/trafficlog.h"

namespace {

constexpr char kTag[] = "ThreadRouteSMTPIN";
constexpr char kDefaultTemplate[] = "@@FromAddress@@ /@@Subject@@ /@@Text@@";
constexpr size_t kSubjectMax = 99;

// A key that is absent gives an empty string, so a caller can treat it as not set; a value longer
// than max bytes is cut rather than refused.
std::string MmscValue(const char* key, size_t max) {
  std::string value;
  if (!CurrentMmscConfig()->Mmsc.ini.Find("MMSC", key, &value)) return "";
  if (value.size() > max) value.resize(max);
  return value;
}

std::string FileNameOf(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The lines of one queue file, in the order the MMSC writes them.
std::string FormatFile(const MailSmsFile& f, const std::string& sender, const std::string& submitted_by,
                       const std::string& submit_user, const std::string& recipient) {
  std::string text = "[SMS]\r\n";
  if (!sender.empty()) AppendQueueFileLine(&text, "Sender", sender.c_str());
  AppendQueueFileLine(&text, "SubmittedBy", submitted_by.c_str());
  AppendQueueFileLine(&text, "SubmitUser", submit_user.c_str());
  AppendQueueFileLine(&text, "PhoneNumber", recipient.c_str());
  bool segment = !f.UDH.empty();
  // The position of the UDH line depends on the coding: before the content for dcs 0, after it for
  // dcs 8. The two tests are therefore kept apart, and a file without a UDH gets neither line.
  if (f.Dcs == 0 && segment) AppendQueueFileLine(&text, "UDH", f.UDH.c_str());
  if (f.Binary) {
    AppendQueueFileLine(&text, "Data", f.Data.c_str());
  } else {
    AppendQueueFileData(&text, f.Data.c_str());
  }
  if (f.Dcs == 8 && segment) AppendQueueFileLine(&text, "UDH", f.UDH.c_str());
  AppendQueueFileLine(&text, "pid", "0");
  AppendQueueFileLine(&text, "dcs", f.Dcs == 8 ? "08" : "0");
  AppendQueueFileLine(&text, "Binary", f.Binary ? "1" : "0");
  return text;
}

// Writes one queue file; the final path goes to path_out.
bool WriteQueueFile(const char* folder, const std::string& recipient, uint8_t reference, const MailSmsFile& f,
                    const std::string& content, char* path_out) {
  // A message in one file needs no shared naming, so it takes a unique "req" name. Segments are
  // instead named from recipient, reference, count and number, which is why the reference must be
  // chosen before this call.
  if (f.Count <= 1) return CreateUniqueFileNoPrefix(path_out, folder, "req", content.data(), content.size()) == 1;
  NewQueueFile file;
  if (!CreateSARSegmentFile(&file, folder, recipient.c_str(), reference, f.Count, f.Number)) return false;
  // Content goes in before PublishQueueFile gives the file its final path, so a failed write ends
  // in AbandonQueueFile and the segment is never published.
  if (WriteAll(file.File.fd, content.data(), content.size()) != 1) {
    AbandonQueueFile(&file);
    return false;
  }
  return PublishQueueFile(&file, path_out) == 1;
}

// A reference whose first segment name is free in the folder, so a
// message's segments never meet an earlier message's.
uint8_t FreeReference(const char* folder, const std::string& recipient, uint32_t count) {
  uint8_t reference = NextPushTransactionId();
  // Single files skip the loop, as their names hold no reference. For segments only number 1 is
  // probed, standing for the whole set. The loop ends on a free name, on a probe that cannot be
  // created, or after 256 tries, the number of values a one-octet reference can take; in that last
  // case the newest reference is returned unprobed.
  for (int tries = 0; count > 1 && tries < 256; ++tries) {
    NewQueueFile probe;
    if (!CreateSARSegmentFile(&probe, folder, recipient.c_str(), reference, count, 1)) break;
    bool taken = PathIsFile(probe.Path);
    // The probe exists just to learn the name, so it is dropped whether or not that name was
    // taken.
    AbandonQueueFile(&probe);
    if (!taken) break;
    reference = NextPushTransactionId();
  }
  return reference;
}

// An authenticated user's quota and credits for one more file; the reason
// of a refusal in reason.
bool UserMayQueue(const std::string& user, std::string* reason) {
  char text[512] = "";
  // Both calls here end in 1, while RunInboundSmsStep repeats them with 0 once the file is
  // written. A file that fails to be written is thus never followed by that second pair.
  if (!CheckSMSQuota(user.c_str(), text, sizeof text, 1, 1)) {
    *reason = text[0] ? text : "User account over quota:  " + user;
    return false;
  }
  // The buffer is cleared between the calls so that a text left by the quota check cannot appear
  // as the reason for a credit refusal.
  text[0] = '\0';
  if (ChargeSMSCreditsWhole(user.c_str(), text, sizeof text, 1, 1) < 0) {
    *reason = text[0] ? text : "Account " + user + ":  credit limit exceeded.";
    return false;
  }
  return true;
}

}  // namespace

bool ReadMailSmsHeaderFile(const std::string& header_path, const std::string& decode_folder, MailSmsInput* in) {
  std::string content;
  if (!ReadWholeFile(header_path.c_str(), &content)) return false;
  ParseMailSmsHeaderFile(content,
                         [&](const std::string& location, std::string* data) {
                           // The location is appended directly, so decode_folder has to end in a
                           // slash. The parser has already rejected locations that are absolute or
                           // climb out with "..".
                           return ReadWholeFile((decode_folder + location).c_str(), data) != 0;
                         },
                         in);
  return true;
}

void RunInboundSmsStep(InboundMailContext* c, const MailSmsInput& in) {
  if (c->SmsRecipients.empty()) return;
  // Holding the shared pointer for the whole step keeps v valid even if the current configuration
  // is replaced meanwhile.
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const auto& v = config->Values;

  char from[1025];
  CopyBounded(from, in.From.c_str(), sizeof from);
  // Encoded words are decoded in place before the address and the name are extracted, since the
  // display name may be encoded.
  DecodeMimeHeaderWords(from, sizeof from);
  char address[256] = "";
  char name[256] = "";
  ExtractEmailAddress(from, address, sizeof address);
  ExtractAddressDisplayName(from, name, sizeof name);
  std::string from_name = name;
  // A bare address has no display name: its part before the "@" stands in.
  if (from_name.empty() || from_name == address) {
    from_name = address;
    size_t at = from_name.find('@');
    if (at != std::string::npos) from_name.resize(at);
  }
  std::string subject = in.HasSubject ? in.Subject : MmscValue("MMSNoSubject", 1024);
  char decoded[1025];
  CopyBounded(decoded, subject.c_str(), sizeof decoded);
  DecodeMimeHeaderWords(decoded, sizeof decoded);
  subject = decoded;
  // If the subject is all blanks, find_first_not_of gives npos and the erase empties it.
  subject.erase(0, subject.find_first_not_of(" \t"));
  // The cut comes after decoding, so the 99 bytes count real UTF-8 text and not its longer encoded
  // form.
  CutMailSmsUtf8(&subject, kSubjectMax);

  std::string form = MmscValue("SMSEMailTemplate", 4096);
  if (form.empty()) form = kDefaultTemplate;
  std::string message = BuildMailSmsMessage(form, v.EMailSMSTextOnly, from_name, address, subject,
                                            FlattenMailSmsText(in.Text));
  MailSmsLimits limits;
  limits.PerEmail = ParseSmsPerEmail(MmscValue("SMSPerEMail", 20).c_str());
  limits.ConcatRef16Bit = v.ConcatRef16Bit;
  limits.LongAsIs = v.SendLongMessagesAsIs;

  const std::string& user = c->AuthUser;
  const std::string& vasp = c->VaspSubmitter;
  std::string submit_user = user.empty() ? "localsystem-mmsc" : user;
  // Log lines need a name even without a login, so the envelope sender stands in for the user
  // there.
  const std::string& who = user.empty() ? c->From : user;
  for (size_t i = 0; i < c->SmsRecipients.size(); ++i) {
    const std::string& r = c->SmsRecipients[i];
    char folder[kQueueFolderSize] = "";
    // Only a VASP submitter with separate queues enabled gets a folder of its own; otherwise null
    // is passed. A recipient without a folder is skipped and the others go on.
    if (!GetGatewayQueueDir(folder, v.SeparateUserQueues && !vasp.empty() ? vasp.c_str() : nullptr,
                            static_cast<uint32_t>(i))) {
      DebugLogFormat(kTag, "No queue folder for the SMS to %s", r.c_str());
      continue;
    }
    // Planning runs twice because the two steps need each other: FreeReference needs the segment
    // count to probe names, and the headers need the reference. The first pass uses 0; the
    // reference has a fixed width in the header, so the second pass yields the same segments.
    MailSmsPlan plan = PlanMailSms(message, limits, 0);
    uint8_t reference = FreeReference(folder, r, plan.Files.empty() ? 1 : plan.Files[0].Count);
    plan = PlanMailSms(message, limits, reference);
    std::string submitted_by = "SMTP sender " + c->From + " to " + r;
    for (const MailSmsFile& f : plan.Files) {
      std::string reason;
      // The check is repeated for every segment because each one is charged as a file. A refusal
      // at segment 3 leaves segments 1 and 2 queued and stops this recipient only.
      if (!user.empty() && !UserMayQueue(user, &reason)) {
        DebugLogFormat(kTag, "SMS to %s refused: %s", r.c_str(), reason.c_str());
        WriteMMSCLog("SMTPIN", c->ReceivedFrom.c_str(), user.c_str(), r.c_str(), "REJECTED", reason.c_str(), 0);
        break;
      }
      char path[kQueueFolderSize] = "";
      std::string content = FormatFile(f, c->SenderOverride, submitted_by, submit_user, r);
      // A file that cannot be made is skipped; the others go on.
      if (!WriteQueueFile(folder, r, reference, f, content, path)) {
        DebugLogFormat(kTag, "Error %d writing an SMS file for %s in %s", errno, r.c_str(), folder);
        continue;
      }
      std::string file_name = FileNameOf(path);
      const char* kind = f.Count > 1 ? "LongText" : "Text";
      WriteMMSCLog("SMTPIN", c->ReceivedFrom.c_str(), who.c_str(), r.c_str(), "", file_name.c_str(), 0);
      if (!user.empty()) {
        bool segment = f.Count > 1;
        WriteUserSMSLog(user.c_str(), "SMSSubmit", r.c_str(), c->ReceivedFrom.c_str(), file_name.c_str(), kind,
                        segment ? 1 : 0, 0, 0, segment ? f.UDH.c_str() : "", f.LogText.c_str());
        MmscSmsAccountingEvent("SMSSend", user.c_str(), r.c_str(), file_name.c_str());
        // The charge follows the successful write; null and 0 are passed for the reason text
        // because no refusal is handled at this point.
        ChargeSMSCreditsWhole(user.c_str(), nullptr, 0, 1, 0);
        CheckSMSQuota(user.c_str(), nullptr, 0, 1, 0);
      }
    }
    AddStatsCounter(vasp.empty() ? MMSIN_USER : MMSIN_VASP, 1);
    // The VASP's own quota is counted if there is one; for mail without a login the recipient's
    // is. An authenticated user without a VASP was already counted file by file above.
    if (!vasp.empty()) {
      CheckMmsQuota(vasp.c_str(), 1, false, nullptr, 0);
      MmsAccountingEvent("MMSVASP", vasp.c_str(), r.c_str(), nullptr, plan.Size, nullptr, nullptr, nullptr);
    } else if (user.empty()) {
      CheckMmsQuota(r.c_str(), 1, false, nullptr, 0);
      MmsAccountingEvent("MMSEMail", c->From.c_str(), r.c_str(), nullptr, plan.Size, nullptr, nullptr, nullptr);
    }
  }
}
