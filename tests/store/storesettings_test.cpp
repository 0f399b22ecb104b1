// The store's settings: the keys read at start, the keys taken at each use
// from the store's configuration, and the quota's defaults.

#include "store/storesettings.h"

#include <fcntl.h>

#include <string>
#include <vector>

#include "store/queuedirs.h"
#include "store/queuefile.h"
#include "store/quota.h"
#include "tests/store/store_fixture.h"

namespace {

// Checks how text in the INI files becomes the store's settings, through two routes.
// LoadStoreSettings fills the start record QueueStoreSettings, while BuildStoreConfig,
// ReloadStoreSettings and PublishStoreSettings yield a StoreConfig holding the live values and the
// reports on text not taken as written. The case tables write a file with File, load it and
// compare both the value and the report texts. The last test adds the rule of order: a file
// changed on disk has no effect on folders or routes until a new configuration is published.
class StoreSettingsTest : public StoreTest {
 protected:
  // Writes path whole and reads it as a program's settings load would.
  SettingsFile File(const std::string& name, const std::string& text) {
    // Put replaces the whole file, so keys written by an earlier case are gone. A row therefore
    // sees its own key and no leftovers.
    Put(Data(name), text);
    return ReadSettingsFile(Data(name).c_str(), nullptr);
  }
  // Turns the reports into plain strings, in their order, so that tests can compare both wording
  // and sequence.
  static std::vector<std::string> Texts(const SettingReports& reports) {
    std::vector<std::string> texts;
    for (const SettingReport& r : reports) texts.push_back(r.Text());
    return texts;
  }
};

TEST_F(StoreSettingsTest, DefaultsAndReadings) {
  // The record's own initial values are the table's defaults.
  StoreSettings table;
  SetSettingDefaults(StoreSettingRows(), &table);
  StoreSettings initial;
  EXPECT_EQ(table.MaxQDirEntries, initial.MaxQDirEntries);
  EXPECT_STREQ(table.MessageIDPrefix, initial.MessageIDPrefix);
  EXPECT_EQ(table.UseTempFileAttribute, initial.UseTempFileAttribute);
  EXPECT_EQ(table.SeparateUserQueues, initial.SeparateUserQueues);

  // No INI file has been written in this fresh data folder yet, so these readings are what missing
  // keys give.
  LoadStoreSettings();
  EXPECT_EQ(QueueStoreSettings.MaxQDirEntries, 10000u);
  EXPECT_STREQ(QueueStoreSettings.MessageIDPrefix, "");
  EXPECT_FALSE(QueueStoreSettings.UseTempFileAttribute);
  EXPECT_TRUE(QueueStoreSettings.SeparateUserQueues);

  SetIni("SMSGW", "MaxQDirEntries", "250");
  SetIni("SMSGW", "MessageIDPrefix", "GW/1");
  SetIni("SMSGW", "UseTempFileAttribute", "Yes");
  SetIni("SMSGW", "SeparateUserQueues", "No");
  // SetIni ends by reloading the live configuration. The four keys here belong to the start
  // record, so the test loads that record itself before looking at it.
  LoadStoreSettings();
  EXPECT_EQ(QueueStoreSettings.MaxQDirEntries, 250u);
  // A slash in a file name would split it into a folder and a file, so GW/1 is taken as GW-1.
  EXPECT_STREQ(QueueStoreSettings.MessageIDPrefix, "GW-1");  // it starts file names
  EXPECT_TRUE(QueueStoreSettings.UseTempFileAttribute);
  EXPECT_FALSE(QueueStoreSettings.SeparateUserQueues);

  // A key that is present but holds zero or no number gives 1000000, not the 10000 of a missing
  // key. Both values must end at the same figure.
  for (const char* none : {"0", "many"}) {
    SetIni("SMSGW", "MaxQDirEntries", none);
    LoadStoreSettings();
    EXPECT_EQ(QueueStoreSettings.MaxQDirEntries, 1000000u) << none;
  }
}

// Every key taken at each use: its default, a value taken, and a value not
// taken as written with its report.
TEST_F(StoreSettingsTest, LiveKeysAsACaseTable) {
  using S = StoreLiveSettings;
  using Get = std::string (*)(const S&);
  // 301 characters with the slash, of which the QDir row expects the first 259 to be kept. The
  // mail address below has 312 and is cut to 249, so the cut falls before its @ sign.
  const std::string long_path = "/" + std::string(300, 'p');
  const std::string long_mail = std::string(300, 'm') + "@example.com";
  struct Case {
    const char* file;  // "SMSGW.INI" or "MMSC.INI"
    const char* section;
    const char* key;
    // Lambdas without captures convert to this plain function pointer. Each returns its field as a
    // string, with switches as Yes or No, so one comparison serves paths, addresses and switches
    // alike.
    Get get;
    // Expected twice: from a configuration built out of empty files, and from the defaults of the
    // row table. The two must agree. For EnableBulkSmsIn that is Yes, although an unreadable value
    // such as "maybe" gives No.
    const char* def;
    std::string value;     // as written; "" for none
    std::string expected;  // as taken
    std::string report;    // the start of the report; "" for none
  } cases[] = {
      {"SMSGW.INI", "SMSGW", "QDir", [](const S& s) { return std::string(s.QDir); }, "", "/var/q", "/var/q", ""},
      {"SMSGW.INI", "SMSGW", "QDir", [](const S& s) { return std::string(s.QDir); }, "", long_path,
       long_path.substr(0, 259), "SMSGW.INI [SMSGW] QDir=/ppp"},
      {"SMSGW.INI", "SMSGW", "BulkQDir", [](const S& s) { return std::string(s.BulkQDir); }, "", "/b", "/b", ""},
      {"SMSGW.INI", "SMSGW", "MMSDir", [](const S& s) { return std::string(s.MMSDir); }, "", "/m", "/m", ""},
      {"SMSGW.INI", "SMSGW", "SmsInDir", [](const S& s) { return std::string(s.SmsInDir); }, "", "/i", "/i", ""},
      {"SMSGW.INI", "SMSGW", "UsersDir", [](const S& s) { return std::string(s.UsersDir); }, "", "/u", "/u", ""},
      {"SMSGW.INI", "SMSGW", "UsersQDir", [](const S& s) { return std::string(s.UsersQDir); }, "", "\"/uq\"", "/uq",
       ""},
      {"SMSGW.INI", "SMSGW", "EnableBulkSmsIn", [](const S& s) { return std::string(s.EnableBulkSmsIn ? "Yes" : "No"); },
       "Yes", "off", "No", ""},
      {"SMSGW.INI", "SMSGW", "EnableBulkSmsIn", [](const S& s) { return std::string(s.EnableBulkSmsIn ? "Yes" : "No"); },
       "Yes", "maybe", "No", "SMSGW.INI [SMSGW] EnableBulkSmsIn=maybe: not Yes or No, No used"},
      {"SMSGW.INI", "SMSGW", "AlertEMailRecip", [](const S& s) { return std::string(s.AlertEMailRecip); }, "",
       long_mail, long_mail.substr(0, 249), "SMSGW.INI [SMSGW] AlertEMailRecip=mmm"},
      {"SMSGW.INI", "SMSGW", "AlertEMailSendInfo",
       [](const S& s) { return std::string(s.AlertEMailSendInfo ? "Yes" : "No"); }, "Yes", "No", "No", ""},
      {"SMSGW.INI", "SMSGW", "AlertEMailSendError",
       [](const S& s) { return std::string(s.AlertEMailSendError ? "Yes" : "No"); }, "Yes", "0", "No", ""},
      {"SMSGW.INI", "SMSGW", "AlertEMailSendWarning",
       [](const S& s) { return std::string(s.AlertEMailSendWarning ? "Yes" : "No"); }, "Yes", "false", "No", ""},
      {"SMSGW.INI", "SMSGW", "AlertEMailSender", [](const S& s) { return std::string(s.AlertEMailSender); }, "",
       "gw@ops", "gw@ops", ""},
      {"SMSGW.INI", "SMSGW", "DisableEventLog",
       [](const S& s) { return std::string(s.DisableEventLog ? "Yes" : "No"); }, "No", "1", "Yes", ""},
      {"MMSC.INI", "MMSC", "DataDir", [](const S& s) { return std::string(s.MmscDataDir); }, "", "/d", "/d", ""},
      {"MMSC.INI", "MMSC", "DomainName", [](const S& s) { return std::string(s.MmscDomainName); }, "",
       std::string(260, 'd'), std::string(250, 'd'),
       "MMSC.INI [MMSC] DomainName=dddd"},
      {"MMSC.INI", "MMSC", "HostName", [](const S& s) { return std::string(s.MmscHostName); }, "", "mmsc.example",
       "mmsc.example", ""},
      {"MMSC.INI", "MMSC", "VASPQDir", [](const S& s) { return std::string(s.VASPQDir); }, "", "/v", "/v", ""},
      {"SMSGW.INI", "SMSGW", "ReceiveMMSCallback", [](const S& s) { return std::string(s.ReceiveMMSCallback); }, "",
       "http://127.0.0.1/cb?f=@@Filename@@", "http://127.0.0.1/cb?f=@@Filename@@", ""},
  };
  // The defaults, from files without the keys, and the table's own.
  std::shared_ptr<const StoreConfig> empty = BuildStoreConfig(SettingsFile(), SettingsFile());
  EXPECT_TRUE(empty->Reports.empty());
  S defaults{};
  SetSettingDefaults(StoreLiveSettingRows(), &defaults);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value.substr(0, 20));
    EXPECT_EQ(c.get(empty->Values), c.def);
    EXPECT_EQ(c.get(defaults), c.def);

