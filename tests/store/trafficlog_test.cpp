/*
 * Runs the traffic log writers in the store fixture's folder under a clock the tests set by hand,
 * then reads the files back and compares them, mostly byte for byte. The clock stands at noon on
 * 10 March 2026 unless a test moves it, so the time column and the date in the file names can be
 * written as literals. Log settings and open logs outlive a single call, so the fixture resets the
 * settings and closes the logs after each test. The last concurrency test leaves the fake clock
 * and forks two writers onto one account's file.
 */
#include "store/trafficlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/store/localdate.h"
#include "tests/store/store_fixture.h"
#include "tests/support/testsupport.h"

namespace {

class TrafficLogTest : public StoreTest {
 protected:
  void SetUp() override {
    // The mask is cleared before the base set-up, so whatever that creates is covered too. With a
    // common mask of 022 a log created as 0660 would show as 0640, and the mode check on the
    // SMSWEB log would fail.
    old_mask_ = umask(0);  // files show the mode they were created with
    StoreTest::SetUp();
    SetClockSource(&clock_);
    At(LocalDate(2026, 3, 10, 12, 0, 0));
    LogSettings = TrafficLogSettings();
  }
  void TearDown() override {
    // The logs are closed while the folder they belong to is still there. A log left open would
    // carry over into the next test of this process and could take that test's lines.
    CloseSMSOutLog();
    CloseSMSInLog();
    CloseSMSWebLog();
    CloseUserSMSLog();
    LogSettings = TrafficLogSettings();
    StoreTest::TearDown();
    umask(old_mask_);
  }
  // Sets the clock from a local time. It stands still until the next call, so several lines
  // written in between share one time stamp.
  void At(const LocalTime& t) { clock_.Set(FromLocalTime(t)); }
  // The result of the read is ignored: a missing log reads as an empty string, so a comparison
  // with an expected line fails instead of ending the test early.
  std::string ReadLog(const std::string& relative) const {
    std::string text;
    testsupport::ReadFileText(dir_.File(relative), &text);
    return text;
  }
  // Clears a log so that the next line is its only one.
  void Clear(const std::string& relative) { testsupport::WriteFileText(dir_.File(relative), ""); }

