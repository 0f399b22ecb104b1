// The users' mailbox deletion and day statistics that both programs' sites
// use: deletion stays inside the users' root, statistics follow the day
// slots of the quota files (written here byte by byte, little-endian).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/mmscuserdir.h"
#include "store/userkeys.h"
#include "store/userstats.h"
#include "tests/support/testsupport.h"

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(MmscUserStore, MailboxDeletionStaysInsideTheRoot) {
  testsupport::TempDir dir;
  const std::string root = dir.Path() + "/USERS/";
  const std::string outside = dir.Path() + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0770), 0);
  ASSERT_TRUE(testsupport::WriteFileText(outside + "/keep", "x"));
  std::string own = GetMMSCUserDirectory(root, "+15550001");
  ASSERT_FALSE(own.empty());
  ASSERT_TRUE(testsupport::WriteFileText(own + "m.mms", "x"));
  // A mailbox that is a link to a folder elsewhere is not followed.
  std::string linked = GetMMSCUserDirectory(root, "+15550002");
  ASSERT_EQ(rmdir(linked.c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), linked.substr(0, linked.size() - 1).c_str()), 0);
  for (const char* key : {"..", "../outside", "a/b", "", "x:y"}) {
    EXPECT_FALSE(DeleteMMSCUserDirectory(root, key)) << key;
    EXPECT_FALSE(IsAcceptableUserKey(key)) << key;
  }
  EXPECT_FALSE(DeleteMMSCUserDirectory(root, "+15550002"));
  // Nor one linked to another user's mailbox inside the root.
  std::string other = GetMMSCUserDirectory(root, "+15550004");
  ASSERT_EQ(rmdir(other.c_str()), 0);
  ASSERT_EQ(symlink(own.c_str(), other.substr(0, other.size() - 1).c_str()), 0);
  EXPECT_FALSE(DeleteMMSCUserDirectory(root, "+15550004"));
  EXPECT_TRUE(Exists(own + "m.mms"));
  EXPECT_FALSE(DeleteMMSCUserDirectory(root, "+15550003"));
  EXPECT_TRUE(Exists(outside + "/keep"));
  EXPECT_TRUE(DeleteMMSCUserDirectory(root, "+15550001"));
  EXPECT_FALSE(Exists(own));
  EXPECT_TRUE(Exists(root));
}

std::string Counters(const std::vector<std::pair<int, uint32_t>>& slots, size_t bytes = 1464) {
  std::string data(1464, '\0');
  for (auto [slot, count] : slots) {
    for (int i = 0; i < 4; ++i) data[slot * 4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
  }
  return data.substr(0, bytes);
}

TEST(MmscUserStore, DayStatisticsLines) {
  testsupport::TempDir dir;
  const std::string folder = dir.Path() + "/";
  // 2024 is a leap year: slot 59 is 29 February, 365 is 31 December.
  ASSERT_TRUE(testsupport::WriteFileText(folder + "+1-2024.QTA", Counters({{0, 3}, {59, 2}, {60, 1}, {365, 9}})));
  // 2023: slot 59 is 1 March; a short file reads as zeros after its end.
  ASSERT_TRUE(testsupport::WriteFileText(folder + "+1-2023.qta", Counters({{59, 4}, {300, 7}}, 240)));
  ASSERT_TRUE(testsupport::WriteFileText(folder + "+2-2024.QTA", Counters({{1, 1}})));
  EXPECT_EQ(DayStatisticsLines(folder, "+1-", 2024),
            (std::vector<std::string>{"March 1, 2023 -- 4 messages", "TOTAL - March 2023 -- 4 messages",
                                      "January 1, 2024 -- 3 messages", "TOTAL - January 2024 -- 3 messages",
                                      "February 29, 2024 -- 2 messages", "TOTAL - February 2024 -- 2 messages",
                                      "March 1, 2024 -- 1 messages", "TOTAL - March 2024 -- 1 messages",
                                      "December 31, 2024 -- 9 messages", "TOTAL - December 2024 -- 9 messages"}));
  EXPECT_TRUE(DayStatisticsLines(folder, "+1-", 2022).empty());
  EXPECT_TRUE(DayStatisticsLines("", "+1-", 2024).empty());
}

}  // namespace
