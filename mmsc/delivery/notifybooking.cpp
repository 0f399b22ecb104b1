/*
 * Charges in two steps: NoteNotificationJob appends a closure to the call's AfterCommit list, and
 * that closure later hands BookNotificationJob the finished call. The log line is written for each
 * job; then one charging branch is taken, mail origin being tested before the submitter. A message
 * that came by mail is therefore never charged per file, even when its submitter is an "SMS:"
 * account.
 */
#include "mmsc/delivery/notifybooking.h"

#include <cstring>
#include <utility>

#include "common/text.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/deliverybooks.h"
#include "mmsc/delivery/mmsaccounting.h"
#include "mmsc/delivery/mmsquota.h"
#include "store/counters.h"

namespace {

const char* FileNameOf(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The charges of an "SMS:" account for one job file.
void ChargeSmsAccount(const MmsDeliveryCall& call, const NotifyJob& job, const char* job_name) {
  SmsAccountJob sms;
  if (job.Road == NotifyRoad::PushProxy) {
    sms.Recipient = job.Key.c_str();
  } else {
    sms.Action = "SMSSubmit";
    sms.Recipient = job.Recipient.c_str();
    sms.FileName = job_name;
    sms.Binary = true;
    sms.Dcs = job.Dcs;
    // Borrowed pointers into the job, which stays alive until BookSmsAccountJob returns.
    sms.UDH = job.UDH.c_str();
    sms.Data = job.Data.c_str();
    sms.MessageID = job_name;
  }
  BookSmsAccountJob(&call, sms);
}

}  // namespace

void BookNotificationJob(const MmsDeliveryCall& call, const NotifyBookingKind& kind, const NotifyJob& job,
                         const char* job_name) {
  const char* account = call.Submitter[0] ? call.Submitter : call.From;
  bool vasp = IsVaspAddress(call.Submitter);
  WriteMMSCLog(kind.LogEvent.c_str(), call.ClientInfo, account, job.Recipient.c_str(), kind.Reference.c_str(),
               job_name, call.PduSize);
  if (job.FirstOfRecipient) {
    AddStatsCounter(vasp ? MMSIN_VASP : MMSIN_USER, 1);
    AddStatsCounter(MMSOUT_MMSC, 1);
  }
  char refusal[kMmsRefusalSize];
  if (call.MailOrigin) {
    // A notification split into three segments writes three log lines here but takes one message
    // of the recipient's quota.
    if (!job.FirstOfRecipient) return;
    CheckMmsQuota(job.Recipient.c_str(), 1, false, refusal, sizeof refusal);
    MmsAccountingEvent("MMSEMail", account, job.Recipient.c_str(), call.StoreName, call.PduSize, nullptr,
                       vasp ? call.From : nullptr, call.Request);
    return;
  }
  if (IsSmsAccountSubmitter(call.Submitter)) {
    ChargeSmsAccount(call, job, job_name);
    return;
  }
  if (job.FirstOfRecipient) {
    BookMmsAccountRecipient(&call, kind.AccountingType.c_str(), job.Recipient.c_str(), kind.Reference.c_str(), "");
  }
}

void NoteNotificationJob(MmsDeliveryCall* call, const NotifyBookingKind& kind, NotifyJob job) {
  // Kind and job are captured by value because the closure outlives this function's arguments.
  call->AfterCommit.push_back([kind, job = std::move(job)](const MmsDeliveryCall& done) {
    // The job carries an index; an index outside Files books the job under an empty name.
    const char* path = job.File < done.Files.size() ? done.Files[job.File]->Path : "";
    BookNotificationJob(done, kind, job, FileNameOf(path));
  });
}
