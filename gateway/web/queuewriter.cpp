// The send API's queue writer: admission, queue files or a bulk job, logs,
// counters and the reply lines.

#include "gateway/web/queuewriter.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/runtime.h"
#include "common/templates.h"
#include "common/text.h"
#include "gateway/core/accounting.h"
#include "gateway/core/bulkqueue.h"
#include "gateway/core/settings.h"
#include "store/counters.h"
#include "store/credits.h"
#include "store/groupcommit.h"
#include "store/queuedirs.h"
#include "store/queuefile.h"
#include "store/quota.h"
#include "store/storesettings.h"
#include "store/trafficlog.h"
#include "gateway/web/params.h"
#include "gateway/web/replies.h"
#include "platform/files.h"
#include "platform/names.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnection";
constexpr char kSubmitEvent[] = "SMSSend";
// Room of a reason text from the quota, accounting and credit checks.
constexpr size_t kReasonSize = 512;
// A value of an extra argument is read into this many bytes.
constexpr size_t kExtraValueSize = 8192;

// The lists the pre-authorisation fills per recipient (routes, charges,
// user data), freed when the request is done.
struct PreAuthLists {
  StringList* Routes = nullptr;
  StringList* Charges = nullptr;
  StringList* UserData = nullptr;
  ~PreAuthLists() {
    for (StringList* list : {Routes, Charges, UserData}) {
      if (list) GWfree(list);
    }
  }
  const char* Route(uint32_t i) const { return Entry(Routes, i); }
  const char* UserDataOf(uint32_t i) const { return Entry(UserData, i); }
  static const char* Entry(StringList* list, uint32_t i) {
    if (!list || i >= StringListCount(list)) return "";
    return StringListAt(list, i);
  }
};

// One queue file of the message as the tail hands it on.
struct QueuedFile {
  std::string MessageId;
  const char* Recipient;
  const MessagePart* Part;
};

// Later than now to the minute: the file then waits under DELAYQ.
bool IsDelayed(const LocalTime& t) {
  if (t.Year == 0) return false;
  LocalTime now = GetLocalTimeNow();
  const uint16_t a[] = {t.Year, t.Month, t.Day, t.Hour, t.Minute};
  const uint16_t b[] = {now.Year, now.Month, now.Day, now.Hour, now.Minute};
  for (int i = 0; i < 5; ++i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return false;
}

bool WithAccount(const SendContext& ctx) { return ctx.AccountName[0] && !ctx.Local; }

// The name=value lines of the ExtraHttpArgList parameters the request
// carries with a value (line breaks removed), the same for every file.
std::string ExtraArgumentLines(SendContext* ctx) {
  std::string lines;
  std::vector<char> value(kExtraValueSize);
  for (const char* name = Settings.ExtraHttpArgList; *name; name += std::strlen(name) + 1) {
    GetRequestParameter(ctx->Request, name, value.data(), value.size());
    if (value[0]) AppendQueueFileLine(&lines, name, value.data());
  }
  return lines;
}

// The recipient's part of a queue file.
std::string RecipientLines(const char* recipient, const char* route) {
  std::string lines;
  FormatQueueFile(QueueFileValues().Set(QueueKey::PhoneNumber, recipient).Set(QueueKey::SMSCRoute, route),
                  QueueFileVariant::Recipient, &lines);
  return lines;
}

// What the admission took from the account, to be given back in so far as
// it is not queued.
struct Admission {
  uint32_t Booked = 0;  // messages booked against the quota
  int64_t Debited = 0;  // credits taken, in thousandths
};

// The quota, pre-authorisation and credit checks, the booking of the
// quota and the debit of the whole cost. Returns false (with the reason)
// when the message is refused; nothing is then kept.
bool AdmitMessage(SendContext* ctx, uint32_t part_count, const QueueMessageKinds& kinds, PreAuthLists* lists,
                  Admission* admission, char* reason) {
  *admission = Admission();
  if (!WithAccount(*ctx)) return true;
  uint32_t recipients = StringListCount(ctx->Recipients);
  uint64_t count64 = static_cast<uint64_t>(recipients) * part_count;
  uint32_t count = count64 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count64);
  // Quota and credits are both taken before any file is written, each
  // checked and taken under its file's lock: two requests at once can never
  // both pass the last place or spend the last credit, and a message is
  // never queued unpaid or uncounted. What is not queued is given back.
  if (!CheckSMSQuota(ctx->AccountName, reason, kReasonSize, count, 0)) return false;
  if (SMSAccountingPreAuthRecipients(kSubmitEvent, ctx->AccountName, ctx->Recipients, count, ctx->ClientAddress,
                                     ctx->Sender, kinds.PreAuthBinary, kinds.PreAuthPID, kinds.PreAuthDCS,
                                     kinds.PreAuthUDH, kinds.PreAuthData, ctx->ReceiptRequested, ctx->SMSCRoute,
                                     &lists->Routes, &lists->Charges, &lists->UserData, reason) != 0) {
    ReturnSMSQuota(ctx->AccountName, count);
    return false;
  }
  int64_t cost = ComputeMessageCost(ctx->Recipients, lists->Charges, part_count);
  if (ChargeSMSCredits(ctx->AccountName, reason, kReasonSize, cost, 0) < 0) {
    ReturnSMSQuota(ctx->AccountName, count);
    return false;
  }
  admission->Booked = count;
  admission->Debited = cost;
  return true;
}

