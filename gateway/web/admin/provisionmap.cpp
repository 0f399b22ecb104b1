// The request-to-operation mapping of /PROVISION.

#include "gateway/web/admin/provisionmap.h"

#include <cstring>
#include <vector>

#include "common/text.h"

namespace {

// Turns the raw parameters of one request into a ProvisionRequest and holds the checks that its
// values must pass before use. ReadProvisionRequest pulls every field through the caller's reader
// by way of Read and refuses nothing itself, so the caller has to run the limit, number and target
// checks on the fields it uses. BuildSdkTarget only joins address and port; IsAcceptableSdkTarget
// judges the result. The functions share no changing state, so their order matters only where
// one's output feeds another.
std::string Read(const ProvisionParamReader& read, const char* name, size_t length, bool* present = nullptr) {
  std::vector<char> value(length + 1, '\0');
  int found = read(name, value.data(), value.size());
  // Ends the text inside the buffer even if the reader filled it to the last byte.
  value.back() = '\0';
  if (present) *present = found != 0;
  return std::string(value.data());
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHostName(const std::string& host) {
  // 253 characters for the whole name and 63 for a label are the DNS limits.
  if (host.empty() || host.size() > 253) return false;
  size_t label = 0;
  for (size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c == '.') {
      // An empty label means a leading dot or two in a row, as in "a..b".
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok || ++label > 63) return false;
  }
  // A name ending in a dot leaves label at 0 and is refused.
  return label > 0;
}

bool IsDottedAddress(const std::string& host) {
  int parts = 0;
  size_t i = 0;
  while (i < host.size()) {
    size_t start = i;
    unsigned value = 0;
    while (i < host.size() && IsDigit(host[i]) && i - start < 3) value = value * 10 + static_cast<unsigned>(host[i++] - '0');
    // At most three digits are taken per part, so "256" fails here, while in "1234" the fourth
    // digit fails the dot test below.
    if (i == start || value > 255) return false;
    ++parts;
    if (i == host.size()) break;
    // A dot after the fourth part would begin a fifth: "1.2.3.4.5" stops here.
    if (host[i] != '.' || parts == 4) return false;
    ++i;
    if (i == host.size()) return false;
  }
  return parts == 4;
}

}  // namespace

ProvisionRequest ReadProvisionRequest(const ProvisionParamReader& read) {
  ProvisionRequest r;
  r.Type = Read(read, "Type", 99);
  r.AdminAction = Read(read, "AdminAction", 99);
  r.Action = Read(read, "Action", 99);
  r.PhoneNumber = Read(read, "PhoneNumber", 99);
  r.Name = Read(read, "Name", 99);
  // UserName also steps in when Name is present but empty.
  if (r.Name.empty()) r.Name = Read(read, "UserName", 99);
  r.Password = Read(read, "Password", 99);
  r.FullName = Read(read, "FullName", 99);
  r.EnableWebLogin = Read(read, "EnableWebLogin", 19);
  r.EnableSmppLogin = Read(read, "EnableSmppLogin", 19);
  r.EnableSmtpLogin = Read(read, "EnableSmtpLogin", 19);
  r.EnableCreditBalance = Read(read, "EnableCreditBalance", 19);
  r.ForcedSenderAddress = Read(read, "ForcedSenderAddress", 19, &r.HasForcedSender);
  r.RestrictIPAddress = Read(read, "RestrictIPAddress", 49, &r.HasRestrict);
  r.ThrottleSpeed = Read(read, "ThrottleSpeed", 8, &r.HasThrottle);
  r.RecipientAddresses = Read(read, "RecipientAddresses", 32782, &r.HasRecipients);
  r.CreditsToAdd = Read(read, "CreditsToAdd", 19);
  r.MessageLimitPerDay = Read(read, "MessageLimitPerDay", 19);
  r.MessageLimitPerMonth = Read(read, "MessageLimitPerMonth", 19);
  r.MessageLimitDefault = Read(read, "MessageLimitDefault", 19);
  r.WebOptions = Read(read, "WebOptions", 1022);
  r.IPAddress = Read(read, "IPAddress", 98);
  r.IPPort = Read(read, "IPPort", 48);
  r.WebOptionsByte = MapWebOptionsName(r.WebOptions.c_str());
  return r;
}

