// What the status pages read, called directly on a temporary data folder:
// counter sums on the replaceable clock across the turn of the year and
// around February 29, marker names, the bound clients by their locks, and
// text made fit for the XML document.
#include "gateway/web/admin/statusdata.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

// A counter file as its writers lay it out: 32-bit little-endian counters,
// slot i holding value(i), cut to bytes when given.
template <typename Value>
void WriteCounterFile(const std::string& path, Value value, size_t bytes = 1464) {
  // The default size of 1464 bytes is 366 counters of 4 bytes, one for each day of a leap year.
  // value is called for all 366 slots even when the file is then cut short.
  std::string data;
  for (int i = 0; i < 366; ++i) {
    uint32_t v = value(i);
    // Shifting out the lowest byte first gives the same file whatever the byte order of the
    // machine running the test.
    for (int b = 0; b < 4; ++b) data.push_back(static_cast<char>(v >> (8 * b)));
  }
  data.resize(bytes);
  // The path ends in the file's own name; only the folders above it are made, or the write that
  // follows would meet a folder.
  ASSERT_TRUE(CreateFolders(path.c_str(), true));
  ASSERT_TRUE(testsupport::WriteFileText(path, data));
}

class StatusData : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SetDataDirectory(dir_.Path().c_str()));
    SetClockSource(&clock_);
  }
  // clock_ is a member of the fixture, so the source must stop pointing at it before the fixture
  // is destroyed.
  void TearDown() override { SetClockSource(nullptr); }

  // Sets the clock to noon, local time, on the given day, well away from the midnight at which the
  // slot would change.
  void Today(uint16_t year, uint16_t month, uint16_t day) {
    LocalTime t{};
    t.Year = year;
    t.Month = month;
    t.Day = day;
    t.Hour = 12;
    clock_.Set(FromLocalTime(t));
  }
  std::string Data(const std::string& name) const { return dir_.Path() + "/" + name; }

  testsupport::TempDir dir_;
  FakeClock clock_;
};

