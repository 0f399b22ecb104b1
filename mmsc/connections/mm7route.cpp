// The MM7 branch of the route workers: one SOAP request per batch (a
// DeliveryReportReq, ReadReplyReq, DeliverReq or SubmitReq, built by
// mm7request), posted over the worker's kept connection, one Digest answer
// per batch after a 401 or 407 on a new connection, and the peer's answer
// (mm7answer) turned into delivered, retried or rejected recipients.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/text.h"
#include "http/httpclient.h"
#include "mmsc/connections/digestauth.h"
#include "mmsc/connections/eaifroute.h"
#include "mmsc/connections/mm4deliveryreport.h"
#include "mmsc/connections/mm7answer.h"
#include "mmsc/connections/mm7idtracking.h"
#include "mmsc/connections/mm7request.h"
#include "mmsc/connections/routesettings.h"
#include "mmsc/connections/vaspentry.h"
#include "mmsc/connections/vaspworkers.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscrandom.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/mmsaccounting.h"
#include "mmsc/delivery/mmsquota.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "store/binders.h"
#include "store/counters.h"

namespace {

constexpr char kTag[] = "ThreadProcessVASPQ";
// The part of an answer that goes to the debug log.
constexpr size_t kAnswerLogMax = 4096;

// Takes pointer and length, as the answer need not end in a NUL; at most the first 4096 octets are
// copied.
void LogAnswer(const char* response, uint32_t length) {
  std::string text(response, length < kAnswerLogMax ? length : kAnswerLogMax);
  DebugLog(kTag, text.c_str());
}

}  // namespace

