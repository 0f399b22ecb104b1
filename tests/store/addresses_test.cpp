#include "store/addresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(AddressMaskTest, ParsesMasksByTheTable) {
  struct Case {
    const char* text;
    int valid;
    int parts[4];
  } cases[] = {
      {"192.168.1.7", 1, {192, 168, 1, 7}},
      {"*.*.*.*", 1, {-1, -1, -1, -1}},
      {"192.168.*.*", 1, {192, 168, -1, -1}},
      {"10", 1, {10, 0, 0, 0}},
      {"10.1", 1, {10, 1, 0, 0}},
      {"10.1.*", 1, {10, 1, -1, 0}},
      {"   1.2.3.4 \t\r\n", 1, {1, 2, 3, 4}},
      {"0.0.0.0", 1, {0, 0, 0, 0}},
      {"255.255.255.255", 1, {255, 255, 255, 255}},
      {"1.2.3.4.5", 0, {}},      // more than three dots
      {"1.2.3.256", 0, {}},      // part above 255
      {"1.2.3.4000000000", 0, {}},
      {"1.2.x.4", 0, {}},        // another character
      {"1.2. 3.4", 0, {}},       // a blank inside
      {"1..3.4", 0, {}},         // an empty part
      {"10.", 0, {}},
      {".1.2.3", 0, {}},
      {"1.2.3.4*", 0, {}},
      {"**.1.2.3", 0, {}},
      {"-1.2.3.4", 0, {}},
      {"", 0, {}},
      {"   ", 0, {}},
  };
  for (const Case& c : cases) {
    int parts[4];
    EXPECT_EQ(ParseAddressMask(c.text, parts), c.valid) << "[" << c.text << "]";
    if (c.valid) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(parts[i], c.parts[i]) << c.text << " part " << i;
    }
  }
  std::string long_mask(250, '1');
  int parts[4];
  EXPECT_EQ(ParseAddressMask(long_mask.c_str(), parts), 0);
  EXPECT_EQ(ParseAddressMask(nullptr, parts), 0);
}

TEST(AddressMaskTest, MatchesAddressesByTheTable) {
  struct Case {
    const char* mask;
    const char* address;
    int match;
  } cases[] = {
      {"*.*.*.*", "1.2.3.4", 1},
      {"*.*.*.*", "255.0.0.9", 1},
      {"192.168.*.*", "192.168.1.7", 1},
      {"192.168.*.*", "192.169.1.7", 0},
      {"10", "10.0.0.0", 1},          // no prefix: missing parts are 0
      {"10", "10.1.2.3", 0},
      {"10.1", "10.1.0.0", 1},
      {"10.1", "10.1.0.5", 0},
      {"1.2.3.4", "1.2.3.4", 1},
      {"1.2.3.4", "1.2.3.5", 0},
      {"1.2.3.999", "1.2.3.4", 0},    // an invalid mask matches nothing
      {"1.2.3", "1.2.3.0", 1},
      {"bad", "1.2.3.4", 0},
      {"*.*.*.*", "not an address", 0},
      {"*.*.*.*", "*.*.*.*", 0},      // an address has no wildcards
      {"*.*.*.*", "", 0},
      {"*.*.*.*", "::1", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressMatchesMask(c.mask, c.address), c.match) << c.mask << " vs " << c.address;
  }
  EXPECT_EQ(AddressMatchesMask(nullptr, "1.2.3.4"), 0);
  EXPECT_EQ(AddressMatchesMask("*", nullptr), 0);
}

TEST(AddressMaskTest, ClientCheckByTheLists) {
  const char* none[] = {nullptr};
  const char* allow_lan[] = {"192.168.*.*", "10.0.0.5"};
  const char* block_one[] = {"192.168.1.66"};
  const char* block_all[] = {"*.*.*.*"};
  const char* block_local[] = {"127.0.0.1"};
  const char* block_invalid[] = {"1.2.3.x"};
  struct Case {
    const char* address;
    const char* const* allowed;
    uint32_t allowed_count;
    const char* const* blocked;
    uint32_t blocked_count;
    int result;
  } cases[] = {
      // No lists: every client.
      {"8.8.8.8", nullptr, 0, nullptr, 0, 1},
      {"8.8.8.8", none, 0, none, 0, 1},
      // Allowed masks only.
      {"192.168.4.4", allow_lan, 2, nullptr, 0, 1},
      {"10.0.0.5", allow_lan, 2, nullptr, 0, 1},
      {"10.0.0.6", allow_lan, 2, nullptr, 0, 0},
      // Matching both: refused.
      {"192.168.1.66", allow_lan, 2, block_one, 1, 0},
      {"192.168.1.67", allow_lan, 2, block_one, 1, 1},
      // Blocked only.
      {"192.168.1.66", nullptr, 0, block_one, 1, 0},
      {"1.1.1.1", nullptr, 0, block_one, 1, 1},
      // An invalid blocked mask blocks nothing.
      {"1.2.3.4", nullptr, 0, block_invalid, 1, 1},
      // This machine's own programs: allowed even when everything is
      // blocked or the allowed list leaves it out...
      {"127.0.0.1", nullptr, 0, block_all, 1, 1},
      {"127.0.0.1", allow_lan, 2, nullptr, 0, 1},
      {"127.0.0.1", allow_lan, 2, block_all, 1, 1},
      // ...unless a blocked mask names it.
      {"127.0.0.1", nullptr, 0, block_local, 1, 0},
      {"127.0.0.2", nullptr, 0, block_all, 1, 0},
      // Not an address at all.
      {"garbage", allow_lan, 2, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsClientAllowedByMasks(c.address, c.allowed, c.allowed_count, c.blocked,
                                     c.blocked_count),
              c.result)
        << c.address;
  }
}

