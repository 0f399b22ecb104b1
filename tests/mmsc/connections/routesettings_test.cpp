// The outbound routes' settings over hand-written VASP.INI files: every
// default, the Server forms, the protocol and dialect rules, the sections
// kept as text, a changed file read again and a missing one leaving the
// settings in force.
#include "mmsc/connections/routesettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

using namespace std::string_literals;

// Runs the route settings over real files: a test writes VASP.INI below a temporary data folder
// and reads the parsed record back through CurrentVaspRouteSettings. SetUp first points the data
// directory and both INI names at that folder, then reloads the MMSC settings and resets the
// routes, so each test starts from its own files. Load serves the tests that need one parsed text,
// while the reload test rewrites a single route and uses PollVaspRouteSettings to learn whether
// its record was replaced. The case tables stream the failing input into the message.
class RouteSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    // Has to follow the calls that set the file names, since it reads the settings from there. No
    // MMSC.INI exists yet, so the routes lie below the data directory itself.
    ReloadMmscSettings();
    ResetVaspRouteSettings();
    // mkdir makes one level at a time, and Write adds only the route's own folder, so VASPOUT must
    // be there first.
    mkdir(dir_.File("VASPOUT").c_str(), 0770);
  }
  // Runs before dir_ is destroyed, so that no settings read from this temporary folder stay in
  // force after it.
  void TearDown() override { ResetVaspRouteSettings(); }

  std::string Ini(const std::string& route) const { return dir_.File("VASPOUT/" + route + "/VASP.INI"); }

  // Writes the route's VASP.INI with the given text.
  void Write(const std::string& route, const std::string& text) {
    // The result is not checked because a second Write to the same route finds the folder already
    // there and mkdir fails with EEXIST.
    mkdir(dir_.File("VASPOUT/" + route).c_str(), 0770);
    // A failed ASSERT leaves only Write, not the test that called it; the test then goes on with
    // the old file.
    ASSERT_TRUE(testsupport::WriteFileText(Ini(route), text));
  }

  // Loads a VASP.INI of the given text as a fresh route.
  VASPRouteSettings Load(const std::string& text) {
    // A new name for each call (r1, r2 and so on) makes every text a first read; under a reused
    // name the settings already in force could answer instead.
    std::string route = "r" + std::to_string(++count_);
    Write(route, text);
    std::shared_ptr<const VASPRouteSettings> s = CurrentVaspRouteSettings(route.c_str());
    EXPECT_TRUE(s);
    // ASSERT cannot be used in a function that returns a value, so a null record is reported by
    // the EXPECT above and replaced by a default one rather than dereferenced.
    return s ? *s : VASPRouteSettings{};
  }

  testsupport::TempDir dir_;
  int count_ = 0;
};

TEST_F(RouteSettingsTest, EveryKeyHasItsDefault) {
  // This file has CR LF line ends and most others here a bare LF; no CR may end up in a value such
  // as Protocol.
  VASPRouteSettings s = Load("[VASP]\r\nProtocol=MM7\r\n");
  EXPECT_EQ(s.ThreadCount, 1);
  EXPECT_STREQ(s.Protocol, "MM7");
  EXPECT_EQ(s.ProtocolKind, VaspProtocol::MM7);
  EXPECT_EQ(s.Mm7Dialect, VaspMm7Dialect::Plain);
  EXPECT_FALSE(s.AnnyWay || s.LogicaCMG || s.FirstHop || s.PHPMultipartPost);
  EXPECT_STREQ(s.Server, "");
  EXPECT_FALSE(s.UseTLS);
  EXPECT_EQ(s.ServerPort, 80);
  EXPECT_STREQ(s.UserName, "");
  EXPECT_STREQ(s.Password, "");
  // MaxRecips keeps the 0 that stands for "not given", while EffectiveMaxRecips holds the number
  // worked out from protocol and dialect. Code that needs the limit in force has to read the
  // second.
  EXPECT_EQ(s.MaxRecips, 0);
  EXPECT_EQ(s.EffectiveMaxRecips, 100);
  EXPECT_FALSE(s.DisableDeliveryReport || s.StripWhiteSpace || s.ForceSenderAddress || s.EmbedSenderAddress ||
               s.SingleLevelMultipart || s.ForceBCC || s.ReverseCharging || s.mm7DeliverReq ||
               s.mm7SubmitReq || s.UseMMSSender);
  EXPECT_TRUE(s.SupportCC);
  EXPECT_TRUE(s.UseKeepAlive);
  EXPECT_EQ(s.KeepAliveTimeout, 90);
  EXPECT_EQ(s.HttpTimeout, 600);
  EXPECT_STREQ(s.RetryStatusCodes, "2001,4000,4006,4007");
  EXPECT_STREQ(s.SuccessStatusCodes, "1000");
  EXPECT_STREQ(s.SendLimit, "");
  EXPECT_STREQ(s.ExtraHeader, "");
  EXPECT_STREQ(s.NSSoapEnvelope, "env");
  EXPECT_STREQ(s.NSXMLSchema, "");
  EXPECT_STREQ(s.MM7Version, "5.5.0");
  EXPECT_STREQ(s.MM7Schema, "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2");
  EXPECT_STREQ(s.MessageClass, "");
  EXPECT_EQ(s.MMSSMSServerPort, 0);
  EXPECT_STREQ(s.SMSText,
               "Multimedia message from @@PhoneNumber@@.  To view, go to @@Server@@ and enter code number "
               "@@Code@@.");
  // A missing section gives a string of size 0, without the closing NUL that a filled section ends
  // in.
  EXPECT_EQ(s.DomainMapping, "");
  EXPECT_EQ(s.AdditionalSettings, "");
  EXPECT_TRUE(s.Reports.empty());
}

