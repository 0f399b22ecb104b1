// The MMSC's client address lists from the current configuration: an empty
// list allows everyone except for the trusted number-header gateways, and
// a list that was set without a usable entry allows nobody.
#include "mmsc/connections/clientlists.h"

#include <gtest/gtest.h>

#include <string>

#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

TEST(MmscClientLists, EachListByItsRule) {
  testsupport::TempDir dir;
  ASSERT_EQ(SetDataDirectory(dir.Path().c_str()), 1);
  MMSCIniSetFilename(dir.File("MMSC.INI").c_str());
  SMSIniSetFilename(dir.File("SMSGW.INI").c_str());
  struct Case {
    const char* key;
    const char* value;  // null: key absent
    bool (*check)(const char*);
    const char* address;
    bool allowed;
  } cases[] = {
      {"MMSCIPRestrict", nullptr, IsMMSCClientAllowed, "10.1.2.3", true},
      {"MMSCIPRestrict", "10.1.*.*, 192.168.0.1", IsMMSCClientAllowed, "10.1.2.3", true},
      {"MMSCIPRestrict", "10.1.*.*, 192.168.0.1", IsMMSCClientAllowed, "192.168.0.1", true},
      {"MMSCIPRestrict", "10.1.*.*, 192.168.0.1", IsMMSCClientAllowed, "10.2.2.3", false},
      // A leading separator does not empty the list.
      {"MMSCIPRestrict", ",10.1.2.3", IsMMSCClientAllowed, "10.9.9.9", false},
      {"MMSCIPRestrict", ",", IsMMSCClientAllowed, "10.9.9.9", false},
      {"AdminIPAddressList", nullptr, IsAdminClientAllowed, "10.1.2.3", true},
      {"AdminIPAddressList", "127.0.0.1", IsAdminClientAllowed, "10.1.2.3", false},
      {"SMTPIPAddressList", "10.*", IsSMTPClientAllowed, "10.0.0.0", true},
      {"SMTPIPAddressList", "10.*", IsSMTPClientAllowed, "10.0.0.1", false},
      {"MSISDNHeaderGateways", nullptr, IsMSISDNGatewayAllowed, "10.1.2.3", false},
      {"MSISDNHeaderGateways", "10.1.2.*", IsMSISDNGatewayAllowed, "10.1.2.3", true},
      {"MSISDNHeaderGateways", "10.1.2.*", IsMSISDNGatewayAllowed, "10.1.3.3", false},
  };
  for (const Case& c : cases) {
    std::string ini = "[MMSC]\r\n";
    if (c.value) ini += std::string(c.key) + "=" + c.value + "\r\n";
    ASSERT_TRUE(testsupport::WriteFileText(dir.File("MMSC.INI"), ini));
    ReloadMmscSettings();
    EXPECT_EQ(c.check(c.address), c.allowed) << c.key << "=" << (c.value ? c.value : "(none)") << " " << c.address;
  }
}

}  // namespace