ProvisionKind ProvisionKindOf(const std::string& type) {
  if (TextStartsWithNoCase(type.c_str(), "SDKLink")) return ProvisionKind::SdkLink;
  if (TextStartsWithNoCase(type.c_str(), "SMS")) return ProvisionKind::Sms;
  if (TextStartsWithNoCase(type.c_str(), "MMS")) return ProvisionKind::Mms;
  return ProvisionKind::None;
}

uint8_t MapWebOptionsName(const char* name) {
  struct Entry {
    const char* name;
    uint8_t value;
  };
  static const Entry kNames[] = {{"Advanced", 0xB0}, {"All", 0xB0},      {"TextOnly", 0xB1},
                                 {"Text", 0xB1},     {"SMSMMS", 0xB2},   {"SMSWAPMM", 0xB3},
                                 {"SMSMMSWAPMM", 0xB4}};
  if (!name) return 0;
  for (const Entry& e : kNames) {
    // Whole names are compared, so "Text" does not match as the start of "TextOnly".
    if (CompareTextNoCase(name, e.name) == 0) return e.value;
  }
  return 0;
}

int ParseProvisionLimit(const std::string& text, int32_t* value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  size_t end = text.size();
  while (end > i && text[end - 1] == ' ') --end;
  int64_t v = 0;
  if (i == end) {
    *value = 0;
    return 1;
  }
  for (size_t k = i; k < end; ++k) {
    if (!IsDigit(text[k])) return 0;
    v = v * 10 + (text[k] - '0');
    // Tested after each digit, so v cannot overflow however long the text is. "2147483648" is
    // refused at its last digit, and *value stays untouched.
    if (v > 0x7FFFFFFF) return 0;
  }
  *value = static_cast<int32_t>(v);
  return 1;
}

int IsAcceptableSdkNumber(const char* number) {
  if (!number) return 0;
  const char* p = number;
  if (*p == '+') ++p;
  size_t digits = std::strlen(p);
  // The plus sign is optional and not counted; "+" alone has no digits and is refused.
  if (digits == 0 || digits > 20) return 0;
  for (; *p; ++p) {
    if (!IsDigit(*p)) return 0;
  }
  return 1;
}

int IsAcceptableSdkTarget(const std::string& target, std::string* host, int* port) {
  // The last colon splits the target. In "a:b:80" the host becomes "a:b", which fails the host
  // check.
  size_t colon = target.rfind(':');
  if (colon == std::string::npos) return 0;
  std::string h = target.substr(0, colon);
  std::string p = target.substr(colon + 1);
  // Five digits at most keep value within an int; leading zeros pass, so "00080" is port 80.
  if (p.empty() || p.size() > 5) return 0;
  int value = 0;
  for (char c : p) {
    if (!IsDigit(c)) return 0;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return 0;
  // Digits and dots only must make a dotted address, not a host name.
  const bool numeric = h.find_first_not_of("0123456789.") == std::string::npos;
  // An empty host counts as numeric and fails for having no four parts. "10.0.0" fails too,
  // instead of passing as a host name.
  if (numeric ? !IsDottedAddress(h) : !IsHostName(h)) return 0;
  if (host) *host = h;
  if (port) *port = value;
  return 1;
}

const char* BuildSdkTarget(const ProvisionRequest& request, const char* client_address, uint16_t client_port,
                           std::string* target) {
  std::string address = request.IPAddress;
  std::string port = request.IPPort;
  if (address.empty()) {
    address = client_address ? client_address : "";
    // The caller's port is borrowed only together with its address. An IPAddress given without a
    // port ends in the error below.
    if (port.empty()) port = std::to_string(client_port);
  }
  if (request.PhoneNumber.empty()) return "Missing PhoneNumber in request";
  if (!port.empty() && address.find(':') == std::string::npos) {
    *target = address + ":" + port;
  } else {
    *target = address;
  }
  if (target->find(':') == std::string::npos) return "Missing IP Port number (IPPort) in request";
  return nullptr;
}
