#include "mmsc/delivery/notifybooking.h"

#include <cstring>
#include <utility>

#include "common/text.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mmsaccounting.h"
#include "mmsc/delivery/mmsquota.h"
#include "store/counters.h"
#include "store/credits.h"
#include "store/quota.h"
#include "store/trafficlog.h"

namespace {

constexpr char kSmsAccountPrefix[] = "SMS:";

const char* FileNameOf(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The charges of an "SMS:" account for one job file.
void ChargeSmsAccount(const MmsDeliveryCall& call, const NotifyJob& job, const char* job_name) {
  const char* account = call.Submitter + strlen(kSmsAccountPrefix);
  if (job.Road == NotifyRoad::PushProxy) {
    WriteUserSMSLog(account, "SendMMS", job.Key.c_str(), call.ClientInfo, "unknown", "SendMMS", 0, 0, 0, "", "");
    MmscSmsAccountingEvent("SMSSend", account, job.Key.c_str(), "unknown");
  } else {
    WriteUserSMSLog(account, "SMSSubmit", job.Recipient.c_str(), call.ClientInfo, job_name, "SendMMS", 1, 0, job.Dcs,
                    job.UDH.c_str(), job.Data.c_str());
    MmscSmsAccountingEvent("SMSSend", account, job.Recipient.c_str(), job_name);
  }
  // The message is queued already: the results only say what the account
  // has left.
  ChargeSMSCreditsWhole(account, nullptr, 0, 1, 0);
  CheckSMSQuota(account, nullptr, 0, 1, 0);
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
    if (!job.FirstOfRecipient) return;
    CheckMmsQuota(job.Recipient.c_str(), 1, false, refusal, sizeof refusal);
    MmsAccountingEvent("MMSEMail", account, job.Recipient.c_str(), call.StoreName, call.PduSize, nullptr,
                       vasp ? call.From : nullptr, call.Request);
    return;
  }
  if (TextStartsWithNoCase(call.Submitter, kSmsAccountPrefix)) {
    ChargeSmsAccount(call, job, job_name);
    return;
  }
  if (!job.FirstOfRecipient || !call.Submitter[0] || TextStartsWithNoCase(call.Submitter, "localsystem-")) return;
  CheckMmsQuota(call.Submitter, 1, false, refusal, sizeof refusal);
  MmsAccountingEvent(kind.AccountingType.c_str(), call.Submitter, job.Recipient.c_str(), kind.Reference.c_str(),
                     call.PduSize, nullptr, vasp ? call.From : nullptr, call.Request);
}

void NoteNotificationJob(MmsDeliveryCall* call, const NotifyBookingKind& kind, NotifyJob job) {
  call->AfterCommit.push_back([kind, job = std::move(job)](const MmsDeliveryCall& done) {
    const char* path = job.File < done.Files.size() ? done.Files[job.File]->Path : "";
    BookNotificationJob(done, kind, job, FileNameOf(path));
  });
}