    std::string text = std::string("[") + c.section + "]\n" + c.key + "=" + c.value + "\n";
    bool mmsc = std::string(c.file) == "MMSC.INI";
    // Both files are rewritten for each row, the one not under test as empty text. For the DataDir
    // row SMSGW.INI is empty, so the single report allowed can only come from the key being tried.
    SettingsFile smsgw = File("SMSGW.INI", mmsc ? "" : text);
    SettingsFile mmsc_file = File("MMSC.INI", mmsc ? text : "");
    std::shared_ptr<const StoreConfig> config = BuildStoreConfig(smsgw, mmsc_file);
    EXPECT_EQ(c.get(config->Values), c.expected);
    std::vector<std::string> texts = Texts(config->Reports);
    if (c.report.empty()) {
      // The streamed texts[0] is evaluated only when the expectation fails, which means the list
      // has an entry. On success the empty vector is not indexed.
      EXPECT_TRUE(texts.empty()) << texts[0];
    } else {
      // Has to be an ASSERT: it leaves the test before texts[0] is read from an empty list.
      ASSERT_EQ(texts.size(), 1u);
      // rfind with position 0 can match only at the start, so this is a prefix test. The long rows
      // give just the beginning of their report, since the full text would carry the long value.
      EXPECT_EQ(texts[0].rfind(c.report, 0), 0u) << texts[0];
      // Picks out the rows whose value is too long for its field, here 301, 312 and 260
      // characters. Their reports must also name the length as the reason.
      if (c.value.size() > 250) {
        EXPECT_NE(texts[0].find(": longer than "), std::string::npos) << texts[0];
      }
    }
  }
  // Every row is in the table once.
  EXPECT_EQ(StoreLiveSettingRows().size(), 18u);
}

