// Every CIMD2 message the library sends or reads, written once as a table
// of its parameters. A frame travels as
//   STX OO:NNN TAB PPP:value TAB ... PPP:value TAB CC ETX
// OO: two digits, the operation; NNN: three digits, the packet number; PPP:
// three digits, a parameter code; CC: the low eight bits of the sum of every
// octet from STX through the last TAB, as two hex digits (optional when
// read, always sent).
//
// A table lists an operation's parameters as F(code, name, max): max is the
// most characters the value may hold. From a table follow the record (one
// std::string per parameter, empty when absent), the encoder (parameters in
// table order, absent ones left out) and the decoder (parameters taken by
// code in whatever order they come, unknown codes skipped). None of them
// touches a socket, a file, a clock or a setting.
//
// Encoding never cuts: a value longer than its maximum, or holding TAB, STX
// or ETX, is an error. Decoding never reads past the span it is given and
// reports the first fault with its offset.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ---- the tables -------------------------------------------------------------

// Operations and their answers (the operation + 50).
enum CimdOperation {
  kCimdLogin = 1,
  kCimdLogout = 2,
  kCimdSubmit = 3,
  kCimdDeliverMessage = 20,
  kCimdDeliverStatusReport = 23,
  kCimdAlive = 40,
  kCimdLoginResponse = 51,
  kCimdLogoutResponse = 52,
  kCimdSubmitResponse = 53,
  kCimdDeliverMessageResponse = 70,
  kCimdDeliverStatusReportResponse = 73,
  kCimdAliveResponse = 90,
  kCimdGeneralError = 98,
  kCimdNack = 99,
};

#define CIMD_LOGIN_PARAMS(F) \
  F(10, UserIdentity, 32)    \
  F(11, Password, 32)

// An alphanumeric originator has at most 11 characters, each of which may
// take up to six in the CIMD character set ("_XX_!!").
#define CIMD_SUBMIT_PARAMS(F)                  \
  F(21, DestinationAddress, 20)                \
  F(23, OriginatingAddress, 20)                \
  F(27, AlphanumericOriginatingAddress, 66)    \
  F(30, DataCodingScheme, 3)                   \
  F(32, UserDataHeader, 280)                   \
  F(33, UserData, 1920)                        \
  F(34, UserDataBinary, 1280)                  \
  F(52, ProtocolIdentifier, 3)                 \
  F(56, StatusReportRequest, 3)

// The answer to a submit; errors in 900 and 901.
#define CIMD_SUBMIT_RESPONSE_PARAMS(F) \
  F(21, DestinationAddress, 20)        \
  F(60, ServiceCentreTimeStamp, 12)    \
  F(900, ErrorCode, 3)                 \
  F(901, ErrorText, 64)

// A message from the SMSC (operation 20).
#define CIMD_DELIVER_MESSAGE_PARAMS(F)      \
  F(21, DestinationAddress, 20)             \
  F(23, OriginatingAddress, 20)             \
  F(27, AlphanumericOriginatingAddress, 66) \
  F(30, DataCodingScheme, 3)                \
  F(32, UserDataHeader, 280)                \
  F(33, UserData, 1920)                     \
  F(34, UserDataBinary, 1280)               \
  F(52, ProtocolIdentifier, 3)              \
  F(60, ServiceCentreTimeStamp, 12)

// A status report from the SMSC (operation 23).
#define CIMD_STATUS_REPORT_PARAMS(F) \
  F(21, DestinationAddress, 20)      \
  F(23, OriginatingAddress, 20)      \
  F(60, ServiceCentreTimeStamp, 12)  \
  F(61, StatusCode, 2)               \
  F(62, StatusErrorCode, 3)          \
  F(63, DischargeTime, 12)

// Answers that carry nothing but an error (login, logout, alive, the
// answers to deliveries, 98, 99).
#define CIMD_ERROR_PARAMS(F) \
  F(900, ErrorCode, 3)       \
  F(901, ErrorText, 64)

#define CIMD_DECLARE_PARAM(code, name, max) std::string name;
#define CIMD_VISIT_PARAM(code, name, max) visit(code, #name, record.name, static_cast<size_t>(max));

#define CIMD_RECORD(Record, PARAMS)                                 \
  struct Record {                                                   \
    PARAMS(CIMD_DECLARE_PARAM)                                      \
    bool operator==(const Record&) const = default;                 \
  };                                                                \
  template <class Visitor>                                          \
  void VisitCimdParams(Record& record, Visitor visit) {             \
    PARAMS(CIMD_VISIT_PARAM)                                        \
  }                                                                 \
  template <class Visitor>                                          \
  void VisitCimdParams(const Record& record, Visitor visit) {       \
    PARAMS(CIMD_VISIT_PARAM)                                        \
  }

CIMD_RECORD(CimdLogin, CIMD_LOGIN_PARAMS)
CIMD_RECORD(CimdSubmit, CIMD_SUBMIT_PARAMS)
CIMD_RECORD(CimdSubmitResponse, CIMD_SUBMIT_RESPONSE_PARAMS)
CIMD_RECORD(CimdDeliverMessage, CIMD_DELIVER_MESSAGE_PARAMS)
CIMD_RECORD(CimdStatusReport, CIMD_STATUS_REPORT_PARAMS)
CIMD_RECORD(CimdErrorOnly, CIMD_ERROR_PARAMS)

// ---- frames -----------------------------------------------------------------

inline constexpr size_t kCimdFrameMax = 16384;

struct CimdFrame {
  int Operation = 0;  // 0..99
  int Packet = 0;     // 0..999
  std::vector<std::pair<int, std::string>> Params;  // in the order they travel
};

enum class CimdFault {
  None,
  Header,     // not "OO:NNN" and a TAB
  Parameter,  // a parameter not "PPP:value"
  Checksum,   // the checksum does not match
};

struct CimdDecoded {
  CimdFrame Frame;
  CimdFault Fault = CimdFault::None;
  size_t Offset = 0;
  bool HeaderKnown = false;  // operation and packet number read
  bool HasChecksum = false;
};

// The low eight bits of the sum of STX and the text, as two hex digits.
std::string CimdChecksum(std::string_view text_after_stx);

// The frame's body (between STX and ETX), with its checksum. False, with
// nothing written, when a value breaks its rule or the frame passes
// kCimdFrameMax.
bool EncodeCimdFrame(const CimdFrame& frame, std::string* body);
CimdDecoded DecodeCimdFrame(std::string_view body);

// A record's present parameters in table order; false when a value is
// longer than its maximum.
template <class Record>
bool CimdParamsFromRecord(const Record& record, std::vector<std::pair<int, std::string>>* params) {
  bool ok = true;
  params->clear();
  VisitCimdParams(record, [&](int code, const char*, const std::string& value, size_t max) {
    if (value.empty()) return;
    if (value.size() > max) ok = false;
    params->emplace_back(code, value);
  });
  return ok;
}

// A record from a frame's parameters (the first of each code counts).
template <class Record>
void CimdRecordFromParams(const std::vector<std::pair<int, std::string>>& params, Record* record) {
  VisitCimdParams(*record, [&](int code, const char*, std::string& value, size_t) {
    value.clear();
    for (const auto& [c, v] : params) {
      if (c == code) {
        value = v;
        break;
      }
    }
  });
}

template <class Record>
std::string CimdRecordText(const Record& record) {
  std::string out;
  VisitCimdParams(record, [&](int, const char* name, const std::string& value, size_t) {
    if (value.empty()) return;
    if (!out.empty()) out += ' ';
    out += name;
    out += '=';
    out += value;
  });
  return out;
}
