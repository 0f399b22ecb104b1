/*
 * Drives a table of setting rows through parsing, loading, reporting, file watching and snapshot
 * publishing. Rows bind an INI key to a member of a demo record; most tests write a small INI
 * file, read it into a settings file object and load the record from the table, then compare both
 * the members and the report texts. The watcher tests run on a fake clock, so Poll results depend
 * on advanced time and not on the real one. The last test joins the pieces: a writer thread
 * rewrites the file and polls, the rebuild callback loads and publishes, and a reader thread
 * checks the snapshots.
 */
#include "common/settingstable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <string>
#include <thread>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tests/support/testsupport.h"

using testsupport::TempDir;

namespace {

// Several members start at a value that differs from their table default, such as WebPort 0
// against 8800 and KeepAlive false against Yes, so a test can tell a default that was applied from
// a member left alone. Name holds 7 characters and its NUL, which is where the "longer than 7
// characters" report gets its number.
struct DemoSettings {
  uint16_t WebPort = 0;
  int32_t Limit = 0;
  bool Debug = false;
  bool KeepAlive = false;
  char Name[8] = "";
  std::string Password;
  int32_t Mode = 0;
  char ModeName[8] = "";
  uint8_t Dcs = 0;
  int32_t WindowSize = 0;
  uint32_t Pairs = 0;   // written equal to PairsAgain in every file the reload test writes
  uint32_t PairsAgain = 0;
};

// A hexadecimal byte, "F5".
bool ParseHexByte(std::string_view text, SettingFieldKind, size_t, void* field, std::string* reason,
                  std::string*) {
  // At most two digits are let through, so v cannot exceed 0xFF and the cast to uint8_t below
  // loses nothing.
  if (text.empty() || text.size() > 2) {
    *reason = "not a hexadecimal byte";
    // Both refusals return before the field is written; the reason set here becomes the middle
    // part of the report, as in "Dcs=G1: not a hexadecimal byte, F5 used".
    return false;
  }
  unsigned v = 0;
  for (char c : text) {
    // This check has to come before HexDigitValue, which gives 0 for a character that is no digit:
    // without it "G1" would be read as 1. The cast keeps bytes above 127 from reaching isxdigit as
    // negative values.
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      *reason = "not a hexadecimal byte";
      return false;
    }
    // For "F5" v goes from 0 to 15 and then to 15 * 16 + 5 = 245.
    v = v * 16 + static_cast<unsigned>(HexDigitValue(static_cast<unsigned char>(c)));
  }
  *static_cast<uint8_t*>(field) = static_cast<uint8_t>(v);
  return true;
}

// Mode is listed twice on purpose: one row stores the index of the choice in an integer, the other
// its spelling in a text, so one key fills two members. WindowSize names no section and takes the
// one given at load. Password is a std::string without a width of its own, so its limit of 8 comes
// from .max, while Name is limited by its array.
const SettingRow<DemoSettings> kDemoRows[] = {
    {{.section = "GW", .key = "WebPort", .type = SettingType::Number, .def = "8800", .min = 1, .max = 65535,
      .when = TakesEffect::Restart},
     SettingFieldOf<&DemoSettings::WebPort>()},
    {{.section = "GW", .key = "Limit", .type = SettingType::Number, .def = "-1", .min = -1, .max = 1000,
      .flags = kSettingZeroIsDefault},
     SettingFieldOf<&DemoSettings::Limit>()},
    {{.section = "GW", .key = "Debug", .type = SettingType::Flag, .def = "No"},
     SettingFieldOf<&DemoSettings::Debug>()},
    {{.section = "GW", .key = "KeepAlive", .type = SettingType::Flag, .def = "Yes"},
     SettingFieldOf<&DemoSettings::KeepAlive>()},
    {{.section = "GW", .key = "Name", .type = SettingType::Text, .def = "gw"},
     SettingFieldOf<&DemoSettings::Name>()},
    {{.section = "GW", .key = "Password", .type = SettingType::Text, .def = "", .max = 8,
      .flags = kSettingSecret},
     SettingFieldOf<&DemoSettings::Password>()},
    {{.section = "GW", .key = "Mode", .type = SettingType::Choice, .def = "Off", .values = "Off|Some|All"},
     SettingFieldOf<&DemoSettings::Mode>()},
    {{.section = "GW", .key = "Mode", .type = SettingType::Choice, .def = "Off", .values = "Off|Some|All"},
     SettingFieldOf<&DemoSettings::ModeName>()},
    {{.section = "GW", .key = "Dcs", .type = SettingType::Custom, .def = "F5", .parse = ParseHexByte},
     SettingFieldOf<&DemoSettings::Dcs>()},
    {{.key = "WindowSize", .type = SettingType::Number, .def = "1", .min = 0, .max = 100,
      .when = TakesEffect::NextConnection, .flags = kSettingFallback},
     SettingFieldOf<&DemoSettings::WindowSize>()},
    {{.section = "GW", .key = "Pairs", .type = SettingType::Number, .def = "0"},
     SettingFieldOf<&DemoSettings::Pairs>()},
    {{.section = "GW", .key = "PairsAgain", .type = SettingType::Number, .def = "0"},
     SettingFieldOf<&DemoSettings::PairsAgain>()},
};

