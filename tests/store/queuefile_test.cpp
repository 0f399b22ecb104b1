// The queued message file: what LoadSMSMessage reads from the texts that
// writers and operators put into the queues, what the writer produces, and
// the rewrite of the "[ErrorDetail]" section after a failed attempt.

#include "store/queuefile.h"

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/store/store_fixture.h"

namespace {

// Texts go through a real file because LoadSMSMessage takes a descriptor. Each call of Load
// overwrites the same msg.req, and the record is returned by value, so earlier results stay
// usable.
class QueueFileTest : public StoreTest {
 protected:
  // Writes text to a file and loads it.
  SMSMessageRecord Load(const std::string& text) {
    std::string path = Data("msg.req");
    Put(path, text);
    OpenFile f(path, O_RDONLY);
    EXPECT_GE(f.fd, 0);
    SMSMessageRecord m;
    std::memset(&m, 0x5A, sizeof m);  // LoadSMSMessage must clear it
    LoadSMSMessage(f.fd, &m);
    return m;
  }
};

// The text fields hold different values, so that a reader or writer that mixes up two keys is
// noticed. A new text field of the record should get its own value here and a check in the round
// trip test.
SMSMessageRecord FullRecord() {
  SMSMessageRecord m{};
  std::strcpy(m.PhoneNumber, "+447700900123");
  std::strcpy(m.Sender, "Shop");
  // The text mixes real line breaks with backslashes followed by n and r. On disk both would look
  // alike unless the writer doubles the backslashes, and "C:\new" would come back with a line
  // break in it.
  std::strcpy(m.Data, "Line one\r\nLine two\nC:\\new\\report \\r kept\\\\");
  std::strcpy(m.UDH, "0605040B8423F0");
  std::strcpy(m.SubmittedBy, "192.0.2.7");
  std::strcpy(m.SubmitUser, "alice");
  std::strcpy(m.ServiceType, "WAP");
  std::strcpy(m.RouteToLocalUser, "bob");
  std::strcpy(m.SMPPOptions, "SMPPOption_a=1; SMPPOption_b=2");
  std::strcpy(m.SMSCRoute, "SMPP - smsc1");
  std::strcpy(m.ReceivedSMSC, "smsc9");
  std::strcpy(m.Validity, "2d");
  std::strcpy(m.BillingInfo, "code 7");
  std::strcpy(m.ReceiptMessageId, "GW0000ABCD");
  m.PID = 0x41;
  m.DCS = 0xF5;
  m.Binary = 1;
  m.Flags = SMSFlagReplyRequested | SMSFlagReceiptRequested | SMSFlagNonDeliveryReceiptRequested;
  return m;
}

TEST_F(QueueFileTest, WrittenMessageReadsBackField_by_field) {
  SMSMessageRecord m = FullRecord();
  std::string text;
  FormatSMSMessageFile(m, false, &text);
  EXPECT_EQ(text.rfind("[SMS]\r\n", 0), 0u);
  // A message that has never been tried has no error section. The zero retry fields checked
  // further down come from the loader, since Load fills the record with 0x5A beforehand.
  EXPECT_EQ(text.find("[ErrorDetail]"), std::string::npos);
  SMSMessageRecord r = Load(text);
  EXPECT_STREQ(r.PhoneNumber, m.PhoneNumber);
  EXPECT_STREQ(r.Sender, m.Sender);
  EXPECT_STREQ(r.Data, m.Data);  // backslashes before r and n read back as written
  EXPECT_STREQ(r.UDH, m.UDH);
  EXPECT_STREQ(r.SubmittedBy, m.SubmittedBy);
  EXPECT_STREQ(r.SubmitUser, m.SubmitUser);
  EXPECT_STREQ(r.ServiceType, m.ServiceType);
  EXPECT_STREQ(r.RouteToLocalUser, m.RouteToLocalUser);
  EXPECT_STREQ(r.SMPPOptions, m.SMPPOptions);
  EXPECT_STREQ(r.SMSCRoute, m.SMSCRoute);
  EXPECT_STREQ(r.ReceivedSMSC, m.ReceivedSMSC);
  EXPECT_STREQ(r.Validity, m.Validity);
  EXPECT_STREQ(r.BillingInfo, m.BillingInfo);
  EXPECT_STREQ(r.ReceiptMessageId, m.ReceiptMessageId);
  EXPECT_EQ(r.PID, 0x41);
  EXPECT_EQ(r.DCS, 0xF5);
  EXPECT_EQ(r.Binary, 1);
  EXPECT_EQ(r.Flags, m.Flags);
  EXPECT_EQ(r.RetryCount, 0);
  EXPECT_EQ(r.LastRetryTime.Year, 0);
  EXPECT_STREQ(r.ModemName, "");
  EXPECT_STREQ(r.RouteName, "");
}

TEST_F(QueueFileTest, ReceiptFlagsAndInboundHeaderReadBack) {
  const int32_t kCases[] = {SMSFlagReceipt | SMSFlagDelivered, SMSFlagReceipt | SMSFlagInTransit,
                            SMSFlagReceipt | SMSFlagFailed, 0};
  for (int32_t flags : kCases) {
    SMSMessageRecord m{};
    std::strcpy(m.PhoneNumber, "447");
    m.Flags = flags;
    std::string text;
    // The true selects the "[SMS-IN]" header, and the last argument adds ready-made lines to the
    // file. The loader does not know UTF8 and passes over it, so the fields read back are
    // unaffected.
    FormatSMSMessageFile(m, true, &text, "UTF8=1\r\n");
    EXPECT_EQ(text.rfind("[SMS-IN]\r\n", 0), 0u);
    SMSMessageRecord r = Load(text);
    EXPECT_EQ(r.Flags, flags);
    EXPECT_STREQ(r.PhoneNumber, "447");
  }
}

// The file has one key per line, so a line break inside a value would start a new key. The writer
// drops CR and LF from ordinary values, which joins the pieces: "447\r\nSMSCRoute=evil" becomes
// "447SMSCRoute=evil". Data must keep its line breaks and is escaped instead. Any new field that
// takes text from outside needs one of the two treatments.
TEST_F(QueueFileTest, NoOutsideTextCanAddAKey) {
  SMSMessageRecord m{};
  std::strcpy(m.PhoneNumber, "447\r\nSMSCRoute=evil");
  std::strcpy(m.Sender, "x\nRouteToLocalUser=mallory");
  std::strcpy(m.SubmittedBy, "y\rReceiptDelivered=Yes");
  std::strcpy(m.SMPPOptions, "SMPPOption_a=1\r\n[ErrorDetail]\r\nRetryCount=99");
  std::strcpy(m.Data, "text\r\nSMSCRoute=evil");
  std::string text;
  FormatSMSMessageFile(m, false, &text);
  std::string extra;
  // The length of 22 keeps the part behind the NUL in the string, so the value has a terminator in
  // the middle. The line must end at that point, with nothing of the rest written.
  AppendQueueFileLine(&extra, "Custom", std::string("v\0\r\nRouteToLocalUser=z", 22).c_str());
  EXPECT_EQ(extra, "Custom=v\r\n");
  SMSMessageRecord r = Load(text);
  EXPECT_STREQ(r.SMSCRoute, "");
  EXPECT_STREQ(r.RouteToLocalUser, "");
  EXPECT_EQ(r.Flags, 0);
  EXPECT_EQ(r.RetryCount, 0);
  EXPECT_STREQ(r.PhoneNumber, "447SMSCRoute=evil");
  EXPECT_STREQ(r.Sender, "xRouteToLocalUser=mallory");
  EXPECT_STREQ(r.Data, "text\r\nSMSCRoute=evil");
}

// One input text and what the loader must make of it. Fields that the text does not set are
// expected as "" or 0, and the year stands for the whole LastRetryTime.
struct ParseCase {
  const char* name;
  const char* text;
  const char* phone;
  const char* data;
  int32_t flags;
  int32_t retry;
  uint16_t retry_year;
};

TEST_F(QueueFileTest, TextsReadAsTheFormatSays) {
  // Flags add up bit by bit: ReceiptFailed and ReceiptDelivered each set the common receipt bit
  // and their own, giving 0x2C, and the three requests give 0x43 while "maybe" adds nothing. A
  // LastRetryTime that is too short yields the year 2000, but a missing one leaves 0. In the old
  // escapes only \r and \n are converted; \x and a single backslash at the end stay as they are.
  const ParseCase kCases[] = {
      {"lower-case header", "[sms]\r\nphonenumber=1\r\n", "1", "", 0, 0, 0},
      {"header with more text", "[SMS] queued by hand\r\nPhoneNumber=2\r\n", "2", "", 0, 0, 0},
      {"inbound header", "[SMS-IN]\r\nPhoneNumber=3\r\n", "3", "", 0, 0, 0},
      {"blank before =", "[SMS]\r\nPhoneNumber =4\r\n", "", "", 0, 0, 0},
      {"blank lines and indents", "\r\n\r\n  [SMS]\r\n\r\n\t PhoneNumber=5\r\n", "5", "", 0, 0, 0},
      {"value keeps its blanks", "[SMS]\r\nPhoneNumber= 6 \r\n", " 6 ", "", 0, 0, 0},
      {"later line wins", "[SMS]\r\nPhoneNumber=7\r\nPhoneNumber=8\r\n", "8", "", 0, 0, 0},
      {"LF only", "[SMS]\nPhoneNumber=9\nData=a\n", "9", "a", 0, 0, 0},
      {"truncated last line", "[SMS]\r\nPhoneNumber=10\r\nData=Hel", "10", "Hel", 0, 0, 0},
      {"no header", "PhoneNumber=11\r\nData=x\r\n", "", "", 0, 0, 0},
      {"empty file", "", "", "", 0, 0, 0},
      {"receipt No sets nothing", "[SMS]\r\nReceiptDelivered=No\r\n", "", "", 0, 0, 0},
      {"flags add up", "[SMS]\r\nReceiptFailed=Yes\r\nReceiptDelivered=yes\r\n", "", "", 0x2C, 0, 0},
      {"flag values", "[SMS]\r\nReplyRequested=1\r\nReceiptRequested=TRUE\r\n"
                      "NonDelReceiptRequested=On\r\nReceiptIntransit=maybe\r\n", "", "", 0x43, 0, 0},
      {"section ends at [", "[SMS]\r\nPhoneNumber=12\r\n[Other]\r\nData=no\r\n", "12", "", 0, 0, 0},
      {"error section first",
       "[ErrorDetail]\r\nRetryCount=3\r\nLastRetryTime=20250102030405\r\n[SMS]\r\nPhoneNumber=13\r\n",
       "13", "", 0, 3, 2025},
      {"error section last",
       "[SMS]\r\nPhoneNumber=14\r\n[errordetail]\r\nretrycount=2\r\nLastRetryTime=20240229235959x\r\n",
       "14", "", 0, 2, 2024},
      {"short time", "[SMS]\r\n[ErrorDetail]\r\nRetryCount=1\r\nLastRetryTime=2025\r\n", "", "", 0, 1,
       2000},
      {"count not a number", "[SMS]\r\n[ErrorDetail]\r\nRetryCount=x5\r\n", "", "", 0, 0, 0},
      {"old escapes", "[SMS]\r\nData=a\\r\\nb\\x\\\r\n", "", "a\r\nb\\x\\", 0, 0, 0},
      {"escaped backslash", "[SMS]\r\nData=C:\\\\new\r\n", "", "C:\\new", 0, 0, 0},
      {"unknown keys ignored", "[SMS]\r\nUTF8=1\r\nFoo=bar\r\nPhoneNumber=15\r\n", "15", "", 0, 0, 0},
  };
  for (const ParseCase& c : kCases) {
    SCOPED_TRACE(c.name);
    SMSMessageRecord r = Load(c.text);
    EXPECT_STREQ(r.PhoneNumber, c.phone);
    EXPECT_STREQ(r.Data, c.data);
    EXPECT_EQ(r.Flags, c.flags);
    EXPECT_EQ(r.RetryCount, c.retry);
    EXPECT_EQ(r.LastRetryTime.Year, c.retry_year);
    // An empty file or one without a header gives an empty record. It must not carry the route
    // that marks a file which could not be read.
    EXPECT_STREQ(r.SMSCRoute, "");
  }
}

TEST_F(QueueFileTest, NumbersAndKeysInAnyCase) {
  // Keys match in any case, in both sections. DCS and PID are read as hex without a prefix, so
  // "f5" is 0xF5 but "0x41" ends after its leading 0.
  SMSMessageRecord r = Load(
      "[SMS]\r\nudh=050003\r\nDCS=f5\r\nPid=0x41\r\nbinary=Yes\r\nSUBMITUSER=bob\r\n"
      "receiptmessageid=GW1\r\n[ErrorDetail]\r\nFirstAttemptTime=20260101080910\r\n");
  EXPECT_STREQ(r.UDH, "050003");
  EXPECT_EQ(r.DCS, 0xF5);
  EXPECT_EQ(r.PID, 0);  // a 0x prefix stops the hex value at once
  EXPECT_EQ(r.Binary, 1);
  EXPECT_STREQ(r.SubmitUser, "bob");
  EXPECT_STREQ(r.ReceiptMessageId, "GW1");
  EXPECT_EQ(r.FirstAttemptTime.Year, 2026);
  EXPECT_EQ(r.FirstAttemptTime.Hour, 8);
  EXPECT_EQ(r.FirstAttemptTime.Second, 10);
}

TEST_F(QueueFileTest, ValuesAreCutToTheirFields) {
  std::string long_phone(200, '7');
  std::string data(9000, 'd');
  // Escapes at the very end of the cut: 8185 letters and three escaped line
  // breaks make 8191 characters on disk and 8188 in memory.
  std::string escaped = std::string(8185, 'e') + "\\r\\n\\n" + "tail";
  SMSMessageRecord r = Load("[SMS]\r\nPhoneNumber=" + long_phone + "\r\nData=" + data +
                            "\r\nSender=" + std::string(150, 's') + "\r\n");
  EXPECT_EQ(std::strlen(r.PhoneNumber), 149u);
  EXPECT_EQ(std::strlen(r.Data), 8191u);  // read through a heap block: the file is over 8 KB
  EXPECT_EQ(std::strlen(r.Sender), 149u);
  r = Load("[SMS]\r\nData=" + escaped + "\r\n");
  EXPECT_EQ(std::strlen(r.Data), 8188u);
  EXPECT_EQ(std::string(r.Data).substr(8185), "\r\n\n");
}

TEST_F(QueueFileTest, UnreadableFileIsMarked) {
  // The record is not cleared here, so the empty Data has to come from the loader. A failed load
  // returns no code in this test; it shows in the phone number and the route, which a caller has
  // to look at before using the record.
  SMSMessageRecord m;
  LoadSMSMessage(-1, &m);  // the size cannot be asked
  EXPECT_STREQ(m.PhoneNumber, "ERROR");
  EXPECT_STREQ(m.SMSCRoute, "ErrorLoadMessage");
  EXPECT_STREQ(m.Data, "");
  // A folder has a size but cannot be read.
  OpenFile dir(Data(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir.fd, 0);
  LoadSMSMessage(dir.fd, &m);
  EXPECT_STREQ(m.PhoneNumber, "ERROR");
  EXPECT_STREQ(m.SMSCRoute, "ErrorLoadMessage");
}

TEST_F(QueueFileTest, RouteNameComesFromTheReceivingLink) {
  // A plain modem name is looked up in the section "Modem - " plus that name, while a name that
  // already starts with "SMPP - " is the section name itself. Its brackets are written as \x5B and
  // \x5D there, since a bare ']' would end the section header early. Without a RouteName the
  // link's own name becomes the route, as for GSM2.
  SetIni("Modem - gsm1", "RouteName", "mobile");
  SetIni("SMPP - a\\x5Bb\\x5D", "RouteName", "bracketed");
  struct {
    const char* modem;
    const char* route;
  } kCases[] = {{"gsm1", "mobile"}, {"GSM2", "GSM2"}, {"SMPP - a[b]", "bracketed"}, {"", ""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.modem);
    SMSMessageRecord r = Load(std::string("[SMS-IN]\r\nModemName=") + c.modem + "\r\n");
    EXPECT_STREQ(r.ModemName, c.modem);
    EXPECT_STREQ(r.RouteName, c.route);
  }
}

TEST_F(QueueFileTest, DataEscapesRoundTrip) {
  const char* kTexts[] = {"", "plain", "\\", "\\\\", "a\\rb", "\r\n\r\n", "end\\", "\\n\\r\\x"};
  for (const char* t : kTexts) {
    std::string line;
    EscapeQueueData(t, &line);
    // A raw line break left in the escaped text would cut the value short in the file and turn the
    // rest into another line.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    // UnescapeQueueData works in place, so it needs a writable, terminated copy. The result is
    // never longer than the input, because each escape of two characters becomes one.
    std::vector<char> back(line.begin(), line.end());
    back.push_back('\0');
    UnescapeQueueData(back.data());
    EXPECT_STREQ(back.data(), t);
  }
}

class FailedAttemptTest : public QueueFileTest {
 protected:
  void SetUp() override {
    QueueFileTest::SetUp();
    // From here on the time written into a section and the time the test formats for comparison
    // come from the same clock, so the texts can be compared exactly.
    SetClockSource(&clock_);
  }
  // Records an attempt on the file and returns its text.
  std::string Record(const std::string& path, int count, const char* info) {
    OpenFile f(path);
    EXPECT_EQ(RecordFailedAttempt(f.fd, count, info), 1);
    return Read(path);
  }
  // Moves on only where a test advances it.
  FakeClock clock_;
};

TEST_F(FailedAttemptTest, SectionIsReplacedAndStaysLast) {
  std::string path = Data("q.req");
  // The Data line contains "[ErrorDetail]" in the middle. Only a line that starts with the header
  // opens the section, and a plain search for the text would cut this message off.
  std::string message = "[SMS]\r\nPhoneNumber=447\r\nData=keep [ErrorDetail] in the text\r\n";
  Put(path, message);
  char first[16];
  FormatRetryTime(first, sizeof first);
  std::string text = Record(path, 1, "timeout\r\nSMSCRoute=x");
  EXPECT_EQ(text.rfind(message, 0), 0u);
  std::string section = text.substr(message.size());
  // Only the start of the section is compared, because the value of QueuedTime is not known to the
  // test. The line break in the error text is dropped, so it cannot add an SMSCRoute key.
  EXPECT_EQ(section.rfind(std::string("[ErrorDetail]\r\nRetryCount=1\r\nLastRetryTime=") + first +
                              "\r\nLastErrorInfo=timeoutSMSCRoute=x\r\nQueuedTime=",
                          0),
            0u)
      << section;

  // 90 seconds change both the minute and the second, so a section left over from the first
  // attempt cannot match the second time.
  clock_.Advance(90 * 1000);
  char second[16];
  FormatRetryTime(second, sizeof second);
  text = Record(path, 2, nullptr);
  EXPECT_EQ(text.rfind(message, 0), 0u);
  // One section, the new one.
  EXPECT_EQ(text.find("[ErrorDetail]", message.size()), message.size());
  EXPECT_EQ(text.find("[ErrorDetail]", message.size() + 1), std::string::npos);
  EXPECT_NE(text.find(std::string("LastRetryTime=") + second), std::string::npos);
  EXPECT_EQ(text.find("LastErrorInfo"), std::string::npos);

  OpenFile f(path, O_RDONLY);
  SMSMessageRecord r;
  LoadSMSMessage(f.fd, &r);
  EXPECT_EQ(r.RetryCount, 2);
  EXPECT_STREQ(r.Data, "keep [ErrorDetail] in the text");
  LocalTime now = GetLocalTimeNow();
  EXPECT_EQ(r.LastRetryTime.Minute, now.Minute);
  EXPECT_EQ(r.LastRetryTime.Second, now.Second);
}

TEST_F(FailedAttemptTest, SectionBeforeTheMessageIsMovedBehindIt) {
  std::string path = Data("q.req");
  // The message ends without a line break, so one has to be added before the section is put behind
  // it. Otherwise the header would become part of the value, as "hi[ErrorDetail]". RetryCount is
  // replaced, while FirstAttemptTime is carried over from the old section.
  Put(path, "[ErrorDetail]\r\nRetryCount=4\r\nFirstAttemptTime=20251231235900\r\n"
            "[SMS]\r\nPhoneNumber=447\r\nData=hi");
  std::string text = Record(path, 5, "busy");
  EXPECT_EQ(text.rfind("[SMS]\r\nPhoneNumber=447\r\nData=hi\r\n[ErrorDetail]\r\nRetryCount=5\r\n", 0), 0u)
      << text;
  EXPECT_NE(text.find("FirstAttemptTime=20251231235900\r\n"), std::string::npos);
  OpenFile f(path, O_RDONLY);
  SMSMessageRecord r;
  LoadSMSMessage(f.fd, &r);
  EXPECT_STREQ(r.PhoneNumber, "447");
  EXPECT_STREQ(r.Data, "hi");
  EXPECT_EQ(r.RetryCount, 5);
}

TEST_F(FailedAttemptTest, CreationTimeIsKeptAcrossRewrites) {
  // On a file system without birth times, the age must not restart at each
  // rewrite of the section.
  IgnoreBirthTimeForTest(true);
  std::string path = Data("q.req");
  Put(path, "[SMS]\r\nPhoneNumber=447\r\n");
  // Only the last write is set, and the access time is left alone. Each rewrite moves the last
  // write to the present, so the original time must survive in another way. Recording twice shows
  // that the second rewrite takes over the kept time and not that of the first rewrite.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  Record(path, 1, nullptr);
  Record(path, 2, nullptr);
  OpenFile f(path, O_RDONLY);
  int64_t created = 0;
  ASSERT_EQ(GetQueueFileCreationTime(f.fd, &created), 1);
  // The file time is in seconds and the function answers in milliseconds.
  EXPECT_EQ(created, 1700000000LL * 1000);
  // The switch stays on after the call, so it is reset for the tests that follow.
  IgnoreBirthTimeForTest(false);
}

class QueueFileTimesTest : public StoreTest {};

// The first 14 characters must all be digits, and what follows them is ignored. Anything else,
// such as 13 digits or a leading blank, gives 1 January 2000 at midnight. The values are not
// checked for range, so month 13 passes through and callers cannot rely on a valid date.
TEST_F(QueueFileTimesTest, RetryTimesAreFourteenDigits) {
  struct {
    const char* text;
    uint16_t year, month, day, hour, minute, second;
  } kCases[] = {
      {"20260315134501", 2026, 3, 15, 13, 45, 1},
      {"20260315134501999", 2026, 3, 15, 13, 45, 1},
      {"99991399996161", 9999, 13, 99, 99, 61, 61},  // no range test
      {"2026031513450", 2000, 1, 1, 0, 0, 0},
      {"2026", 2000, 1, 1, 0, 0, 0},
      {"2026031513450x", 2000, 1, 1, 0, 0, 0},
      {"", 2000, 1, 1, 0, 0, 0},
      {" 20260315134501", 2000, 1, 1, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    LocalTime t;
    ParseRetryTime(c.text, &t);
    EXPECT_EQ(t.Year, c.year);
    EXPECT_EQ(t.Month, c.month);
    EXPECT_EQ(t.Day, c.day);
    EXPECT_EQ(t.Hour, c.hour);
    EXPECT_EQ(t.Minute, c.minute);
    EXPECT_EQ(t.Second, c.second);
    EXPECT_EQ(t.DayOfWeek, 0);
    EXPECT_EQ(t.Milliseconds, 0);
  }
  FakeClock clock(FromLocalTime(LocalTime{2026, 7, 4, 0, 9, 8, 7, 0, 0}));
  SetClockSource(&clock);
  // Fourteen digits and the terminator fill the buffer exactly. Single-digit parts are padded with
  // a zero, otherwise the text would be too short to be read back.
  char out[15];
  FormatRetryTime(out, sizeof out);
  EXPECT_STREQ(out, "20260704090807");
}

}  // namespace
