// The MM7 dialect branches of the route workers (EricssonMM7, AnnyWay,
// LogicaCMG, PHPMultipartPost): one
// request per batch on a new connection closed after the answer, Basic
// authorization only, and the dialect's answer turned into delivered,
// retried or rejected recipients. Reports are never sent on these routes:
// they are dropped with a "FAILED" line.
#include <cstdio>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "http/httpclient.h"
#include "mmsc/connections/eaifroute.h"
#include "mmsc/connections/mm4deliveryreport.h"
#include "mmsc/connections/mm7dialect.h"
#include "mmsc/connections/mm7idtracking.h"
#include "mmsc/connections/routesettings.h"
#include "mmsc/connections/vaspentry.h"
#include "mmsc/connections/vaspworkers.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscrandom.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/multipartconv.h"
#include "mmsc/delivery/mmsaccounting.h"
#include "mmsc/delivery/mmsquota.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "store/binders.h"
#include "store/counters.h"

namespace {

constexpr char kTag[] = "ThreadProcessVASPQ";
// Limits the logged part of an answer, and of a body that has no SOAP text.
constexpr size_t kAnswerLogMax = 4096;

}  // namespace

// Sends recipients first to last of the entry, both included, as one request. A path ends in one
// of two ways: recipients are finished (delivered, rejected or a dropped report), or last_error_
// is set, one failure counter goes up and the recipients stay as they were for another try.
void VaspRouteWorker::SendMm7DialectBatch(Entry& entry, size_t first, size_t last) {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  std::shared_ptr<const VASPRouteSettings> live = CurrentVaspRouteSettings(route_.c_str());
  // live must stay in scope as long as now is used, since now may refer into it. The message form
  // comes from now; server, credentials, timeout and status code lists come from settings_.
  const VASPRouteSettings& now = live ? *live : *settings_;
  // EricssonMM7 stands for a route whose ProtocolKind is not MM7. Within MM7, a dialect without a
  // case of its own is sent as AnnyWay.
  Mm7DialectKind kind = Mm7DialectKind::EricssonMM7;
  if (settings_->ProtocolKind == VaspProtocol::MM7) {
    switch (settings_->Mm7Dialect) {
      case VaspMm7Dialect::LogicaCMG: kind = Mm7DialectKind::LogicaCMG; break;
      case VaspMm7Dialect::PHPMultipartPost: kind = Mm7DialectKind::PHPMultipartPost; break;
      default: kind = Mm7DialectKind::AnnyWay; break;
    }
  }
  std::string route_label = "VASP:" + route_;
  if (entry.Type == 0x86 || entry.Type == 0x87 || entry.Type == 0x88) {
    // These routes carry no reports: the first recipient's is dropped.
    FinishRecipient(entry, first);
    // Counted for this pass although no request goes out; the failure counters are not touched.
    ++sent_this_pass_;
    WriteMMSCLog("MMSOUT-DeliveryReport", route_label.c_str(), entry.Sender.c_str(), entry.Addresses[first].c_str(),
                 "FAILED", entry.FileName.c_str(), 16);
    return;
  }
  const uint8_t* pdu = reinterpret_cast<const uint8_t*>(entry.Pdu.data());
  // Decides the SOAPAction and how an answer without an id is read, so it has to agree with the
  // form BuildEricssonMm7Soap picks. Both take mm7DeliverReq from the same now.
  bool deliver_form = kind == Mm7DialectKind::EricssonMM7 && now.mm7DeliverReq;

  Mm7Message m;
  m.Kind = Mm7RequestKind::SubmitReq;
  m.Pdu = pdu;
  m.PduSize = entry.Pdu.size();
  m.MessageId = entry.MessageId;
  m.EntrySender = entry.Sender;
  // last is included, hence the + 1: first 2 and last 4 copy addresses 2, 3 and 4.
  m.Batch.assign(entry.Addresses.begin() + static_cast<std::ptrdiff_t>(first),
                 entry.Addresses.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  m.PduRecipients = entry.PduRecipients;
  m.ShortCodeMaxLength = config->Values.ShortCodeMaxLength;
  m.EnableReadReceipt = config->Values.EnableReadReceipt;
  m.TransactionId = MakeMm7TransactionId(false, GetLocalTimeNow(), NextRandom(), GetMMSCHostName());
  m.Sender = RouteSender(entry);
  // Has to run before the next line, which copies entry.Subject as it stands by then.
  FillSubject(entry);
  m.Subject = entry.Subject;

  bool wants_report = false;
  char text[64];
  uint32_t a = NextRandom();
  uint32_t b = NextRandom();
  // Draws of 0x1A and 0xFF give "---mime-boundary-0000001A.000000FF", 34 characters. The same text
  // goes to the body builders and the header block; if they differed, the peer could not split the
  // parts.
  snprintf(text, sizeof text, "---mime-boundary-%08X.%08X", a, b);
  std::string boundary = text;
  std::string soap;
  std::string body;
  bool built = false;
  switch (kind) {
    case Mm7DialectKind::EricssonMM7:
    case Mm7DialectKind::AnnyWay: {
      // Converted first: a MultiMediaDeliver names the message's content type.
      MimeEntity mime;
      built = ConvertMm7Message(pdu, entry.Pdu.size(), boundary, now.SingleLevelMultipart,
                                config->Values.MM4QuotedPrintableOK, &mime);
      if (!built) break;
      soap = kind == Mm7DialectKind::EricssonMM7
                 ? BuildEricssonMm7Soap(now, m, ToUtcTime(entry.BirthS * 1000), mime.ContentType, &wants_report)
                 : BuildAnnyWaySoap(now, m, &wants_report);
      AssembleMm7Body(mime, soap, boundary, false, now.SingleLevelMultipart, &body);
      break;
    }
    case Mm7DialectKind::LogicaCMG:
      // The message's transaction id serves as the push id, and the mail gets a second, newly made
      // one.
      built = BuildLogicaCmgBody(now, m, m.TransactionId,
                                 MakeMm7TransactionId(false, GetLocalTimeNow(), NextRandom(), GetMMSCHostName()),
                                 boundary, config->Values.MM4QuotedPrintableOK, &body, &wants_report);
      break;
    case Mm7DialectKind::PHPMultipartPost:
      built = BuildPhpFormBody(m, boundary, &body);
      break;
  }
  // A message that cannot be built counts like a failed connection, and its recipients stay in the
  // entry.
  if (!built) {
    last_error_ = "MM7 - error decoding message";
    DebugLog(kTag, last_error_.c_str());
    ++connect_failures_;
    return;
  }
  std::vector<uint8_t> payload(body.begin(), body.end());

  EaifTarget target = ParseEaifServer(settings_->Server);
  Mm7DialectHeaderInput in;
  in.Kind = kind;
  in.Path = target.Path;
  in.HostPort = target.HostPort;
  in.UserName = settings_->UserName;
  in.Password = settings_->Password;
  in.SoapAction = kind == Mm7DialectKind::EricssonMM7 ? (deliver_form ? "MultiMediaDeliver" : "MultiMediaSubmit") : "";
  // Taken from the finished payload, so the header block can only be built after the switch, and
  // the payload must not change afterwards.
  in.ContentLength = payload.size();
  in.Boundary = boundary;
  in.ExtraHeader = now.ExtraHeader;
  std::string header = BuildMm7DialectHeaderBlock(in);
  std::vector<char> masked(header.size() + 64);
  // The header block carries the Basic authorization, so the log gets the copy written by
  // MaskSecretsForLog.
  MaskSecretsForLog(header.c_str(), masked.data(), masked.size());
  DebugLog(kTag, masked.data());
  // soap is filled only for EricssonMM7 and AnnyWay; for the other two the start of the body is
  // logged instead.
  DebugLog(kTag, soap.empty() ? body.substr(0, kAnswerLogMax).c_str() : soap.c_str());

  // A connection of its own, closed after the answer; the worker's kept
  // connection is left as it is.
  EaifConnection connection;
  // Zero or a negative setting means 600. The test comes before the cast, which would turn -1 into
  // a huge unsigned wait.
  uint32_t timeout = settings_->HttpTimeout > 0 ? static_cast<uint32_t>(settings_->HttpTimeout) : 600;
  char* response = nullptr;
  uint32_t response_length = 0;
  std::string failure;
  EaifSendResult result =
      SendEaifRequest(&connection, target, false, header, payload, timeout, &response, &response_length, &failure, "MM7");
  // Closed before the result is looked at, so none of the returns below has to do it.
  CloseEaifConnection(&connection);
  // Must stand before the general test below, which would count the same failure as a connection
  // failure.
  if (result == EaifSendResult::TlsFailed && kind == Mm7DialectKind::PHPMultipartPost) {
    // The form post counts a failed handshake against the entry: the
    // connection itself was made.
    DebugLog(kTag, failure.c_str());
    last_error_ = failure;
    connect_failures_ = 0;
    ++delivery_failures_;
    return;
  }
  if (result == EaifSendResult::ConnectFailed || result == EaifSendResult::TlsFailed) {
    DebugLog(kTag, failure.c_str());
    last_error_ = failure;
    ++connect_failures_;
    return;
  }
  // The peer was reached, so the run of connection failures ends here, whatever the answer says.
  connect_failures_ = 0;
  if (result != EaifSendResult::Answered) {
    last_error_ = "MM7 - timeout waiting for response";
    DebugLog(kTag, last_error_.c_str());
    ++delivery_failures_;
    return;
  }
  Mm7Answer answer = ReadMm7DialectAnswer(kind, response, response_length, deliver_form, settings_->SuccessStatusCodes,
                                          settings_->RetryStatusCodes);
  // Copied before GWfree releases the response; the log lines further down use only this copy.
  std::string logged(response, response_length < kAnswerLogMax ? response_length : kAnswerLogMax);
  GWfree(response);
  if (answer.Outcome == Mm7Outcome::HttpFailure) {
    DebugLog(kTag, answer.FailureText.c_str());
    DebugLog(kTag, logged.c_str());
    last_error_ = answer.FailureText;
    ++delivery_failures_;
    return;
  }
  DebugLog(kTag, kind == Mm7DialectKind::PHPMultipartPost ? "MM7 - PHP Post - OK" : "MM7 - got http ok response");
  DebugLog(kTag, logged.c_str());
  // The body alone; the header block is not counted.
  uint32_t size = static_cast<uint32_t>(body.size());

  // ReadMm7DialectAnswer gives an id only together with Delivered. The database stores the pair
  // for any such answer, while the index files get it only when the message asked for a delivery
  // report.
  if (!answer.MessageId.empty()) {
    DebugLogFormat(kTag, "MM7 - got MessageID %s", answer.MessageId.c_str());
    if (LoadSQLLibrary() && Oxeldb.sqlMMSRemoteIDAdd) {
      Oxeldb.sqlMMSRemoteIDAdd(answer.MessageId.c_str(), entry.MessageId.c_str());
    } else if (wants_report) {
      AddMM7MessageIDTracking(answer.MessageId.c_str(), entry.MessageId.c_str());
    }
  } else if (answer.Outcome == Mm7Outcome::Delivered && !deliver_form && kind != Mm7DialectKind::PHPMultipartPost) {
    DebugLog(kTag, "MM7 - got status OK (1000)");
  }
  // Writes MaxRecips=1 into the route's ini file. This batch is not split here: it counts as a
  // delivery failure and its recipients stay.
  if (answer.Outcome == Mm7Outcome::TooManyRecipients) {
    IniWriteString("VASP", "MaxRecips", "1", settings_->IniPath.c_str());
    last_error_ = answer.FailureText;
    DebugLog(kTag, last_error_.c_str());
    ++delivery_failures_;
    return;
  }
  if (answer.Outcome == Mm7Outcome::Retry) {
    last_error_ = answer.FailureText;
    DebugLog(kTag, last_error_.c_str());
    // EricssonMM7 backs off as after a connection failure.
    if (kind == Mm7DialectKind::EricssonMM7) {
      // The counter was set to 0 above, so it stands at 1 after this.
      ++connect_failures_;
    } else {
      ++delivery_failures_;
    }
    return;
  }
  // Delivered and rejected batches both count as sent; the failures above returned earlier.
  ++sent_this_pass_;
  if (answer.Outcome == Mm7Outcome::Rejected) {
    last_error_ = answer.FailureText;
    DebugLog(kTag, last_error_.c_str());
    // A rejection is final for these recipients, so once it is logged the error text and the
    // failure count are cleared and the entry's other recipients start afresh.
    RejectMm7Recipients(entry, first, last, size, answer.StatusText, std::string(), std::string());
    delivery_failures_ = 0;
    last_error_.clear();
    return;
  }
  DeliverMm7Recipients(entry, first, last, size);
  // EricssonMM7 and AnnyWay leave the count alone when the peer gave an id.
  bool soap_dialect = kind == Mm7DialectKind::EricssonMM7 || kind == Mm7DialectKind::AnnyWay;
  if (answer.MessageId.empty() || !soap_dialect) delivery_failures_ = 0;
}