TEST_F(StoreSettingsTest, QuotaDefaultsAsACaseTable) {
  struct Case {
    const char* value;
    uint32_t limit;
    const char* report;  // "" for none
  } cases[] = {
      {"", kUnlimitedMessages, ""},
      {"0", kUnlimitedMessages, ""},
      {" 25 ", 25, ""},
      {"2147483647", 2147483647u, ""},
      {"40x", 40, "SMSGW.INI [SMSGW] DefaultMsgLimitPerDay=40x: not a number, 40 used"},
      {"abc", kUnlimitedMessages, "SMSGW.INI [SMSGW] DefaultMsgLimitPerDay=abc: not a number, unlimited used"},
      {"-5", kUnlimitedMessages, "SMSGW.INI [SMSGW] DefaultMsgLimitPerDay=-5: not a number, unlimited used"},
      {"99999999999", 2147483647u,
       "SMSGW.INI [SMSGW] DefaultMsgLimitPerDay=99999999999: out of range (0-2147483647), 2147483647 used"},
  };
  // Leading digits count even when the rest is refused: "40x" gives 40 with a report. "-5" gives
  // no limit rather than a negative one, and 99999999999 is held at 2147483647 with a report,
  // while 2147483647 itself passes silently.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    SettingsFile smsgw =
        File("SMSGW.INI", std::string("[SMSGW]\nDefaultMsgLimitPerDay=") + c.value + "\n");
    MessageLimitSettings limits{};
    SettingReports reports;
    LoadMessageLimitSettingsFrom(smsgw, &limits, &reports);
    EXPECT_EQ(limits.DefaultMsgLimitPerDay, c.limit);
    // Only the daily key is written, so the monthly one shows that a missing key means unlimited
    // and adds no report.
    EXPECT_EQ(limits.DefaultMsgLimitPerMonth, kUnlimitedMessages);  // missing
    std::vector<std::string> texts = Texts(reports);
    if (*c.report) {
      ASSERT_EQ(texts.size(), 1u);
      // Compared whole, unlike the live keys' prefix test, so the value said to be used is checked
      // as well.
      EXPECT_EQ(texts[0], c.report);
    } else {
      EXPECT_TRUE(texts.empty()) << texts[0];
    }
  }
  EXPECT_EQ(MessageLimitSettingRows().size(), 2u);
}

