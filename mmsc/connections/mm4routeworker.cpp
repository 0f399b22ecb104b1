// The route worker's MM4 branch: one mail per batch (a forward for a
// message, a report mail for a report's first recipient) and the
// bookkeeping of its outcome.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <string>
#include <vector>

#include "common/dates.h"
#include "common/debuglog.h"
#include "mmsc/connections/mm1route.h"
#include "mmsc/connections/mm4deliveryreport.h"
#include "mmsc/connections/mm4route.h"
#include "mmsc/connections/routesettings.h"
#include "mmsc/connections/vaspentry.h"
#include "mmsc/connections/vaspworkers.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscrandom.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/mmsaccounting.h"
#include "mmsc/delivery/mmsquota.h"
#include "platform/ini.h"
#include "store/counters.h"

namespace {

constexpr char kTag[] = "SendRouteBatch";

// A reply of several lines as one line.
std::string OneLine(const std::string& reply) {
  // "550-No\r\n550 user\r\n" becomes "550-No 550 user": CR is dropped, LF becomes a blank unless
  // the text is empty or already ends in one, and blanks at the end are removed.
  std::string out;
  for (char c : reply) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

// Sends the recipients first to last, both included, as one mail. A sent or refused mail finishes
// them all; a failed conversion, a failed connection or a temporary failure returns early and
// leaves them unfinished, with last_error_ and a failure counter set.
void VaspRouteWorker::SendMm4Batch(Entry& entry, size_t first, size_t last) {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const MmscSettingsRecord& mmsc = config->Values;
  // The live settings are used when the route is still found, else the worker's own copy. They
  // supply format, version, acknowledgement, extra header and originator, while server, login,
  // domains and limits come from settings_. The shared pointer has to stay in scope as long as the
  // reference now is used.
  std::shared_ptr<const VASPRouteSettings> live = CurrentVaspRouteSettings(route_.c_str());
  const VASPRouteSettings& now = live ? *live : *settings_;
  const uint8_t* pdu = reinterpret_cast<const uint8_t*>(entry.Pdu.data());
  bool delivery_report = entry.Type == 0x86;
  bool read_report = entry.Type == 0x87 || entry.Type == 0x88;
  std::string route_label = "VASP:" + route_;
  const char* event = delivery_report ? "MMSOUT-DeliveryReport" : read_report ? "MMSOUT-ReadReport" : "MMSOUT";
  if (read_report || delivery_report) {
    // A report goes to one address, and narrowing the range here makes the loops and counts
    // further down cover just that one.
    last = first;
    // The switch covers read reports as well. The recipient is finished without any connection
    // being opened, and the log gets FAILED.
    if (settings_->DisableDeliveryReport) {
      FinishRecipient(entry, first);
      ++sent_this_pass_;
      WriteMMSCLog(event, route_label.c_str(), entry.Sender.c_str(), entry.Addresses[first].c_str(), "FAILED",
                   entry.FileName.c_str(), 16);
      return;
    }
  }

  Mm4MailInput in;
  in.Generic = strcasecmp(now.MessageFormat, "Generic") == 0;
  in.Version = now.MM7Version[0] ? std::string(now.MM7Version).substr(0, 249) : "5.3.0";
  in.RequestAck = strcasecmp(now.RequestAck, "Yes") == 0 || strcasecmp(now.RequestAck, "True") == 0 ||
                  strcmp(now.RequestAck, "1") == 0;
  in.ExtraHeader = now.ExtraHeader;
  in.Domain = settings_->Domain;
  in.SenderDomain = GetDomainForHost(entry.Sender, settings_->DomainMapping, GetMMSCDomainName());
  std::string originator = now.MMSOriginatorSystem[0] ? now.MMSOriginatorSystem
                           : mmsc.SystemUser1[0]      ? mmsc.SystemUser1
                                                      : "system-user";
  // The cut comes before the domain is appended, so a long name loses its own end and never the
  // domain.
  originator = originator.substr(0, 249);
  if (originator.find('@') == std::string::npos) originator += "@" + in.SenderDomain;
  in.Originator = originator;
  in.MessageId = entry.MessageId;
  // The end iterator lies one past last because last is included: first 2 and last 4 give three
  // recipients.
  in.Recipients.assign(entry.Addresses.begin() + static_cast<std::ptrdiff_t>(first),
                       entry.Addresses.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  // Position and total refer to the entry's whole address list, not to this batch, so the mail
  // builder can tell which share of the list it is writing.
  in.Start = first;
  in.RouteRecipients = entry.Addresses.size();
  in.MaxRecips = settings_->EffectiveMaxRecips;
  in.SupportCc = settings_->SupportCC;
  in.ForceBcc = settings_->ForceBCC;
  in.ReadReceipt = mmsc.EnableReadReceipt;
  in.QuotedPrintableOk = mmsc.MM4QuotedPrintableOK;
  char date[64] = "";
  FormatMailDate(date, sizeof date);
  in.Date = date;

  std::string mail;
  std::string mail_from;
  std::vector<std::string> rcpt;
  if (read_report || delivery_report) {
    char id[300];
    // Drawn in two statements because the order in which function arguments are evaluated is not
    // fixed.
    uint32_t a = NextRandom();
    uint32_t b = NextRandom();
    snprintf(id, sizeof id, "%08X.%08X@%s", a, b, GetMMSCHostName().c_str());
    in.TransactionId = id;
    in.Sender = entry.Sender;
    in.Subject = EaifSubjectText(pdu, entry.Pdu.size());
    mail = BuildMm4Report(pdu, entry.Pdu.size(), in, read_report);
    // The envelope sender of a report is the originator system, whereas a forward below uses the
    // message's sender.
    mail_from = originator;
  } else {
    FillSubject(entry);
    in.Subject = entry.Subject;
    in.Sender = RouteSender(entry);
    std::string error;
    mail = BuildMm4Forward(pdu, entry.Pdu.size(), in, &error);
    // An empty mail means that the PDU could not be converted. It is booked like a failed
    // connection, before any socket is touched.
    if (mail.empty()) {
      DebugLog(kTag, error.c_str());
      last_error_ = error;
      ++connect_failures_;
      return;
    }
    // With the Generic format "123/TYPE=PLMN" becomes "123" with a domain; otherwise the type
    // suffix stays and the domain follows it. An empty sender skips Mm4MailForm and ends up as "@"
    // and the sender's domain.
    std::string s = in.Generic && !in.Sender.empty() ? Mm4MailForm(in.Sender, in) : in.Sender;
    mail_from = s.find('@') == std::string::npos ? s + "@" + in.SenderDomain : s;
  }
  for (const std::string& r : in.Recipients) rcpt.push_back(Mm4RcptAddress(r, in));

  Mm4Server server;
  SplitMm4Server(settings_->Server, &server.Host, &server.Port);
  server.UserName = settings_->UserName;
  server.Password = settings_->Password;
  server.HeloName = mmsc.HostName[0] ? mmsc.HostName : "unknown";
  server.KeepAlive = settings_->UseKeepAlive;
  std::string reply;
  std::string failure;
  Mm4SendResult result = SendMm4Mail(&connection_, server, mail_from, rcpt, mail, &reply, &failure);
  entry.Reused = connection_.Reused;
  if (result == Mm4SendResult::ConnectFailed) {
    DebugLog(kTag, failure.c_str());
    last_error_ = failure;
    ++connect_failures_;
    return;
  }
  // The peer was reached, so the run of connection failures ends here even when the transaction
  // failed; those failures have a counter of their own.
  connect_failures_ = 0;
  if (result == Mm4SendResult::Temporary) {
    last_error_ = delivery_report ? "MM4 - Timeout during message transmission"
                                  : "MM4 - timeout during message transmission";
    DebugLog(kTag, last_error_.c_str());
    ++delivery_failures_;
    return;
  }
  ++sent_this_pass_;
  // A refusal clears this counter too, since the peer gave a final answer.
  delivery_failures_ = 0;
  uint32_t size = static_cast<uint32_t>(mail.size());
  bool forward = !read_report && !delivery_report;
  std::string applic = forward ? Mm1ApplicText(pdu, entry.Pdu.size(), false) : std::string();
  std::string reply_applic = forward ? Mm1ApplicText(pdu, entry.Pdu.size(), true) : std::string();
  // A refused forward is answered here with a report for each recipient of the batch. It travels
  // backwards: the message's sender becomes the recipient, the failed address becomes From, and
  // the two application ids change places.
  if (result == Mm4SendResult::Rejected && forward) {
    for (size_t at = first; at <= last; ++at) {
      MM4DeliveryReport report;
      report.Recipient = entry.Sender;
      report.From = entry.Addresses[at] + "/TYPE=PLMN";
      report.MessageID = entry.MessageId;
      report.Subject = entry.Subject;
      report.ApplicID = reply_applic;
      report.ReplyApplicID = applic;
      report.Status = "Rejected";
      report.StatusText = OneLine(reply);
      WriteMM4DeliveryReport(report);
    }
  }
  // The index and the address reference are used again after FinishRecipient, so that call must
  // leave the entries of Addresses where they are.
  for (size_t at = first; at <= last; ++at) {
    const std::string& address = entry.Addresses[at];
    FinishRecipient(entry, at);
    bool ok = result == Mm4SendResult::Sent;
    WriteMMSCLog(event, route_label.c_str(), entry.Sender.c_str(), address.c_str(), ok ? "OK" : "FAILED",
                 entry.FileName.c_str(), size);
    // Accounting covers forwards only, while the counters after the loop also count a report that
    // was sent.
    if (!forward) continue;
    if (ok) {
      MmsAccountingMMSOut(entry.Sender.c_str(), address.c_str(), entry.MessageId.c_str(), size, route_.c_str());
    } else {
      MmsAccountingMMSOutFailed(entry.Sender.c_str(), address.c_str(), entry.MessageId.c_str(), size, route_.c_str());
    }
  }
  if (result == Mm4SendResult::Sent) {
    // Both ends are included, hence the 1: first 2 and last 4 count as three.
    uint32_t n = static_cast<uint32_t>(last - first + 1);
    CountVASPOutMessage(route_.c_str(), n, false);
    AddStatsCounter(MMSOUT_VASP, n);
    AddRouteCounter(route_.c_str(), n);
  } else {
    DebugLog(kTag, OneLine(reply).c_str());
  }
}
