// The [SMPPOptions] table: lookups by tag and name, the built-in entries,
// and the cache that is read again at most every 15 seconds.

#include "smpp/options.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/clock.h"
#include "tests/smpp/smpptest.h"

namespace {

// Checks the table of optional parameters, which maps a tag to a name, type and length and a name
// back to its entry. Lookups by tag go through a cache of the ini section, whereas lookups by name
// read the file each time; the built-in entries back up both. ByTag and ByName start with marker
// values so that untouched output shows. The fixture drives time with a fake clock and gives each
// written file its own modification time, which lets the cache tests step across the 15-second
// limit without waiting.
struct Found {
  int found = 0;
  char name[100] = "";
  char type[100] = "";
  int length = -1;
};

Found ByTag(uint32_t tag) {
  Found f;
  f.found = LookupSmppOptionByTag(tag, f.name, sizeof f.name, f.type, sizeof f.type, &f.length);
  return f;
}

// The buffer starts as "x", so an empty result shows that the lookup cleared it and did not merely
// leave it alone.
std::string ByName(const char* name) {
  char out[200] = "x";
  LookupSmppOptionByName(name, out, sizeof out);
  return out;
}

class SmppOptionsTable : public ::testing::Test {
 protected:
  // The clock is replaced before the cache is reset, so the cache's age is measured in fake time
  // from the start.
  void SetUp() override {
    SetClockSource(&clock_);
    ResetSmppOptionsCache();
  }
  // The fake clock is a member of the fixture and must be unhooked before it is destroyed.
  void TearDown() override {
    ResetSmppOptionsCache();
    SetClockSource(nullptr);
  }
  // Gives SMSGW.INI a last-write time of its own, so a rewrite within the
  // same clock tick of the file system still counts as a change.
  void WriteIni(const std::string& text, time_t write_time) {
    ASSERT_TRUE(data_.WriteIni(text));
    timespec times[2] = {{write_time, 0}, {write_time, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, data_.File("SMSGW.INI").c_str(), times, 0), 0);
  }
  // A lookup by tag, and whether it printed the reload line.
  Found ByTagNoting(uint32_t tag, bool* reloaded) {
    // Capturing covers this single lookup, so a reload line printed by an earlier one cannot be
    // counted again.
    testing::internal::CaptureStderr();
    Found f = ByTag(tag);
    std::string err = testing::internal::GetCapturedStderr();
    *reloaded = err.find("Reloading SMPPOptions Table\r\n") != std::string::npos;
    return f;
  }
  smpptest::DataFolder data_;
  FakeClock clock_;
};

TEST_F(SmppOptionsTable, BuiltInEntriesAnswerWithoutASection) {
  WriteIni("[SMSGW]\nDebug=Yes\n", 1000);
  Found f = ByTag(0x0501);
  EXPECT_EQ(f.found, 1);
  EXPECT_STREQ(f.name, "ussd_service_op");
  EXPECT_STREQ(f.type, "Integer");
  EXPECT_EQ(f.length, 1);
  f = ByTag(0x1383);
  EXPECT_EQ(f.found, 1);
  EXPECT_STREQ(f.name, "its_session_info");
  EXPECT_EQ(f.length, 2);
  // A built-in entry is written out in the form of an ini value: the tag in hex without prefix or
  // leading zeros, then type and length.
  EXPECT_EQ(ByName("its_session_info"), "1383,Integer,2");
  // Names match regardless of case but must be complete, so "its_session" below finds nothing.
  EXPECT_EQ(ByName("USSD_Service_Op"), "501,Integer,1");
  EXPECT_EQ(ByName("its_session"), "");
  EXPECT_EQ(ByName("nothing"), "");
  EXPECT_EQ(ByTag(0x1400).found, 0);
}

TEST_F(SmppOptionsTable, SectionEntriesInOrder) {
  WriteIni(
      "[SMPPOptions]\n"
      "billing = 1400 , String , 10\n"
      "prefixed=0x1401,String,1\n"
      "first=1402,Integer,1\n"
      "second=1402,HexString,2\n"
      "notag=zz,String\n"
      "toolong=12345,Integer,1\n"
      "plain=1403\n"
      "noequals\n"
      "myussd=501,Integer,1\n"
      "zero=0,String,1\n",
      1000);
  Found f = ByTag(0x1400);
  EXPECT_EQ(f.found, 1);
  // The lookup by tag trims the spaces around the commas, while the lookup by name further down
  // returns the value as it is written.
  EXPECT_STREQ(f.name, "billing");
  EXPECT_STREQ(f.type, "String");
  EXPECT_EQ(f.length, 10);
  // A "0x" prefix reads as tag 0, which matches nothing.
  EXPECT_EQ(ByTag(0x1401).found, 0);
  EXPECT_EQ(ByTag(0).found, 0);
  f = ByTag(0x1402);
  EXPECT_STREQ(f.name, "first") << "the first entry with a tag wins";
  EXPECT_STREQ(f.type, "Integer");
  // Cut to 16 bits, 0x12345 would turn into 0x2345 and answer for a tag nobody configured.
  EXPECT_EQ(ByTag(0x2345).found, 0) << "a tag over 16 bits is skipped, not cut";
  f = ByTag(0x1403);
  EXPECT_EQ(f.found, 1);
  // An entry that has only a tag still counts as found, with an empty type and length 0.
  EXPECT_STREQ(f.type, "");
  EXPECT_EQ(f.length, 0);
  EXPECT_STREQ(ByTag(0x0501).name, "myussd") << "the section comes before the built-in entries";
  EXPECT_EQ(ByName("billing"), "1400 , String , 10");
  // Giving tag 0x0501 a new name in the section hides the built-in entry from lookups by tag, but
  // its old name still works.
  EXPECT_EQ(ByName("ussd_service_op"), "501,Integer,1");
}

TEST_F(SmppOptionsTable, LongNamesAndTypesAreCut) {
  std::string name(150, 'n');
  std::string type(150, 't');
  WriteIni("[SMPPOptions]\n" + name + "=1500," + type + ",3\n", 1000);
  Found f = ByTag(0x1500);
  EXPECT_EQ(f.found, 1);
  // The names and types are 150 characters long, and 99 plus a terminator is what fits into the
  // 100 octets of Found.
  EXPECT_EQ(std::string(f.name), name.substr(0, 99));
  EXPECT_EQ(std::string(f.type), type.substr(0, 99));
  EXPECT_EQ(f.length, 3);
  char small_name[5];
  char small_type[3];
  int length = 0;
  EXPECT_EQ(LookupSmppOptionByTag(0x1500, small_name, sizeof small_name, small_type,
                                  sizeof small_type, &length),
            1);
  // The caller's sizes count as well: five octets hold four characters and a terminator, and three
  // hold two.
  EXPECT_STREQ(small_name, "nnnn");
  EXPECT_STREQ(small_type, "tt");
}

TEST_F(SmppOptionsTable, AChangedFileIsReadAgainAfterFifteenSeconds) {
  WriteIni("[SMPPOptions]\nold=1600,String,1\n", 1000);
  bool reloaded = false;
  EXPECT_STREQ(ByTagNoting(0x1600, &reloaded).name, "old");
  EXPECT_TRUE(reloaded) << "the first lookup reads the section";

  WriteIni("[SMPPOptions]\nnew=1600,String,1\n", 2000);
  // Exactly 15000 ms is still within the limit, so the old entry answers although the file has
  // changed; one millisecond more lets the change through.
  clock_.Advance(15000);
  EXPECT_STREQ(ByTagNoting(0x1600, &reloaded).name, "old") << "15 seconds have not passed yet";
  EXPECT_FALSE(reloaded);
  // A lookup by name reads the file every time.
  EXPECT_EQ(ByName("new"), "1600,String,1");

  clock_.Advance(1);
  EXPECT_STREQ(ByTagNoting(0x1600, &reloaded).name, "new");
  EXPECT_TRUE(reloaded);

  // Unchanged file: checked again, not read again.
  clock_.Advance(20000);
  EXPECT_STREQ(ByTagNoting(0x1600, &reloaded).name, "new");
  EXPECT_FALSE(reloaded);
}

TEST_F(SmppOptionsTable, AMissingFileKeepsTheCachedEntries) {
  WriteIni("[SMPPOptions]\nkept=1700,Integer,2\n", 1000);
  EXPECT_EQ(ByTag(0x1700).found, 1);
  ASSERT_EQ(unlink(data_.File("SMSGW.INI").c_str()), 0);
  // Past the limit the file is looked for and not found. The entries read earlier must survive
  // that, and no reload may be reported.
  clock_.Advance(16000);
  bool reloaded = false;
  EXPECT_STREQ(ByTagNoting(0x1700, &reloaded).name, "kept");
  EXPECT_FALSE(reloaded);
  EXPECT_EQ(ByTag(0x0501).found, 1);
}

TEST(SmppOptionTag, Parsing) {
  const char* end = nullptr;
  // Parsing stops at the first character that is not a hex digit and reports that place, so the
  // caller can go on with the type. "0x501" thus gives 0 and stops at the x, whereas 10000, which
  // is over 16 bits, a leading space and null give -1.
  EXPECT_EQ(ParseSmppOptionTag("1383,Integer", &end), 0x1383);
  EXPECT_STREQ(end, ",Integer");
  EXPECT_EQ(ParseSmppOptionTag("ffff", nullptr), 0xFFFF);
  EXPECT_EQ(ParseSmppOptionTag("10000", nullptr), -1);
  EXPECT_EQ(ParseSmppOptionTag("0x501", &end), 0);
  EXPECT_STREQ(end, "x501");
  EXPECT_EQ(ParseSmppOptionTag(" 501", nullptr), -1);
  EXPECT_EQ(ParseSmppOptionTag(nullptr, nullptr), -1);
}

}  // namespace