// The store reads no file at use: what changed in SMSGW.INI or MMSC.INI
// reaches it with the next configuration, and not before.
TEST_F(StoreSettingsTest, AChangedFileReachesTheStoreAtTheNextConfiguration) {
  Put(Data("Q/in.req"), "[SMS-IN]\r\nModemName=gsm1\r\n");
  // Loads the same request file afresh on each call. The file names only its modem, so RouteName
  // shows what the current configuration makes of gsm1: the modem's own name until a RouteName is
  // set for it, then "mobile".
  auto route = [&] {
    OpenFile f(Data("Q/in.req"), O_RDONLY);
    SMSMessageRecord m;
    LoadSMSMessage(f.fd, &m);
    return std::string(m.RouteName);
  };
  char out[kQueueFolderSize];
  // Both calls write into the same buffer, so the first folder is appended to the result before
  // the second call overwrites it.
  auto folders = [&] {
    std::string all;
    GetSMSInDir(out);
    all += out;
    all += " ";
    GetMMSCDataDir(out);
    all += out;
    return all;
  };
  const std::string before = Data("SMS-IN/") + " " + Data("MMSCDATA/");
  // The folders are configured without a final slash but come back with one.
  const std::string after = Data("in/") + " " + Data("mmsc/");
  EXPECT_EQ(folders(), before);
  EXPECT_EQ(route(), "gsm1");

  // Written behind the store's back.
  ASSERT_EQ(IniWriteString("SMSGW", "SmsInDir", Data("in").c_str(), Data("SMSGW.INI").c_str()), 1);
  // IniWriteString is called directly because SetIni would reload the configuration at once, and
  // the unchanged readings below would then prove nothing.
  ASSERT_EQ(IniWriteString("Modem - gsm1", "RouteName", "mobile", Data("SMSGW.INI").c_str()), 1);
  ASSERT_EQ(IniWriteString("MMSC", "DataDir", Data("mmsc").c_str(), Data("MMSC.INI").c_str()), 1);
  EXPECT_EQ(folders(), before);
  EXPECT_EQ(route(), "gsm1");

  std::shared_ptr<const StoreConfig> config = ReloadStoreSettings();
  // Compares pointers: the configuration returned is the very object now in force, not an equal
  // copy.
  EXPECT_EQ(CurrentStoreConfig(), config);
  EXPECT_EQ(folders(), after);
  EXPECT_EQ(route(), "mobile");

  // A program's own load publishes the store's keys from the files it read,
  // fills the start record and collects the reports of both tables.
  SettingsFile smsgw = File("SMSGW.INI", "[SMSGW]\nMaxQDirEntries=many\nEnableBulkSmsIn=maybe\nQDir=/q2\n");
  SettingsFile mmsc = File("MMSC.INI", "");
  SettingsFile shared = File("SHAREDVOLUME.INI", "[SharedVolume]\nMessageIDPrefix=M1\n");
  StoreSettings start;
  SettingReports reports;
  // Takes the three files as already read, so the caller decides which text is published. The
  // start values go into the caller's own record.
  PublishStoreSettings(smsgw, mmsc, shared, &start, &reports);
  EXPECT_EQ(start.MaxQDirEntries, 1000000u);
  EXPECT_STREQ(start.MessageIDPrefix, "M1");
  EXPECT_EQ(QueueStoreSettings.MaxQDirEntries, 10000u);  // the start record is the program's to copy
  EXPECT_STREQ(CurrentStoreConfig()->Values.QDir, "/q2");
  EXPECT_FALSE(CurrentStoreConfig()->Values.EnableBulkSmsIn);
  EXPECT_EQ(folders(), Data("SMS-IN/") + " " + Data("MMSCDATA/"));
  EXPECT_EQ(route(), "gsm1");
  std::vector<std::string> texts = Texts(reports);
  ASSERT_EQ(texts.size(), 2u);
  // The start record's report comes before the live one, so the order of the two is part of what
  // is checked.
  EXPECT_EQ(texts[0], "SMSGW.INI [SMSGW] MaxQDirEntries=many: not a number, 1000000 used");
  EXPECT_EQ(texts[1], "SMSGW.INI [SMSGW] EnableBulkSmsIn=maybe: not Yes or No, No used");
}

}  // namespace
