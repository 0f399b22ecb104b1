// The administration site's pages built from small templates: the blocks,
// the list lines and their SELECTED marks, the limits rule, values with
// markup, long values and the replies of missing templates.
#include "mmsc/connections/mmscadminpages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

class MmscAdminPages : public ::testing::Test {
 protected:
  // The page built from a template text (lines ended by LF).
  template <class Build>
  std::string Page(const std::string& text, Build build) {
    std::string path = dir_.File("t" + std::to_string(n_++) + ".htm");
    EXPECT_TRUE(testsupport::WriteFileText(path, text));
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    std::string page = build(fd);
    close(fd);
    std::string head = kMmscAdminPageHead;
    EXPECT_EQ(page.substr(0, head.size()), head);
    return page.substr(head.size());
  }

  testsupport::TempDir dir_;
  int n_ = 0;
};

TEST_F(MmscAdminPages, MissingTemplates) {
  EXPECT_EQ(BuildMmscIndexPage(-1), "HTTP/1.0 404 File Not Found\r\n\r\n");
  EXPECT_EQ(BuildMmscUsersPage(-1, {}), "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(BuildMmscUserFormPage(-1, {}), "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(BuildMmscDeleteUsersPage(-1, {"1"}, 0), "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(MmscAdminPages, IndexUrlsAndNoCrlf) {
  std::string page = Page("<A HREF=\"@@PostURL@@\">@@quiturl@@</A>\n@@BeginNoCrlf@@\na\nb\n@@EndNoCrlf@@\nc\n",
                          [](int fd) { return BuildMmscIndexPage(fd); });
  EXPECT_EQ(page, "<A HREF=\"/ADMIN\">/ADMIN</A>\r\nabc\r\n");
}

TEST_F(MmscAdminPages, UsersListLinesAndMarks) {
  const std::string text =
      "@@BeginIfError@@\n<B>@@ErrorMessage@@</B>\n@@EndIfError@@\n"
      "<OPTION VALUE=\"@@UserGroupTop@@\">@@UserGroupText@@</OPTION>\n"
      "<OPTION>@@DefinedUsers@@</OPTION>\n@@PostURL@@ @@QuitURL@@\n";
  MmscUsersPage data;
  data.Groups = {{0, "User 1 - 2"}, {1000, "User 3 - <4>"}};
  data.Shown = 1000;
  data.Users = {{"3", ""}, {"<4>", "Four & @@PostURL@@"}};
  data.Selected = "<4>";
  std::string page = Page(text, [&](int fd) { return BuildMmscUsersPage(fd, data); });
  EXPECT_EQ(page,
            "<OPTION VALUE=\"0\">User 1 - 2</OPTION>\r\n"
            "<OPTION SELECTED VALUE=\"1000\">User 3 - &lt;4&gt;</OPTION>\r\n"
            "<OPTION>3</OPTION>\r\n"
            "<OPTION SELECTED>&lt;4&gt; - Four &amp; @@PostURL@@</OPTION>\r\n"
            "/ADMIN/USERS /ADMIN\r\n");
  data.Error = "User <x> not found";
  data.Users.clear();
  page = Page(text, [&](int fd) { return BuildMmscUsersPage(fd, data); });
  EXPECT_EQ(page.substr(0, 33), "<B>User &lt;x&gt; not found</B>\r\n");
  EXPECT_EQ(page.find("<OPTION>"), std::string::npos);
}

TEST_F(MmscAdminPages, UserFormLimitsAndStatistics) {
  const std::string text =
      "@@BeginIfMessageLimitEnabled@@\n[@@CheckedIfMessageLimitDefault@@ @@MessageLimitPerDay@@/"
      "@@MessageLimitPerMonth@@ of @@DefaultMessageLimitPerDay@@/@@DefaultMessageLimitPerMonth@@]\n"
      "@@EndIfMessageLimitEnabled@@\n"
      "@@BeginIfUserStats@@\n@@UserStatsEntry@@;\n@@EndIfUserStats@@\n"
      "@@OldPhoneNumber@@|@@NewPhoneNumber@@|@@Alias@@|@@Password@@|@@FullName@@|@@UserGroupTop@@\n";
  struct Case {
    uint32_t day, month, def_day, def_month;
    const char* limits;  // the limits line, or "" when the block is left out
  } cases[] = {
      {0, 0, 0, 0, ""},
      {5, 50, 10, 0, ""},
      {5, 50, 0, 100, ""},
      {0, 0, 10, 100, "[CHECKED 10/100 of 10/100]\r\n"},
      {5, 0, 10, 100, "[CHECKED 10/100 of 10/100]\r\n"},
      {10, 100, 10, 100, "[CHECKED 10/100 of 10/100]\r\n"},
      {5, 50, 10, 100, "[ 5/50 of 10/100]\r\n"},
  };
  for (const Case& c : cases) {
    MmscUserFormPage f;
    f.DayLimit = c.day;
    f.MonthLimit = c.month;
    f.DefaultDay = c.def_day;
    f.DefaultMonth = c.def_month;
    f.OldPhoneNumber = "1";
    f.NewPhoneNumber = "2";
    f.Alias = "a\"b";
    f.FullName = "<F>";
    f.Group = 1000;
    std::string page = Page(text, [&](int fd) { return BuildMmscUserFormPage(fd, f); });
    EXPECT_EQ(page, std::string(c.limits) + "1|2|a&quot;b||&lt;F&gt;|1000\r\n") << c.day << " " << c.def_day;
  }
  MmscUserFormPage f;
  f.ShowStats = true;
  f.Stats = {"January 1, 2024 -- 3 messages", "TOTAL - January 2024 -- 3 messages"};
  std::string page = Page(text, [&](int fd) { return BuildMmscUserFormPage(fd, f); });
  EXPECT_EQ(page, "January 1, 2024 -- 3 messages;TOTAL - January 2024 -- 3 messages;|||||0\r\n");
}

TEST_F(MmscAdminPages, DeletePageAndLongValues) {
  const std::string text = "<INPUT VALUE=\"@@UsersToDelete@@\">@@UserGroupTop@@ @@PostURL@@\n";
  const std::string long_number(5000, '7');
  std::string page =
      Page(text, [&](int fd) { return BuildMmscDeleteUsersPage(fd, {"1", "<script>", long_number}, 2000); });
  EXPECT_EQ(page,
            "<INPUT VALUE=\"1\">2000 /ADMIN/USERS\r\n<INPUT VALUE=\"&lt;script&gt;\">2000 /ADMIN/USERS\r\n"
            "<INPUT VALUE=\"" + long_number + "\">2000 /ADMIN/USERS\r\n");
  // A template line longer than a line's room is read in pieces; none is lost.
  std::string long_line(5000, 'L');
  page = Page(long_line + "\n", [&](int fd) { return BuildMmscIndexPage(fd); });
  std::string letters;
  for (char ch : page) {
    if (ch == 'L') letters += ch;
  }
  EXPECT_EQ(letters.size(), 5000u);
}

}  // namespace
