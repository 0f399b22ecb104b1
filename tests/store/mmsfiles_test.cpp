// The store's files of received MMS: part file names, unique names, the
// VASP queue entry and the header file's location lines.
#include <gtest/gtest.h>

#include <string>

#include "store/mmsfilenames.h"
#include "store/mmsheaderfile.h"
#include "store/queuedirs.h"
#include "store/vaspqueue.h"
#include "tests/store/store_fixture.h"

namespace {

class MmsFilesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Of several extensions the first is used, so x-thing gives "thg". The "../x" entry is there
    // to be turned down as an extension: its part is named plain "unk6".
    Put(Data("mime.types"), "# comment\napplication/x-thing\t\tthg th2\nimage/png png\nbad/type ../x\n");
    SetMimeTypesFileForTest(Data("mime.types").c_str());
  }
  void TearDown() override {
    // The override is cleared so that later tests do not look up types in this test's file.
    SetMimeTypesFileForTest(nullptr);
    StoreTest::TearDown();
  }
};

// The first four fields are the arguments of MakePartFileName and file is the name expected from
// them. The part number shows up only in the "unk" names.
struct NameCase {
  const char* name;
  const char* content_id;
  const char* content_type;
  unsigned part;
  const char* file;
};

// A name is tried first, then the content id, then "unk" with the part number. Only what follows
// the last slash, backslash or colon counts, so "dir/" is as good as no name and gives "unk8.gif".
// The content type supplies an extension for an id without one and for "unk" names, but a given
// name such as "passwd" stays without.
TEST_F(MmsFilesTest, PartFileNames) {
  const std::string long_name = std::string(300, 'n') + ".jpg";
  // The cut is made before the extension: 96 + 4 makes 100 characters, and the file keeps its
  // type.
  const std::string long_cut = std::string(96, 'n') + ".jpg";
  const NameCase cases[] = {
      {"pic.gif", "", "image/gif", 1, "pic.gif"},
      {"dir/sub/pic.gif", "", "image/gif", 1, "pic.gif"},
      {"\"C:\\photos\\me.jpg\"", "", "image/jpeg", 1, "me.jpg"},
      {"a:b.txt", "", "text/plain", 1, "b.txt"},
      {"", "<photo1.gif>", "image/gif", 4, "photo1.gif"},
      {"", "photo1", "image/gif", 4, "photo1.gif"},
      {"", "<x/y>", "image/png", 2, "y.png"},
      {"", "", "image/jpeg", 3, "unk3.jpg"},
      {"", "", "IMAGE/GIF", 1, "unk1.gif"},
      {"", "", "image/vnd.wap.wbmp", 1, "unk1.wbmp"},
      {"", "", "application/smil", 1, "unk1.smil"},
      {"", "", "text/plain; charset=utf-8", 2, "unk2.txt"},
      {"", "", "application/x-thing", 5, "unk5.thg"},
      {"", "", "bad/type", 6, "unk6"},
      {"", "", "application/unknown-to-all", 7, "unk7"},
      {"dir/", "", "image/gif", 8, "unk8.gif"},
      {"..", "", "text/plain", 1, "--"},
      {"../../etc/passwd", "", "text/plain", 1, "passwd"},
      {".", "", "text/plain", 1, "-"},
      {"a\x01" "b|c?d*e.txt", "", "text/plain", 1, "a-b-c-d-e.txt"},
      {"<\"'x.gif'\">", "", "image/gif", 1, "x.gif"},
      {long_name.c_str(), "", "image/jpeg", 1, long_cut.c_str()},
  };
  for (const NameCase& c : cases) {
    char out[kPartFileNameMax + 1];
    MakePartFileName(c.name, c.content_id, c.content_type, c.part, out, sizeof out);
    EXPECT_EQ(std::string(out), c.file) << "name " << c.name << " id " << c.content_id;
  }
}