// A failed ASSERT leaves just this helper, not the test that called it; the test is marked as
// failed but goes on with whatever file is there.
void Write(const std::string& path, const std::string& text) {
  ASSERT_TRUE(testsupport::WriteFileText(path, text)) << path;
}

// Loads the demo table from one file, section "LINK" with fallback "ALL".
DemoSettings Load(const std::string& path, SettingReports* reports) {
  // Reading and loading add to the same list, so a test sees trouble with the whole file and
  // trouble with single values together. The record keeps its own copies of texts in arrays and a
  // std::string, so it can outlive the local file object.
  SettingsFile file = ReadSettingsFile(path.c_str(), reports);
  DemoSettings s;
  LoadSettingsRecord(kDemoRows, {&file}, "LINK", "ALL", &s, reports);
  return s;
}

std::vector<std::string> Texts(const SettingReports& reports) {
  std::vector<std::string> out;
  for (const SettingReport& r : reports) out.push_back(r.Text());
  return out;
}

// Blanks and tabs around the number and one leading sign are accepted; whatever else is left over
// refuses the whole text, so "27a5" is not taken as 27. Both ends of int64_t are valid, and one
// past the upper end is refused instead of wrapping round.
TEST(SettingsTable, NumbersAreWholeDecimalNumbersOnly) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"27", true, 27},
      {"  27\t", true, 27},
      {"+5", true, 5},
      {"-3", true, -3},
      {"0", true, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"27a5", false, 0},
      {"88O0", false, 0},
      {"0x10", false, 0},
      {"1 2", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"+", false, 0},
      {"1.5", false, 0},
  };
  for (const Case& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(ParseSettingNumber(c.text, &v), c.ok) << c.text;
    // The value is compared just for accepted texts; what a refused text leaves in v is not part
    // of the tested contract.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// No file is involved here: the record is filled from the .def texts, which pass from text to
// member like values from a file, for example "F5" to 0xF5.
TEST(SettingsTable, DefaultsComeFromTheTableAlone) {
  DemoSettings s;
  SetSettingDefaults(kDemoRows, &s);
  EXPECT_EQ(s.WebPort, 8800);
  EXPECT_EQ(s.Limit, -1);
  EXPECT_FALSE(s.Debug);
  EXPECT_TRUE(s.KeepAlive);
  EXPECT_STREQ(s.Name, "gw");
  EXPECT_EQ(s.Password, "");
  EXPECT_EQ(s.Mode, 0);
  EXPECT_STREQ(s.ModeName, "Off");
  EXPECT_EQ(s.Dcs, 0xF5);
  EXPECT_EQ(s.WindowSize, 1);

  // Every default is a value its own row accepts.
  for (const SettingRow<DemoSettings>& row : kDemoRows) {
    // A fresh record per row keeps one row's default from hiding the effect of another. Kind,
    // width and address come from the row's own field binding, so this also checks that the
    // binding fits the member.
    DemoSettings scratch;
    std::string reason, used;
    EXPECT_TRUE(ApplySettingText(row, row.field.kind, row.field.width, row.field.at(scratch), row.def, &reason,
                                 &used))
        << row.key << ": " << reason;
  }
}

// An empty value depends on the type: WebPort= gives the default 8800, KeepAlive= gives No
// although its default is Yes, and Name= gives an empty text instead of "gw". A bad flag also
// falls to No and not to the default. Limit=0 lies inside -1 to 1000 but becomes -1 without a
// report, because its row carries kSettingZeroIsDefault. Secret rows show **** in both places of
// the report.
TEST(SettingsTable, EachValueIsTakenOrReportedWithTheValueUsed) {
  struct Case {
    const char* line;        // in [GW]
    const char* report;      // "" = none
    std::function<bool(const DemoSettings&)> check;
  } cases[] = {
      {"WebPort=8080", "", [](const DemoSettings& s) { return s.WebPort == 8080; }},
      {"WebPort=88O0", "S.INI [GW] WebPort=88O0: not a number, 8800 used",
       [](const DemoSettings& s) { return s.WebPort == 8800; }},
      {"WebPort=127.0.0.1:27a5", "S.INI [GW] WebPort=127.0.0.1:27a5: not a number, 8800 used",
       [](const DemoSettings& s) { return s.WebPort == 8800; }},
      {"WebPort=99999", "S.INI [GW] WebPort=99999: out of range (1-65535), 8800 used",
       [](const DemoSettings& s) { return s.WebPort == 8800; }},
      {"WebPort=0", "S.INI [GW] WebPort=0: out of range (1-65535), 8800 used",
       [](const DemoSettings& s) { return s.WebPort == 8800; }},
      {"WebPort=", "", [](const DemoSettings& s) { return s.WebPort == 8800; }},
      {"Limit=-1", "", [](const DemoSettings& s) { return s.Limit == -1; }},
      {"Limit=0", "", [](const DemoSettings& s) { return s.Limit == -1; }},
      {"Limit=7", "", [](const DemoSettings& s) { return s.Limit == 7; }},
      {"Limit=1001", "S.INI [GW] Limit=1001: out of range (-1-1000), -1 used",
       [](const DemoSettings& s) { return s.Limit == -1; }},
      {"Debug=yes", "", [](const DemoSettings& s) { return s.Debug; }},
      {"Debug=True", "", [](const DemoSettings& s) { return s.Debug; }},
      {"Debug=1", "", [](const DemoSettings& s) { return s.Debug; }},
      {"KeepAlive=Off", "", [](const DemoSettings& s) { return !s.KeepAlive; }},
      {"KeepAlive=", "", [](const DemoSettings& s) { return !s.KeepAlive; }},
      {"KeepAlive=maybe", "S.INI [GW] KeepAlive=maybe: not Yes or No, No used",
       [](const DemoSettings& s) { return !s.KeepAlive; }},
      {"Name=\"abc\"", "", [](const DemoSettings& s) { return std::string(s.Name) == "abc"; }},
      {"Name=", "", [](const DemoSettings& s) { return std::string(s.Name).empty(); }},
      {"Name=abcdefghij", "S.INI [GW] Name=abcdefghij: longer than 7 characters, cut, abcdefg used",
       [](const DemoSettings& s) { return std::string(s.Name) == "abcdefg"; }},
      {"Password=secretsecret", "S.INI [GW] Password=****: longer than 8 characters, cut, **** used",
       [](const DemoSettings& s) { return s.Password == "secretse"; }},
      {"Mode=all", "", [](const DemoSettings& s) { return s.Mode == 2 && std::string(s.ModeName) == "All"; }},
      {"Mode=most", "S.INI [GW] Mode=most: not one of Off/Some/All, Off used",
       [](const DemoSettings& s) { return s.Mode == 0 && std::string(s.ModeName) == "Off"; }},
      {"Dcs=4", "", [](const DemoSettings& s) { return s.Dcs == 4; }},
      {"Dcs=G1", "S.INI [GW] Dcs=G1: not a hexadecimal byte, F5 used",
       [](const DemoSettings& s) { return s.Dcs == 0xF5; }},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // The cases share one file name because the expected reports begin with "S.INI".
    Write(dir.File("S.INI"), std::string("[GW]\n") + c.line + "\n");
    SettingReports reports;
    DemoSettings s = Load(dir.File("S.INI"), &reports);
    EXPECT_TRUE(c.check(s)) << c.line;
    std::vector<std::string> texts = Texts(reports);
    // The Mode key fills two fields, so a bad Mode is reported once per field.
    if (*c.report) {
      // Without this the loop below would pass on an empty list, and a lost report would go
      // unnoticed.
      ASSERT_FALSE(texts.empty()) << c.line;
      for (const std::string& t : texts) EXPECT_EQ(t, c.report) << c.line;
    } else {
      EXPECT_TRUE(texts.empty()) << c.line << ": " << (texts.empty() ? "" : texts[0]);
    }
  }
}

// The lookup goes key by key: a [LINK] section without WindowSize still falls back to [ALL], and
// when neither has the key the table default 1 is used. None of these steps is worth a report.
TEST(SettingsTable, TheSectionIsChosenAtLoadWithItsFallbackForMarkedRows) {
  TempDir dir;
  const std::string path = dir.File("S.INI");
  struct Case {
    const char* text;
    int32_t window;
  } cases[] = {
      {"[LINK]\nWindowSize=7\n[ALL]\nWindowSize=9\n", 7},
      {"[LINK]\nUserName=x\n[ALL]\nWindowSize=9\n", 9},
      {"[ALL]\nWindowSize=9\n", 9},
      {"[OTHER]\nWindowSize=9\n", 1},
      // The first of two sections of one name is the one read, as for every
      // INI lookup; likewise the first of two equal keys.
      {"[LINK]\nWindowSize=3\nWindowSize=4\n[LINK]\nWindowSize=5\n", 3},
  };
  for (const Case& c : cases) {
    Write(path, c.text);
    SettingReports reports;
    DemoSettings s = Load(path, &reports);
    EXPECT_EQ(s.WindowSize, c.window) << c.text;
    EXPECT_TRUE(reports.empty()) << c.text;
  }
  // A row with its own section ignores the section chosen at load.
  Write(path, "[LINK]\nWebPort=1234\n[GW]\nWebPort=4321\n");
  // WebPort stands in both sections with different values, so 1234 here would mean that the load
  // section had overridden the row's own "GW".
  SettingReports reports;
  EXPECT_EQ(Load(path, &reports).WebPort, 4321);
}

TEST(SettingsTable, BadFilesGiveDefaultsAndOneReportEach) {
  TempDir dir;
  Write(dir.File("EMPTY.INI"), " \n\n");
  // The length is given because the text holds a NUL, at which a plain C string would end:
  // "[GW]\n" is 5 bytes, "WebPort=1" is 9, and the NUL is the fifteenth.
  Write(dir.File("BINARY.INI"), std::string("[GW]\nWebPort=1\0\x01\x02", 15));
  // A folder exists but cannot be read as a file, which must be told apart from a missing file:
  // the first is reported, the second is not.
  ASSERT_EQ(mkdir(dir.File("FOLDER.INI").c_str(), 0700), 0);
  struct Case {
    const char* name;
    const char* report;  // "" = none
  } cases[] = {
      {"EMPTY.INI", "EMPTY.INI: empty, defaults used"},
      {"BINARY.INI", "BINARY.INI: not a text file, defaults used"},
      {"FOLDER.INI", "FOLDER.INI: cannot be read, defaults used"},
      {"MISSING.INI", ""},
  };
  DemoSettings defaults;
  SetSettingDefaults(kDemoRows, &defaults);
  for (const Case& c : cases) {
    SettingReports reports;
    DemoSettings s = Load(dir.File(c.name), &reports);
    // BINARY.INI has a readable WebPort=1 line, so 8800 here shows that the file is refused as a
    // whole and not used up to its first bad byte.
    EXPECT_EQ(s.WebPort, defaults.WebPort) << c.name;
    EXPECT_EQ(s.KeepAlive, defaults.KeepAlive) << c.name;
    EXPECT_EQ(s.Dcs, defaults.Dcs) << c.name;
    std::vector<std::string> texts = Texts(reports);
    if (*c.report) {
      ASSERT_EQ(texts.size(), 1u) << c.name;
      EXPECT_EQ(texts[0], c.report);
    } else {
      EXPECT_TRUE(texts.empty()) << c.name;
    }
  }
  SettingReports reports;
  // A missing file is silent by default, as settings may come from the table alone; it takes
  // required=true to get a report.
  ReadSettingsFile(dir.File("MISSING.INI").c_str(), &reports, /*required=*/true);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Text(), "MISSING.INI: missing, defaults used");
}

