// Raw request bytes through the provisioning API's request-to-operation
// mapping: read as an HTTP request (query and form body) and, failing that,
// as a bare query text. Checks that every value keeps its length limit, that
// the WebOptions byte is one of the known ones, and that whatever the
// checks accept as a user key, SDK number or SDK target can add no INI line,
// key or section and leads out of no folder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "gateway/web/admin/provisionmap.h"
#include "http/parser.h"
#include "http/request.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool HasAny(const std::string& text, const char* chars) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || std::strchr(chars, c)) return true;
  }
  return false;
}

void Exercise(const std::vector<HttpParam>& params) {
  ProvisionParamReader read = [&](const char* name, char* value, size_t size) {
    for (const HttpParam& p : params) {
      if (CompareTextNoCase(p.Name.c_str(), name) != 0) continue;
      CopyBounded(value, p.Value.c_str(), size);
      return 1;
    }
    if (size) value[0] = '\0';
    return 0;
  };
  ProvisionRequest r = ReadProvisionRequest(read);
  Check(r.Type.size() <= 99 && r.Name.size() <= 99 && r.PhoneNumber.size() <= 99 && r.Password.size() <= 99);
  Check(r.ForcedSenderAddress.size() <= 19 && r.RestrictIPAddress.size() <= 49 && r.ThrottleSpeed.size() <= 8);
  Check(r.RecipientAddresses.size() <= 32782 && r.IPAddress.size() <= 98 && r.IPPort.size() <= 48);
  Check(r.WebOptionsByte == 0 || (r.WebOptionsByte >= 0xB0 && r.WebOptionsByte <= 0xB4));
  Check(r.WebOptionsByte == MapWebOptionsName(r.WebOptions.c_str()));
  ProvisionKind kind = ProvisionKindOf(r.Type);
  Check(kind != ProvisionKind::None || (!TextStartsWithNoCase(r.Type.c_str(), "SMS") &&
                                        !TextStartsWithNoCase(r.Type.c_str(), "MMS")));

  for (const std::string* key : {&r.Name, &r.PhoneNumber}) {
    if (IsAcceptableUserKey(key->c_str())) {
      Check(!key->empty() && !HasAny(*key, "/\\:") && key->find("..") == std::string::npos);
    }
  }
  int32_t limit = -1;
  if (ParseProvisionLimit(r.MessageLimitPerDay, &limit)) Check(limit >= 0);
  if (IsAcceptableSdkNumber(r.PhoneNumber.c_str())) Check(!HasAny(r.PhoneNumber, "[]=;: \"'/\\"));
  std::string target;
  const char* error = BuildSdkTarget(r, "192.0.2.1", 4242, &target);
  if (!error) {
    Check(target.find(':') != std::string::npos);
    std::string host;
    int port = 0;
    if (IsAcceptableSdkTarget(target, &host, &port)) {
      Check(port >= 1 && port <= 65535);
      Check(!host.empty() && !HasAny(target, "[]=; \"'/\\"));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  HttpParser parser(HttpParser::kRequest, HttpLimits{});
  size_t used = 0;
  if (parser.Feed(text, size, &used) == HttpParseState::Complete) {
    HttpRequest request;
    static_cast<HttpMessage&>(request) = parser.Message();
    Exercise(request.Params());
  }
  std::vector<HttpParam> params;
  ParseUrlEncodedParams(std::string_view(text, size), &params);
  Exercise(params);
  return 0;
}