TEST_F(RouteSettingsTest, ZeroGivesTheDefaultAndBadNumbersAreReported) {
  struct Case {
    const char* text;
    int32_t threads, keep_alive, http_timeout;
    size_t reports;
  } cases[] = {
      {"ThreadCount=0\nKeepAliveTimeout=0\nHttpTimeout=0\n", 1, 90, 600, 0},
      {"ThreadCount=4\nKeepAliveTimeout=30\nHttpTimeout=45\n", 4, 30, 45, 0},
      {"ThreadCount=-2\nKeepAliveTimeout=x\nHttpTimeout=99999999999\n", 1, 90, 600, 3},
  };
  for (const Case& c : cases) {
    VASPRouteSettings s = Load(std::string("[VASP]\nProtocol=MM7\n") + c.text);
    EXPECT_EQ(s.ThreadCount, c.threads) << c.text;
    EXPECT_EQ(s.KeepAliveTimeout, c.keep_alive) << c.text;
    EXPECT_EQ(s.HttpTimeout, c.http_timeout) << c.text;
    // Zero is a silent way to ask for the default. A negative number, a word and 99999999999,
    // which is too large for 32 bits, give the default as well but leave one report each, hence 3.
    EXPECT_EQ(s.Reports.size(), c.reports) << c.text;
  }
}

TEST_F(RouteSettingsTest, ServerIsSplitIntoSchemeHostPortAndPath) {
  struct Case {
    const char* server;
    bool tls;
    const char* host;
    uint16_t port;
    const char* path;
    bool reported;
  } cases[] = {
      {"https://mms.example.net:8443/mm7", true, "mms.example.net", 8443, "mm7", false},
      {"http://mms.example.net", false, "mms.example.net", 80, "", false},
      {"HTTPS://Peer/a/b?x=1", true, "Peer", 443, "a/b?x=1", false},
      {"HtTp://peer:8080/", false, "peer", 8080, "", false},
      {"peer:81/mm7", false, "peer", 81, "mm7", false},
      {"10.0.0.1", false, "10.0.0.1", 80, "", false},
      {"https://peer:0/x", true, "peer", 443, "x", true},
      {"http://peer:65536", false, "peer", 80, "", true},
      {"http://peer:80a/x", false, "peer", 80, "x", true},
      {"http://peer:/x", false, "peer", 80, "x", true},
      {"", false, "", 80, "", false},
  };
  for (const Case& c : cases) {
    VASPRouteSettings s = Load(std::string("[VASP]\nProtocol=MM7\nServer=") + c.server + "\n");
    EXPECT_EQ(s.UseTLS, c.tls) << c.server;
    EXPECT_STREQ(s.ServerHost, c.host) << c.server;
    EXPECT_EQ(s.ServerPort, c.port) << c.server;
    EXPECT_STREQ(s.ServerPath, c.path) << c.server;
    // The raw value stays as written, even where its port was refused.
    EXPECT_STREQ(s.Server, c.server);
    EXPECT_EQ(!s.Reports.empty(), c.reported) << c.server;
  }
}