  FakeClock clock_;
  mode_t old_mask_ = 0;
};

// These dates are the day that SetUp chooses. A test that moves the clock to another day has to
// spell out its file names itself.
const char kOut[] = "LOGS/SMSOUT-20260310.LOG";
const char kIn[] = "LOGS/SMSIN-20260310.LOG";
const char kWeb[] = "LOGS/SMSWEB-20260310.LOG";
const char kAlice[] = "USERS/alice/SMS-20260310.LOG";

TEST_F(TrafficLogTest, SMSOutLines) {
  // One call of WriteSMSOutLog and the whole line it must leave. Null and "" both stand for a
  // detail that is absent and must add no item, while an absent column still keeps its comma.
  struct Case {
    const char* message_id;
    const char* submitted_by;
    const char* recipient;
    const char* status;
    int binary;
    unsigned pid, dcs;
    const char* udh;
    const char* data;
    const char* submit_user;
    const char* smsc_id;
    const char* sender;
    const char* line;
  } cases[] = {
      // A text delivered: every item in its order.
      {"4F2A0001.req", "127.0.0.1", "+447911123456", "OK -- SMPP - host:2775", 0, 0, 0, "",
       "Hello world", "alice", "8F1C", "Shop",
       "2026-03-10 12:00:00,4F2A0001.req,127.0.0.1,+447911123456,OK -- SMPP - host:2775,"
       "SubmitUser=alice;Sender=Shop;SMSCMsgId=8F1C;Text=\"Hello world\"\r\n"},
      // A link event: no details, no trailing comma.
      {"System", "", "SMPP - host:2775", "SMPP Failure -- General Socket Error", 0, 0, 0, nullptr,
       nullptr, nullptr, nullptr, nullptr,
       "2026-03-10 12:00:00,System,,SMPP - host:2775,SMPP Failure -- General Socket Error\r\n"},
      // 8-bit data stays binary.
      {"A.req", "web", "123", "OK -- L", 1, 0, 4, "0504158A0000", "0102FF", nullptr, nullptr, nullptr,
       "2026-03-10 12:00:00,A.req,web,123,OK -- L,Binary=1;DCS=4;UDH=0504158A0000;Data=0102FF\r\n"},
      // UCS-2 binary data is logged as its text.
      {"B.req", "web", "123", "OK -- L", 1, 0, 8, "", "00480069", nullptr, nullptr, nullptr,
       "2026-03-10 12:00:00,B.req,web,123,OK -- L,DCS=8;Text=\"Hi\"\r\n"},
      // Packed GSM 7-bit binary data is logged as its text.
      {"C.req", "web", "123", "OK -- L", 1, 0x40, 0, "", "C834", nullptr, nullptr, nullptr,
       "2026-03-10 12:00:00,C.req,web,123,OK -- L,PID=40;Text=\"Hi\"\r\n"},
      // Line breaks never end the line; commas never add a column; quotes in
      // the text are doubled; ";" never adds an item.
      {"D.req", "we\r\nb", "1,2", "Error, code 5\n", 0, 0, 0, nullptr, "say \"hi\"\r\nbye",
       "bob;x", nullptr, nullptr,
       "2026-03-10 12:00:00,D.req,we  b,1;2,Error; code 5 ,SubmitUser=bob,x;"
       "Text=\"say \"\"hi\"\"\\r\\nbye\"\r\n"},
  };
  // The two decoded cases by hand: 00480069 is 0048 and 0069, "H" and "i". In C834 the low seven
  // bits of C8 are 48, "H"; its top bit is left over and becomes the lowest bit of the next
  // character, and the low six bits of 34 shifted up by one complete it to 69, "i". PID and DCS
  // are printed in hexadecimal, so 0x40 appears as 40.
  for (const Case& c : cases) {
    // The file is emptied although the writer may still have it open. That works only if each line
    // goes to the current end of the file; a writer with an offset of its own would leave zero
    // bytes ahead of the next line.
    Clear(kOut);
    WriteSMSOutLog(c.message_id, c.submitted_by, c.recipient, c.status, c.binary, c.pid, c.dcs,
                   c.udh, c.data, c.submit_user, c.smsc_id, c.sender);
    EXPECT_EQ(ReadLog(kOut), c.line);
  }
}

// With details excluded, the items describing the content (Binary, PID, DCS, UDH, Data, Text) go,
// and those telling who sent what to whom stay. The three writers must agree on this split.
TEST_F(TrafficLogTest, ExcludedDetailsKeepTheAccountItems) {
  LogSettings.ExcludeSmsDetailsFromLog = true;
  // Binary, pid, dcs, udh and data are all set here, so any one of them that slipped past the
  // setting would show in the line.
  WriteSMSOutLog("A.req", "web", "123", "OK -- L", 1, 0x40, 4, "0500", "0102", "alice", "id7",
                 "Shop");
  EXPECT_EQ(ReadLog(kOut),
            "2026-03-10 12:00:00,A.req,web,123,OK -- L,SubmitUser=alice;Sender=Shop;SMSCMsgId=id7\r\n");
  // The text disappears but the recipient stays, because in the SMSIN log the recipient is an item
  // and not a column.
  WriteSMSInLog("+4479", "Modem", "555", 0, 0, 0, nullptr, "hello", nullptr, nullptr);
  EXPECT_EQ(ReadLog(kIn), "2026-03-10 12:00:00,+4479,Modem,Recip=555\r\n");
  WriteUserSMSLog("alice", "SMSSubmit", "555", "10.0.0.1", "A.req", "Text", 0, 0, 0, nullptr, "hi",
                  "Shop");
  EXPECT_EQ(ReadLog(kAlice),
            "2026-03-10 12:00:00,alice,SMSSubmit,555,10.0.0.1,A.req,Text,Sender=Shop\r\n");
}

TEST_F(TrafficLogTest, SMSInAndWebLines) {
  // In this log the text comes first and the account items follow, the reverse of SMSOUT. The line
  // feed in the text is expected as the two characters backslash and n, so the record remains one
  // line.
  WriteSMSInLog("+447911123456", "GSM Modem", "12345", 0, 0, 0, "", "Hello\nthere", "R1", "R0");
  EXPECT_EQ(ReadLog(kIn),
            "2026-03-10 12:00:00,+447911123456,GSM Modem,Text=\"Hello\\nthere\";Recip=12345;"
            "SMSCReceiptMsgId=R1;SMSCReceiptMsgIdOrig=R0\r\n");
  Clear(kIn);
  // The empty second argument still takes up its column, hence the two commas in a row, while the
  // null recipient leaves no Recip item at all.
  WriteSMSInLog("+44", "", nullptr, 1, 0, 0xF6, nullptr, "0A0B", nullptr, nullptr);
  EXPECT_EQ(ReadLog(kIn), "2026-03-10 12:00:00,+44,,Binary=1;DCS=F6;Data=0A0B\r\n");

  // Two calls without a Clear between them: the second line must follow the first. Its empty user
  // and file name stay as empty columns, so the last column keeps its position.
  WriteSMSWebLog("127.0.0.1", "alice", "4F2A0001.req", "LongText");
  WriteSMSWebLog("10.1.1.1", "", "", "SendMMS");
  EXPECT_EQ(ReadLog(kWeb),
            "2026-03-10 12:00:00,127.0.0.1,alice,4F2A0001.req,LongText\r\n"
            "2026-03-10 12:00:00,10.1.1.1,,,SendMMS\r\n");
  struct stat st;
  ASSERT_EQ(stat(dir_.File(kWeb).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

// Account lines put the text last and without quotes, unlike the SMSOUT log, but escape line
// breaks in the same way. The last case shows that with no details the line ends right after the
// type column, without a comma.
TEST_F(TrafficLogTest, AccountLines) {
  struct Case {
    const char* action;
    int binary;
    unsigned pid, dcs;
    const char* udh;
    const char* data;
    const char* sender;
    const char* tail;  // after "time,alice,"
  } cases[] = {
      {"SMSSubmit", 0, 0, 0, "", "line1\r\nline2", "Shop",
       "SMSSubmit,+4479,127.0.0.1,A.req,Text,Sender=Shop;Text=line1\\r\\nline2"},
      // Per-account data is not decoded; only the low byte of pid and dcs counts.
      {"SMSSubmit", 1, 0x140, 8, nullptr, "00480069", nullptr,
       "SMSSubmit,+4479,127.0.0.1,A.req,Text,Binary=1;PID=40;DCS=8;Data=00480069"},
      {"SMSReceive", 0, 0, 0, "0500030A0201", "hi", nullptr,
       "SMSReceive,+4479,127.0.0.1,A.req,Text,UDH=0500030A0201;Text=hi"},
      {"WAPPush", 0, 0, 0, nullptr, nullptr, nullptr, "WAPPush,+4479,127.0.0.1,A.req,Text"},
  };
  for (const Case& c : cases) {
    Clear(kAlice);
    // Only the part after the account name differs between the cases. The pid 0x140 keeps its low
    // byte 0x40 and is printed as PID=40.
    WriteUserSMSLog("alice", c.action, "+4479", "127.0.0.1", "A.req", "Text", c.binary, c.pid, c.dcs,
                    c.udh, c.data, c.sender);
    EXPECT_EQ(ReadLog(kAlice), std::string("2026-03-10 12:00:00,alice,") + c.tail + "\r\n");
  }

  // The internal account and a missing account write nothing.
  for (const char* account : {"localsystem", "LocalSystem", "", static_cast<const char*>(nullptr)}) {
    // The name is compared without regard to case, so both spellings of the internal account are
    // tried, along with an empty and a null name.
    WriteUserSMSLog(account, "SMSSubmit", "1", "2", "3", "Text", 0, 0, 0, nullptr, "x");
  }
  // The folder is looked for rather than the log in it, since even an empty account folder would
  // mean that the name had been acted on.
  EXPECT_FALSE(testsupport::FileExists(dir_.File("USERS/localsystem")));
  EXPECT_FALSE(testsupport::FileExists(dir_.File("USERS/LocalSystem")));

  // An account name never leaves the users folder.
  WriteUserSMSLog("../evil", "SMSSubmit", "1", "2", "3", "Text", 0, 0, 0, nullptr, "x");
  // Joined to the users folder as it stands, "../evil" would land beside USERS. The second check
  // rules out that the name was merely shortened to "evil" and used inside it.
  EXPECT_FALSE(testsupport::FileExists(dir_.File("evil")));
  EXPECT_FALSE(testsupport::FileExists(dir_.File("USERS/evil")));
}

// The Format functions return complete lines with their CRLF, so a caller can join several and
// hand them over in one write. The result has to be the same as that of separate calls, including
// for a line added later by the single writer.
TEST_F(TrafficLogTest, LinesFormattedAheadAreWrittenTogetherAsTheSingleWritersWouldWriteThem) {
  std::string web = FormatSMSWebLogLine("127.0.0.1", "alice", "4F2A0001.req", "Text");
  web += FormatSMSWebLogLine("127.0.0.1", "alice", "4F2A0002.req", "Binary");
  WriteSMSWebLogLine(web.c_str());
  EXPECT_EQ(ReadLog(kWeb),
            "2026-03-10 12:00:00,127.0.0.1,alice,4F2A0001.req,Text\r\n"
            "2026-03-10 12:00:00,127.0.0.1,alice,4F2A0002.req,Binary\r\n");

  std::string lines = FormatUserSMSLogLine("alice", "SMSSubmit", "+4479", "127.0.0.1", "A.req", "Text", 0, 0, 0,
                                           nullptr, "one", "Shop");
  // The sender is left out here and falls back to its default, so this line has no Sender item
  // while the one before it has.
  lines += FormatUserSMSLogLine("alice", "SMSSubmit", "+4479", "127.0.0.1", "B.req", "Binary", 1, 0, 4, nullptr,
                                "0A0B");
  WriteUserSMSLogLines("alice", lines);
  // A single write after the joined one must land behind it in the same file, which shows that
  // both ways lead to one log.
  WriteUserSMSLog("alice", "SMSSubmit", "+4479", "127.0.0.1", "C.req", "Text", 0, 0, 0, nullptr, "three");
  EXPECT_EQ(ReadLog(kAlice),
            "2026-03-10 12:00:00,alice,SMSSubmit,+4479,127.0.0.1,A.req,Text,Sender=Shop;Text=one\r\n"
            "2026-03-10 12:00:00,alice,SMSSubmit,+4479,127.0.0.1,B.req,Binary,Binary=1;DCS=4;Data=0A0B\r\n"
            "2026-03-10 12:00:00,alice,SMSSubmit,+4479,127.0.0.1,C.req,Text,Text=three\r\n");

  // The internal account writes nothing, whichever way its lines come.
  WriteUserSMSLogLines("localsystem", lines);
  // The lines themselves name alice. What counts is the account passed to the writer, not the
  // account column in the text.
  EXPECT_FALSE(testsupport::FileExists(dir_.File("USERS/localsystem")));
}

TEST_F(TrafficLogTest, AnAccountLineStaysWithinItsLimit) {
  std::string text(3000, 'x');
  text[1990] = '\n';
  // The columns and items ahead of the text take 89 characters and the CRLF takes 2, so at most
  // 1957 of the 3000 characters of text fit into a line of 2048.
  WriteUserSMSLog("alice", "SMSSubmit", "+4479", "127.0.0.1", "A.req", "Text", 0, 0, 0, "0500",
                  text.c_str(), "Shop");
  std::string line = ReadLog(kAlice);
  EXPECT_EQ(line.size(), 2048u);
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  EXPECT_EQ(line.find('\n'), line.size() - 1);  // the text's break was escaped
  // The text is the last item, so it alone pays for the limit; the items in front of it must come
  // through whole.
  EXPECT_NE(line.find(";UDH=0500;Text=xxx"), std::string::npos);

  // A long SMSOUT item is cut at 1023 characters, name and quotes included.
  WriteSMSOutLog("A.req", "", "1", "OK", 0, 0, 0, nullptr, text.c_str(), nullptr, nullptr, nullptr);
  std::string out = ReadLog(kOut);
  size_t item = out.find("Text=\"");
  ASSERT_NE(item, std::string::npos);
  // The 1023 characters run from the T of Text to the closing quote. Text=" takes 6 and the
  // closing quote 1, which leaves 1016 for the message itself. The closing quote has to survive
  // the cut, or a reader of the log could not tell where the item ends.
  EXPECT_EQ(out.size() - 2 - item, 1023u);
  EXPECT_EQ(out.substr(out.size() - 3), "\"\r\n");
}

// The date in a file name follows the clock at the moment of each write. The clock moves by one
// second over midnight, then by a month.
TEST_F(TrafficLogTest, EachDayHasItsFile) {
  At(LocalDate(2026, 3, 10, 23, 59, 59));
  // Opening the log before midnight makes the write after midnight meet a log opened on the
  // previous day, which it must not go on using. The result 1 means open; a switched-off log gives
  // 0.
  EXPECT_EQ(OpenSMSOutLog(), 1);
  WriteSMSOutLog("A.req", "", "1", "OK", 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  WriteSMSWebLog("1.2.3.4", "alice", "A.req", "Text");
  WriteUserSMSLog("alice", "SMSSubmit", "1", "1.2.3.4", "A.req", "Text", 0, 0, 0, nullptr, nullptr);
  At(LocalDate(2026, 3, 11, 0, 0, 0));
  WriteSMSOutLog("B.req", "", "1", "OK", 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  WriteSMSWebLog("1.2.3.4", "alice", "B.req", "Text");
  WriteUserSMSLog("alice", "SMSSubmit", "1", "1.2.3.4", "B.req", "Text", 0, 0, 0, nullptr, nullptr);
  // The same day of the next month is another file too.
  At(LocalDate(2026, 4, 11, 8, 0, 0));
  // The last SMSOUT line was written on the 11th as well, so a writer that compared only the day
  // of the month would keep the March file.
  WriteSMSOutLog("C.req", "", "1", "OK", 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);

  EXPECT_EQ(ReadLog("LOGS/SMSOUT-20260310.LOG"), "2026-03-10 23:59:59,A.req,,1,OK\r\n");
  EXPECT_EQ(ReadLog("LOGS/SMSOUT-20260311.LOG"), "2026-03-11 00:00:00,B.req,,1,OK\r\n");
  EXPECT_EQ(ReadLog("LOGS/SMSOUT-20260411.LOG"), "2026-04-11 08:00:00,C.req,,1,OK\r\n");
  EXPECT_EQ(ReadLog("LOGS/SMSWEB-20260311.LOG"), "2026-03-11 00:00:00,1.2.3.4,alice,B.req,Text\r\n");
  EXPECT_NE(ReadLog("USERS/alice/SMS-20260310.LOG").find("A.req"), std::string::npos);
  EXPECT_NE(ReadLog("USERS/alice/SMS-20260311.LOG").find("B.req"), std::string::npos);
  // A day without lines has no file; SMSIN never had a line.
  EXPECT_EQ(ListFolder(dir_.File("LOGS").c_str(), "SMSIN*").size(), 0u);
  EXPECT_EQ(ListFolder(dir_.File("LOGS").c_str(), "SMSOUT*").size(), 3u);
}

// The account is stored as "Alice" and then written to under two other spellings. The spelling in
// the user file decides the folder name; on a file system that tells case apart, anything else
// would split one account's log in two.
TEST_F(TrafficLogTest, OneAccountLogWhateverTheCaseOfTheName) {
  SMSAccountRecord record;
  // The record is a plain structure handed over whole, so the fields not set here must be zero and
  // not leftover stack contents.
  std::memset(&record, 0, sizeof record);
  std::snprintf(record.UserName, sizeof record.UserName, "%s", "Alice");
  SMSUserFileHandle users = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&users, SMS_GENERIC_READ | SMS_GENERIC_WRITE));
  ASSERT_TRUE(SMSAddUser(users, &record));
  SMSCloseUserFile(users);

  WriteUserSMSLog("alice", "SMSSubmit", "1", "1.2.3.4", "A.req", "Text", 0, 0, 0, nullptr, nullptr);
  WriteUserSMSLog("ALICE", "SMSSubmit", "1", "1.2.3.4", "B.req", "Text", 0, 0, 0, nullptr, nullptr);
  std::string log = ReadLog("USERS/Alice/SMS-20260310.LOG");
  EXPECT_NE(log.find("A.req"), std::string::npos);
  EXPECT_NE(log.find("B.req"), std::string::npos);
  // One entry under USERS means that neither "alice" nor "ALICE" received a folder of its own.
  EXPECT_EQ(ListFolder(dir_.File("USERS").c_str(), "*").size(), 1u);
}

TEST_F(TrafficLogTest, SwitchedOffLogsWriteNothing) {
  LogSettings.DisableOutLog = true;
  LogSettings.DisableInLog = true;
  LogSettings.DisableWebLog = true;
  LogSettings.DisableUserLog = true;
  // Opening a log that is switched off returns 0 and must not create the file either, which the
  // empty LOGS folder confirms below.
  EXPECT_EQ(OpenSMSOutLog(), 0);
  WriteSMSOutLog("A.req", "", "1", "OK", 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  WriteSMSInLog("1", "L", "2", 0, 0, 0, nullptr, "x", nullptr, nullptr);
  WriteSMSWebLog("1.2.3.4", "alice", "A.req", "Text");
  WriteUserSMSLog("alice", "SMSSubmit", "1", "1.2.3.4", "A.req", "Text", 0, 0, 0, nullptr, nullptr);
  EXPECT_EQ(ListFolder(dir_.File("LOGS").c_str(), "*").size(), 0u);
  EXPECT_FALSE(testsupport::FileExists(dir_.File(kAlice)));
}

TEST_F(TrafficLogTest, SettingsAreReadFromTheIniFile) {
  ASSERT_TRUE(testsupport::WriteFileText(
      dir_.File("SMSGW.INI"),
      "[SMSGW]\r\nDisableInLog=Yes\r\nExcludeSmsDetailsFromLog=1\r\nFlushOutLog=No\r\n"));
  // The file has to exist before this call. "Yes" and "1" must both read as true and "No" as
  // false, and DisableOutLog, which the file does not name, must be false.
  LoadTrafficLogSettings();
  EXPECT_TRUE(LogSettings.DisableInLog);
  EXPECT_TRUE(LogSettings.ExcludeSmsDetailsFromLog);
  EXPECT_FALSE(LogSettings.DisableOutLog);
  EXPECT_FALSE(LogSettings.FlushOutLog);
}

// Both programs append to one account's log at the same time: every line
// arrives whole and none is lost.
TEST_F(TrafficLogTest, TwoProcessesAppendingToOneAccountLogLoseNoLine) {
  SetClockSource(nullptr);  // real time, real lock waits
  constexpr int kLines = 1500;
  // Each line carries its writer's name in one column and name plus number in the next, such as
  // gateway and gateway-17. That makes every line unique and lets the reader notice a mixture of
  // two.
  auto writer = [](const char* who) {
    for (int i = 0; i < kLines; ++i) {
      std::string file = std::string(who) + "-" + std::to_string(i);
      WriteUserSMSLog("alice", "SMSSubmit", "+4479", who, file.c_str(), "Text", 0, 0, 0, nullptr,
                      "some text of a message");
    }
    // The child leaves through _exit, which runs no destructors or exit handlers, so the log is
    // closed here explicitly.
    CloseUserSMSLog();
  };
  pid_t children[2];
  const char* names[2] = {"gateway", "mmsc"};
  for (int k = 0; k < 2; ++k) {
    children[k] = fork();
    ASSERT_GE(children[k], 0);
    if (children[k] == 0) {
      writer(names[k]);
      // A plain return would let the child run on through the rest of the test and the fixture's
      // tear-down, in a folder that the parent still needs.
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    // Both writers must have ended before the logs are read. A child killed by a signal fails the
    // WIFEXITED check.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
  std::string all;
  // The real clock is in use, so a run that crosses midnight leaves two files. All of them are
  // read and counted together.
  for (const std::string& name : ListFolder(dir_.File("USERS/alice").c_str(), "SMS-*.LOG")) {
    std::string text;
    ASSERT_TRUE(testsupport::ReadFileText(dir_.File("USERS/alice/" + name), &text));
    all += text;
  }
  std::set<std::string> seen;
  std::istringstream lines(all);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_EQ(line.back(), '\r');
    // time,alice,SMSSubmit,+4479,<who>,<who>-<i>,Text,Text=...
    std::vector<std::string> f;
    std::stringstream cols(line);
    std::string col;
    while (std::getline(cols, col, ',')) f.push_back(col);
    // The sample text holds no comma, so a whole line has exactly eight columns; a torn line, or
    // two run together, nearly always has another number.
    ASSERT_EQ(f.size(), 8u) << line;
    EXPECT_EQ(f[7], "Text=some text of a message\r");
    // A search from position 0 only is a test for a prefix: gateway-17 must stand behind gateway,
    // not behind mmsc.
    EXPECT_EQ(f[5].rfind(f[4] + "-", 0), 0u) << line;
    seen.insert(f[5]);
  }
  // The count alone could hide one lost line behind one written twice; the set of distinct names
  // rules that out. Both must come to 3000.
  EXPECT_EQ(count, 2 * kLines);
  EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kLines));
}

}  // namespace