// The data text the account log and the accounting event are given.
const char* LoggedData(const QueueMessageKinds& kinds, const QueuedFile& file) {
  return kinds.LogsWithoutData ? "" : file.Part->Data.c_str();
}

// The SMSSend event of one file: the accounting server may name the link
// that must carry it, which then replaces route.
void ReportSubmission(SendContext* ctx, const QueueMessageKinds& kinds, const QueuedFile& file, uint32_t index,
                      const PreAuthLists& lists, std::string* route) {
  if (!WithAccount(*ctx)) return;
  char charge[32];
  FormatCredits(GetRecipientCharge(lists.Charges, index), charge, sizeof charge);
  char override_route[kAccountingTextSize] = "";
  SMSAccountingCallback(kSubmitEvent, ctx->AccountName, file.Recipient, ctx->ClientAddress, ctx->Sender,
                        kinds.Binary, kinds.PID, kinds.DCS, file.Part->UDH.c_str(), LoggedData(kinds, file),
                        ctx->ReceiptRequested, file.MessageId.c_str(), "", "", "", "", "", route->c_str(),
                        override_route, charge, lists.UserDataOf(index));
  if (override_route[0]) *route = override_route;
}

// The logs, the reply line and the count of one file that is queued.
void RecordQueuedFile(SendContext* ctx, const QueueMessageKinds& kinds, const QueuedFile& file,
                      const char* web_kind) {
  if (WithAccount(*ctx)) {
    WriteSMSWebLog(ctx->ClientAddress, ctx->AccountName, file.Recipient, web_kind);
    WriteUserSMSLog(ctx->AccountName, "SMSSubmit", file.Recipient, ctx->ClientAddress, file.MessageId.c_str(),
                    kinds.AccountLogKind, kinds.Binary, kinds.PID, kinds.DCS, file.Part->UDH.c_str(),
                    LoggedData(kinds, file), ctx->Sender);
  } else if (!ctx->Local) {
    WriteSMSWebLog(ctx->ClientAddress, ctx->AccountName, file.Recipient, web_kind);
  }
  std::string line = "MessageID=" + file.MessageId + ", Recipient=" + file.Recipient;
  if (!StringListAdd(&ctx->SubmitInfo, line.c_str())) DebugLog(kTag, "Out of memory for the reply lines");
}

// Writes one queue file under its temporary name: the head of its part, the
// recipient and route, the extra arguments. Returns 1 with the message id
// the file will have; the caller commits it with the other parts of its
// message.
int WriteQueueFile(SendContext* ctx, const QueueMessageKinds& kinds, const std::string& head, const char* folder,
                   const char* recipient, uint32_t segment_id, uint32_t part_count, uint32_t part_number,
                   const std::string& extra, const PreAuthLists& lists, uint32_t index, std::string* route,
                   QueuedFile* file, NewQueueFile* out) {
  const char* extension = ctx->Local ? "in" : "req";
  int begun = part_count > 1 && !kinds.SeparateMessages
                  ? BeginSARSegmentFile(out, folder, recipient, segment_id, part_count, part_number, extension)
                  : BeginUniqueFile(out, folder, extension, true);
  if (!begun) {
    DebugLogFormat(kTag, "Error %u creating a queue file in %s for %s", static_cast<unsigned>(errno), folder,
                   recipient);
    return 0;
  }
  char name[kQueueFolderSize];
  GetFileNamePart(out->Path, name, sizeof name);
  file->MessageId = name;
  ReportSubmission(ctx, kinds, *file, index, lists, route);
  std::string text = head + RecipientLines(recipient, route->c_str()) + extra;
  if (!WriteAll(out->File.fd, text.data(), text.size())) {
    DebugLogFormat(kTag, "Error %u writing the queue file %s for %s", static_cast<unsigned>(errno), out->Path,
                   recipient);
    AbandonQueueFile(out);
    return 0;
  }
  return 1;
}