TEST_F(RouteSettingsTest, ProtocolNamesAreTakenInAnyCase) {
  struct Case {
    const char* value;
    VaspProtocol protocol;
  } cases[] = {
      {"MM7", VaspProtocol::MM7},         {"mm4", VaspProtocol::MM4},
      {"Mm1", VaspProtocol::MM1},         {"eaif", VaspProtocol::EAIF},
      {"ERICSSONMM7", VaspProtocol::EricssonMM7}, {"sms", VaspProtocol::SMS},
      {"direct", VaspProtocol::Direct},   {"WapPush", VaspProtocol::WAPPush},
      {"smspush", VaspProtocol::SMSPush}, {"blockmessage", VaspProtocol::BlockMessage},
      {"", VaspProtocol::None},           {"MM7x", VaspProtocol::None},
      {"HTTP", VaspProtocol::None},
  };
  for (const Case& c : cases) {
    // The whole name must match, so "MM7x" is no protocol and does not pass as MM7.
    EXPECT_EQ(Load(std::string("[VASP]\nProtocol=") + c.value + "\n").ProtocolKind, c.protocol) << c.value;
  }
  // No Protocol at all: the route is invalid.
  EXPECT_EQ(Load("[VASP]\nServer=http://peer\n").ProtocolKind, VaspProtocol::None);
}

TEST_F(RouteSettingsTest, DialectsFollowTheirPrecedence) {
  struct Case {
    const char* protocol;
    bool anny, logica, first_hop, php;
    VaspMm7Dialect dialect;
  } cases[] = {
      {"MM7", false, false, false, false, VaspMm7Dialect::Plain},
      {"MM7", true, true, false, false, VaspMm7Dialect::AnnyWay},
      {"MM7", false, true, false, false, VaspMm7Dialect::LogicaCMG},
      {"MM7", false, true, true, true, VaspMm7Dialect::LogicaCMG},
      {"MM7", false, false, true, true, VaspMm7Dialect::PHPMultipartPost},
      {"MM7", false, false, true, false, VaspMm7Dialect::FirstHop},
      {"mm7", true, false, true, true, VaspMm7Dialect::AnnyWay},
      {"MM4", true, true, true, true, VaspMm7Dialect::Plain},
      {"EricssonMM7", false, true, false, false, VaspMm7Dialect::Plain},
  };
  auto yes = [](bool b) { return b ? "Yes" : "No"; };
  // AnnyWay wins over LogicaCMG, that over PHPMultipartPost, and FirstHop comes last: with
  // FirstHop and PHPMultipartPost both set, the dialect is PHPMultipartPost. The flags count for
  // MM7 alone; MM4 and EricssonMM7 stay Plain whatever is set.
  for (const Case& c : cases) {
    std::string text = std::string("[VASP]\nProtocol=") + c.protocol + "\nAnnyWay=" + yes(c.anny) +
                       "\nLogicaCMG=" + yes(c.logica) + "\nFirstHop=" + yes(c.first_hop) +
                       "\nPHPMultipartPost=" + yes(c.php) + "\n";
    EXPECT_EQ(Load(text).Mm7Dialect, c.dialect) << text;
  }
}

TEST_F(RouteSettingsTest, MaxRecipsDefaultsByProtocolAndDialect) {
  struct Case {
    const char* keys;
    int32_t max_recips;
  } cases[] = {
      {"Protocol=MM1", 5},
      {"Protocol=EAIF", 10},
      {"Protocol=MM4", 1},
      {"Protocol=MM7\nLogicaCMG=Yes", 1},
      {"Protocol=MM7\nLogicaCMG=Yes\nAnnyWay=Yes", 100},
      {"Protocol=MM7\nAnnyWay=1", 100},
      {"Protocol=MM7\nPHPMultipartPost=true", 100},
      {"Protocol=MM7", 100},
      {"Protocol=EricssonMM7", 100},
      {"Protocol=SMS", 100},
      {"Protocol=MM1\nLogicaCMG=Yes", 5},
      {"Protocol=MM1\nMaxRecips=0", 5},
      {"Protocol=MM4\nMaxRecips=7", 7},
      {"Protocol=MM7\nMaxRecips=1", 1},
      // Negative, absurd or no number: the protocol's default.
      {"Protocol=MM1\nMaxRecips=-3", 5},
      {"Protocol=EAIF\nMaxRecips=4000000000", 10},
      {"Protocol=MM7\nMaxRecips=many", 100},
  };
  for (const Case& c : cases) {
    // The default follows the dialect that won, not the single flag. LogicaCMG alone gives 1, but
    // with AnnyWay beside it the dialect is AnnyWay and the limit 100; under MM1 the flag changes
    // nothing and 5 stays. A positive MaxRecips overrides all of this.
    EXPECT_EQ(Load(std::string("[VASP]\n") + c.keys + "\n").EffectiveMaxRecips, c.max_recips) << c.keys;
  }
}

