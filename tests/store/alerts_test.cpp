// Alert mails in MMSCOUT, event-log entries, the once-a-day markers and the
// link error files.
#include "store/alerts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "store/storesettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

// Gives every test its own data folder, holding both INI files, the event log, the mails and the
// markers. The settings and paths are process-wide, so SetUp points them at the folder and
// TearDown takes back what would outlast it.
class AlertsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SetEventLogFolder(dir_.Path().c_str());
    // The struct is cleared before the reload, so values left by an earlier test do not show
    // through where the new folder has no INI files.
    QueueStoreSettings = StoreSettings{};
    ReloadStoreSettings();
  }
  void TearDown() override {
    SetEventLogFolder(nullptr);
    SMSIniSetFilename(nullptr);
    MMSCIniSetFilename(nullptr);
    // The word is process-wide too; left set, it would change the subject that later tests expect
    // for type 5.
    SetAlertOtherTypeWord(nullptr);
  }
  // Replaces SMSGW.INI or MMSC.INI and takes the files into the store's
  // next configuration, as the settings watcher would.
  void Ini(const std::string& smsgw_lines) {
    // The whole file is replaced, so a second call in one test drops the keys of the first. The
    // section line is added here, while MmscIni expects it in its text.
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\n" + smsgw_lines));
    ReloadStoreSettings();
  }
  void MmscIni(const std::string& text) {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), text));
    ReloadStoreSettings();
  }
  // Lists entries of any kind and name, so a leftover temporary file would upset the counts the
  // tests make.
  std::vector<std::string> MailNames() {
    return ListFolder(dir_.File("MMSCOUT").c_str(), "*", EntryKind::Any);
  }
  // Returns the texts in the order of MailNames. A file that cannot be read still adds an empty
  // string, so the size stays the number of files.
  std::vector<std::string> Mails() {
    std::vector<std::string> mails;
    for (const std::string& name : MailNames()) {
      std::string text;
      testsupport::ReadFileText(dir_.File("MMSCOUT/" + name), &text);
      mails.push_back(text);
    }
    return mails;
  }
  std::string Events() {
    std::string text;
    testsupport::ReadFileText(dir_.File("EVENT.LOG"), &text);
    return text;
  }
  testsupport::TempDir dir_;
};

// The alert text holds a CR LF, which the two outputs treat differently: the mail keeps two lines,
// while the log turns both characters into blanks, hence the double blank in the expected entry.
TEST_F(AlertsTest, MailFileHoldsTheHeaderLinesTextAndDate) {
  Ini("AlertEMailRecip=ops@example.com\nMessageIDPrefix=GW\n");
  MmscIni("[MMSC]\nHostName=mmsc.example\n");
  // Set after both reloads, so the prefix in force is GW whatever they leave in the field.
  CopyBounded(QueueStoreSettings.MessageIDPrefix, "GW", sizeof QueueStoreSettings.MessageIDPrefix);
  RaiseAlert(AlertError, "Link down\r\nsecond line");

  std::vector<std::string> names = MailNames();
  ASSERT_EQ(names.size(), 1u);
  // The prefix, eight upper-case hex digits and ".RFC"; nothing else (no
  // temporary file) is left in the folder.
  EXPECT_EQ(names[0].size(), 2u + 8u + 4u) << names[0];
  EXPECT_EQ(names[0].rfind("GW", 0), 0u);
  // The two prefix characters and eight digits fill positions 0 to 9, so the extension starts at
  // 10.
  EXPECT_EQ(names[0].substr(10), ".RFC");
  EXPECT_EQ(names[0].substr(2, 8).find_first_not_of("0123456789ABCDEF"), std::string::npos);

  std::vector<std::string> lines = testsupport::CrlfLines(Mails()[0]);
  // Five header lines, the blank line that ends them, two lines of text and a closing line with
  // the date.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "To: ops@example.com");
  EXPECT_EQ(lines[1], "X-MMSC-RCPT-TO: ops@example.com");
  EXPECT_EQ(lines[2].rfind("Date: ", 0), 0u);
  EXPECT_EQ(lines[3], "From: alerts@mmsc.example");
  EXPECT_EQ(lines[4], "Subject:  QorSMS Alert - ERROR");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], "Link down");
  EXPECT_EQ(lines[7], "second line");
  EXPECT_NE(lines[8].find(" @ "), std::string::npos);

  // The event entry is one line with the type word.
  EXPECT_NE(Events().find(" Error: Link down  second line\r\n"), std::string::npos) << Events();
}