// Makes the written parts of one recipient's message durable under their
// names, all of them or none. Returns 1 with each file's message id set to
// its final name.
int CommitMessageParts(std::vector<NewQueueFile>* outs, std::vector<QueuedFile>* files, const char* recipient) {
  std::vector<NewQueueFile*> handed;
  std::vector<std::array<char, kQueueFolderSize>> paths(outs->size());
  std::vector<char*> path_outs;
  for (size_t i = 0; i < outs->size(); ++i) {
    handed.push_back(&(*outs)[i]);
    paths[i][0] = '\0';
    path_outs.push_back(paths[i].data());
  }
  // Answered "submitted" only once the files are durable: the commit step
  // flushes them together with the files of the other requests of the
  // moment.
  if (!CommitQueueFileGroup(handed.data(), path_outs.data(), handed.size())) {
    DebugLogFormat(kTag, "Error %u writing the queue file%s for %s", static_cast<unsigned>(errno),
                   handed.size() > 1 ? "s of a long message" : "", recipient);
    return 0;
  }
  for (size_t i = 0; i < files->size(); ++i) {
    char name[kQueueFolderSize];
    GetFileNamePart(paths[i].data(), name, sizeof name);
    (*files)[i].MessageId = name;
  }
  return 1;
}

struct QueueOutcome {
  uint32_t Written = 0;
  uint32_t Failed = 0;
  int64_t Cost = 0;  // the charges of the files written
};

void WriteQueueFiles(SendContext* ctx, const std::vector<MessagePart>& parts, const QueueMessageKinds& kinds,
                     const PreAuthLists& lists, QueueOutcome* outcome) {
  std::vector<std::string> heads;
  for (const MessagePart& part : parts) heads.push_back(FormatQueueFileHead(*ctx, part, kinds));
  const std::string extra = ExtraArgumentLines(ctx);
  const bool delayed = !ctx->Local && IsDelayed(ctx->DelayUntil);
  const char* sub_folder = QueueStoreSettings.SeparateUserQueues ? ctx->AccountName : "";
  const uint32_t part_count = static_cast<uint32_t>(parts.size());
  const uint32_t recipients = StringListCount(ctx->Recipients);
  DebugLog(kTag, "Begin message loop");
  for (uint32_t i = 0; i < recipients && !Runtime.ShutdownRequested.load(); ++i) {
    std::string recipient = StringListAt(ctx->Recipients, i);
    std::string route = lists.Route(i);
    if (route.empty()) route = ctx->SMSCRoute;
    uint32_t segment_id = part_count > 1 && !kinds.SeparateMessages ? (kinds.SegmentId ? kinds.SegmentId : NextUniqueId()) : 0;
    uint32_t counter = i;
    if (QueueStoreSettings.SeparateUserQueues && ctx->AccountRuntime) {
      counter = static_cast<uint32_t>(TakeMessageCounter(ctx->AccountRuntime));
    }
    // A long message is queued whole or not at all: every part is written
    // under its temporary name first, then all are committed as one group.
    std::vector<NewQueueFile> outs(part_count);
    std::vector<QueuedFile> files;
    bool written = true;
    for (uint32_t p = 0; p < part_count && written; ++p) {
      char folder[kQueueFolderSize] = "";
      if (ctx->Local) {
        GetSMSInWriteDir(folder);
      } else {
        GetQueueDir(folder, sub_folder, counter, &ctx->DelayUntil);
      }
      QueuedFile file{"", recipient.c_str(), &parts[p]};
      std::string file_route = route;
      written = folder[0] && WriteQueueFile(ctx, kinds, heads[p], folder, recipient.c_str(), segment_id, part_count,
                                            p + 1, extra, lists, i, &file_route, &file, &outs[p]);
      files.push_back(file);
    }
    if (!written) {
      for (NewQueueFile& out : outs) AbandonQueueFile(&out);
      continue;
    }
    if (!CommitMessageParts(&outs, &files, recipient.c_str())) continue;
    for (const QueuedFile& file : files) {
      ++outcome->Written;
      outcome->Cost += GetRecipientCharge(lists.Charges, i);
      RecordQueuedFile(ctx, kinds, file, kinds.WebLogKind);
      // Counted once the file is there: a file under DELAYQ is counted when
      // it is moved into the queue, one handed in as received by the inbound
      // side that takes it.
      if (ctx->Local) {
        AddStatsCounter(SMSINQSIZE, 1);
      } else if (!delayed) {
        AddStatsCounter(SMSQSIZE, 1);
      }
    }
  }
  // A stop leaves the rest unwritten: they count as not queued.
  outcome->Failed = recipients * part_count - outcome->Written;
  DebugLog(kTag, "End message loop");
}