// Slots count days from January 1 as 0. In the first row the 30 days take 3 from this year and 27
// from the last: 9477 is the sum of the slot numbers 338 to 364, and the extra 27 adds one for
// each slot. For January 1, 29 days come from last year, with values 337 to 365, which sum to
// 10179. Rows within one year use (first + last) * count / 2.
TEST_F(StatusData, CounterSumsReachIntoLastYear) {
  struct Case {
    uint16_t year, month, day;
    uint32_t today, last7, last30;
    const char* why;
  };
  // This year's slot i holds i + 1, last year's slot i holds 1000 * (i + 1),
  // so each sum names the days it took.
  const Case cases[] = {
      // January 3: January 1 to 3, then December 28 to 31 (slots 361 to 364
      // of 2025) and, for 30 days, December 5 to 31 (slots 338 to 364).
      {2026, 1, 3, 3, 6 + 1000 * (362 + 363 + 364 + 365), 6 + 1000 * 9477 + 1000 * 27, "January 3"},
      // The year before was a leap year: December 31 is slot 365.
      {2025, 1, 3, 3, 6 + 1000 * (363 + 364 + 365 + 366), 6 + 1000 * (9477 + 27 + 27), "after a leap year"},
      {2026, 1, 1, 1, 1 + 1000 * (360 + 361 + 362 + 363 + 364 + 365), 1 + 1000 * 10179, "January 1"},
      // February 29 of a leap year is slot 59; March 1 moves up to 60.
      {2028, 2, 29, 60, (54 + 60) * 7 / 2, (31 + 60) * 30 / 2, "February 29"},
      {2028, 3, 1, 61, (55 + 61) * 7 / 2, (32 + 61) * 30 / 2, "March 1 of a leap year"},
      {2027, 3, 1, 60, (54 + 60) * 7 / 2, (31 + 60) * 30 / 2, "March 1 of another year"},
      {2026, 12, 31, 365, (359 + 365) * 7 / 2, (336 + 365) * 30 / 2, "December 31"},
      {2028, 12, 31, 366, (360 + 366) * 7 / 2, (337 + 366) * 30 / 2, "December 31 of a leap year"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Today(c.year, c.month, c.day);
    char name[64];
    std::snprintf(name, sizeof name, "STATS/SMSSENT-%u.CTR", c.year);
    // Files stay in the folder from one row to the next, and 2025 is "last year" in the first row
    // but "this year" in the second, so both years are written afresh each time.
    WriteCounterFile(Data(name), [](int i) { return static_cast<uint32_t>(i + 1); });
    std::snprintf(name, sizeof name, "STATS/SMSSENT-%u.CTR", c.year - 1);
    // All 366 slots are filled even for a year of 365 days. Counting back from slot 365 of 2025
    // would bring in 366000 and show at once in the sum.
    WriteCounterFile(Data(name), [](int i) { return static_cast<uint32_t>(1000 * (i + 1)); });
    CounterSums sums = ReadStatsCounterSums("SMSSENT");
    EXPECT_EQ(sums.Today, c.today);
    EXPECT_EQ(sums.Last7Days, c.last7);
    EXPECT_EQ(sums.Last30Days, c.last30);
  }
}

TEST_F(StatusData, ShortAndMissingFilesReadAsZeros) {
  Today(2026, 1, 3);
  // Two whole counters and half of the third; no file of last year.
  WriteCounterFile(Data("STATS/SMSFAILED-2026.CTR"), [](int i) { return static_cast<uint32_t>(0x10001 * (i + 1)); },
                   10);
  // On January 3 the slots 0, 1 and 2 are wanted. The 10 bytes hold the first two whole and the
  // lower two bytes of the third, and the missing upper bytes count as zero.
  CounterSums sums = ReadStatsCounterSums("SMSFAILED");
  EXPECT_EQ(sums.Today, 3u);  // the low half of 0x30003
  EXPECT_EQ(sums.Last7Days, 0x10001u + 0x20002u + 3u);
  // The 30 days also reach into 2025, whose file does not exist and adds nothing.
  EXPECT_EQ(sums.Last30Days, sums.Last7Days);
  // A file longer than the counters: the rest is not read.
  WriteCounterFile(Data("STATS/SMSRETRY-2026.CTR"), [](int) { return 1u; }, 1464);
  {
    std::string extra;
    ASSERT_TRUE(testsupport::ReadFileText(Data("STATS/SMSRETRY-2026.CTR"), &extra));
    // Bytes of 0xff would swell the sum if they were read as further counters; the answer stays 3,
    // a one for each of January 1 to 3.
    extra += std::string(4000, '\xff');
    ASSERT_TRUE(testsupport::WriteFileText(Data("STATS/SMSRETRY-2026.CTR"), extra));
  }
  EXPECT_EQ(ReadStatsCounterSums("SMSRETRY").Last30Days, 3u);
  sums = ReadStatsCounterSums("MMSRETRIEVED");
  EXPECT_EQ(sums.Today + sums.Last7Days + sums.Last30Days, 0u);
}

TEST_F(StatusData, QueueSizesAreCurrentValuesAndNamesMapToFiles) {
  Today(2026, 6, 10);
  // A queue size has no year in its file name and is kept in slot 0. The 99 in the other slots
  // would show up if the reader picked the slot by date or added days together.
  WriteCounterFile(Data("STATS/SMSQSIZE.CTR"), [](int i) { return i == 0 ? 12u : 99u; });
  CounterSums queue = ReadStatsCounterSums("SMSQSIZE");
  EXPECT_EQ(queue.Today, 12u);
  EXPECT_EQ(queue.Last7Days, 12u);
  EXPECT_EQ(queue.Last30Days, 12u);
  EXPECT_EQ(ReadCurrentValueCounter("SMSINQSIZE"), 0u);
  // ":", "/" and "\" of link and route names are written as "-".
  const int slot = 160;  // June 10, 2026
  // June 10 is day 161 of 2026 (151 days up to the end of May, plus 10), hence slot 160. Link and
  // route counters lie in the data folder itself, not under STATS.
  WriteCounterFile(Data("SMPP - 10.0.0.1-2775-2026.CTR"), [&](int i) { return i == slot ? 5u : 0u; });
  // Three slots back is June 7, which is inside the seven days from June 4 to 10 but is not today.
  // The route below must therefore give 0 for today and 7 for the week.
  WriteCounterFile(Data("MMSCROUTE--r-1-2-2026.CTR"), [&](int i) { return i == slot - 3 ? 7u : 0u; });
  EXPECT_EQ(ReadLinkCounterSums("SMPP - 10.0.0.1:2775").Today, 5u);
  CounterSums route = ReadMMSCRouteCounterSums("r/1\\2");
  EXPECT_EQ(route.Today, 0u);
  EXPECT_EQ(route.Last7Days, 7u);
}

// A link without an error file gives an empty text. The "<401>" comes back as it stands in the
// file: these readers do not escape, so that is left to whoever puts the text into XML.
TEST_F(StatusData, ErrorTextsAreCutAt250Bytes) {
  EXPECT_EQ(ReadSMSCLinkError("SMPP - 10.0.0.1:1"), "");
  ASSERT_TRUE(testsupport::WriteFileText(Data("SMPP - 10.0.0.1-1.ERR"), std::string(100000, 'x')));
  EXPECT_EQ(ReadSMSCLinkError("SMPP - 10.0.0.1:1"), std::string(250, 'x'));
  ASSERT_TRUE(testsupport::WriteFileText(Data("MMSCROUTE--vasp-1.ERR"), "refused <401>"));
  EXPECT_EQ(ReadMMSCRouteError("vasp:1"), "refused <401>");
}

// The account is everything after the type and its dash, so it may hold dashes itself: "a-b-c"
// stays whole. The port must be all digits and at most 65535, the type a single letter out of T, R
// and S, and neither address nor account may be empty. The extension matches in any case but must
// end the name.
TEST(SmppClientMarkers, NamesOfTheFormAddressPortTypeAccount) {
  struct Case {
    const char* name;
    bool ok;
    const char* address;
    unsigned port;
    char type;
    const char* account;
  };
  const Case cases[] = {
      {"127.0.0.1-40001-T-alice.FLG", true, "127.0.0.1", 40001, 'T', "alice"},
      {"10.0.0.9-1-S-a-b-c.flg", true, "10.0.0.9", 1, 'S', "a-b-c"},
      {"1.2.3.4-65535-R-x.FLG", true, "1.2.3.4", 65535, 'R', "x"},
      {"1.2.3.4-65536-R-x.FLG", false, "", 0, 0, ""},
      {"1.2.3.4-0099999-R-x.FLG", false, "", 0, 0, ""},
      {"1.2.3.4--R-x.FLG", false, "", 0, 0, ""},
      {"1.2.3.4-12-X-x.FLG", false, "", 0, 0, ""},
      {"1.2.3.4-12-TT-x.FLG", false, "", 0, 0, ""},
      {"1.2.3.4-12-T-.FLG", false, "", 0, 0, ""},
      {"-12-T-x.FLG", false, "", 0, 0, ""},
      {"1.2.3.4-1a-T-x.FLG", false, "", 0, 0, ""},
      {"1.2.3.4-12-T-x.FLGX", false, "", 0, 0, ""},
      {"1.2.3.4-12-T-x", false, "", 0, 0, ""},
      {"junk.FLG", false, "", 0, 0, ""},
      {".FLG", false, "", 0, 0, ""},
      {"", false, "", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SmppClientMarker m;
    EXPECT_EQ(ParseSmppClientMarkerName(c.name, &m), c.ok) << c.name;
    // After a refusal nothing is expected of the marker's fields, so callers have to look at the
    // result first.
    if (!c.ok) continue;
    EXPECT_EQ(m.Address, c.address) << c.name;
    EXPECT_EQ(m.Port, c.port) << c.name;
    EXPECT_EQ(m.Type, c.type) << c.name;
    EXPECT_EQ(m.Account, c.account) << c.name;
  }
}

TEST(SmppClientMarkers, SessionsCountPerAccountInTheOrderFirstMet) {
  // Only the account is set, since sessions are grouped by that alone, whatever their address,
  // port or type.
  auto marker = [](const char* account) {
    SmppClientMarker m;
    m.Account = account;
    return m;
  };
  std::vector<SmppClientMarker> live = {marker("bob"), marker("alice"), marker("bob"), marker("carol"),
                                        marker("bob")};
  std::vector<SmppAccountSessions> all = GroupSmppSessionsByAccount(live);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(SmppAccountEntryText(all[0]), "bob - 3 connections");
  EXPECT_EQ(SmppAccountEntryText(all[1]), "alice - 1 connection");
  EXPECT_EQ(SmppAccountEntryText(all[2]), "carol - 1 connection");
  // Past the limit new accounts are left out; those listed still count.
  std::vector<SmppAccountSessions> two = GroupSmppSessionsByAccount(live, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].Sessions, 3u);
  EXPECT_TRUE(GroupSmppSessionsByAccount({}).empty());
}

TEST_F(StatusData, LiveMarkersAreThoseHeldAndTheRestGo) {
  const std::string folder = Data("SMPPData/ActiveUsers/");
  // The "x" is only there as a file name for the call to leave off, so that the folder itself gets
  // made.
  ASSERT_TRUE(CreateFolders((folder + "x").c_str(), true));
  // The descriptors must stay open, because closing one gives up its lock and would make that
  // marker look abandoned.
  std::vector<int> held;
  for (const char* name : {"127.0.0.1-1-T-bob.FLG", "127.0.0.1-2-R-bob.FLG", "not-in-form.FLG"}) {
    int fd = open((folder + name).c_str(), O_RDWR | O_CREAT, 0660);
    ASSERT_GE(fd, 0);
    // flock belongs to the open file, not to the process, so a scan that opens the marker anew in
    // this same process still finds it locked.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    held.push_back(fd);
  }
  for (const char* name : {"127.0.0.1-3-T-gone.FLG", "also-gone.FLG"}) {
    ASSERT_TRUE(testsupport::WriteFileText(folder + name, ""));
  }
  uint32_t live_files = 0;
  std::vector<SmppClientMarker> live = ScanSmppClientMarkers(&live_files);
  // live_files counts every held file, including the one whose name cannot be parsed, while the
  // returned list has only the two that can. The name plays no part in removal either:
  // "also-gone.FLG" goes because nobody holds it, and "not-in-form.FLG" stays.
  EXPECT_EQ(live_files, 3u);
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].Account, "bob");
  EXPECT_EQ(live[1].Account, "bob");
  EXPECT_EQ(ListFolder(folder.c_str(), "*.FLG", EntryKind::Files).size(), 3u);
  EXPECT_FALSE(testsupport::FileExists(folder + "127.0.0.1-3-T-gone.FLG"));
  for (int fd : held) close(fd);
  // With the locks released, the next scan clears the folder and sets live_files, still 3 from
  // before, back to 0.
  EXPECT_TRUE(ScanSmppClientMarkers(&live_files).empty());
  EXPECT_EQ(live_files, 0u);
  EXPECT_TRUE(ListFolder(folder.c_str(), "*.FLG", EntryKind::Files).empty());
}

// Markup characters are escaped; tab, CR and LF are kept and other control characters dropped.
// Invalid UTF-8 is replaced byte by byte with U+FFFD (EF BF BD), not once per sequence: the three
// bytes of a surrogate give three of them, and a character cut off after two bytes gives two.
TEST(StatusText, TextFromFilesKeepsTheXmlDocumentWellFormed) {
  struct Case {
    // A std::string, because one input holds a NUL in the middle; its explicit length of 5 keeps
    // the "x" after it.
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a<b>&c", "a&lt;b&gt;&amp;c"},
      {"tab\tcr\rlf\n", "tab\tcr\rlf\n"},
      {std::string("nul\0x", 5), "nulx"},
      {"\x01\x1f\x7f", ""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xff", "\xef\xbf\xbd"},
      {"\xc3", "\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong "/"
      {"\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // overlong "/"
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {"\xef\xbf\xbe", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // U+FFFE
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // past U+10FFFF
      {"a\xe2\x82", "a\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf9\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // no lead byte
  };
  for (const Case& c : cases) EXPECT_EQ(XmlDocumentText(c.in), c.out) << c.in;
}

}  // namespace
