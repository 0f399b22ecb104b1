// The gateway's settings, read once at start through the account library.

#include "gateway/core/settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "store/addresses.h"
#include "store/storesettings.h"
#include "store/trafficlog.h"
#include "platform/acct/oxelacct.h"

GatewaySettings Settings;

namespace {

constexpr char kSection[] = "SMSGW";
constexpr char kMmscSection[] = "MMSC";
// Values are read into a buffer of this size unless the key has its own.
constexpr uint32_t kValueSize = 16384;

std::string ReadText(const char* key, const char* def, uint32_t size = kValueSize) {
  std::vector<char> buffer(size, '\0');
  SMSIniGetProfileString(kSection, key, def, buffer.data(), size);
  return std::string(buffer.data());
}

std::string ReadMmscText(const char* key, const char* def, uint32_t size = kValueSize) {
  std::vector<char> buffer(size, '\0');
  MMSCIniGetProfileString(kMmscSection, key, def, buffer.data(), size);
  return std::string(buffer.data());
}

bool ReadFlag(const char* key, const char* def) {
  return ParseYesNo(ReadText(key, def).c_str()) != 0;
}

bool ReadMmscFlag(const char* key, const char* def) {
  return ParseYesNo(ReadMmscText(key, def).c_str()) != 0;
}

int32_t ReadNumber(const char* key, const char* def) {
  return SettingNumber(ReadText(key, def).c_str());
}

// A section of MMSC.INI that holds at least one key. The account library
// lists the keys of a section when asked with a null key.
bool MmscSectionHasKeys(const char* section) {
  char buffer[kValueSize];
  return MMSCIniGetProfileString(section, nullptr, "", buffer, sizeof buffer) > 0 &&
         buffer[0] != '\0';
}

// "<par dur=\"%s\">" with the key's value, else EMailAutoSmilParDur, else the
// built-in duration.
void ReadSmilPar(const char* key, const char* builtin, char* out, size_t out_size) {
  std::string common = ReadMmscText("EMailAutoSmilParDur", builtin);
  std::string value = ReadMmscText(key, common.c_str());
  std::snprintf(out, out_size, "<par dur=\"%s\">", value.c_str());
}

// A whole number: optional blanks around one or more digits.
bool IsWholeNumber(const char* text, std::string* digits) {
  const char* p = SkipWhiteSpace(text);
  const char* start = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == start) return false;
  const char* end = p;
  p = SkipWhiteSpace(p);
  if (*p != '\0') return false;
  while (start + 1 < end && *start == '0') ++start;  // leading zeros carry no value
  digits->assign(start, end);
  return true;
}


}  // namespace

int32_t SettingNumber(const char* value) {
  if (!value) return 0;
  const char* p = SkipWhiteSpace(value);
  int64_t n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + (*p - '0');
    if (n > INT32_MAX) return INT32_MAX;
    ++p;
  }
  return static_cast<int32_t>(n);
}

uint16_t SettingDcs(const char* value, uint16_t fallback) {
  if (!value || !std::isxdigit(static_cast<unsigned char>(value[0]))) return fallback;
  uint16_t result = static_cast<uint16_t>(HexDigitValue(static_cast<unsigned char>(value[0])));
  if (std::isxdigit(static_cast<unsigned char>(value[1]))) {
    result = static_cast<uint16_t>(result * 16 + HexDigitValue(static_cast<unsigned char>(value[1])));
  }
  return result;
}

void SetDefaultGatewaySettings(GatewaySettings* s) {
  std::memset(s, 0, sizeof *s);
  CopyBounded(s->ProductTitle, kProductTitle, sizeof s->ProductTitle);
  s->DefaultMsgLimitPerDay = -1;
  s->DefaultMsgLimitPerMonth = -1;
  s->UserQueueThreshold = 10;
  s->SeparateUserQueues = true;
  s->MaxRingToneFragmentCount = 6;
  s->DebugMaxSize = 512ull * 1048576ull;
  s->MaxQDirEntries = 10000;
  s->AccountingKeepAlive = true;
  s->TwoWayKeepAlive = true;
  s->AccountingExtended = true;
  s->SmppSubmitAsyncHelperThread = true;
  s->EnableBulkQ = true;
  s->IPModemMaxBytes = 1;
  s->ModemMaxBytesPerSend = 16;
  s->BinaryDCS = 0xF5;
  s->LongTextDCS = 0;
  s->Nokia3510Compatible = true;
  s->EMailAutoSmil = true;
  std::snprintf(s->EMailAutoSmilParDurText, sizeof s->EMailAutoSmilParDurText, "<par dur=\"3s\">");
  std::snprintf(s->EMailAutoSmilParDurImage, sizeof s->EMailAutoSmilParDurImage, "<par dur=\"5s\">");
  std::snprintf(s->EMailAutoSmilParDurVideo, sizeof s->EMailAutoSmilParDurVideo, "<par dur=\"11s\">");
  s->EnableReceiptProcessing = true;
  s->TwoWaySMSThreadCount = 1;
  s->WebPort = kDefaultWebPort;
}

