// The local address the MMSC's listeners bind: [MMSC] IPAddress when the
// host has it, else any address.
#include "mmsc/connections/listeners.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

TEST(MmscBindAddress, TheConfiguredAddressOnlyWhenTheHostHasIt) {
  testsupport::TempDir dir;
  ASSERT_EQ(SetDataDirectory(dir.Path().c_str()), 1);
  MMSCIniSetFilename(dir.File("MMSC.INI").c_str());
  SMSIniSetFilename(dir.File("SMSGW.INI").c_str());
  struct Case {
    const char* value;
    uint32_t expected;
  } cases[] = {
      {"127.0.0.1", htonl(INADDR_LOOPBACK)},
      {"192.0.2.77", 0},  // a documentation address no machine here carries
      {"", 0},
      {"localhost", 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(testsupport::WriteFileText(dir.File("MMSC.INI"), std::string("[MMSC]\r\nIPAddress=") + c.value + "\r\n"));
    ReloadMmscSettings();
    EXPECT_EQ(GetLocalBindAddress(), c.expected) << c.value;
    // A socket bound through it carries that address.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(BindLocalAddress(s, 0), 0) << c.value;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    EXPECT_EQ(sa.sin_addr.s_addr, c.expected) << c.value;
    EXPECT_NE(sa.sin_port, 0) << c.value;
    close(s);
  }
}

}  // namespace