void WriteBulkJob(SendContext* ctx, const std::vector<MessagePart>& parts, const QueueMessageKinds& kinds,
                  const PreAuthLists& lists, QueueOutcome* outcome) {
  const uint32_t part_count = static_cast<uint32_t>(parts.size());
  const uint32_t recipients = StringListCount(ctx->Recipients);
  const char* web_kind = kinds.BulkWebLogKind ? kinds.BulkWebLogKind : kinds.WebLogKind;
  BulkJobWriter job;
  bool ok = BeginBulkJob(&job, &ctx->DelayUntil) != 0;
  const std::string extra = ExtraArgumentLines(ctx);
  for (uint32_t p = 0; ok && p < part_count; ++p) {
    std::string text = FormatQueueFileHead(*ctx, parts[p], kinds) + extra;
    ok = AddBulkJobTemplate(&job, p + 1, text.data(), text.size()) != 0;
  }
  // The files the job will make, recorded once the job is whole.
  std::vector<QueuedFile> files;
  std::vector<uint32_t> charges_of;
  uint32_t added = 0;
  for (uint32_t i = 0; ok && i < recipients && !Runtime.ShutdownRequested.load(); ++i) {
    const char* recipient = StringListAt(ctx->Recipients, i);
    std::string route = lists.Route(i);
    if (route.empty()) route = ctx->SMSCRoute;
    char list_name[kQueueFolderSize];
    if (part_count > 1) {
      BulkSegmentFileName(list_name, sizeof list_name, recipient, NextUniqueId(), part_count);
    } else {
      BulkSingleFileName(list_name, sizeof list_name);
    }
    for (uint32_t p = 0; p < part_count; ++p) {
      QueuedFile file{list_name, recipient, &parts[p]};
      if (part_count > 1) {
        // The part's file takes the list's name with its number in place of
        // the placeholder.
        char id[kQueueFolderSize];
        CopyBounded(id, list_name, sizeof id);
        ReplaceTagNoCase(id, kBulkPartPlaceholder, std::to_string(p + 1).c_str(), sizeof id);
        file.MessageId = id;
      }
      ReportSubmission(ctx, kinds, file, i, lists, &route);
      files.push_back(file);
      charges_of.push_back(i);
    }
    ok = AddBulkJobRecipient(&job, list_name, recipient, route.c_str()) != 0;
    ++added;
    // The recipient read back below points into the list, which is not
    // changed while the job is written.
  }
  // A stop before the last recipient leaves a job that is not whole.
  if (added < recipients) ok = false;
  if (ok) ok = EndBulkJob(&job) != 0;
  if (!ok) {
    // A job that cannot be written whole is dropped: none of it is queued.
    DebugLogFormat(kTag, "Error writing the bulk job for %u recipients", recipients);
    AbandonBulkJob(&job);
    outcome->Failed += recipients * part_count;
    return;
  }
  for (size_t n = 0; n < files.size(); ++n) {
    ++outcome->Written;
    outcome->Cost += GetRecipientCharge(lists.Charges, charges_of[n]);
    RecordQueuedFile(ctx, kinds, files[n], web_kind);
  }
}

// The page of a request some of whose files could not be written: what was
// queued (so that it is not sent again) and how many were not.
void SendNotQueuedPage(SendContext* ctx, const QueueOutcome& outcome) {
  std::string detail = std::to_string(outcome.Failed) + " of " + std::to_string(outcome.Failed + outcome.Written) +
                       " messages could not be queued.";
  uint32_t n = StringListCount(ctx->SubmitInfo);
  if (n) detail += "  Queued:";
  for (uint32_t i = 0; i < n; ++i) {
    detail += i ? "; " : " ";
    detail += StringListAt(ctx->SubmitInfo, i);
  }
  SendErrorPage(ctx->Reply, ctx->Browser, "HTTP/1.0 500 Internal Server Error",
                "Message Not Submitted", "Error:  Message Not Submitted", detail.c_str());
  ctx->Answered = true;
}

}  // namespace

