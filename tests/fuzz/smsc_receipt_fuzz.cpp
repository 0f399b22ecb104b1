// The receipt side of the UCP/EMI and CIMD2 libraries over any text: the
// options text the gateway hands over, receipt fields, the character sets
// of message texts and alphanumeric addresses. Each line of the input is
// one value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/emi/ucpmessages.h"
#include "platform/nk/cimdmessages.h"
#include "platform/smscwire/hextext.h"

// The debug log is not part of what is tested.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size() && lines.size() < 8) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines.resize(8);
  OptionValue(lines[0], "OurMsgId");
  OptionValue(lines[0], "LocalUser");
  UcpSubmitKey(lines[1]);
  IraHexToUtf8(lines[2]);
  DecodeUcpAlphanumericAddress(lines[3]);
  CimdTextToUtf8(lines[4]);
  Utf8ToCimdText(lines[4], 11);
  Utf8ToIraHex(lines[4]);
  EncodeUcpAlphanumericAddress(lines[4]);
  UCS2OctetsToUTF8(lines[5]);

  UcpMessage5x notification;
  notification.AdC = lines[1];
  notification.SCTS = lines[2];
  notification.Dst = lines[3];
  notification.MT = lines[5].substr(0, 1);
  notification.Msg = lines[2];
  notification.XSer = lines[6];
  notification.OTOA = lines[7].substr(0, 4);
  notification.OAdC = lines[3];
  UcpInbound in;
  InterpretUcpDelivery(notification, 53, &in);
  InterpretUcpDelivery(notification, 52, &in);

  CimdStatusReport report;
  report.DestinationAddress = lines[1];
  report.ServiceCentreTimeStamp = lines[2];
  report.StatusCode = lines[3];
  report.StatusErrorCode = lines[5];
  report.DischargeTime = lines[6];
  CimdInbound cin;
  InterpretCimdStatusReport(report, &cin);
  return 0;
}
