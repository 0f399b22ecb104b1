// Receipts that still carry the SMSC's message id: mapped back to the
// submitted message through the SMSC message-id store, then handed to the
// submitting account or to the two-way commands.

#include "gateway/links/receipts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/text.h"
#include "gateway/core/accounting.h"
#include "gateway/core/settings.h"
#include "store/counters.h"
#include "store/queuedirs.h"
#include "store/queuefile.h"
#include "gateway/links/retryrules.h"
#include "store/queuescan.h"
#include "store/trafficlog.h"
#include "gateway/links/inboundsms.h"
#include "gateway/links/inboundstore.h"
#include "gateway/links/twoway.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

constexpr char kTag[] = "ThreadProcessInboundReceipts";
// Failed lookups after which a receipt goes on with the SMSC's id.
constexpr int32_t kLookupRetries = 3;

bool Stopping() { return Runtime.ShutdownRequested.load() != 0; }

bool StartsWithNoCase(const char* text, const char* prefix) { return TextStartsWithNoCase(text, prefix) != 0; }

// Maps the receipt's SMSC id through the store. Returns 1 when it was found
// (the record then carries the gateway's id, the submitting account and the
// submitted message's addresses).
int MapReceipt(SMSMessageRecord* m, const char* smsc_id) {
  char gateway_id[SMSC_GATEWAY_ID_SIZE] = "";
  char account[SMSC_ACCOUNT_SIZE] = "";
  char first[SMSC_ADDRESS_SIZE] = "";   // the submitted message's sender
  char second[SMSC_ADDRESS_SIZE] = "";  // the submitted message's recipient
  if (!SMSCMessageIdGet2(m->ModemName, smsc_id, gateway_id, account, first, second, nullptr)) {
    DebugLogFormat(kTag, "Receipt message id = %s not in database for %s", smsc_id, m->ModemName);
    return 0;
  }
  CopyBounded(m->ReceiptMessageId, gateway_id, sizeof m->ReceiptMessageId);
  CopyBounded(m->RouteToLocalUser, account, sizeof m->RouteToLocalUser);
  if (first[0]) CopyBounded(m->PhoneNumber, first, sizeof m->PhoneNumber);
  if (second[0]) CopyBounded(m->Sender, second, sizeof m->Sender);
  ReplaceReceiptTextId(m->Data, sizeof m->Data, gateway_id);
  return 1;
}

// The receipt has been handed on: one SMSIN line (and accounting event) for
// it, written only now so that a receipt that stays for the next scan is
// never logged twice. The SMSC's id is named beside the gateway's when the
// lookup replaced it.
void LogReceipt(const SMSMessageRecord& m, const char* smsc_id) {
  if (std::strcmp(smsc_id, m.ReceiptMessageId) == 0) smsc_id = "";
  WriteSMSInLog(m.Sender, m.RouteName, m.PhoneNumber, m.Binary, m.PID, m.DCS, m.UDH, m.Data,
                m.ReceiptMessageId, smsc_id);
  if (Settings.AccountingExtended) {
    SMSAccountingCallback("SMSIN", "", m.PhoneNumber, "", m.Sender, m.Binary, m.PID, m.DCS, m.UDH, m.Data, 0,
                          nullptr, nullptr, m.ReceiptMessageId, smsc_id, m.RouteName, nullptr, nullptr,
                          nullptr, nullptr, nullptr);
  }
}

// Removes the claimed receipt file once it has been handed on. Emptied
// first, so a receipt whose delete fails is not handed on twice.
void DeleteReceipt(const std::string& path, FileClaim* claim, const char* relative_name) {
  if (ftruncate(claim->fd, 0) != 0) DebugLogFormat(kTag, "Unable to empty %s", relative_name);
  {
    std::lock_guard<std::mutex> guard(InboundFileLock());
    if (!DeleteClaimedFile(path.c_str(), claim)) DebugLogFormat(kTag, "Unable to delete %s", relative_name);
  }
  SubtractStatsCounter(SMSRCPTQSIZE, 1);
}

}  // namespace

void ReplaceReceiptTextId(char* text, size_t size, const char* id) {
  if (!text || size == 0 || !id || !StartsWithNoCase(text, "id:")) return;
  char* word = text + 3;
  char* end = word;
  while (static_cast<unsigned char>(*end) > ' ') ++end;
  std::string rest = end;
  text[3] = '\0';
  AppendBounded(text, id, size);
  AppendBounded(text, rest.c_str(), size);
}

