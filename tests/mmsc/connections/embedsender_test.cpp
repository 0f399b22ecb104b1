// The sender marker in subjects: a table of senders and subjects, and the
// MMSC.INI switch written by the first use only (read back with Python's
// configparser).
#include "mmsc/connections/embedsender.h"

#include <string>

#include <gtest/gtest.h>

#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

std::string Marked(const char* sender, const std::string& subject, size_t size = 150) {
  std::string buffer = subject;
  buffer.resize(std::max(size, subject.size() + 1), '\0');
  EmbedSenderInSubject(sender, "example.com", buffer.data(), size);
  return buffer.c_str();
}

TEST(EmbedSenderTest, SubjectsGetTheSenderTag) {
  const std::string s34(34, '3'), s35(35, '5'), s50(50, '7');
  struct Case {
    const char* sender;
    std::string subject;
    std::string want;
  } cases[] = {
      {"+4412345/TYPE=PLMN", "Hello", "(FM:+4412345/TYPE=PLMN) Hello"},
      // The sender's own domain is left out, compared in any case.
      {"joe@Example.COM", "Hello", "(FM:joe) Hello"},
      {"joe@other.com", "Hello", "(FM:joe@other.com) Hello"},
      {"joe@sub.example.com", "Hi", "(FM:joe@sub.example.com) Hi"},
      // An earlier marker goes, with a short prefix the rest repeats.
      {"+1", "Re: (FM:+1) Re: Hi", "(FM:+1) Re: Hi"},
      {"+2", "Re: (fm:+1) Hi", "(FM:+2) Re: Hi"},
      {"+2", "RE:(FM:+1)   re: Hi", "(FM:+2) re: Hi"},
      {"+2", "Forward: (FM:+1) Forward: x", "(FM:+2) Forward: Forward: x"},
      {"+3", "(FM:+1)   Hello", "(FM:+3) Hello"},
      {"+2", "Hi (FM:+1 never closed", "(FM:+2) Hi "},
      {"+1", "", "(FM:+1) "},
      // The whole stays within 40 characters.
      {"+1", "A long subject that runs past forty characters", "(FM:+1) A long subject that runs past fo"},
      {s34.c_str(), "Hello", "(FM:" + s34 + ") "},
      {s35.c_str(), "Hello", "(FM:" + s35 + ")"},
      {s50.c_str(), "Hello", "(FM:" + s50.substr(0, 35) + ")"},
      // Only the first 149 characters of the subject are looked at.
      {"+1", std::string(160, 'x') + "(FM:+9) y", "(FM:+1) " + std::string(32, 'x')},
  };
  for (const Case& c : cases) {
    std::string got = Marked(c.sender, c.subject);
    EXPECT_EQ(got, c.want) << c.sender << " / " << c.subject;
    EXPECT_LE(got.size(), 40u);
  }
  // The caller's buffer is never overrun.
  EXPECT_EQ(Marked("+4412345", "Hello", 10), "(FM:+4412");
}

class ApplyEmbedSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(Ini().c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    ResetMmscCachedTexts();
  }
  void TearDown() override { ResetMmscCachedTexts(); }

  std::string Ini() const { return dir_.File("MMSC.INI"); }

  // [MMSC] EmbedSenderAddressEnabled as Python's configparser reads it, or
  // "missing".
  std::string EnabledByConfigParser() {
    testsupport::ProcessResult r = testsupport::RunProcess(
        {"python3", "-c",
         "import configparser, sys\n"
         "cp = configparser.ConfigParser(interpolation=None)\n"
         "cp.read(sys.argv[1])\n"
         "print(cp.get('MMSC', 'EmbedSenderAddressEnabled', fallback='missing'))\n",
         Ini()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
    return r.out;
  }

  std::string Apply(const char* sender, const char* subject) {
    char buffer[150];
    snprintf(buffer, sizeof buffer, "%s", subject);
    ApplyEmbedSenderAddress(sender, buffer, sizeof buffer);
    return buffer;
  }

  testsupport::TempDir dir_;
};

TEST_F(ApplyEmbedSenderTest, TheFirstUseSwitchesTheMarkerOnInMmscIni) {
  ASSERT_TRUE(testsupport::WriteFileText(Ini(), "[MMSC]\nDomainName=example.com\nWebPort=8080\n"));
  ReloadMmscSettings();
  EXPECT_EQ(EnabledByConfigParser(), "missing");

  EXPECT_EQ(Apply("ann@example.com", "Hi"), "(FM:ann) Hi");
  EXPECT_EQ(EnabledByConfigParser(), "Yes");
  IniFileStamp written = IniStampOf(Ini().c_str());

  // Later uses, before and after the settings show the key, leave the file.
  EXPECT_EQ(Apply("bob@other.org", "Hi"), "(FM:bob@other.org) Hi");
  EXPECT_EQ(IniStampOf(Ini().c_str()), written);
  ASSERT_TRUE(ReloadMmscSettings()->Values.EmbedSenderAddressEnabled);
  EXPECT_EQ(Apply("+15550100/TYPE=PLMN", "Hi"), "(FM:+15550100/TYPE=PLMN) Hi");
  EXPECT_EQ(IniStampOf(Ini().c_str()), written);
  char port[16];
  IniGetString("MMSC", "WebPort", "", port, sizeof port, Ini().c_str());
  EXPECT_STREQ(port, "8080");
}

TEST_F(ApplyEmbedSenderTest, TheDefaultDomainComesBeforeTheDomainName) {
  ASSERT_TRUE(testsupport::WriteFileText(
      Ini(), "[MMSC]\nDomainName=example.com\nEmbedSenderDefaultDomain=Users.Example.Net\n"
             "EmbedSenderAddressEnabled=Yes\n"));
  ReloadMmscSettings();
  IniFileStamp before = IniStampOf(Ini().c_str());
  EXPECT_EQ(Apply("ann@users.example.net", "Hi"), "(FM:ann) Hi");
  EXPECT_EQ(Apply("ann@example.com", "Hi"), "(FM:ann@example.com) Hi");
  EXPECT_EQ(IniStampOf(Ini().c_str()), before);
}

}  // namespace