// The .file number is an index into the list given at load: WebPort has none and reads the first
// file, Limit has 1 and reads the second. Both files hold both keys with four different values, so
// a mix-up would show as 3 or 2.
TEST(SettingsTable, RowsReadTheFileTheyName) {
  const SettingRow<DemoSettings> rows[] = {
      {{.section = "GW", .key = "WebPort", .type = SettingType::Number, .def = "8800"},
       SettingFieldOf<&DemoSettings::WebPort>()},
      {{.section = "GW", .key = "Limit", .type = SettingType::Number, .def = "0", .file = 1},
       SettingFieldOf<&DemoSettings::Limit>()},
  };
  TempDir dir;
  Write(dir.File("A.INI"), "[GW]\nWebPort=1\nLimit=2\n");
  Write(dir.File("B.INI"), "[GW]\nWebPort=3\nLimit=4\n");
  SettingsFile a = ReadSettingsFile(dir.File("A.INI").c_str(), nullptr);
  SettingsFile b = ReadSettingsFile(dir.File("B.INI").c_str(), nullptr);
  DemoSettings s;
  SettingReports reports;
  // No load section or fallback is needed, since both rows name their own section.
  LoadSettingsRecord(rows, {&a, &b}, nullptr, nullptr, &s, &reports);
  EXPECT_EQ(s.WebPort, 1);
  EXPECT_EQ(s.Limit, 4);
}