std::string FormatQueueFileHead(const SendContext& ctx, const MessagePart& part, const QueueMessageKinds& kinds) {
  QueueFileValues v;
  v.Header = ctx.Local ? "[SMS-IN]" : "[SMS]";
  v.Set(QueueKey::SubmitUser, ctx.AccountName)
      .Set(QueueKey::SubmittedBy, ctx.ClientAddress)
      .Set(QueueKey::Sender, ctx.Sender)
      .Set(QueueKey::ReceiptMessageId, ctx.ReceiptMessageId)
      .Set(QueueKey::RouteToLocalUser, ctx.LocalUser)
      .Set(QueueKey::Validity, ctx.Validity)
      .Set(QueueKey::ServiceType, ctx.ServiceType)
      .Set(QueueKey::BillingInfo, ctx.BillingInfo)
      .Set(QueueKey::SMPPOptions, ctx.SMPPOptions)
      .Set(QueueKey::Data, part.Data.c_str())
      .Set(QueueKey::UDH, part.UDH.c_str());
  v.Flags = (ctx.ReplyRequested ? SMSFlagReplyRequested : 0) | (ctx.ReceiptRequested ? SMSFlagReceiptRequested : 0) |
            (ctx.ReceiptDelivered ? SMSFlagDelivered : 0) | (ctx.ReceiptFailed ? SMSFlagFailed : 0) |
            (ctx.ReceiptIntransit ? SMSFlagInTransit : 0);
  v.PID = kinds.PID;
  v.DCS = kinds.DCS;
  v.Binary = kinds.Binary;
  std::string text;
  FormatQueueFile(v, kinds.AlwaysWriteCoding ? QueueFileVariant::SendApiHeadCoding : QueueFileVariant::SendApiHead,
                  &text);
  return text;
}

void SendQuotaExceededPage(SendContext* ctx, const char* reason) {
  SendErrorPage(ctx->Reply, ctx->Browser, "HTTP/1.0 403 Forbidden", "Message Quota Exceeded",
                "Error:  Message Quota Exceeded", reason);
  ctx->Answered = true;
}

uint32_t QueueSMSMessage(SendContext* ctx, const std::vector<MessagePart>& parts, const QueueMessageKinds& kinds) {
  if (parts.empty()) return 0;
  // A request for viewing only may come without recipients; a message to
  // send may not, or the caller's page would say it was submitted.
  if (StringListCount(ctx->Recipients) == 0) {
    SendInvalidParameterPage(ctx, "Invalid format for telephone number.");
    return 0;
  }
  PreAuthLists lists;
  Admission admission;
  char reason[kReasonSize] = "";
  if (!AdmitMessage(ctx, static_cast<uint32_t>(parts.size()), kinds, &lists, &admission, reason)) {
    DebugLogFormat(kTag, "Message refused: %s", reason);
    SendQuotaExceededPage(ctx, reason);
    return 0;
  }

  QueueOutcome outcome;
  const uint32_t recipients = StringListCount(ctx->Recipients);
  if (Settings.EnableBulkQ && !kinds.NoBulkJob && !kinds.SeparateMessages && recipients > QueueStoreSettings.MaxQDirEntries) {
    WriteBulkJob(ctx, parts, kinds, lists, &outcome);
  } else {
    WriteQueueFiles(ctx, parts, kinds, lists, &outcome);
  }

  if (WithAccount(*ctx)) {
    // Quota and credits of what was not queued (a file that failed, a stop)
    // go back.
    if (admission.Booked > outcome.Written) ReturnSMSQuota(ctx->AccountName, admission.Booked - outcome.Written);
    if (admission.Debited > outcome.Cost) {
      ChargeSMSCredits(ctx->AccountName, nullptr, 0, -(admission.Debited - outcome.Cost), 0);
    }
  }
  AddStatsCounter(ctx->Local ? SMSRECEIVED : SMSSUBMIT, outcome.Written);
  if (outcome.Failed) SendNotQueuedPage(ctx, outcome);
  return outcome.Written;
}