void LoadGatewaySettings(GatewaySettings* s) {
  SetDefaultGatewaySettings(s);
  // The queue store reads its own keys (both programs need them); the record
  // keeps a copy so the gateway's code finds every setting in one place.
  LoadStoreSettings();
  s->MaxQDirEntries = static_cast<int32_t>(QueueStoreSettings.MaxQDirEntries);
  s->SeparateUserQueues = QueueStoreSettings.SeparateUserQueues;
  s->UseTempFileAttribute = QueueStoreSettings.UseTempFileAttribute;
  CopyBounded(s->MessageIDPrefix, QueueStoreSettings.MessageIDPrefix, sizeof s->MessageIDPrefix);
  // Likewise the switches of the traffic logs.
  LoadTrafficLogSettings();
  s->ExcludeSmsDetailsFromLog = LogSettings.ExcludeSmsDetailsFromLog;
  s->DisableUserLog = LogSettings.DisableUserLog;
  s->DisableInLog = LogSettings.DisableInLog;
  s->DisableWebLog = LogSettings.DisableWebLog;
  s->DisableOutLog = LogSettings.DisableOutLog;
  s->FlushOutLog = LogSettings.FlushOutLog;

  // The ports are settled by ReadWebPortSettings once the TLS state is known.
  s->WebPort = 0;

  s->Debug = ReadFlag("Debug", "No");
  s->Debug2 = ReadFlag("Debug2", "No");
  s->NoDebugProtocol = ReadFlag("NoDebugProtocol", "No");
  s->DebugAsyncSMPP = ReadFlag("DebugAsyncSMPP", "No");
  s->DefaultMsgLimitPerDay = ReadNumber("DefaultMsgLimitPerDay", "");
  if (s->DefaultMsgLimitPerDay == 0) s->DefaultMsgLimitPerDay = -1;
  s->DefaultMsgLimitPerMonth = ReadNumber("DefaultMsgLimitPerMonth", "");
  if (s->DefaultMsgLimitPerMonth == 0) s->DefaultMsgLimitPerMonth = -1;
  s->SendLongMessagesAsIs = ReadFlag("SendLongMessagesAsIs", "No");
  s->AltLongText = ReadFlag("AltLongText", "No");
  s->DebugXmlSettings = ReadFlag("DebugXmlSettings", "No");
  s->DefaultCodePage = ReadNumber("DefaultCodePage", "");
  s->OldModemHandler = ReadFlag("OldModemHandler", "No");
  s->ModemSendDelay = ReadNumber("ModemSendDelay", "");
  CopyBounded(s->SMSAccountingURL, ReadText("SMSAccountingURL", "", kSmsAccountingUrlSize).c_str(),
              sizeof s->SMSAccountingURL);
  s->UserQueueThreshold = static_cast<uint32_t>(ReadNumber("UserQueueThreshold", ""));
  if (s->UserQueueThreshold == 0) s->UserQueueThreshold = 10;
  s->DisableInvalidStatusReportCheck = ReadFlag("DisableInvalidStatusReportCheck", "No");
  s->OMAProvisioningContentDisableLiterals = ReadFlag("OMAProvisioningContentDisableLiterals", "No");
  s->MaxRingToneFragmentCount = ReadNumber("MaxRingToneFragmentCount", "");
  if (s->MaxRingToneFragmentCount == 0) s->MaxRingToneFragmentCount = 6;
  s->OldModemReceiptFormat = ReadFlag("OldModemReceiptFormat", "No");
  s->DebugMaxSize = static_cast<uint64_t>(ReadNumber("DebugMaxSize", "512")) * 1048576ull;
  s->AccountingKeepAlive = ReadFlag("AccountingKeepAlive", "Yes");
  s->TwoWayKeepAlive = ReadFlag("2WayKeepAlive", "Yes");
  s->AccountingExtended = ReadFlag("AccountingExtended", "Yes");
  s->SmppSubmitAsyncHelperThread = ReadFlag("SmppSubmitAsyncHelperThread", "Yes");
  s->EnableBulkQ = ReadFlag("EnableBulkQ", "Yes");
  s->OldRoutingLogic = ReadFlag("OldRoutingLogic", "No");
  s->UseGlobalTAPI = ReadFlag("UseGlobalTAPI", "No");
  s->IPModemMaxBytes = ReadNumber("IPModemMaxBytes", "1");
  if (s->IPModemMaxBytes == 0) s->IPModemMaxBytes = 1;
  s->ModemMaxBytesPerSend = ReadNumber("ModemMaxBytesPerSend", "16");
  if (s->ModemMaxBytesPerSend == 0) s->ModemMaxBytesPerSend = 16;
  s->ConcatRef16Bit = ReadFlag("ConcatRef16Bit", "No");

  s->BinaryDCS = SettingDcs(ReadText("BinaryDCS", "F5").c_str(), 0xF5);
  s->LongTextDCS = SettingDcs(ReadText("LongTextDCS", "0").c_str(), 0);

  s->Nokia3510Compatible = ReadMmscFlag("Nokia3510Compatible", "Yes");
  s->ShortMMSNotification = ReadMmscFlag("ShortMMSNotification", "No");
  s->MmsNotificationNoSubject = ReadMmscFlag("MmsNotificationNoSubject", "No");
  s->MmsNotificationNoSender = ReadMmscFlag("MmsNotificationNoSender", "No");
  s->MMSNotificationHeaderMaxSize = SettingNumber(ReadMmscText("MMSNotificationHeaderMaxSize", "").c_str());
  s->EMailAutoSmil = ReadMmscFlag("EMailAutoSmil", "Yes");
  s->EMailAutoSmilOldFormat = ReadMmscFlag("EMailAutoSmilOldFormat", "No");
  ReadSmilPar("EMailAutoSmilParDurText", "3s", s->EMailAutoSmilParDurText,
              sizeof s->EMailAutoSmilParDurText);
  ReadSmilPar("EMailAutoSmilParDurImage", "5s", s->EMailAutoSmilParDurImage,
              sizeof s->EMailAutoSmilParDurImage);
  ReadSmilPar("EMailAutoSmilParDurVideo", "11s", s->EMailAutoSmilParDurVideo,
              sizeof s->EMailAutoSmilParDurVideo);
  CopyBounded(s->EMailAutoSmilHeader, ReadMmscText("EMailAutoSmilHeader", "", kSmilHeaderSize).c_str(),
              sizeof s->EMailAutoSmilHeader);
  UnescapeCRLF(s->EMailAutoSmilHeader);
  s->IPNotifyConfigured = MmscSectionHasKeys("IPNotify");

  s->SDKLinkEnabled = ReadFlag("SDKLinkEnabled", "No");
  s->ListenMMSNotificationIP = ReadFlag("ListenMMSNotificationIP", "No");
  s->EnableReceiptProcessing = ReadFlag("EnableReceiptProcessing", "Yes");
  std::string two_way = ReadText("2WaySMSThreadCount", "");
  s->TwoWaySMSThreadCount = two_way.empty() ? 1 : SettingNumber(two_way.c_str());

  // The name list: a second NUL behind the value, and every "," and ";"
  // turned into a NUL.
  std::memset(s->ExtraHttpArgList, 0, sizeof s->ExtraHttpArgList);
  SMSIniGetProfileString(kSection, "ExtraHttpArgList", "", s->ExtraHttpArgList, 1024);
  for (char* p = s->ExtraHttpArgList; *p; ++p) {
    if (*p == ',' || *p == ';') *p = '\0';
  }
}

void ReadConfigurationRestartValue(char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  std::string value = ReadText("ConfigurationUpdateTriggerRestart", "", kConfigurationRestartValueSize);
  CopyBounded(out, value.c_str(), out_size);
}

bool RestartTriggerIncreased(const char* at_start, const char* current) {
  if (!at_start) at_start = "";
  if (!current) current = "";
  std::string a, b;
  if (IsWholeNumber(at_start, &a) && IsWholeNumber(current, &b)) {
    if (a.size() != b.size()) return b.size() > a.size();
    return b > a;
  }
  return CompareTextNoCase(current, at_start) > 0;
}

uint32_t GetLocalBindAddress() {
  char value[kValueSize] = "";
  SMSIniGetProfileString(kSection, "IPAddress", "", value, sizeof value);
  if (value[0] == '\0') return 0;
  in_addr wanted{};
  if (inet_pton(AF_INET, value, &wanted) != 1) return 0;
  uint32_t addresses[200];
  uint32_t count = GetLocalIPv4Addresses(addresses, 200);
  for (uint32_t i = 0; i < count; ++i) {
    if (addresses[i] == wanted.s_addr) return wanted.s_addr;
  }
  return 0;
}