// The fake clock is in place before a test body builds its watcher, and it is taken out again
// before clock_ is destroyed with the fixture.
class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { SetClockSource(&clock_); }
  void TearDown() override { SetClockSource(nullptr); }
  FakeClock clock_;
};

// A rebuild needs both a changed file and 15000 ms since the last look. An edit made between two
// looks is not lost: the one at time 0 is found at 15000, since 14999 is too early and the exact
// interval is enough.
TEST_F(WatcherTest, LooksNoMoreOftenThanItsIntervalAndRebuildsOnAChange) {
  TempDir dir;
  const std::string path = dir.File("S.INI");
  Write(path, "[GW]\nWebPort=1\n");
  int rebuilds = 0;
  SettingsWatcher watcher({path}, 15000, [&] { ++rebuilds; });
  watcher.Prime();

  EXPECT_FALSE(watcher.Poll());                   // nothing changed, too early anyway
  ASSERT_EQ(IniWriteString("GW", "WebPort", "2", path.c_str()), 1);
  clock_.Advance(14999);
  EXPECT_FALSE(watcher.Poll());                   // changed, but not yet time to look
  clock_.Advance(1);
  EXPECT_TRUE(watcher.Poll());
  EXPECT_EQ(rebuilds, 1);
  clock_.Advance(15000);
  EXPECT_FALSE(watcher.Poll());                   // looked, unchanged
  ASSERT_EQ(unlink(path.c_str()), 0);
  clock_.Advance(15000);
  EXPECT_TRUE(watcher.Poll());                    // removed counts as changed
  EXPECT_EQ(rebuilds, 2);
  Write(path, "[GW]\nWebPort=3\n");
  clock_.Advance(15000);
  EXPECT_TRUE(watcher.Poll());                    // and created again
  EXPECT_EQ(rebuilds, 3);
}