// Types 0, 1 and 2 are information, error and warning, and both No and 0 turn a switch off. Type 5
// is none of these: it borrows the word Warning until SetAlertOtherTypeWord gives another, and is
// still mailed with the error switch off.
TEST_F(AlertsTest, SwitchesSubjectsAndSender) {
  struct Case {
    const char* settings;
    int type;
    bool mailed;
    const char* subject;
    const char* from;
  };
  // A null subject or sender means that line is not checked. Rows that expect no mail must leave
  // both null, because the checks below read the first mail.
  const Case cases[] = {
      {"", 0, false, nullptr, nullptr},
      {"AlertEMailRecip=a@b\n", 0, true, "Subject:  QorSMS Alert - Information", "From: alerts@unknown"},
      {"AlertEMailRecip=a@b\n", 1, true, "Subject:  QorSMS Alert - ERROR", nullptr},
      {"AlertEMailRecip=a@b\n", 2, true, "Subject:  QorSMS Alert - Warning", nullptr},
      {"AlertEMailRecip=a@b\n", 5, true, "Subject:  QorSMS Alert - Warning", nullptr},
      {"AlertEMailRecip=a@b\nAlertEMailSendWarning=No\n", 2, false, nullptr, nullptr},
      {"AlertEMailRecip=a@b\nAlertEMailSendWarning=No\n", 1, true, nullptr, nullptr},
      {"AlertEMailRecip=a@b\nAlertEMailSendInfo=No\n", 0, false, nullptr, nullptr},
      {"AlertEMailRecip=a@b\nAlertEMailSendError=0\n", 1, false, nullptr, nullptr},
      {"AlertEMailRecip=a@b\nAlertEMailSendError=0\n", 5, true, nullptr, nullptr},
      {"AlertEMailRecip=a@b\nAlertEMailSender=gw@ops.example\n", 0, true, nullptr, "From: gw@ops.example"},
  };
  for (const Case& c : cases) {
    // Removing the folder starts the count at zero for this row; the next mail has to create it
    // again.
    testsupport::RemoveTree(dir_.File("MMSCOUT"));
    Ini(c.settings);
    SendAlertEMail(c.type, "text");
    std::vector<std::string> mails = Mails();
    // An ASSERT, since mails[0] below would be out of range if the expected mail were missing.
    ASSERT_EQ(mails.size(), c.mailed ? 1u : 0u) << c.settings << c.type;
    if (c.subject) {
      EXPECT_NE(mails[0].find(std::string(c.subject) + "\r\n"), std::string::npos);
    }
    if (c.from) {
      EXPECT_NE(mails[0].find(std::string(c.from) + "\r\n"), std::string::npos);
    }
  }
  // The MMSC names the types it does not know.
  testsupport::RemoveTree(dir_.File("MMSCOUT"));
  Ini("AlertEMailRecip=a@b\n");
  SetAlertOtherTypeWord("Unknown");
  SendAlertEMail(7, "text");
  ASSERT_EQ(Mails().size(), 1u);
  EXPECT_NE(Mails()[0].find("Subject:  QorSMS Alert - Unknown\r\n"), std::string::npos);
}

// HostName stands first in the file and still loses, so the order of the keys does not decide.
// With neither key the sender is alerts@unknown, as the table above shows.
TEST_F(AlertsTest, DomainNameComesBeforeHostName) {
  Ini("AlertEMailRecip=a@b\n");
  MmscIni("[MMSC]\nHostName=mmsc.example\nDomainName=example.org\n");
  SendAlertEMail(0, "text");
  ASSERT_EQ(Mails().size(), 1u);
  EXPECT_NE(Mails()[0].find("From: alerts@example.org\r\n"), std::string::npos);
}

