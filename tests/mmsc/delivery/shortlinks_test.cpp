// Short links: their form, two made at once differ, and a store whose ids
// are all taken gives no link.
#include "mmsc/delivery/shortlinks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

// A map in place of the real link store, plus a count of lookups and a switch that makes every id
// look taken. All three are reset in SetUp, since globals outlive a test.
std::map<std::string, std::string> g_table;
int g_gets = 0;
bool g_all_taken = false;

// A result of 1 means that the id is in use. With the switch on, the target is left unwritten.
int Get(const char* id, char* target) {
  ++g_gets;
  if (g_all_taken) return 1;
  auto it = g_table.find(id);
  if (it == g_table.end()) return 0;
  strcpy(target, it->second.c_str());
  return 1;
}
// An id already present is refused with 0 and its old target is kept.
int Add(const char* id, const char* target) { return g_table.emplace(id, target).second ? 1 : 0; }

class ShortLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_table.clear();
    g_gets = 0;
    g_all_taken = false;
    SetShortURLEntriesForTest(Get, Add);
  }
  void TearDown() override { SetShortURLEntriesForTest(nullptr, nullptr); }
};

TEST_F(ShortLinkTest, LinksHaveTheirFormAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    char link[kShortLinkSize] = "x";
    ASSERT_EQ(CreateShortLink("http://mmsc/long?id=1", link, sizeof link), 1);
    std::string s = link;
    // Four characters of "/MZ/" and an id of eight; the store is keyed by those eight alone.
    ASSERT_EQ(s.size(), 12u);
    EXPECT_EQ(s.substr(0, 4), "/MZ/");
    EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.", 4),
              std::string::npos)
        << s;
    EXPECT_TRUE(seen.insert(s).second) << s;
    EXPECT_EQ(g_table[s.substr(4)], "http://mmsc/long?id=1");
  }
}

TEST_F(ShortLinkTest, FiveTakenIdsGiveNoLink) {
  g_all_taken = true;
  char link[kShortLinkSize] = "x";
  EXPECT_EQ(CreateShortLink("http://mmsc/long", link, sizeof link), 0);
  // The buffer began as "x", so a failed call must clear it.
  EXPECT_STREQ(link, "");
  EXPECT_EQ(g_gets, 5);
  EXPECT_TRUE(g_table.empty());
}

}  // namespace
