/*
 * Pins down how INI files are looked up, listed and rewritten, with each test working on a file in
 * its own temporary folder. The reading tests put a known text on disk and query it through the
 * string, integer and list calls. The writing tests change a file through IniWriteString, then
 * compare its full text or look values up again. The last test sets threads and a separate process
 * on one file together and counts the surviving keys.
 */
#include "platform/ini.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "tests/support/testsupport.h"

using testsupport::TempDir;

namespace {

std::string Get(const std::string& path, const char* section, const char* key, const char* def = "dflt",
                uint32_t size = 256) {
  // The Z filling leaves no accidental terminator, so the returned text ends where IniGetString
  // itself put the null.
  std::vector<char> buf(size + 8, 'Z');
  IniGetString(section, key, def, buf.data(), size, path.c_str());
  return buf.data();
}

TEST(Ini, LookupRules) {
  TempDir dir;
  std::string ini = dir.File("SMSGW.INI");
  testsupport::WriteFileText(ini,
                             "; a comment\r\n"
                             "[SMSGW]\r\n"
                             "  RetryDelay =  15  \r\n"
                             "retrydelay=99\r\n"
                             "Quoted=\"  spaced  \"\r\n"
                             "Empty=\r\n"
                             "broken line without equals\r\n"
                             "=novalue\r\n"
                             "[smsgw]\r\n"
                             "Second=ignored\r\n"
                             "[Other]\n"
                             "Key=other\n");
  struct Case {
    const char* section;
    const char* key;
    const char* want;
  } cases[] = {
      {"SMSGW", "RetryDelay", "15"},        // blanks around key and value removed
      {"smsgw", "RETRYDELAY", "15"},        // names compared without regard to case; first wins
      {"SMSGW", "Quoted", "  spaced  "},    // one pair of quotes removed, inside kept
      {"SMSGW", "Empty", ""},               // present but empty is not the default
      {"SMSGW", "Missing", "dflt"},         // missing gives the default
      {"SMSGW", "Second", "dflt"},          // a second section of the same name is not read
      {"Other", "key", "other"},            // LF-only files read the same
      {"Nowhere", "Key", "dflt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Get(ini, c.section, c.key), c.want) << c.section << "/" << c.key;
  }
}

// A default string loses its outer blanks just as a stored value does. For integers, leading
// digits count (123abc gives 123) and text without digits gives 0, while an empty value or missing
// file gives the default.
TEST(Ini, MissingFileGivesDefaultsAndIntegers) {
  TempDir dir;
  std::string ini = dir.File("none.ini");
  EXPECT_EQ(Get(ini, "SMSGW", "Any", "  def  "), "def");
  EXPECT_EQ(IniGetInt("SMSGW", "Any", 42, ini.c_str()), 42);
  testsupport::WriteFileText(ini, "[A]\nN=123abc\nNeg=-7\nText=abc\nBlank=\n");
  EXPECT_EQ(IniGetInt("A", "N", 1, ini.c_str()), 123);
  EXPECT_EQ(IniGetInt("A", "Neg", 1, ini.c_str()), -7);
  EXPECT_EQ(IniGetInt("A", "Text", 1, ini.c_str()), 0);
  EXPECT_EQ(IniGetInt("A", "Blank", 5, ini.c_str()), 5);
}

TEST(Ini, ValueIsCutToTheBuffer) {
  TempDir dir;
  std::string ini = dir.File("a.ini");
  testsupport::WriteFileText(ini, "[A]\nK=0123456789\n");
  std::vector<char> buf(16, 'Z');
  // The size includes the terminator: 5 bytes hold 0123 and a null, and the return value 4 leaves
  // the null out. Index 5 is the first byte outside the given size.
  EXPECT_EQ(IniGetString("A", "K", "", buf.data(), 5, ini.c_str()), 4u);
  EXPECT_STREQ(buf.data(), "0123");
  EXPECT_EQ(buf[5], 'Z');  // nothing written past the given size
}

TEST(Ini, SectionAndKeyLists) {
  TempDir dir;
  std::string ini = dir.File("a.ini");
  testsupport::WriteFileText(ini, "[One]\nA=1\nB=2\n[Two]\nC=3\n");
  char buf[64];
  uint32_t n = IniGetString(nullptr, nullptr, "", buf, sizeof buf, ini.c_str());
  // Names are separated by nulls and the list ends with one more. The count leaves out that last
  // null: One and Two with their nulls make 8, so n + 1 covers 9 bytes.
  EXPECT_EQ(std::string(buf, n + 1), std::string("One\0Two\0\0", 9));
  n = IniGetString("one", nullptr, "", buf, sizeof buf, ini.c_str());
  EXPECT_EQ(std::string(buf, n + 1), std::string("A\0B\0\0", 5));
  auto kv = IniReadSection("ONE", ini.c_str());
  ASSERT_EQ(kv.size(), 2u);
  EXPECT_EQ(kv[1].first, "B");
  EXPECT_EQ(kv[1].second, "2");
  EXPECT_EQ(IniSectionNames(ini.c_str()), (std::vector<std::string>{"One", "Two"}));
}

TEST(Ini, WritesKeepTheRestOfTheFile) {
  TempDir dir;
  std::string ini = dir.File("SMSGW.INI");
  testsupport::WriteFileText(ini, "; keep me\r\n[SMSGW]\r\nA=1\r\n\r\n[Link]\r\nB=2\r\n");
  ASSERT_EQ(IniWriteString("smsgw", "a", "10", ini.c_str()), 1);      // replaces in place
  ASSERT_EQ(IniWriteString("SMSGW", "New", "x", ini.c_str()), 1);     // appended to its section
  ASSERT_EQ(IniWriteString("Fresh", "K", "v", ini.c_str()), 1);       // new section at the end
  ASSERT_EQ(IniWriteString("Link", "B", nullptr, ini.c_str()), 1);    // key deleted
  std::string text;
  ASSERT_TRUE(testsupport::ReadFileText(ini, &text));
  // The replaced key takes the caller's spelling, a for A. New goes before the blank line that
  // closes its section, and [Link] keeps its header although its last key is gone.
  EXPECT_EQ(text, "; keep me\r\n[SMSGW]\r\na=10\r\nNew=x\r\n\r\n[Link]\r\n[Fresh]\r\nK=v\r\n");
  ASSERT_EQ(IniWriteString("Link", nullptr, nullptr, ini.c_str()), 1);  // section deleted
  ASSERT_TRUE(testsupport::ReadFileText(ini, &text));
  EXPECT_EQ(text, "; keep me\r\n[SMSGW]\r\na=10\r\nNew=x\r\n\r\n[Fresh]\r\nK=v\r\n");
  EXPECT_EQ(Get(ini, "SMSGW", "A"), "10");
}

TEST(Ini, WrittenValuesCannotAddLines) {
  TempDir dir;
  std::string ini = dir.File("a.ini");
  ASSERT_EQ(IniWriteString("A", "K", "v\r\nInjected=1", ini.c_str()), 1);
  // CR and LF are dropped and the remaining characters joined, so the value stays on one line and
  // no second key appears.
  EXPECT_EQ(Get(ini, "A", "K"), "vInjected=1");
  EXPECT_EQ(Get(ini, "A", "Injected"), "dflt");
}

TEST(Ini, ConcurrentWritersLoseNothing) {
  TempDir dir;
  std::string ini = dir.File("a.ini");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Thread and round make each key unique, so an update overwritten by another writer shows
        // up as a missing key.
        char key[32];
        std::snprintf(key, sizeof key, "K%d_%d", t, i);
        IniWriteString("S", key, "1", ini.c_str());
      }
    });
  }
  // A second process writes at the same time through Python's own file I/O
  // with the same lock.
  auto py = testsupport::RunProcess(
      {"python3", "-c",
       "import fcntl,os,sys\n"
       "p=sys.argv[1]\n"
       "for i in range(25):\n"
       "  while True:\n"
       "    f=open(p,'a+'); fcntl.flock(f,fcntl.LOCK_EX)\n"
       "    if os.fstat(f.fileno()).st_ino==os.stat(p).st_ino: break\n"
       "    f.close()\n"
       "  f.seek(0); t=f.read()\n"
       "  if '[S]' not in t: t+='[S]\\n'\n"
       "  t=t.replace('[S]\\n','[S]\\nP_%d=1\\n'%i,1)\n"
       "  tmp=p+'.py.tmp'; open(tmp,'w').write(t); os.rename(tmp,p); f.close()\n",
       ini});
  // RunProcess has returned the script's result by now; the threads must also be finished before
  // the file is counted. The script compares inodes after locking because a rename may have put a
  // new file under the name, and a lock on the old one would exclude nobody.
  for (auto& th : threads) th.join();
  ASSERT_EQ(py.exit_code, 0) << py.err;
  auto kv = IniReadSection("S", ini.c_str());
  // Four threads with 25 keys each, plus 25 from the script, make 125.
  EXPECT_EQ(kv.size(), 125u);
}

}  // namespace