TEST_F(RouteSettingsTest, TextValuesAreUnescapedCutAndReported) {
  VASPRouteSettings s = Load(
      "[VASP]\nProtocol=MM7\nExtraHeader=X-A: 1\\r\\nX-B: 2\nFirstHop=Yes\nMM7Version=6.8.0\n"
      "UserName=" + std::string(120, 'u') + "\nPassword=" + std::string(130, 'p') + "\n");
  // The file holds a backslash and a letter for each control character, which lets one INI line
  // carry two header lines; reading turns them into real CR and LF.
  EXPECT_STREQ(s.ExtraHeader, "X-A: 1\r\nX-B: 2");
  // FirstHop changes the default prefix from "env" to "soap-env", even though no NSSoapEnvelope is
  // given.
  EXPECT_STREQ(s.NSSoapEnvelope, "soap-env");
  EXPECT_STREQ(s.MM7Version, "6.8.0");
  EXPECT_EQ(std::strlen(s.UserName), 100u);
  EXPECT_EQ(std::strlen(s.Password), 100u);
  // One report each for the user name of 120 and the password of 130 characters, both cut to 100.
  ASSERT_EQ(s.Reports.size(), 2u);
  for (const SettingReport& r : s.Reports) {
    EXPECT_EQ(r.Text().find("ppp"), std::string::npos) << "a password reached a report";
  }
  // A value given for the envelope prefix is kept with FirstHop too.
  EXPECT_STREQ(Load("[VASP]\nFirstHop=Yes\nNSSoapEnvelope=s\n").NSSoapEnvelope, "s");
  // A line of any length: the value is cut to its field, the next key read.
  VASPRouteSettings l = Load("[VASP]\nServer=http://" + std::string(200000, 'h') + "\nProtocol=MM4\n");
  EXPECT_EQ(std::strlen(l.Server), 250u);
  EXPECT_EQ(l.ProtocolKind, VaspProtocol::MM4);
}

TEST_F(RouteSettingsTest, OtherSectionsAreKeptAsText) {
  std::string additional;
  // The 300 entries take 4990 bytes with their NULs, well over the limit, so the list has to be
  // cut.
  for (int i = 0; i < 300; ++i) additional += "Element" + std::to_string(i) + "=value\n";
  VASPRouteSettings s = Load(
      "[VASP]\nProtocol=MM4\n[DomainMapping]\n*.a=d1.example\n*=d2.example\n"
      "[MMSSMS]\nServerPort=8088\nSMSText=Code @@Code@@\nServerURL=http://site/\nUseMMSSender=Yes\n"
      "[AdditionalSettings]\n" + additional);
  // Each entry ends in a NUL and one more closes the list. The s suffix is needed because a plain
  // literal would be compared only up to its first NUL.
  EXPECT_EQ(s.DomainMapping, "*.a=d1.example\0*=d2.example\0\0"s);
  // ServerPort of [MMSSMS] has a field of its own, apart from the port taken from Server in
  // [VASP].
  EXPECT_EQ(s.MMSSMSServerPort, 8088);
  EXPECT_STREQ(s.SMSText, "Code @@Code@@");
  EXPECT_STREQ(s.ServerURL, "http://site/");
  EXPECT_TRUE(s.UseMMSSender);
  // At most 2048 bytes of entries, cut at a whole one, then the closing NUL.
  ASSERT_GT(s.AdditionalSettings.size(), 1u);
  EXPECT_LE(s.AdditionalSettings.size(), kVaspAdditionalSettingsMax + 1);
  // Shows that the cut drops no more than it must: 10 entries of 15 bytes, 90 of 16 and 26 of 17
  // make 2032, and one more would reach 2049. With the closing NUL the size is 2033.
  EXPECT_GT(s.AdditionalSettings.size(), kVaspAdditionalSettingsMax - 20);
  EXPECT_EQ(s.AdditionalSettings.compare(0, 15, "Element0=value\0"s), 0);
  // The first NUL ends the last entry and the second the list, so a reader walking the entries
  // still finds its end after a cut.
  EXPECT_EQ(s.AdditionalSettings.substr(s.AdditionalSettings.size() - 2), "\0\0"s);
}