// The two outputs are independent: no recipient stops the mail but not the log entry, and
// DisableEventLog stops the entry but not the mail.
TEST_F(AlertsTest, EventEntryWithoutMailAndItsSwitch) {
  Ini("");
  RaiseAlert(AlertWarning, "no recipient");
  EXPECT_TRUE(MailNames().empty());
  EXPECT_NE(Events().find(" Warning: no recipient\r\n"), std::string::npos) << Events();

  Ini("DisableEventLog=Yes\nAlertEMailRecip=a@b\n");
  RaiseAlert(AlertInformation, "silent");
  // The log still holds the first alert's entry, so the check looks for this text and not for an
  // empty file.
  EXPECT_EQ(Events().find("silent"), std::string::npos);
  EXPECT_EQ(MailNames().size(), 1u);
}

// The marker file's modification time records when its alert was last raised. A marker dated today
// suppresses the alert, whatever its text.
TEST_F(AlertsTest, DailyAlertOncePerDayPerMarker) {
  Ini("AlertEMailRecip=a@b\n");
  RaiseDailyAlert("SOCKET.ERR", AlertError, "port busy");
  RaiseDailyAlert("SOCKET.ERR", AlertError, "port busy");
  EXPECT_EQ(Mails().size(), 1u);
  EXPECT_TRUE(testsupport::FileExists(dir_.File("SOCKET.ERR")));
  // Another marker is another kind of alert.
  RaiseDailyAlert("OTHER.ERR", AlertError, "other");
  EXPECT_EQ(Mails().size(), 2u);

  // A marker from yesterday is renewed and the alert raised again.
  time_t yesterday = ClockNowSeconds() - 86400;
  // Sets access and modification time back 86400 seconds, one day, so the marker looks like
  // yesterday's.
  utimbuf times{yesterday, yesterday};
  ASSERT_EQ(utime(dir_.File("SOCKET.ERR").c_str(), &times), 0);
  RaiseDailyAlert("SOCKET.ERR", AlertError, "port busy");
  EXPECT_EQ(Mails().size(), 3u);
  struct stat st;
  ASSERT_EQ(stat(dir_.File("SOCKET.ERR").c_str(), &st), 0);
  // A renewed marker is about a day newer than the time set above, so one hour of margin tells it
  // from an untouched one.
  EXPECT_GT(st.st_mtime, yesterday + 3600);
}

TEST_F(AlertsTest, DailyRuleFollowsTheSystemClock) {
  FakeClock clock(1767268800000LL);  // 2026-01-01 12:00 UTC
  // The marker's age has to be judged by this clock, since no real time passes between the calls.
  SetClockSource(&clock);
  Ini("AlertEMailRecip=a@b\n");
  RaiseDailyAlert("SOCKET.ERR", AlertError, "busy");
  clock.Advance(3600 * 1000);
  RaiseDailyAlert("SOCKET.ERR", AlertError, "busy");
  EXPECT_EQ(Mails().size(), 1u);
  // From 13:00 UTC on 1 January to 13:00 on 3 January: two days cross a midnight in every time
  // zone.
  clock.Advance(2 * 86400 * 1000LL);
  RaiseDailyAlert("SOCKET.ERR", AlertError, "busy");
  EXPECT_EQ(Mails().size(), 2u);
  // The clock is a local object, so the source must let go of it before the function returns.
  SetClockSource(nullptr);
}

// The marker lies in the account's own folder, so alice's does not silence bob. Three calls
// therefore give two mails, and the test creates neither folder beforehand.
TEST_F(AlertsTest, QuotaAlertOncePerAccountAndDay) {
  Ini("AlertEMailRecip=a@b\n");
  RaiseQuotaAlert("alice", "quota");
  RaiseQuotaAlert("alice", "quota");
  RaiseQuotaAlert("bob", "quota");
  std::vector<std::string> mails = Mails();
  ASSERT_EQ(mails.size(), 2u);
  // Both mails are warnings, so it does not matter which account's mail is listed first.
  EXPECT_NE(mails[0].find("Subject:  QorSMS Alert - Warning"), std::string::npos);
  EXPECT_TRUE(testsupport::FileExists(dir_.File("USERS/alice/QUOTA.ERR")));
  EXPECT_TRUE(testsupport::FileExists(dir_.File("USERS/bob/QUOTA.ERR")));
}

