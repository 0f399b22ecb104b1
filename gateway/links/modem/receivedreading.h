// What a received PDU means for the gateway, worked out without touching
// anything: the service-centre field and the test for a status report that a
// modem printed without it, the message type, the sender or reported
// recipient, the text or hex of an SMS-DELIVER, and the times, status and
// receipt texts of an SMS-STATUS-REPORT. ProcessReceivedModemPdu
// (receivedpdu.h) does the lookups and the hand-over with this, and a fuzz
// target runs it over any text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/links/smsreceived.h"

enum class ReceivedPduKind : uint8_t { Deliver, Report, OtherType, Undecodable };
enum class ReportOutcome : uint8_t { Delivered, Temporary, Failed };

struct ReceivedPduPolicy {
  bool DisableInvalidStatusReportCheck = false;  // [SMSGW]
  bool AlphaSenderAddressBug = false;            // the link's
};

struct ReceivedModemPdu {
  ReceivedPduKind Kind = ReceivedPduKind::Undecodable;
  std::string PduText;  // the hex digits as given
  std::string Smsc;     // empty when there is none
  unsigned MessageType = 0;
  // SMS-DELIVER: the sender; SMS-STATUS-REPORT: the reported recipient
  // (TP-RA). As far as decoded for an undecodable PDU. Never holds a control
  // character or a path separator.
  std::string Address;
  // SMS-DELIVER.
  uint8_t Pid = 0;
  uint8_t Dcs = 0;
  std::string Udh;   // hex, the length octet first
  std::string Data;  // UTF-8 text (Binary false) or hex
  bool Binary = false;
  // SMS-STATUS-REPORT.
  uint8_t Reference = 0;
  uint8_t Status = 0;
  ReportOutcome Outcome = ReportOutcome::Failed;
  SmsTime Submitted;
  SmsTime Discharged;
  // The debug lines of the decoding, in order.
  std::vector<std::string> Debug;
};

// Decodes the hex text of one PDU (SMSC field first) up to its first
// character that is not a hex digit, at most kReceivedPduMaxOctets octets.
ReceivedModemPdu ReadReceivedModemPdu(const char* pdu, const ReceivedPduPolicy& policy);

// The text of a TP-ST value, "(Delivered)" ... "(Error: Message not
// Delivered)", and its outcome.
const char* StatusReportStatusText(uint8_t status, ReportOutcome* outcome);

// "Report: <TP-RA> SMSC: <smsc> Submitted: ... Reported: ... Status: %02X
// (...)", at most 160 characters (a longer text ends in ")" as its 160th).
std::string DescribeStatusReport(const ReceivedModemPdu& report);

// The receipt text: the descriptive text with old_format, else
// "id:<gateway id or unknown> sub:001 dlvrd:... submit date:... done
// date:... stat:DELIVRD|REJECTD err:%03X".
std::string ModemReceiptText(const ReceivedModemPdu& report, const char* gateway_id, bool old_format);

// The message flags of a receipt: 12 delivered, 36 failed.
int32_t ModemReceiptFlags(ReportOutcome outcome);

// An address from the outside made safe for a key line and a file name:
// control characters, "/" and "\" become "_", at most max characters.
std::string SafeReceivedAddress(const std::string& address, size_t max);
