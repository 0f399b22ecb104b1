// The web menu's blocks and page paths, and the send time of a request, as
// tables of cases.

#include "gateway/web/webmenu.h"

#include <gtest/gtest.h>

#include <string>

#include "gateway/web/sendparams.h"

namespace {

TEST(WebMenu, BlocksShownOrHiddenByWebOptions) {
  const std::string page =
      "a<!@@StartBlockTextSMS@@>T<!@@EndBlockTextSMS@@>b<!@@StartBlockMMS@@>M<!@@EndBlockMMS@@>c"
      "<!@@StartBlockWAPMM@@>W<!@@EndBlockWAPMM@@>d<!@@StartBlockAdvanced@@>A<!@@EndBlockAdvanced@@>e"
      "<!@@StartBlockHeavy@@>H<!@@EndBlockHeavy@@>f"
      "<!@@StartBlockAvailableCredits@@>[@@AvailableCredits@@ @@AvailableCredits@@]<!@@EndBlockAvailableCredits@@>g";
  const struct {
    uint8_t options;
    bool credits;
    const char* expected;
  } cases[] = {
      {0x00, false, "aTbMcWdAeHfg"},
      {0xB0, false, "aTbMcWdAeHfg"},
      {0xB1, false, "aTbcdeHfg"},
      {0xB2, false, "aTbMcdeHfg"},
      {0xB3, false, "aTbcWdeHfg"},
      {0xB4, true, "aTbMcWdeHf[2.5 @@AvailableCredits@@]g"},
  };
  for (const auto& c : cases) {
    std::string text = page;
    WebMenuView view;
    view.WebOptions = c.options;
    view.ShowCredits = c.credits;
    view.CreditsText = "2.5";
    ApplyWebMenuBlocks(&text, view);
    EXPECT_EQ(text, c.expected) << std::hex << int(c.options);
  }
}

TEST(WebMenu, MarkersWithoutTheirEndAndInAnyCase) {
  const struct {
    const char* page;
    uint8_t options;
    const char* expected;
  } cases[] = {
      // A start marker without its end leaves the block's text, shown or not.
      {"x<!@@StartBlockMMS@@>kept", 0xB1, "xkept"},
      {"<!@@STARTBLOCKmms@@>m<!@@endblockMMS@@>|<!@@StartBlockMMS@@>n<!@@EndBlockMMS@@>", 0xB1, "|"},
      {"<!@@StartBlockMMS@@>m<!@@EndBlockMMS@@><!@@StartBlockMMS@@>n", 0xB1, "n"},
  };
  for (const auto& c : cases) {
    std::string text = c.page;
    WebMenuView view;
    view.WebOptions = c.options;
    ApplyWebMenuBlocks(&text, view);
    EXPECT_EQ(text, c.expected) << c.page;
  }
}

TEST(WebMenu, PagePathsStayInsideTheFolder) {
  const struct {
    const char* request;
    const char* path;
  } cases[] = {
      {"/", "/"},
      {"/send.htm?Text=a", "/send.htm"},
      {"/my%20page.htm", "/my page.htm"},
      {"/../../SMSGW.INI", "/SMSGW.INI"},
      {"/..\\..\\SMSGW.INI", "/SMSGW.INI"},
      {"/%2E%2E%2F%2e%2e/x", "/x"},
      {"/....//x", "/x"},
      {"/a%00b", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(WebMenuFilePath(c.request), c.path) << c.request;
}

TEST(SendTime, WithOrWithoutSeparators) {
  const struct {
    const char* text;
    uint16_t year, month, day, hour, minute;
    const char* delay_text;
  } cases[] = {
      {"202603011430", 2026, 3, 1, 14, 30, "202603011430"},
      {"2026-03-01 14:30", 2026, 3, 1, 14, 30, "202603011430"},
      {"2026/3/1 9:05", 2026, 3, 1, 9, 5, "202603010905"},
      {"  2026.12.31", 2026, 12, 31, 0, 0, "202612310000"},
      {"0000-01-01", 0, 0, 0, 0, 0, ""},
      {"soon", 0, 0, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    LocalTime t;
    char text[16];
    ParseDelayUntil(c.text, &t, text, sizeof text);
    EXPECT_EQ(t.Year, c.year) << c.text;
    EXPECT_EQ(t.Month, c.month) << c.text;
    EXPECT_EQ(t.Day, c.day) << c.text;
    EXPECT_EQ(t.Hour, c.hour) << c.text;
    EXPECT_EQ(t.Minute, c.minute) << c.text;
    EXPECT_STREQ(text, c.delay_text) << c.text;
  }
}

}  // namespace
