// Any request text through the credential readers of MMS clients: Basic
// credentials, the path form, the query, and the number header in its
// plain, Nokia and Ericsson forms with prefix conversion. Nothing is
// written past a buffer, every result is a terminated text within its
// buffer, and a number found is an optional "+" and digits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mmsc/connections/mmsccredentials.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsNumber(const char* text) {
  if (*text == '+') ++text;
  if (!*text) return false;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const size_t small = 1 + data[1] % 40;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  char user[kMmscAuthUserSize];
  char password[kMmscAuthPasswordSize];
  ParseBasicAuth(text, user, sizeof user, password, sizeof password);
  Check(std::strlen(user) < sizeof user && std::strlen(password) < sizeof password);

  MmscPathCredentials path;
  ParseCredentialPath(DropAbsoluteUrl(text), &path);
  Check(std::strlen(path.User) < sizeof path.User && std::strlen(path.Password) < sizeof path.Password);
  for (const std::string& p : ParseMmscQueryParameters(text)) Check(p.size() <= kMmscQueryMax);

  MsisdnHeaderRules rules;
  rules.Names = "X-MSISDN,X-Up-Calling-Line-Id";
  rules.NokiaFormat = mode & 1;
  rules.EricssonFormat = mode & 2;
  rules.PrefixConvert = (mode & 4) ? "00:+,0:+44" : "";
  std::vector<char> number(small);
  std::vector<std::string> notes;
  if (ParseMsisdnHeaderWith(text, rules, number.data(), number.size(), &notes)) {
    Check(std::strlen(number.data()) < number.size());
    Check(IsNumber(number.data()));
  }
  std::vector<char> n(small + 8, '\0');
  std::memcpy(n.data(), text.data(), std::min(text.size(), n.size() - 1));
  MakeInternationalNumberWith(n.data(), n.size(), (mode & 8) ? "44" : "", (mode & 16) ? "06" : "0");
  Check(std::strlen(n.data()) < n.size());
  std::vector<char> address(small);
  std::memcpy(address.data(), text.data(), std::min(text.size(), address.size() - 1));
  NormalizeIPAddress(address.data(), address.size());
  Check(std::strlen(address.data()) < address.size());
  return 0;
}
