// Mailbox folders of MMSC users: the layout, short and empty names, and
// names that try to lead out of the root.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "store/mmscuserdir.h"
#include "tests/support/testsupport.h"

namespace {

// A path that does not exist gives false, as does one that is not a folder.
bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first level is the first six characters of the name and the second the next three, both
// filled up with X; the third is the whole name, or X if it is empty. "1234567" gives "123456",
// "7XX" and "1234567". Slashes, backslashes, line breaks and a leading dot become '-', so ".."
// turns into "-.".
TEST(MmscUserDirectory, LayoutOfNames) {
  testsupport::TempDir dir;
  const std::string root = dir.File("MMSCUSERS");
  const struct {
    const char* name;
    const char* folder;
  } cases[] = {
      {"+447700900123", "/+44770/090/+447700900123/"},
      {"123", "/123XXX/XXX/123/"},
      {"", "/XXXXXX/XXX/X/"},
      {"1234567", "/123456/7XX/1234567/"},
      {"../../etc", "/-.-..-/etc/-.-..-etc/"},
      {"..", "/-.XXXX/XXX/-./"},
      {"a\\b\nc", "/a-b-cX/XXX/a-b-c/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = GetMMSCUserDirectory(root, c.name);
    EXPECT_EQ(folder, root + c.folder);
    EXPECT_TRUE(IsFolder(folder));
    char real[PATH_MAX];
    ASSERT_NE(realpath(folder.c_str(), real), nullptr);
    char real_root[PATH_MAX];
    ASSERT_NE(realpath(root.c_str(), real_root), nullptr);
    // The slash after the root matters: without it a sibling folder whose name merely begins like
    // the root would pass.
    EXPECT_EQ(std::string(real).rfind(std::string(real_root) + "/", 0), 0u) << real;
  }
}

TEST(MmscUserDirectory, WithoutCreateMakesNothing) {
  testsupport::TempDir dir;
  std::string folder = GetMMSCUserDirectory(dir.Path() + "/", "+15550001", false);
  EXPECT_EQ(folder, dir.Path() + "/+15550/001/+15550001/");
  // Looking at the topmost level is enough, since the deeper ones cannot exist without it.
  EXPECT_FALSE(IsFolder(dir.Path() + "/+15550"));
}

TEST(MmscUserDirectory, UsersRoot) {
  testsupport::TempDir dir;
  EXPECT_EQ(GetMMSCUsersRoot("/srv/users"), "/srv/users/");
  EXPECT_EQ(GetMMSCUsersRoot("/srv/users/"), "/srv/users/");
  // An empty setting falls back to a folder under the data directory, so that has to be set before
  // the call.
  ASSERT_EQ(SetDataDirectory(dir.File("data").c_str()), 1);
  std::string root = GetMMSCUsersRoot("");
  EXPECT_EQ(root, dir.File("data") + "/MMSCUSERS/");
  EXPECT_TRUE(IsFolder(root));
}

}  // namespace
