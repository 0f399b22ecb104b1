// The MMSC's settings over INI files written by Python's configparser: one
// case table of keys with a form of their own, the defaults, the cached
// texts, the conversion switches and the folders.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mmsc/core/convertertools.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

// One key to write: the file ("MMSC" or "SMSGW", which is also its
// section), the key and its value.
struct Key {
  const char* file;
  const char* key;
  const char* value;
};

// Each test has its own data folder, where the INI files appear only once WriteFiles runs. The
// cached texts are process-wide and keep their first value, so they are reset both before and
// after a test.
class MmscSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    ResetMmscCachedTexts();
  }
  void TearDown() override { ResetMmscCachedTexts(); }

  // Writes MMSC.INI and SMSGW.INI with configparser, each with its section
  // holding the keys given for it.
  void WriteFiles(const std::vector<Key>& keys) {
    // The folder is the script's first argument, followed by three arguments per key. optionxform
    // = str keeps the case of the key names, which configparser would otherwise lower, and
    // interpolation=None lets a '%' in a value through. Both files are written even when they get
    // no keys, so nothing from an earlier call remains.
    std::string script =
        "import configparser, os, sys\n"
        "files = {'MMSC': {}, 'SMSGW': {}}\n"
        "args = sys.argv[2:]\n"
        "for i in range(0, len(args), 3):\n"
        "    files[args[i]][args[i + 1]] = args[i + 2]\n"
        "for name, keys in files.items():\n"
        "    cp = configparser.ConfigParser(interpolation=None)\n"
        "    cp.optionxform = str\n"
        "    cp[name] = keys\n"
        "    with open(os.path.join(sys.argv[1], name + '.INI'), 'w') as f:\n"
        "        cp.write(f)\n";
    // With -c, Python puts "-c" itself in sys.argv[0], so the folder is sys.argv[1] and the keys
    // start at sys.argv[2]. Passing values as arguments spares quoting them inside the script.
    std::vector<std::string> argv = {"python3", "-c", script, dir_.Path()};
    for (const Key& k : keys) {
      argv.push_back(k.file);
      argv.push_back(k.key);
      argv.push_back(k.value);
    }
    testsupport::ProcessResult r = testsupport::RunProcess(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // Returns a copy of the record, which a later reload does not change.
  MmscSettingsRecord Load(const std::vector<Key>& keys) {
    WriteFiles(keys);
    return ReloadMmscSettings()->Values;
  }

  testsupport::TempDir dir_;
};

// Copies the entries into strings of their own, so that they can be compared with a Strings list
// and do not depend on the buffer they were split from.
std::vector<std::string> Entries(const char* list) {
  std::vector<std::string> out;
  for (std::string_view e : MmscListEntries(list)) out.emplace_back(e);
  return out;
}

using Strings = std::vector<std::string>;

// Longer than a short text field can hold, so that the cut becomes visible.
constexpr char kEightyCharacters[] =
    "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd";

// The check receives the record loaded from exactly these keys; the name appears in the trace of a
// failure.
struct Case {
  const char* name;
  std::vector<Key> keys;
  std::function<void(const MmscSettingsRecord&)> check;
};

TEST_F(MmscSettingsTest, KeysWithAFormOfTheirOwn) {
  // BinaryDCS takes at most two hex digits, so "0c7" gives 0x0C; text that is not hex, or zero,
  // gives the default 0xF5. An MMS version has the high bit set, then the major number in three
  // bits and the minor in four: 1.2 is 0x80 + 0x10 + 2 = 0x92. Version 2.0 is not taken over and
  // ends at 0x90, the default. MaxQDirEntries=0 means 1000000, not the default of 10000.
  const Case cases[] = {
      {"dcs one digit", {{"SMSGW", "BinaryDCS", "4"}}, [](auto& s) { EXPECT_EQ(s.BinaryDCS, 0x04); }},
      {"dcs lower case", {{"SMSGW", "BinaryDCS", "f5"}}, [](auto& s) { EXPECT_EQ(s.BinaryDCS, 0xF5); }},
      {"dcs not hex", {{"SMSGW", "BinaryDCS", "G1"}}, [](auto& s) { EXPECT_EQ(s.BinaryDCS, 0xF5); }},
      {"dcs zero", {{"SMSGW", "BinaryDCS", "00"}}, [](auto& s) { EXPECT_EQ(s.BinaryDCS, 0xF5); }},
      {"dcs two digits", {{"SMSGW", "BinaryDCS", "0c7"}}, [](auto& s) { EXPECT_EQ(s.BinaryDCS, 0x0C); }},
      {"version 1.2", {{"MMSC", "DefaultMMSVersion", "1.2"}},
       [](auto& s) { EXPECT_EQ(s.DefaultMMSVersion, 0x92); }},
      {"version 1.3", {{"MMSC", "DefaultMMSVersion", "1.3"}},
       [](auto& s) { EXPECT_EQ(s.DefaultMMSVersion, 0x93); }},
      {"version 2.0", {{"MMSC", "DefaultMMSVersion", "2.0"}},
       [](auto& s) { EXPECT_EQ(s.DefaultMMSVersion, 0x90); }},
      {"qdir 0", {{"SMSGW", "MaxQDirEntries", "0"}}, [](auto& s) { EXPECT_EQ(s.MaxQDirEntries, 1000000u); }},
      {"country code ++44", {{"MMSC", "MSISDNHeaderDefaultCountryCode", "++44"}},
       [](auto& s) { EXPECT_STREQ(s.MSISDNHeaderDefaultCountryCode, "44"); }},
      {"list of three", {{"MMSC", "MMSCIPRestrict", "10.0.0.1, 10.0.0.2;10.0.1.*"}},
       [](auto& s) { EXPECT_EQ(Entries(s.MMSCIPRestrict), (Strings{"10.0.0.1", "10.0.0.2", "10.0.1.*"})); }},
      // An empty entry is skipped instead of ending the list, so a leading
      // separator cannot empty a list (an empty list allows everyone).
      {"leading separator", {{"MMSC", "MMSCIPRestrict", ",10.0.0.1"}},
       [](auto& s) { EXPECT_EQ(Entries(s.MMSCIPRestrict), (Strings{"10.0.0.1"})); }},
      {"two in a row", {{"MMSC", "AdminIPAddressList", "10.0.0.1,,10.0.0.2"}},
       [](auto& s) { EXPECT_EQ(Entries(s.AdminIPAddressList), (Strings{"10.0.0.1", "10.0.0.2"})); }},
      {"no usable entry allows nobody", {{"MMSC", "SMTPIPAddressList", " , ;"}},
       [](auto& s) { EXPECT_EQ(Entries(s.SMTPIPAddressList), (Strings{kMmscListNoEntry})); }},
      {"empty list", {{"MMSC", "MSISDNHeaderGateways", ""}},
       [](auto& s) { EXPECT_TRUE(Entries(s.MSISDNHeaderGateways).empty()); }},
      {"size limit in kilobytes", {{"MMSC", "MMSMessageSizeLimit", "300"}},
       [](auto& s) { EXPECT_EQ(s.MMSMessageSizeLimit, 300u * 1024u); }},
      {"debug size past 32 bits", {{"MMSC", "DebugMaxSize", "4096"}},
       [](auto& s) { EXPECT_EQ(s.DebugMaxSize, 4096ull * 1048576ull); }},
      {"number capped", {{"MMSC", "DebugMaxSize", "99999999999"}, {"MMSC", "MaxRecipsPerMMS", "99999999999"}},
       [](auto& s) {
         // The number is capped at 2147483647 first and multiplied by 1048576 afterwards. The
         // product is about 2.25e15, so both the field and the multiplication need 64 bits.
         EXPECT_EQ(s.DebugMaxSize, 2147483647ull * 1048576ull);
         EXPECT_EQ(s.MaxRecipsPerMMS, 2147483647);
       }},
      {"auto provision follows the header", {{"MMSC", "MSISDNHeader", "X-MSISDN"}},
       [](auto& s) { EXPECT_TRUE(s.MSISDNHeaderAutoProvision); }},
      {"auto provision switched off",
       {{"MMSC", "MSISDNHeader", "X-MSISDN"}, {"MMSC", "MSISDNHeaderAutoProvision", "No"}},
       [](auto& s) { EXPECT_FALSE(s.MSISDNHeaderAutoProvision); }},
      {"common slide duration", {{"MMSC", "EMailAutoSmilParDur", "7s"}, {"MMSC", "EMailAutoSmilParDurImage", "9s"}},
       [](auto& s) {
         // EMailAutoSmilParDur replaces the default of each kind that has no key of its own. Text
         // and video therefore get 7s, while the image key wins with 9s.
         EXPECT_STREQ(s.EMailAutoSmilParDurText, "<par dur=\"7s\">");
         EXPECT_STREQ(s.EMailAutoSmilParDurImage, "<par dur=\"9s\">");
         EXPECT_STREQ(s.EMailAutoSmilParDurVideo, "<par dur=\"7s\">");
       }},
      {"empty slide duration falls back", {{"MMSC", "EMailAutoSmilParDurVideo", ""}},
       [](auto& s) { EXPECT_STREQ(s.EMailAutoSmilParDurVideo, "<par dur=\"11s\">"); }},
      {"smil header escapes", {{"MMSC", "EMailAutoSmilHeader", "<head>\\r\\n</head>"}},
       [](auto& s) { EXPECT_STREQ(s.EMailAutoSmilHeader, "<head>\r\n</head>"); }},
      {"local prefix needs a length", {{"MMSC", "LocalNumberPrefix", "0"}},
       [](auto& s) { EXPECT_STREQ(s.LocalNumberPrefix, ""); }},
      {"local prefix with a length", {{"MMSC", "LocalNumberPrefix", "0"}, {"MMSC", "LocalNumberMaxLength", "9"}},
       [](auto& s) { EXPECT_STREQ(s.LocalNumberPrefix, "0"); }},
      {"both AccountingKeepAlive keys",
       {{"SMSGW", "AccountingKeepAlive", "No"}, {"MMSC", "AccountingKeepAlive", "Yes"}},
       [](auto& s) {
         // The same key name in the two files fills two separate fields, so neither file's value
         // may overwrite the other's.
         EXPECT_FALSE(s.SmsAccountingKeepAlive);
         EXPECT_TRUE(s.AccountingKeepAlive);
       }},
      {"text cut to its buffer", {{"MMSC", "MSISDNHeaderDNCode", kEightyCharacters}},
       [](auto& s) { EXPECT_EQ(std::strlen(s.MSISDNHeaderDNCode), kMmscShortTextSize - 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Load rewrites both files, so no key of an earlier case can affect this one.
    c.check(Load(c.keys));
  }
}

TEST_F(MmscSettingsTest, EmptyFilesGiveTheDefaults) {
  MmscSettingsRecord s = Load({});
  EXPECT_STREQ(s.HostName, "");
  EXPECT_STREQ(s.LocalSystemPassword, "kvrb");
  EXPECT_STREQ(s.MSISDNHeaderLocalPrefix, "0");
  // Auto provisioning is on by default only when MSISDNHeader is set, and here it is not.
  EXPECT_FALSE(s.MSISDNHeaderAutoProvision);
  EXPECT_TRUE(s.MSISDNMatchRequiredForReceive);
  EXPECT_TRUE(s.MM4QuotedPrintableOK);
  EXPECT_EQ(s.ShortCodeMaxLength, 5);
  EXPECT_EQ(s.PhoneNumberMaxLength, 20);
  EXPECT_EQ(s.MaxRecipsPerMMS, 1000);
  EXPECT_EQ(s.DefaultMMSVersion, 0x90);
  EXPECT_EQ(s.BinaryDCS, 0xF5);
  // 512 megabytes in bytes; the ull suffix keeps the multiplication in 64 bits.
  EXPECT_EQ(s.DebugMaxSize, 512ull * 1048576ull);
  EXPECT_EQ(s.MaxQDirEntries, 10000u);
  EXPECT_EQ(s.WebPort, 8080);
  EXPECT_EQ(s.SMTPPort, 25);
  EXPECT_STREQ(s.EMailAutoSmilParDurText, "<par dur=\"3s\">");
  EXPECT_STREQ(s.EMailAutoSmilParDurImage, "<par dur=\"5s\">");
  EXPECT_STREQ(s.EMailAutoSmilParDurVideo, "<par dur=\"11s\">");
  EXPECT_TRUE(Entries(s.MMSCIPRestrict).empty());

  MmscSettingsRecord defaults;
  SetDefaultMmscSettings(&defaults);
  // memcmp also covers padding and the bytes behind the end of each text, so both ways of filling
  // a record have to leave these alike. A new field whose table default differs from what an empty
  // file gives fails here even without a check of its own above.
  EXPECT_EQ(std::memcmp(&defaults, &s, sizeof s), 0) << "the table's defaults and an empty file's load differ";
}

TEST_F(MmscSettingsTest, SystemTitleIsSeenAfterAnEmptyReadAndFrozenAfterAValue) {
  Load({});
  // An empty title is not kept, so the value written next is still seen.
  EXPECT_EQ(GetSystemTitle(), "");
  Load({{"MMSC", "SystemTitle", "Harbour MMSC"}, {"MMSC", "HostName", "mms.example"}});
  EXPECT_EQ(GetSystemTitle(), "Harbour MMSC");
  EXPECT_EQ(GetMMSCHostName(), "mms.example");
  // The reload does take in the new values, but the two getters go on returning the first
  // non-empty text they saw, until ResetMmscCachedTexts is called.
  Load({{"MMSC", "SystemTitle", "Other"}, {"MMSC", "HostName", "other.example"}});
  EXPECT_EQ(GetSystemTitle(), "Harbour MMSC");
  EXPECT_EQ(GetMMSCHostName(), "mms.example");
}

// The conversion switches follow the file only while the image tools and the
// audio converter are all found.
TEST_F(MmscSettingsTest, ConversionNeedsTheTools) {
  std::string bin = dir_.File("bin");
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  // Only the two image tools exist at first; the audio converter is added between the two reloads.
  for (const char* tool : {kImageConvertTool, kImageIdentifyTool}) {
    std::string path = bin + "/" + tool;
    ASSERT_TRUE(testsupport::WriteFileText(path, "#!/bin/sh\nexit 0\n"));
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  // This has to come before PATH is changed, because WriteFiles starts python3, which would not be
  // found in the new folder.
  WriteFiles({{"MMSC", "ConvertImages", "Yes"}, {"MMSC", "ConvertEMailWAVAMR", "Yes"}});
  const char* old = std::getenv("PATH");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv.
  std::string saved = old ? old : "";
  // PATH holds nothing but this folder, so tools installed on the machine cannot influence the
  // result.
  setenv("PATH", bin.c_str(), 1);
  // One missing tool switches off all three conversions, the image ones included, although both
  // image tools are there.
  MmscSettingsRecord without = ReloadMmscSettings()->Values;
  std::string audio = bin + "/" + kAudioConverterTool;
  testsupport::WriteFileText(audio, "#!/bin/sh\nexit 0\n");
  chmod(audio.c_str(), 0755);
  // The tools are looked for again on each reload; the INI files have not changed in between.
  MmscSettingsRecord with = ReloadMmscSettings()->Values;
  // PATH is put back before the checks, so that later tests can start python3 again.
  setenv("PATH", saved.c_str(), 1);

  EXPECT_FALSE(without.ConvertImages);
  EXPECT_FALSE(without.ConvertEMailWAVAMR);
  EXPECT_FALSE(without.ConvertScaleToScreen);
  EXPECT_TRUE(with.ConvertImages);
  EXPECT_TRUE(with.ConvertEMailWAVAMR);
  // No key was written for this switch: it is on by default, but only while the tools are found.
  EXPECT_TRUE(with.ConvertScaleToScreen);
}

TEST_F(MmscSettingsTest, FoldersFollowTheSettings) {
  Load({});
  std::string data = dir_.Path() + "/";
  // Without a setting the VASP configuration lies directly in the data folder, and the users' root
  // in a folder below it.
  EXPECT_EQ(GetVASPConfigDir(), data);
  EXPECT_EQ(GetMMSCUsersRoot(), data + "MMSCUSERS/");
  // One folder is given without a closing slash and one with it. Both getters must return exactly
  // one, since callers append names directly.
  Load({{"MMSC", "VASPConfigDir", "/srv/vasp"}, {"MMSC", "MMSCUsersDir", "/srv/users/"}});
  EXPECT_EQ(GetVASPConfigDir(), "/srv/vasp/");
  EXPECT_EQ(GetMMSCUsersRoot(), "/srv/users/");
}

TEST_F(MmscSettingsTest, BadValuesAreReported) {
  WriteFiles({{"MMSC", "ShortCodeMaxLength", "5x"}, {"SMSGW", "BinaryDCS", "G1"}});
  // Holding the shared pointer keeps the values and the reports of one load together.
  std::shared_ptr<const MmscConfig> c = ReloadMmscSettings();
  EXPECT_EQ(c->Values.ShortCodeMaxLength, 5);
  std::string all;
  // The reports are joined into one text, so their order and number do not matter. Each has to
  // quote the key with the value as written, and keys of both files must turn up.
  for (const SettingReport& r : c->Reports) all += r.Text() + "\n";
  EXPECT_NE(all.find("ShortCodeMaxLength=5x"), std::string::npos) << all;
  EXPECT_NE(all.find("BinaryDCS=G1"), std::string::npos) << all;
}

// The watcher publishes a new snapshot once its interval has passed after
// a file changed, and readers holding the old one keep it whole.
TEST_F(MmscSettingsTest, TheWatcherPublishesAChangedFile) {
  FakeClock clock;
  SetClockSource(&clock);
  WriteFiles({{"MMSC", "MaxRecipsPerMMS", "10"}});
  // The pointer keeps the first snapshot alive for the comparison at the end of the test.
  std::shared_ptr<const MmscConfig> first = ReloadMmscSettings();
  EXPECT_EQ(PollMmscSettings(), 0);  // primes the watcher
  ASSERT_EQ(IniWriteString("MMSC", "MaxRecipsPerMMS", "20", dir_.File("MMSC.INI").c_str()), 1);
  // The interval is 15000 ms: at 14999 the poll reports nothing and the old value stays current,
  // and one millisecond later the change is published.
  clock.Advance(14999);
  EXPECT_EQ(PollMmscSettings(), 0);
  EXPECT_EQ(CurrentMmscConfig()->Values.MaxRecipsPerMMS, 10);
  clock.Advance(1);
  EXPECT_EQ(PollMmscSettings(), 1);
  EXPECT_EQ(CurrentMmscConfig()->Values.MaxRecipsPerMMS, 20);
  // Publishing swaps in a new object and does not write into the old one, so a reader never sees a
  // mix of two loads.
  EXPECT_EQ(first->Values.MaxRecipsPerMMS, 10);
  // The clock is a local variable, so the global pointer to it has to go before the test returns.
  SetClockSource(nullptr);
}

}  // namespace
