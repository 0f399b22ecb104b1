// The HTTP link's settings: defaults, the values that stand for them, and
// the re-check that keeps connection settings until the reconnection and
// takes every other value at once.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gateway/links/httplink.h"
#include "tests/gateway/links/links_fixture.h"

namespace {

class HttpLinkSettingsTest : public LinkRulesTest {
 protected:
  static constexpr const char* kSection = "HTTP - 127.0.0.1:8080";
  void Load(const std::string& lines) {
    Configure(std::string("[SMSGW]\nModem1=") + kSection + "\n[" + kSection + "]\n" + lines);
    std::memset(&s_, 0, sizeof s_);
    LoadHttpSet(kSection, &s_);
  }
  HttpLinkSettings s_{};
};

TEST_F(HttpLinkSettingsTest, DefaultsAndTheValuesThatStandForThem) {
  Load("");
  EXPECT_STREQ(s_.TemplateText, "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Text=@@Text@@");
  EXPECT_STREQ(s_.TemplateBinary,
               "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Binary=1&Data=@@Data@@&UDH=@@UDH@@&pid=@@pid@@"
               "&dcs=@@dcs@@");
  EXPECT_STREQ(s_.MessageIDResponsePrefix, "MessageID=");
  EXPECT_EQ(s_.CDMASizeLimit, 112);
  EXPECT_EQ(s_.SenderAddressOverride, 1);
  EXPECT_EQ(s_.UseKeepAlive, 0);

  struct Case {
    const char* line;
    int32_t limit;
  };
  for (const Case& c : {Case{"CDMASizeLimit=0", 112}, Case{"CDMASizeLimit=5", 112}, Case{"CDMASizeLimit=8", 8},
                        Case{"CDMASizeLimit=140", 140}}) {
    Load(c.line);
    EXPECT_EQ(s_.CDMASizeLimit, c.limit) << c.line;
  }
  Load("SenderAddress=Shop, Other\nRemovePlus=y\nUseKeepAlive=On\n");
  EXPECT_STREQ(s_.SenderAddress, "Shop");
  EXPECT_STREQ(s_.SenderAddressList, "Shop, Other");
  EXPECT_EQ(s_.RemovePlus, 1);
  EXPECT_EQ(s_.UseKeepAlive, 1);
}

TEST_F(HttpLinkSettingsTest, TheRecheckKeepsConnectionSettingsUntilTheReconnection) {
  struct Case {
    const char* changed;
    int reconnect;
  };
  const Case cases[] = {
      {"Password=Secret", 1},  // a change of case is a new password
      {"UserName=GW", 0},      // names compare without regard to case
      {"UserName=other", 1},
      {"HTTPProxy=127.0.0.1:3128", 1},
      {"BindIP=127.0.0.2", 1},
      {"HTTPUseAuth=Yes", 1},
      {"UseKeepAlive=Yes", 1},
      {"TemplateText=/t?x=@@Text@@", 0},
      {"RouteName=Fast", 0},
  };
  for (const Case& c : cases) {
    Load("UserName=gw\nPassword=secret\n");
    // The first of two equal keys counts.
    Configure(std::string("[SMSGW]\nModem1=") + kSection + "\n[" + kSection + "]\n" + c.changed +
              "\nUserName=gw\nPassword=secret\n");
    EXPECT_EQ(CheckReloadHttpSet(kSection, &s_), c.reconnect) << c.changed;
    // The connection's own values stay as the connection was made.
    EXPECT_STREQ(s_.Password, "secret") << c.changed;
    EXPECT_STREQ(s_.UserName, "gw") << c.changed;
    EXPECT_EQ(s_.UseKeepAlive, 0) << c.changed;
  }
  Load("TemplateText=/a?t=@@Text@@\n");
  Configure(std::string("[SMSGW]\nModem1=") + kSection + "\n[" + kSection + "]\nTemplateText=/b?t=@@Text@@\n");
  EXPECT_EQ(CheckReloadHttpSet(kSection, &s_), 0);
  EXPECT_STREQ(s_.TemplateText, "/b?t=@@Text@@");
}

}  // namespace