// A reader taking snapshots while another thread rewrites the file and the
// watcher publishes each new version never sees fields of two versions.
TEST(SettingsSnapshot, AReaderNeverSeesHalfASnapshotWhileTheFileIsRewritten) {
  TempDir dir;
  const std::string path = dir.File("S.INI");
  constexpr uint32_t kVersions = 200;
  // Each call builds a new record behind a pointer to const, so publishing swaps whole records and
  // a reader that still holds the old one keeps it alive.
  auto load = [&] {
    SettingReports reports;
    return std::make_shared<const DemoSettings>(Load(path, &reports));
  };
  Write(path, "[GW]\nPairs=0\nPairsAgain=0\n");
  Snapshot<DemoSettings> snapshot(load());
  // With an interval of 0 a Poll may look at the file at once, so the test runs on the real clock
  // without waiting. The callback runs inside Poll, on the writer's thread.
  SettingsWatcher watcher({path}, 0, [&] { snapshot.Publish(load()); });
  watcher.Prime();

  std::atomic<bool> torn{false};
  std::atomic<bool> writer_done{false};
  std::thread reader([&] {
    uint32_t last = 0;
    // Normally the reader stops on seeing version 200. The second condition stops it when the
    // writer is done and nothing newer than last is left, so it cannot spin for ever if the final
    // version were lower.
    while (last < kVersions && !(writer_done && snapshot.Get()->Pairs == last)) {
      // Both members are read through this one pointer. Two calls of Get could fall on either side
      // of a Publish and give, say, 7 and 8 without a torn snapshot.
      std::shared_ptr<const DemoSettings> s = snapshot.Get();
      // Skipped versions are fine, as the reader may be slower than the writer; going back to an
      // older one counts as a failure too.
      if (s->Pairs != s->PairsAgain || s->Pairs < last) torn = true;
      last = s->Pairs;
      if (torn) break;
    }
  });
  for (uint32_t v = 1; v <= kVersions; ++v) {
    std::string text = "[GW]\nPairs=" + std::to_string(v) + "\nPairsAgain=" + std::to_string(v) + "\n";
    ASSERT_EQ(WriteFileAtomic(path.c_str(), text.data(), text.size()), 1);
    // Polling until the watcher reports the change makes each version published before the next is
    // written; without the wait two rewrites could merge into one rebuild.
    while (!watcher.Poll()) {
    }
  }
  writer_done = true;
  reader.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(snapshot.Get()->Pairs, kVersions);
  // The record given to the constructor does not count, so 200 rewrites give generation 200. Prime
  // ran before the first rewrite, and the starting file is not taken as a change.
  EXPECT_EQ(snapshot.Generation(), kVersions);
}

}  // namespace
