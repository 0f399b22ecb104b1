// The provisioning API's mapping of request parameters: kinds, WebOptions
// names, limits and the checks on keys and SDK targets.
#include "gateway/web/admin/provisionmap.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/text.h"

namespace {

// Stands in for the web request: the reader asks for each parameter by name and gets 1 when it is
// present, even if empty, and 0 when it is missing. Names must match the map's keys exactly,
// including case.
ProvisionRequest FromMap(const std::map<std::string, std::string>& params) {
  return ReadProvisionRequest([&](const char* name, char* value, size_t size) {
    auto it = params.find(name);
    if (it == params.end()) {
      // A missing parameter still leaves a terminated, empty string in the caller's buffer.
      value[0] = '\0';
      return 0;
    }
    CopyBounded(value, it->second.c_str(), size);
    return 1;
  });
}

// Kinds are recognised in any case and with further letters after them, as in "MMSuser", but
// "SDKLin", one letter short, gives None.
TEST(ProvisionMap, KindsAndWebOptions) {
  EXPECT_EQ(ProvisionKindOf("smsc"), ProvisionKind::Sms);
  EXPECT_EQ(ProvisionKindOf("MMSuser"), ProvisionKind::Mms);
  EXPECT_EQ(ProvisionKindOf("sdklinks"), ProvisionKind::SdkLink);
  EXPECT_EQ(ProvisionKindOf("SDKLin"), ProvisionKind::None);
  EXPECT_EQ(ProvisionKindOf(""), ProvisionKind::None);
  // Several names can share a value, and 0 means the name is unknown. The last row is 0xB0 written
  // in decimal: a number given as text is not accepted in place of a name.
  const std::pair<const char*, int> names[] = {{"advanced", 0xB0}, {"ALL", 0xB0},        {"TextOnly", 0xB1},
                                               {"text", 0xB1},     {"smsmms", 0xB2},     {"SMSWAPMM", 0xB3},
                                               {"SMSMMSWAPMM", 0xB4}, {"SMS", 0},        {"", 0},
                                               {"176", 0}};
  for (const auto& [name, value] : names) EXPECT_EQ(MapWebOptionsName(name), value) << name;
}

TEST(ProvisionMap, PresenceLengthsAndUserNameFallback) {
  // Name is present but empty, and that is enough for UserName to take its place.
  // ForcedSenderAddress is empty too, yet still counts as given, unlike the restrict parameter,
  // which is absent.
  ProvisionRequest r = FromMap({{"UserName", "bob"}, {"ForcedSenderAddress", ""}, {"Name", ""},
                                {"FullName", std::string(150, 'f')}, {"WebOptions", "Text"}});
  EXPECT_EQ(r.Name, "bob");
  EXPECT_TRUE(r.HasForcedSender);
  EXPECT_FALSE(r.HasRestrict);
  // The 150 characters are cut to 99 rather than refused.
  EXPECT_EQ(r.FullName.size(), 99u);
  EXPECT_EQ(r.WebOptionsByte, 0xB1);
}

TEST(ProvisionMap, KeysAndLimits) {
  const std::pair<const char*, int> keys[] = {{"+447700900123", 1}, {"ann.b", 1}, {"", 0},      {"..", 0},
                                              {"a/b", 0},           {"a\\b", 0},  {"c:x", 0},   {"a\r\nb", 0}};
  for (const auto& [key, ok] : keys) EXPECT_EQ(IsAcceptableUserKey(key), ok) << key;
  // Blanks around a number are ignored and an empty text means 0. v holds 50 before the empty text
  // is parsed, so the 0 that follows was really written. 2147483648 is one more than an int32_t
  // can hold and is refused, not wrapped.
  int32_t v = -1;
  EXPECT_EQ(ParseProvisionLimit(" 50 ", &v), 1);
  EXPECT_EQ(v, 50);
  EXPECT_EQ(ParseProvisionLimit("", &v), 1);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(ParseProvisionLimit("-1", &v), 0);
  EXPECT_EQ(ParseProvisionLimit("2147483648", &v), 0);
  EXPECT_EQ(ParseProvisionLimit("5x", &v), 0);
}

TEST(ProvisionMap, SdkNumbersAndTargets) {
  // A number is an optional "+" and then digits only, at least one of them. The row with a line
  // break and "[SMSGW]" shows that a valid beginning does not excuse what follows.
  const std::pair<const char*, int> numbers[] = {{"+4470", 1}, {"4470", 1}, {"+", 0}, {"", 0},
                                                 {"+44 70", 0}, {"+4470\r\n[SMSGW]", 0}, {"+447a", 0}};
  for (const auto& [n, ok] : numbers) EXPECT_EQ(IsAcceptableSdkNumber(n), ok) << n;
  const std::pair<const char*, int> targets[] = {
      {"127.0.0.1:9000", 1}, {"sdk.example.com:1", 1}, {"10.0.0.1:65535", 1}, {"10.0.0.1:65536", 0},
      {"10.0.0.1:0", 0},     {"10.0.0.1:", 0},         {":9000", 0},          {"1.2.3.256:80", 0},
      {"host name:80", 0},   {"a=b:80", 0},            {"h\r\nX=1:80", 0},    {"10.0.0.1", 0}};
  for (const auto& [t, ok] : targets) EXPECT_EQ(IsAcceptableSdkTarget(t), ok) << t;
}

TEST(ProvisionMap, SdkTargetsFromTheRequest) {
  struct Case {
    std::map<std::string, std::string> params;
    const char* error;
    const char* target;
  };
  const Case cases[] = {
      {{{"PhoneNumber", "+1"}}, nullptr, "192.0.2.1:4242"},
      {{{"PhoneNumber", "+1"}, {"IPPort", "80"}}, nullptr, "192.0.2.1:80"},
      {{{"PhoneNumber", "+1"}, {"IPAddress", "10.0.0.1:9"}}, nullptr, "10.0.0.1:9"},
      {{{"PhoneNumber", "+1"}, {"IPAddress", "10.0.0.1"}}, "Missing IP Port number (IPPort) in request", ""},
      {{{"PhoneNumber", "+1"}, {"IPAddress", "10.0.0.1"}, {"IPPort", "7"}}, nullptr, "10.0.0.1:7"},
      {{}, "Missing PhoneNumber in request", ""},
  };
  for (const Case& c : cases) {
    std::string target;
    const char* error = BuildSdkTarget(FromMap(c.params), "192.0.2.1", 4242, &target);
    // A null error means success; both sides turn it into "" so that the two outcomes compare as
    // text.
    EXPECT_STREQ(error ? error : "", c.error ? c.error : "");
    // The target is looked at only on success, so the empty targets in the error rows assert
    // nothing.
    if (!c.error) {
      EXPECT_EQ(target, c.target);
    }
  }
}

}  // namespace