TEST(AddressMaskTest, MaskListsByTheTable) {
  struct Case {
    const char* list;
    const char* address;
    int result;
  } cases[] = {
      {"", "5.6.7.8", 1},
      {nullptr, "5.6.7.8", 1},
      {"   ", "5.6.7.8", 1},
      {"1.2.3.4 , 5.6.7.*", "5.6.7.8", 1},  // blanks removed
      {"1.2.3.4;5.6.7.*", "5.6.7.8", 1},
      {"1.2.3.4,,5.6.7.8", "5.6.7.8", 0},   // an empty element ends the list
      {"1.2.3.4,,5.6.7.8", "1.2.3.4", 1},
      {"1.2.3.4", "1.2.3.5", 0},
      {"1 . 2 . 3 . 4", "1.2.3.4", 1},
      {"bad,1.2.3.4", "1.2.3.4", 1},        // a bad mask just never matches
      {"1.2.3.4,", "1.2.3.4", 1},
      // A list that begins with a separator holds no mask: nobody.
      {",1.2.3.4", "1.2.3.4", 0},
      {",", "9.9.9.9", 0},
      {";;", "9.9.9.9", 0},
      {"*.*.*.*", "garbage", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressInMaskList(c.address, c.list), c.result)
        << "[" << (c.list ? c.list : "(null)") << "] " << c.address;
  }
  // A mask longer than any valid one is no mask, and is not cut into one.
  std::string list = "1.2.3." + std::string(250, '0') + "5";
  EXPECT_EQ(AddressInMaskList("1.2.3.0", list.c_str()), 0);
  EXPECT_EQ(AddressInMaskList("1.2.3.5", list.c_str()), 0);
  std::string long_element = std::string(260, '9') + ",1.2.3.4";
  EXPECT_EQ(AddressInMaskList("1.2.3.4", long_element.c_str()), 1);
}

TEST(AddressTest, DottedAddressesByTheTable) {
  struct Case {
    const char* text;
    int result;
    const char* after;  // the caller's text afterwards
  } cases[] = {
      {"1.2.3.4", 1, "1.2.3.4"},
      {"  10.0.0.1", 1, "  10.0.0.1"},
      {"10.0.0.1 \r\n", 1, "10.0.0.1"},
      {"1...", 1, "1..."},           // empty parts count as 0
      {"0.1.2.3", 0, "0.1.2.3"},     // first part 0
      {".1.2.3", 0, ".1.2.3"},
      {"1.2.3", 0, "1.2.3"},
      {"1.2.3.4.5", 0, "1.2.3.4.5"},
      {"1.2.3.256", 0, "1.2.3.256"},
      {"1.2.3.4x", 0, "1.2.3.4x"},
      {"+4412345", 0, "+4412345"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", c.text);
    EXPECT_EQ(IsDottedIPv4(buffer), c.result) << "[" << c.text << "]";
    EXPECT_STREQ(buffer, c.after);
  }
  EXPECT_EQ(IsDottedIPv4(nullptr), 0);
}

TEST(AddressTest, CleansPhoneNumbersByTheTable) {
  struct Case {
    const char* in;
    const char* suffix_before;
    const char* out;
    const char* suffix_after;
  } cases[] = {
      {"+1 (2) 3-4", "", "+1234", ""},
      {"12:9200", "", "12", "9200"},
      {"1:2:3", "", "12", "3"},
      {"12:9200", "5000", "12", "5000"},  // the first suffix of a list wins
      {"+44 7700 900123", "", "+447700900123", ""},
      {"alice", "", "", ""},
      {"+", "", "", ""},
      {"+abc", "", "", ""},
      {"++12", "", "+12", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    char number[64];
    char suffix[16];
    std::snprintf(number, sizeof number, "%s", c.in);
    std::snprintf(suffix, sizeof suffix, "%s", c.suffix_before);
    CleanPhoneNumber(number, suffix, sizeof suffix);
    EXPECT_STREQ(number, c.out) << c.in;
    EXPECT_STREQ(suffix, c.suffix_after) << c.in;
  }
  // Without a suffix output, and with a suffix too long for it.
  char number[32] = "99:1234567890";
  CleanPhoneNumber(number, nullptr, 0);
  EXPECT_STREQ(number, "99");
  char suffix[5] = "";
  std::snprintf(number, sizeof number, "7:123456789");
  CleanPhoneNumber(number, suffix, sizeof suffix);
  EXPECT_STREQ(number, "7");
  EXPECT_STREQ(suffix, "1234");
}

TEST(AddressTest, LocalAddresses) {
  EXPECT_EQ(IsLocalAddress("127.0.0.1"), 1);
  // Every address this machine carries counts as its own.
  uint32_t mine[200];
  uint32_t n = GetLocalIPv4Addresses(mine, 200);
  ASSERT_GT(n, 0u);  // at least the loopback interface
  for (uint32_t i = 0; i < n; ++i) {
    char text[INET_ADDRSTRLEN];
    in_addr a{};
    a.s_addr = mine[i];
    ASSERT_NE(inet_ntop(AF_INET, &a, text, sizeof text), nullptr);
    EXPECT_EQ(IsLocalAddress(text), 1) << text;
  }
  // A documentation address is nobody's.
  EXPECT_EQ(IsLocalAddress("192.0.2.123"), 0);
  EXPECT_EQ(IsLocalAddress("not an address"), 0);
  EXPECT_EQ(IsLocalAddress(""), 0);
  EXPECT_EQ(IsLocalAddress(nullptr), 0);
}

}  // namespace