TEST_F(AlertsTest, LinkErrorFileKeepsOnlyTheLastText) {
  char path[1024];
  // Colon, slash and backslash each become a hyphen, which keeps the link's name a single file
  // name in the data folder; blanks stay.
  ASSERT_EQ(GetSMSCLinkErrorFileName("SMPP - host:2775/a\\b", path, sizeof path), 1);
  EXPECT_EQ(std::string(path), dir_.Path() + "/SMPP - host-2775-a-b.ERR");

  SetSMSCLinkError("SMPP - host:2775/a\\b", "Bind failed: a long first reason");
  // The second text is shorter, so a write that did not cut the file would leave the tail of the
  // first reason.
  SetSMSCLinkError("SMPP - host:2775/a\\b", "Timeout");
  std::string text;
  ASSERT_TRUE(testsupport::ReadFileText(path, &text));
  EXPECT_EQ(text, "Timeout");
  // An empty text means the link has no error and deletes the file. Null is accepted as well, even
  // when the file is already gone.
  SetSMSCLinkError("SMPP - host:2775/a\\b", "");
  EXPECT_FALSE(testsupport::FileExists(path));
  SetSMSCLinkError("SMPP - host:2775/a\\b", nullptr);  // nothing to delete
  EXPECT_FALSE(testsupport::FileExists(path));
}

// An alert follows one version of the settings, whole: while another thread
// switches between a version that only mails and one that only writes the
// event log, every alert is either mailed or logged, never both or neither.
TEST_F(AlertsTest, AnAlertTakesOneVersionOfTheSettingsWhileTheyAreReloaded) {
  // Both versions set both keys, so a mix of the two is visible: it would mail and log, or do
  // neither.
  const std::string mail_only = "[SMSGW]\nAlertEMailRecip=a@b\nDisableEventLog=Yes\n";
  const std::string log_only = "[SMSGW]\nAlertEMailRecip=\nDisableEventLog=No\n";
  // Loaded before the thread starts, so the first alert already has one of the two versions in
  // force.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), mail_only));
  ReloadStoreSettings();
  std::atomic<bool> done{false};
  std::atomic<int> reloads{0};
  std::thread writer([&] {
    for (int i = 0; !done.load(); ++i) {
      // Turn 0 writes log_only, the opposite of the version loaded above, so the first reload is
      // already a switch. Writing and reloading on one thread means this reload reads a finished
      // file.
      testsupport::WriteFileText(dir_.File("SMSGW.INI"), i % 2 ? mail_only : log_only);
      ReloadStoreSettings();
      reloads.fetch_add(1);
    }
  });
  constexpr int kAlerts = 60;
  for (int n = 0; n < kAlerts; ++n) {
    // The full stop ends the number: without it, a search for "alert 1" would also find "alert
    // 10".
    RaiseAlert(AlertWarning, ("alert " + std::to_string(n) + ".").c_str());
  }
  done = true;
  // Joined before anything is counted, and before the strings and atomics the thread refers to go
  // out of scope.
  writer.join();

  std::string mails;
  for (const std::string& m : Mails()) mails += m;
  std::string events = Events();
  int mailed = 0;
  for (int n = 0; n < kAlerts; ++n) {
    std::string text = "alert " + std::to_string(n) + ".";
    bool in_mail = mails.find(text) != std::string::npos;
    bool in_log = events.find(text) != std::string::npos;
    EXPECT_NE(in_mail, in_log) << text;
    mailed += in_mail;
  }
  // Without a reload during the run, the checks above would say nothing about switching.
  EXPECT_GT(reloads.load(), 0);
  // The loop counts texts and this counts files, so an alert mailed twice would show up here.
  EXPECT_EQ(static_cast<int>(Mails().size()), mailed);
}

}  // namespace