// Sends the recipients first to last, both included, in one request. Returning without
// FinishRecipient leaves them open for another attempt. Connection, authentication and conversion
// failures raise connect_failures_; a missing answer, an HTTP failure or a retry status raises
// delivery_failures_.
void VaspRouteWorker::SendMm7Batch(Entry& entry, size_t first, size_t last) {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  std::shared_ptr<const VASPRouteSettings> live = CurrentVaspRouteSettings(route_.c_str());
  // The request is shaped by the settings in force now, or the worker's own copy when there are
  // none; server, login, timeout and status lists come from settings_. The shared pointers keep
  // config and live valid until the method returns.
  const VASPRouteSettings& now = live ? *live : *settings_;
  const uint8_t* pdu = reinterpret_cast<const uint8_t*>(entry.Pdu.data());
  std::string route_label = "VASP:" + route_;
  Mm7RequestKind kind = ChooseMm7RequestKind(entry.Type, now.mm7DeliverReq, now.mm7SubmitReq);
  bool report = IsMm7Report(kind);
  if (report && last > first) {
    // A report names one recipient: one request each.
    uint32_t failures = connect_failures_;
    // Each call gets a range of one, which ends the recursion. A connection failure pushes the
    // count above its starting value and stops the loop; an answered report resets it to 0 and the
    // loop goes on.
    for (size_t at = first; at <= last && connect_failures_ <= failures; ++at) SendMm7Batch(entry, at, at);
    return;
  }
  const char* report_event =
      kind == Mm7RequestKind::ReadReplyReq ? "MMSOUT-ReadReport" : "MMSOUT-DeliveryReport";
  // Reports are switched off for this route: the recipient is finished without a request and
  // logged as FAILED, so the report does not stay queued.
  if (report && settings_->DisableDeliveryReport) {
    FinishRecipient(entry, first);
    ++sent_this_pass_;
    WriteMMSCLog(report_event, route_label.c_str(), entry.Sender.c_str(), entry.Addresses[first].c_str(), "FAILED",
                 entry.FileName.c_str(), 16);
    return;
  }

  Mm7Message m;
  m.Kind = kind;
  m.Pdu = pdu;
  m.PduSize = entry.Pdu.size();
  m.MessageId = entry.MessageId;
  m.EntrySender = entry.Sender;
  // last is included in the batch, hence the one added to the end iterator.
  m.Batch.assign(entry.Addresses.begin() + static_cast<std::ptrdiff_t>(first),
                 entry.Addresses.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  m.PduRecipients = entry.PduRecipients;
  m.ShortCodeMaxLength = config->Values.ShortCodeMaxLength;
  m.EnableReadReceipt = config->Values.EnableReadReceipt;
  // The id is made from local time, while UtcNow goes into the SOAP text, where it is marked as
  // UTC.
  m.TransactionId = MakeMm7TransactionId(report, GetLocalTimeNow(), NextRandom(), GetMMSCHostName());
  m.UtcNow = ToUtcTime(ClockNowMs());
  if (!report) {
    m.Sender = RouteSender(entry);
    // Must run before Subject is read; RejectMm7Recipients later uses entry.Subject as well.
    FillSubject(entry);
    m.Subject = entry.Subject;
  }
  Mm7RequestFacts facts;
  std::string soap = BuildMm7Soap(now, m, &facts);
  std::string body;
  std::string boundary;
  if (report) {
    body = soap;
  } else {
    char text[64];
    uint32_t a = NextRandom();
    uint32_t b = NextRandom();
    snprintf(text, sizeof text, "---mime-boundary-%08X.%08X", a, b);
    boundary = text;
    // Converted once, ahead of the loop, so a second round after a Digest challenge sends the same
    // body under the same boundary.
    if (!BuildMm7Body(pdu, entry.Pdu.size(), soap, boundary, now.FirstHop, now.SingleLevelMultipart,
                      config->Values.MM4QuotedPrintableOK, &body)) {
      // Nothing is sent: the message cannot be converted.
      last_error_ = "MM7 - error decoding message";
      DebugLog(kTag, last_error_.c_str());
      ++connect_failures_;
      return;
    }
  }
  std::vector<uint8_t> payload(body.begin(), body.end());

  EaifTarget target = ParseEaifServer(settings_->Server);
  // Zero or a negative setting means the default of 600.
  uint32_t timeout = settings_->HttpTimeout > 0 ? static_cast<uint32_t>(settings_->HttpTimeout) : 600;
  bool digest_tried = false;
  Mm7Answer answer;
  // Runs at most twice: the only continue needs digest_tried to be false and sets it.
  for (;;) {
    Mm7HeaderInput in;
    in.Path = target.Path;
    in.HostPort = target.HostPort;
    if (settings_->UserName[0]) {
      char line[4096];
      // Built anew in each round, because the challenge saved after a 401 changes the result. When
      // it returns false, the request goes out without an Authorization line.
      if (BuildDigestAuthorization(line, sizeof line, route_.c_str(), settings_->UserName, settings_->Password,
                                   target.Path.c_str())) {
        in.Authorization = line;
      }
    }
    in.ContentLength = payload.size();
    in.Report = report;
    in.Boundary = boundary;
    in.FirstHop = now.FirstHop;
    in.KeepAlive = settings_->UseKeepAlive;
    in.ExtraHeader = now.ExtraHeader;
    std::string header = BuildMm7HeaderBlock(in);
    std::vector<char> masked(header.size() + 64);
    // The header can hold the login line, so the log gets a masked copy; the peer gets the
    // original.
    MaskSecretsForLog(header.c_str(), masked.data(), masked.size());
    DebugLog(kTag, masked.data());
    DebugLog(kTag, soap.c_str());

    char* response = nullptr;
    uint32_t response_length = 0;
    std::string failure;
    EaifSendResult result = SendEaifRequest(&connection_, target, settings_->UseKeepAlive, header, payload, timeout,
                                            &response, &response_length, &failure, "MM7");
    entry.Reused = connection_.Reused;
    if (result == EaifSendResult::ConnectFailed || result == EaifSendResult::TlsFailed) {
      DebugLog(kTag, failure.c_str());
      last_error_ = failure;
      ++connect_failures_;
      return;
    }
    if (result != EaifSendResult::Answered) {
      // The peer was reached but gave no answer, so the connection count starts again and the
      // delivery count rises.
      last_error_ = "MM7 - timeout waiting for response";
      DebugLog(kTag, last_error_.c_str());
      connect_failures_ = 0;
      ++delivery_failures_;
      return;
    }
    Mm7SchemaForms forms = GetMm7SchemaForms(now.MM7Schema);
    // Has to come before FinishEaifRequest, which needs PeerCloses from the answer to decide about
    // the kept connection.
    answer = ReadMm7Answer(response, response_length, report, forms.OldIdentifiers, settings_->SuccessStatusCodes,
                           settings_->RetryStatusCodes);
    FinishEaifRequest(&connection_, settings_->UseKeepAlive, answer.PeerCloses);
    if (answer.Outcome == Mm7Outcome::AuthFailure) {
      DebugLog(kTag, answer.FailureText.c_str());
      LogAnswer(response, response_length);
      // From an answered request on, the response belongs to this method: each path logs it first
      // and then frees it once.
      GWfree(response);
      last_error_ = answer.FailureText;
      // Only a Digest challenge that could be saved earns a second round. A first 401 saves,
      // closes and resends; a second one falls through, forgets the challenge and gives up on this
      // attempt.
      if (!digest_tried && TextStartsWithNoCase(answer.Challenge.c_str(), "Digest") &&
          SaveDigestChallenge(route_.c_str(), answer.ProxyChallenge, answer.Challenge.c_str())) {
        // One answer to the challenge per batch, on a new connection.
        digest_tried = true;
        CloseEaifConnection(&connection_);
        continue;
      }
      ForgetDigestChallenge(route_.c_str());
      ++connect_failures_;
      return;
    }
    if (answer.Outcome == Mm7Outcome::HttpFailure) {
      DebugLog(kTag, answer.FailureText.c_str());
      LogAnswer(response, response_length);
      GWfree(response);
      last_error_ = answer.FailureText;
      connect_failures_ = 0;
      ++delivery_failures_;
      return;
    }
    DebugLog(kTag, "MM7 - got http ok response");
    LogAnswer(response, response_length);
    GWfree(response);
    break;
  }
  connect_failures_ = 0;
  uint32_t size = static_cast<uint32_t>(body.size());

  // Once past the authentication and HTTP checks a report is finished whatever Outcome says; no
  // status sends it again.
  if (report) {
    delivery_failures_ = 0;
    // A reference that is used again after FinishRecipient, so that call has to leave
    // entry.Addresses in place.
    const std::string& address = entry.Addresses[first];
    FinishRecipient(entry, first);
    WriteMMSCLog(report_event, route_label.c_str(), address.c_str(), entry.Sender.c_str(), "OK",
                 entry.FileName.c_str(), static_cast<uint32_t>(soap.size()));
    CountVASPOutMessage(route_.c_str(), 1, false);
    AddStatsCounter(MMSOUT_VASP, 1);
    AddRouteCounter(route_.c_str(), 1);
    ++sent_this_pass_;
    return;
  }

  bool deliver = answer.Outcome == Mm7Outcome::Delivered;
  if (!answer.MessageId.empty()) {
    DebugLogFormat(kTag, "MM7 - got MessageID %s", answer.MessageId.c_str());
    // The peer's later reports name its own id, so the pair is stored. The SQL store gets it
    // whenever available; the index files only when a delivery report was asked for.
    if (LoadSQLLibrary() && Oxeldb.sqlMMSRemoteIDAdd) {
      Oxeldb.sqlMMSRemoteIDAdd(answer.MessageId.c_str(), entry.MessageId.c_str());
    } else if (facts.WantsDeliveryReport) {
      AddMM7MessageIDTracking(answer.MessageId.c_str(), entry.MessageId.c_str());
    }
  } else if (answer.Outcome == Mm7Outcome::Delivered) {
    DebugLog(kTag, "MM7 - got status OK (1000)");
  }
  if (answer.Outcome == Mm7Outcome::TooManyRecipients) {
    // The peer refused the number of recipients, so a limit of one is written to the route's ini
    // file. This batch is left unfinished.
    IniWriteString("VASP", "MaxRecips", "1", settings_->IniPath.c_str());
    last_error_ = answer.FailureText;
    DebugLog(kTag, last_error_.c_str());
    ++delivery_failures_;
    return;
  }
  if (answer.Outcome == Mm7Outcome::Retry) {
    last_error_ = answer.FailureText;
    DebugLog(kTag, last_error_.c_str());
    ++delivery_failures_;
    return;
  }
  // Counts the batch once, not each recipient, and only when its outcome is final: delivered or
  // rejected.
  ++sent_this_pass_;
  if (!deliver) {
    // Rejected for good: a failure report to the sender for each recipient.
    last_error_ = answer.FailureText;
    DebugLog(kTag, last_error_.c_str());
    // Only a DeliverReq passes the application ids on to the failure reports; a SubmitReq gives
    // empty ones.
    bool deliver_req = kind == Mm7RequestKind::DeliverReq;
    RejectMm7Recipients(entry, first, last, size, answer.StatusText, deliver_req ? facts.ApplicId : std::string(),
                        deliver_req ? facts.ReplyApplicId : std::string());
    delivery_failures_ = 0;
    // Cleared only now, because RejectMm7Recipients writes last_error_ to the log for each
    // recipient.
    last_error_.clear();
    return;
  }
  DeliverMm7Recipients(entry, first, last, size);
  delivery_failures_ = 0;
}

// Logs, finishes and accounts for each recipient in turn, then raises the counters once by the
// batch size: first 2 and last 4 count 3. Needs first no greater than last.
void VaspRouteWorker::DeliverMm7Recipients(Entry& entry, size_t first, size_t last, uint32_t size) {
  for (size_t at = first; at <= last; ++at) {
    const std::string address = entry.Addresses[at];
    LogOut(entry, address, "OK", size);
    FinishRecipient(entry, at);
    MmsAccountingMMSOut(entry.Sender.c_str(), address.c_str(), entry.MessageId.c_str(), size, route_.c_str());
  }
  uint32_t n = static_cast<uint32_t>(last - first + 1);
  CountVASPOutMessage(route_.c_str(), n, false);
  AddStatsCounter(MMSOUT_VASP, n);
  AddRouteCounter(route_.c_str(), n);
}

// Tells the original sender of each recipient's failure with a mail that runs backwards, from the
// recipient to entry.Sender. The caller must have set last_error_, which becomes the logged
// result, and filled entry.Subject.
void VaspRouteWorker::RejectMm7Recipients(Entry& entry, size_t first, size_t last, uint32_t size,
                                          const std::string& status_text, const std::string& applic,
                                          const std::string& reply_applic) {
  for (size_t at = first; at <= last; ++at) {
    const std::string address = entry.Addresses[at];
    MM4DeliveryReport mail;
    mail.Recipient = entry.Sender;
    mail.From = address + "/TYPE=PLMN";
    mail.MessageID = entry.MessageId;
    mail.Subject = entry.Subject;
    mail.ApplicID = applic;
    mail.ReplyApplicID = reply_applic;
    mail.Status = "Rejected";
    mail.StatusText = status_text;
    // Written before FinishRecipient, so a recipient is not closed until its failure report has
    // been handed over.
    WriteMM4DeliveryReport(mail);
    FinishRecipient(entry, at);
    LogOut(entry, address, last_error_, size);
    MmsAccountingMMSOutFailed(entry.Sender.c_str(), address.c_str(), entry.MessageId.c_str(), size, route_.c_str());
  }
}
