// The bookkeeping the delivery phases do for each recipient they hand on:
// the SMS log, charges and quota of a gateway SMS account ("SMS:" + account)
// and the quota and accounting event of any other submitting account.
#pragma once

#include <cstdint>

struct MmsDeliveryCall;

// 1 when the submitter is a gateway SMS account ("SMS:" + account, any case).
bool IsSmsAccountSubmitter(const char* submitter);

// One job for an "SMS:" submitter: WriteUserSMSLog for the account with the
// action and the job's fields, the SMS accounting event "SMSSend" (account,
// recipient, message id), one whole credit charged and one message counted
// against the account's SMS quota. Nothing for another submitter.
struct SmsAccountJob {
  const char* Action = "SendMMS";
  const char* Recipient = "";
  const char* FileName = "unknown";
  bool Binary = false;
  unsigned Dcs = 0;
  const char* UDH = nullptr;
  const char* Data = nullptr;
  const char* MessageID = "unknown";
};
void BookSmsAccountJob(const MmsDeliveryCall* call, const SmsAccountJob& job);

// One recipient for any other non-empty submitter that does not start with
// "localsystem-": one message counted against its MMS quota and the
// accounting event of the type (from the submitter, to the recipient, the
// reference, the PDU size, the route, the From address as the VASP's sender
// for a service-provider submitter, the request).
void BookMmsAccountRecipient(const MmsDeliveryCall* call, const char* type, const char* recipient,
                             const char* reference, const char* route);
