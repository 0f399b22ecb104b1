/*
 * Formats a delivery report as mail text and puts it into one of two queue folders. The writer
 * first settles the direction by looking the message id up in the SQL store, then takes the domain
 * and system user from the current settings, formats the text and writes the file. One flag picks
 * both the folder and the form of the To line, so the same value must reach both steps.
 */
#include "mmsc/connections/mm4deliveryreport.h"

#include "common/dates.h"
#include "common/debuglog.h"
#include "common/text.h"
#include "mmsc/connections/smtpreply.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/db/oxeldb.h"
#include "platform/names.h"
#include "store/binders.h"
#include "store/mailqueuefile.h"

namespace {

constexpr char kTag[] = "WriteMM4DeliveryReport";

// A message id of a service provider's message: the report goes back out.
bool FromServiceProvider(const MM4DeliveryReport& r) {
  if (r.Recipient.find('@') == std::string::npos || r.MessageID.empty()) return false;
  // The lookup is a function pointer that is tested on its own, even after the library has loaded.
  // Without it the report takes the inbound folder.
  if (!LoadSQLLibrary() || !Oxeldb.sqlMMSLocalIDGet) return false;
  char sender[OXELDB_TEXT_SIZE] = "";
  char account[OXELDB_TEXT_SIZE] = "";
  // A known id is not enough: an empty account keeps the report local.
  return Oxeldb.sqlMMSLocalIDGet(r.MessageID.c_str(), sender, account) && account[0];
}

}  // namespace

std::string FormatMM4DeliveryReport(const MM4DeliveryReport& r, bool to_out, const std::string& to_domain,
                                    const std::string& system_user, const std::string& domain,
                                    const std::string& long_date, const std::string& short_time) {
  std::string text;
  AppendMailHeaderLine(&text, "X-Mms-3GPP-MMS-Version", "5.3.0");
  AppendMailHeaderLine(&text, "X-Mms-Message-Type", "MM4_delivery_report.REQ");
  if (!to_out) AppendMailHeaderLine(&text, "X-MMSC-RCPT-TO", r.Recipient);
  // An outbound recipient is a full address already, and a VASP one keeps its own form. Any other
  // gets the domain, so 1234 with domain D becomes 1234@D.
  if (to_out || FindNoCase(r.Recipient.c_str(), "/TYPE=VASP:")) {
    AppendMailHeaderLine(&text, "To", r.Recipient);
  } else {
    AppendMailHeaderLine(&text, "To", r.Recipient + "@" + to_domain);
  }
  if (!r.MessageID.empty()) AppendMailHeaderLine(&text, "X-Mms-Message-ID", "\"" + r.MessageID + "\"");
  AppendMailHeaderLine(&text, "X-Mms-Status", r.Status);
  AppendMailHeaderLine(&text, "X-Mms-MM-Status-Code", r.Status);
  if (!r.StatusText.empty()) AppendMailHeaderLine(&text, "X-Mms-Status-Text", SmtpReplyOneLine(r.StatusText));
  AppendMailHeaderLine(&text, "X-MMSC-Auth-User", "localsystem");
  AppendMailHeaderLine(&text, "Sender", system_user + "@" + domain);
  AppendMailHeaderLine(&text, "From", r.From);
  if (!r.ApplicID.empty()) AppendMailHeaderLine(&text, "X-Mms-Applic-ID", r.ApplicID);
  if (!r.ReplyApplicID.empty()) AppendMailHeaderLine(&text, "X-Mms-Reply-Applic-ID", r.ReplyApplicID);
  // Only "Retrieved", in any case, counts as delivered. "Expired", "Rejected" or an empty status
  // gives the "Not Delivered: " subject and the matching body.
  bool delivered = CompareTextNoCase(r.Status.c_str(), "Retrieved") == 0;
  AppendMailHeaderLine(&text, "Subject", (delivered ? "Delivered: " : "Not Delivered: ") + r.Subject);
  // This blank line ends the header block, so header lines must be added before it.
  text += "\r\n";
  std::string body = "The MMS message that you sent to \"" + r.From + "\" with subject \"" + r.Subject + "\"";
  if (delivered) {
    body += " was delivered to the recipient's mobile phone on " + long_date + " @ " + short_time;
  } else {
    body += " was not delivered.";
  }
  text += MailHeaderValue(body);
  return text;
}

int WriteMM4DeliveryReport(const MM4DeliveryReport& report) {
  if (report.Recipient.empty()) return 0;
  bool to_out = FromServiceProvider(report);
  // The shared pointer has to stay in scope for the whole function, because s refers into the
  // configuration it holds.
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const MmscSettingsRecord& s = config->Values;
  std::string to_domain = s.DomainName[0] ? s.DomainName : (s.HostName[0] ? s.HostName : "unknown");
  std::string system_user = s.SystemUser1[0] ? s.SystemUser1 : "system-user";
  char long_date[64] = "";
  char short_time[32] = "";
  FormatLongDate(long_date, sizeof long_date);
  FormatShortTime(short_time, sizeof short_time);
  std::string text =
      FormatMM4DeliveryReport(report, to_out, to_domain, system_user, s.DomainName, long_date, short_time);
  char path[kMmscPathSize] = "";
  // The folder must follow to_out, as the text was formatted for that direction. The path is
  // filled in by the write and used only for the log line.
  if (!WriteMailQueueFile(to_out ? kMmscOutFolder : kMmscInFolder, text, path)) {
    DebugLogFormat(kTag, "Unable to write the delivery report for %s", report.Recipient.c_str());
    return 0;
  }
  DebugLogFormat(kTag, "Delivery report for %s written to %s", report.Recipient.c_str(), path);
  return 1;
}
