/*
 * Books handled work to the submitting account: jobs of "SMS:" submitters are logged, reported to
 * accounting, charged and checked against the quota, while MMS recipients get a quota check and an
 * accounting event.
 */
#include "mmsc/delivery/deliverybooks.h"

#include "common/text.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mmsaccounting.h"
#include "mmsc/delivery/mmsquota.h"
#include "store/credits.h"
#include "store/quota.h"
#include "store/trafficlog.h"

bool IsSmsAccountSubmitter(const char* submitter) { return submitter && TextStartsWithNoCase(submitter, "SMS:"); }

void BookSmsAccountJob(const MmsDeliveryCall* call, const SmsAccountJob& job) {
  if (!IsSmsAccountSubmitter(call->Submitter)) return;
  // The check above ensures the four-character prefix is there, so "SMS:alice" is booked to
  // "alice".
  const char* account = call->Submitter + 4;
  WriteUserSMSLog(account, job.Action, job.Recipient, call->ClientInfo, job.FileName, "SendMMS", job.Binary ? 1 : 0,
                  0, job.Dcs, job.UDH, job.Data);
  MmscSmsAccountingEvent("SMSSend", account, job.Recipient, job.MessageID);
  ChargeSMSCreditsWhole(account, nullptr, 0, 1, 0);
  CheckSMSQuota(account, nullptr, 0, 1, 0);
}

void BookMmsAccountRecipient(const MmsDeliveryCall* call, const char* type, const char* recipient,
                             const char* reference, const char* route) {
  const char* account = call->Submitter;
  // An empty submitter or one starting with "localsystem-" touches neither quota nor accounting.
  if (!account[0] || TextStartsWithNoCase(account, "localsystem-")) return;
  CheckMmsQuota(account, 1, false, nullptr, 0);
  // The sender is reported separately only when IsVaspAddress accepts the account; otherwise the
  // field is empty.
  const char* vasp_sender = IsVaspAddress(account) ? call->From : "";
  MmsAccountingEvent(type, account, recipient, reference, call->PduSize, route, vasp_sender, call->Request);
}
