#include "gateway/links/modem/receivedpdu.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/text.h"
#include "gateway/core/accounting.h"
#include "gateway/core/addresses.h"
#include "gateway/core/settings.h"
#include "gateway/links/inboundstore.h"
#include "gateway/links/modem/modemreceive.h"
#include "gateway/links/modem/receivedreading.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "store/queuefile.h"
#include "store/trafficlog.h"

namespace {

constexpr const char* kTag = "ModemReceiveMessages";

bool Debugging() { return Settings.Debug || Runtime.Debug; }

void LogLines(const ReceivedModemPdu& r) {
  if (!Debugging()) return;
  for (const std::string& line : r.Debug) DebugLog(kTag, line.c_str());
}

void Accounting(const char* link, const char* recipient, const char* sender, int binary, unsigned pid,
                unsigned dcs, const char* udh, const char* data, const char* receipt_id) {
  if (!Settings.AccountingExtended) return;
  SMSAccountingCallback("SMSIN", "", recipient, "", sender, binary, pid, dcs, udh, data, 0, nullptr, nullptr,
                        receipt_id, nullptr, link, nullptr, nullptr, nullptr, nullptr, nullptr);
}

int HandDeliver(const ReceivedModemPdu& r, const char* link, const char* own, char* options,
                int32_t* last_receive) {
  const char* udh = r.Udh.c_str();
  const char* data = r.Data.c_str();
  int binary = r.Binary ? 1 : 0;
  WriteSMSInLog(r.Address.c_str(), link, own, binary, r.Pid, r.Dcs, udh, data, nullptr, nullptr);
  Accounting(link, own, r.Address.c_str(), binary, r.Pid, r.Dcs, udh, data, nullptr);
  int stored = ProcessInboundSMS(link, r.Address.c_str(), own, udh, data, r.Pid, r.Dcs, 0, binary, nullptr,
                                 options, kInboundExtraParametersSize);
  if (last_receive) *last_receive = static_cast<int32_t>(ClockNowSeconds());
  return stored;
}

int HandReport(const ReceivedModemPdu& r, const char* link, const char* own, const char* smsc_option) {
  char key[32];
  FormatModemTimestampKey(r.Submitted.Key, key, sizeof key);
  char gateway_id[SMSC_GATEWAY_ID_SIZE] = "";
  char account[SMSC_ACCOUNT_SIZE] = "";
  // The lookup's sender is the submission's sender (the receipt's
  // recipient); its recipient, the handset the message went to, is also
  // where the key's tail comes from.
  char receipt_recipient[SMSC_ADDRESS_SIZE];
  char receipt_sender[SMSC_ADDRESS_SIZE];
  CopyBounded(receipt_recipient, own, sizeof receipt_recipient);
  CopyBounded(receipt_sender, r.Address.c_str(), sizeof receipt_sender);
  FindModemMessageReference(link, key, r.Reference, gateway_id, account, receipt_recipient, receipt_sender);
  if (!receipt_recipient[0]) CopyBounded(receipt_recipient, own, sizeof receipt_recipient);
  if (!receipt_sender[0]) CopyBounded(receipt_sender, r.Address.c_str(), sizeof receipt_sender);

  std::string options;
  if (account[0]) options = std::string("RouteToLocalUser=") + account;
  if (smsc_option[0]) options += (options.empty() ? "" : "; ") + std::string(smsc_option);

  std::string text = ModemReceiptText(r, gateway_id, Settings.OldModemReceiptFormat);
  if (Debugging()) DebugLogFormat(kTag, "Message = %s", text.c_str());
  if (r.Outcome == ReportOutcome::Temporary) {
    if (Debugging()) {
      DebugLog(kTag, "Delivery report indicates temporary delivery error.  Delivery report suppressed.");
    }
    return 1;
  }
  const char* id = gateway_id[0] ? gateway_id : nullptr;
  WriteSMSInLog(r.Address.c_str(), link, own, 0, 0, 0, "", text.c_str(), id, nullptr);
  Accounting(link, own, r.Address.c_str(), 0, 0, 0, "", text.c_str(), id);
  char extra[kInboundExtraParametersSize];
  CopyBounded(extra, options.c_str(), sizeof extra);
  return ProcessInboundSMS(link, receipt_sender, receipt_recipient, "", text.c_str(), 0, 0,
                           ModemReceiptFlags(r.Outcome), 0, id, options.empty() ? nullptr : extra,
                           sizeof extra);
}

}  // namespace

int ProcessReceivedModemPdu(ModemHandle*, const char* link, const char* own_number, const char* pdu,
                            int32_t* last_receive) {
  link = link ? link : "";
  const char* own = own_number ? own_number : "";
  ReceivedPduPolicy policy;
  policy.DisableInvalidStatusReportCheck = Settings.DisableInvalidStatusReportCheck;
  policy.AlphaSenderAddressBug = ModemAlphaSenderAddressBug(link);
  ReceivedModemPdu r = ReadReceivedModemPdu(pdu, policy);
  LogLines(r);

  char smsc_option[80] = "";
  if (!r.Smsc.empty()) std::snprintf(smsc_option, sizeof smsc_option, "ReceivedSMSC=%.49s", r.Smsc.c_str());

  switch (r.Kind) {
    case ReceivedPduKind::Deliver: {
      char options[kInboundExtraParametersSize];
      CopyBounded(options, smsc_option, sizeof options);
      return HandDeliver(r, link, own, options, last_receive);
    }
    case ReceivedPduKind::Report:
      return HandReport(r, link, own, smsc_option);
    case ReceivedPduKind::OtherType:
      return 1;
    case ReceivedPduKind::Undecodable:
      WriteSMSInLog(r.Address.c_str(), link, own, 1, 0, 4, "", r.PduText.c_str(), nullptr, nullptr);
      return 1;
  }
  return 1;
}