TEST_F(RouteSettingsTest, AChangedFileIsReadAgainAndAMissingOneLeavesTheSettings) {
  Write("peer", "[VASP]\nProtocol=MM7\nServer=http://one\nSenderAddress=+100\n");
  std::shared_ptr<const VASPRouteSettings> first = CurrentVaspRouteSettings("peer");
  ASSERT_TRUE(first);
  EXPECT_STREQ(first->ServerHost, "one");
  // Nothing was written since the first read, so the poll keeps the record and returns 0.
  EXPECT_EQ(PollVaspRouteSettings("peer"), 0);

  Write("peer", "[VASP]\nProtocol=MM1\nServer=https://second:9000/x\n");
  // The rewrite follows the first read at once, so a change must be noticed without any pause
  // between the two.
  EXPECT_EQ(PollVaspRouteSettings("peer"), 1);
  std::shared_ptr<const VASPRouteSettings> second = CurrentVaspRouteSettings("peer");
  EXPECT_STREQ(second->ServerHost, "second");
  EXPECT_EQ(second->EffectiveMaxRecips, 5);
  // The new file has no SenderAddress, and the +100 of the old one is gone: a changed file gives a
  // new record and is not merged into the last.
  EXPECT_STREQ(second->SenderAddress, "");
  // The record taken before stays whole for its holder.
  EXPECT_STREQ(first->ServerHost, "one");
  EXPECT_EQ(PollVaspRouteSettings("peer"), 0);

  ASSERT_EQ(unlink(Ini("peer").c_str()), 0);
  EXPECT_EQ(PollVaspRouteSettings("peer"), 0);
  EXPECT_STREQ(CurrentVaspRouteSettings("peer")->ServerHost, "second");
  // An empty file counts like a missing one: the poll returns 0 and the last good settings stay,
  // instead of the route dropping to the defaults.
  ASSERT_TRUE(testsupport::WriteFileText(Ini("peer"), ""));
  EXPECT_EQ(PollVaspRouteSettings("peer"), 0);
  EXPECT_STREQ(CurrentVaspRouteSettings("peer")->ServerHost, "second");

  Write("peer", "[VASP]\nProtocol=MM4\nServer=third\n");
  // Having been missing and then empty does not stop the route from taking up the next file with
  // content.
  EXPECT_EQ(PollVaspRouteSettings("peer"), 1);
  EXPECT_STREQ(CurrentVaspRouteSettings("peer")->ServerHost, "third");
}

TEST_F(RouteSettingsTest, RoutesAreFoldersUnderTheConfiguredFolder) {
  EXPECT_EQ(VaspRouteFolder("peer"), dir_.Path() + "/VASPOUT/peer/");
  for (const char* bad : {"", ".", "..", "../peer", "a/b", "a\\b", "a\nb"}) {
    // A name that is empty, consists of dots or holds a slash, backslash or line break gets no
    // folder and a null record, so no route name can lead out of VASPOUT.
    EXPECT_EQ(VaspRouteFolder(bad), "") << bad;
    EXPECT_FALSE(CurrentVaspRouteSettings(bad)) << bad;
  }
  // A route without VASP.INI runs on the defaults: no protocol.
  std::shared_ptr<const VASPRouteSettings> none = CurrentVaspRouteSettings("absent");
  // Unlike a bad name, a valid one without a file gives a record, so callers must look at
  // ProtocolKind and not only for null.
  ASSERT_TRUE(none);
  EXPECT_EQ(none->ProtocolKind, VaspProtocol::None);

  // VASPConfigDir moves the routes.
  testsupport::TempDir other;
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\nVASPConfigDir=" + other.Path() + "\n"));
  // The new VASPConfigDir takes effect through this reload; writing MMSC.INI alone is not relied
  // on.
  ReloadMmscSettings();
  // The configured folder replaces only the data directory; VASPOUT and the route name are still
  // added below it.
  EXPECT_EQ(VaspRouteFolder("peer"), other.Path() + "/VASPOUT/peer/");
}

}  // namespace