int ProcessReceiptFile(const char* relative_name) {
  char folder[kQueueFolderSize];
  GetSMSInDir(folder);
  if (!folder[0]) return 0;
  std::string path = std::string(folder) + relative_name;
  FileClaim claim;
  {
    std::lock_guard<std::mutex> guard(InboundFileLock());
    if (ClaimFile(path.c_str(), O_RDWR, &claim) != ClaimOk) return 0;
  }
  DebugLogFormat(kTag, "Processing %s...", relative_name);
  static thread_local SMSMessageRecord m;
  LoadSMSMessage(claim.fd, &m);
  if (std::strcmp(m.SMSCRoute, "ErrorLoadMessage") == 0) {
    ReleaseClaim(&claim);
    return 0;
  }
  if (!m.Sender[0] && !m.PhoneNumber[0]) {
    // An emptied file is what a receipt whose delete failed leaves; text
    // without a message section is kept for the operator as ".BAD".
    if (IsForeignInboundFile(claim.fd)) {
      DebugLogFormat(kTag, "%s is not a message file", relative_name);
      if (!CopyInboundFileAs(claim.fd, path.c_str(), "BAD")) {
        ReleaseClaim(&claim);
        return 0;
      }
    }
    DebugLogFormat(kTag, "Processing complete (empty) %s...", relative_name);
    std::lock_guard<std::mutex> guard(InboundFileLock());
    DeleteClaimedFile(path.c_str(), &claim);
    return 1;
  }
  // The SMSC's id as it came, for the logs and the accounting event.
  char smsc_id[sizeof m.ReceiptMessageId];
  CopyBounded(smsc_id, m.ReceiptMessageId, sizeof smsc_id);

  // The n-th retry waits n minutes after the previous lookup.
  if (m.RetryCount != 0 && !HasMinutesElapsed(static_cast<uint32_t>(m.RetryCount), m.LastRetryTime)) {
    ReleaseClaim(&claim);
    return 0;
  }
  bool mapped = !m.ReceiptMessageId[0] || MapReceipt(&m, smsc_id);
  if (!mapped && m.RetryCount < kLookupRetries) {
    if (!RecordFailedAttempt(claim.fd, m.RetryCount + 1, nullptr)) {
      DebugLogFormat(kTag, "Unable to record the lookup in %s", relative_name);
    }
    ReleaseClaim(&claim);
    return 0;
  }

  char account[kLocalAccountSize];
  bool continues_inbound = false;
  bool to_account = FindLocalUserRoute(m.PhoneNumber, m.ServiceType, m.RouteToLocalUser, account,
                                       sizeof account) != 0;
  if (to_account) {
    // "~SMSIN" is written without the writer's own SMSIN line: this thread
    // writes the one line of the receipt.
    if (CompareTextNoCase(account, "~SMSIN") == 0) CopyBounded(account, "~SMSIN::in", sizeof account);
  } else {
    // No account takes it: the two-way commands run on it. A receipt they
    // cannot finish now goes on as an ordinary inbound message, whose
    // thread tries again.
    m.RouteToLocalUser[0] = '\0';
    char date[9];
    char time[7];
    TwoWayFileTime(claim.fd, date, time);
    std::string options = TwoWayReplyOptions(m.SMPPOptions);
    // The command may turn binary text into text; the receipt passed on
    // stays as it came.
    static thread_local SMSMessageRecord run;
    run = m;
    TwoWayOutcome outcome =
        ExecuteTwoWayCommand(run, relative_name, date, time, options, ThreadTwoWayConnection(), kTag);
    if (outcome == TwoWayOutcome::Processed) {
      DeleteReceipt(path, &claim, relative_name);
      LogReceipt(m, smsc_id);
      return 1;
    }
    CopyBounded(account,
                outcome == TwoWayOutcome::NotHandled ? "~SMSIN::SMS"
                : outcome == TwoWayOutcome::Error    ? "~SMSIN::BAD"
                                                     : "~SMSIN::in",
                sizeof account);
    continues_inbound = outcome == TwoWayOutcome::Keep || outcome == TwoWayOutcome::Retry;
  }
  if (!WriteLocalUserMessage(m, account, path.c_str())) {
    ReleaseClaim(&claim);
    return 0;
  }
  if (continues_inbound) AddStatsCounter(SMSINQSIZE, 1);
  DeleteReceipt(path, &claim, relative_name);
  LogReceipt(m, smsc_id);
  return 1;
}

int InboundReceiptScan() {
  char folder[kQueueFolderSize];
  GetSMSInDir(folder);
  if (!folder[0]) return 0;
  int processed = 0;
  QueueScanState scan{};
  for (int found = FindFirstQueueFile(&scan, folder, "*.RCT"); found && !Stopping();
       found = FindNextQueueFile(&scan)) {
    char name[kQueueResultSize];
    CopyBounded(name, scan.Result, sizeof name);
    processed += ProcessReceiptFile(name);
  }
  CloseQueueFind(&scan);
  return processed;
}

void ThreadProcessInboundReceipts(int32_t) {
  while (!Stopping()) {
    InboundReceiptScan();
    ThreadTwoWayConnection().CloseIfDead();
    // A receipt stored for resolving wakes the scan; the second's time-out
    // takes files put there by other means.
    if (!Stopping()) WaitInboundEvent(InboundEvent::ReceiptToResolve, 1000);
  }
}
