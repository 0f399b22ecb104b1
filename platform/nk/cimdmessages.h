// What the CIMD2 messages mean to the gateway: the records the library
// sends, made from the entries' arguments, and what the SMSC's messages
// (operation 20) and status reports (23) hand to the receive callbacks.
// Pure functions of their arguments.
#pragma once

#include <string>

#include "platform/nk/cimdcodec.h"

inline constexpr int kCimdFlagReceiptRequested = 0x02;
inline constexpr int kCimdFlagIsReceipt = 0x04;
inline constexpr int kCimdFlagReceiptDelivered = 0x08;
inline constexpr int kCimdFlagReceiptEnroute = 0x10;
inline constexpr int kCimdFlagReceiptFailed = 0x20;
inline constexpr int kCimdFlagFailureReceipt = 0x40;

// Text in the CIMD character set: each GSM character as itself where it is
// printable ASCII, else as its "_" combination ("_Oa" for the at sign);
// the GSM extension characters behind "_XX". And back to UTF-8.
std::string Utf8ToCimdText(const std::string& text, size_t max_characters = 0);
std::string CimdTextToUtf8(const std::string& text);

struct CimdSubmitArgs {
  std::string Sender;
  std::string Recipient;
  int Pid = 0;
  int Dcs = 0;
  std::string Udh;   // hex, with its length octet
  std::string Data;  // UTF-8 text, or hex when Binary
  int Flags = 0;
  int Binary = 0;
};

CimdLogin MakeCimdLogin(const std::string& user, const std::string& password);
// The submit (operation 03): 021; 023 for a number or 027 for any other
// sender; text as 033, or 034 with 032 and 030 for binary data and Unicode;
// 052 when the PID is set; 056 when a receipt is asked (62: every final
// state; 54: failures only). False with *error when it cannot be made.
bool MakeCimdSubmit(const CimdSubmitArgs& args, CimdSubmit* out, std::string* error);

struct CimdInbound {
  std::string Sender;
  std::string Recipient;
  int Pid = 0;
  int Dcs = 0;
  std::string Udh;
  std::string Data;
  int Flags = 0;
  int Binary = 0;
  std::string SmscId;  // "destination:timestamp", the key of the message-id store
};
// A message (20). False when it lacks a destination or has malformed hex.
bool InterpretCimdMessage(const CimdDeliverMessage& record, CimdInbound* out);
// A status report (23): flags by 061 (4 delivered; 0, 1 and 5 en route;
// anything else failed), a receipt text "id:... stat:... err:...", the key
// of the original submit. False when it lacks a destination or timestamp.
bool InterpretCimdStatusReport(const CimdStatusReport& record, CimdInbound* out);

// The key of an accepted submit from its answer's 021 and 060; recipient
// stands in for a missing 021. Empty without a timestamp.
std::string CimdSubmitKey(const CimdSubmitResponse& answer, const std::string& recipient);