// Quotes and angle brackets come off in matching pairs, layer by layer, so <'"a"'> becomes a. An
// unmatched pair or a single quote mark stays.
TEST_F(MmsFilesTest, QuotesAndUnsafeCharacters) {
  struct {
    const char* in;
    const char* out;
  } strip[] = {{"\"a\"", "a"}, {"<'\"a\"'>", "a"}, {"'a\"", "'a\""}, {"\"", "\""}, {"<>", ""}, {"a", "a"}};
  for (auto& c : strip) {
    char text[32];
    std::snprintf(text, sizeof text, "%s", c.in);
    StripQuotes(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
  char text[] = "a?b*c:d/e\\f|g";
  EXPECT_EQ(IsFileNameSafe(text), 0);
  MakeFileNameSafe(text);
  EXPECT_STREQ(text, "a-b-c-d-e-f-g");
  EXPECT_EQ(IsFileNameSafe(text), 1);
}

TEST_F(MmsFilesTest, UniqueNames) {
  Put(Data("a.b/pic.gif"), "0");
  Put(Data("a.b/pic"), "0");
  char path[512];
  std::snprintf(path, sizeof path, "%s", Data("a.b/pic.gif").c_str());
  ASSERT_EQ(MakeFileNameUnique(path, sizeof path), 1);
  // The number goes before the extension and counts from 1.
  EXPECT_EQ(std::string(path), Data("a.b/pic1.gif"));
  // The extension comes from the file name, never from a folder.
  std::snprintf(path, sizeof path, "%s", Data("a.b/pic").c_str());
  ASSERT_EQ(MakeFileNameUnique(path, sizeof path), 1);
  EXPECT_EQ(std::string(path), Data("a.b/pic1"));
  // All hundred numbered names taken: a fresh name, never an existing file.
  for (int n = 1; n <= 100; ++n) Put(Data("a.b/pic" + std::to_string(n) + ".gif"), "0");
  std::snprintf(path, sizeof path, "%s", Data("a.b/pic.gif").c_str());
  ASSERT_EQ(MakeFileNameUnique(path, sizeof path), 1);
  std::string fresh = path;
  EXPECT_EQ(fresh.rfind(Data("a.b/pic-"), 0), 0u) << fresh;
  // The fresh name has eight characters after the dash, then ".gif".
  EXPECT_EQ(fresh.size(), Data("a.b/pic-").size() + 8 + 4);
  EXPECT_FALSE(testsupport::FileExists(fresh));
  // A buffer too small for any new name leaves the path as it was.
  char small[64];
  std::snprintf(small, sizeof small, "/x/pic.gif");
  // The size of 11 just holds "/x/pic.gif" and its terminator; "/x/pic1.gif" would need 12.
  EXPECT_EQ(MakeFileNameUnique(small, 11), 0);
  EXPECT_STREQ(small, "/x/pic.gif");
}

TEST_F(MmsFilesTest, VaspEntryPublishesBothFilesUnderANewId) {
  char folder[kQueueFolderSize];
  GetVASPQBaseDir(folder);
  EXPECT_EQ(std::string(folder), Data("VASPQ/"));
  VASPQueueEntry entry{"+4477/TYPE=VASP:v1", "", "id\r\n1"};
  // The empty sender gets no line at all, and the line break in the message id is removed so that
  // it cannot add a line to the file.
  EXPECT_EQ(FormatVASPQueueEntry(entry), "[Recipients]\r\nRecip1=+4477/TYPE=VASP:v1\r\n[Routing]\r\nMessageID=id1\r\n");
  char path[kQueueFolderSize];
  ASSERT_EQ(WriteVASPQueueEntry(folder, "PDU", 3, entry, path), 1);
  std::string mms = path;
  // The 12 characters are an eight-digit id and ".mms"; the .ini file beside it shares the id.
  ASSERT_EQ(mms.size(), std::string(folder).size() + 12);
  EXPECT_EQ(Read(mms), "PDU");
  std::string ini = mms.substr(0, mms.size() - 4) + ".ini";
  VASPQueueEntry back;
  ASSERT_EQ(LoadVASPQueueEntry(ini.c_str(), &back), 1);
  EXPECT_EQ(back.Recip1, "+4477/TYPE=VASP:v1");
  // The line left out for an empty sender reads back as an empty string.
  EXPECT_EQ(back.SenderAddress, "");
  EXPECT_EQ(back.MessageID, "id1");
  // The next entry never takes a name that a file of the folder has in any
  // case: an upper-case .MMS of the next id is left alone.
  char next_id[16];
  // NextUniqueId uses up an id itself, so the one the writer would take next is one higher. The
  // file put under it forces the writer to move on to another.
  std::snprintf(next_id, sizeof next_id, "%08X", NextUniqueId() + 1);
  Put(std::string(folder) + next_id + ".MMS", "other");
  ASSERT_EQ(WriteVASPQueueEntry(folder, "PDU2", 4, entry, path), 1);
  EXPECT_EQ(std::string(path).find(next_id), std::string::npos);
  EXPECT_EQ(Read(std::string(folder) + next_id + ".MMS"), "other");
  EXPECT_EQ(ListFolder(folder, "*.ini").size(), 2u);
  // Two of the three are the written entries and the third is the upper-case .MMS file, so the
  // listing ignores case.
  EXPECT_EQ(ListFolder(folder, "*.mms").size(), 3u);
}

TEST_F(MmsFilesTest, HeaderFileLines) {
  std::string text;
  AppendMmsHeaderFileLine(&text, MmsHeaderFileLine::ContentLocation,
                          FormatMmsContentLocation("0000ABCD", "a.txt", "text/plain", "utf-8"));
  // Here the value ends at the line break and the rest is dropped, so the forged location line
  // never gets into the file.
  AppendMmsHeaderFileLine(&text, MmsHeaderFileLine::ContentID, "id\r\nX-QorMMS-Content-Location: evil");
  AppendMmsHeaderFileLine(&text, MmsHeaderFileLine::ContentHeader, "X-A: b");
  EXPECT_EQ(text,
            "X-QorMMS-Content-Location: 0000ABCD/a.txt;text/plain;charset=utf-8\r\n"
            "X-QorMMS-Content-ID: id\r\n"
            "X-QorMMS-Content-Header: X-A: b\r\n");
  // Without a content type the charset is left out as well.
  EXPECT_EQ(FormatMmsContentLocation("I", "f", "", "utf-8"), "I/f");
  EXPECT_EQ(FormatMmsContentLocation("I", "f", "t/x", ""), "I/f;t/x");
  MmsContentLocation loc;
  // The parser also takes a backslash between id and file, and the word charset in any case.
  for (const char* value : {"0000ABCD/a.txt;text/plain;charset=utf-8", "0000ABCD\\a.txt;text/plain;Charset=utf-8"}) {
    ASSERT_EQ(ParseMmsContentLocation(value, &loc), 1) << value;
    EXPECT_EQ(loc.id, "0000ABCD");
    EXPECT_EQ(loc.file, "a.txt");
    EXPECT_EQ(loc.content_type, "text/plain");
    EXPECT_EQ(loc.charset, "utf-8");
  }
  // A value with no separator between id and file is refused.
  EXPECT_EQ(ParseMmsContentLocation("nofile", &loc), 0);
}

}  // namespace
