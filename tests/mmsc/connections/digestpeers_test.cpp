// Route authentication against two real Digest servers from Debian, run as
// plain programs with a configuration of their own on a free loopback port:
// lighttpd (mod_auth, method "digest") and Apache (mod_auth_digest), each in
// front of a Python back end. The first request, sent with Basic, is
// answered 401; the stored challenge lets the next one through; three more
// pass with rising counts; a changed password is refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mmsc/connections/digestauth.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tests/mmsc/connections/digestservers.h"
#include "tests/mmsc/connections/routehttp.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::BackgroundProcess;
using testsupport::TempDir;
using testsupport::WriteFileText;
using namespace digestservers;

class DigestPeersTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    ReloadMmscSettings();
    mkdir(dir_.File("VASPOUT").c_str(), 0770);
    mkdir(dir_.File("VASPOUT/peer").c_str(), 0770);
  }
  std::string Build(const char* password) {
    char line[2048];
    EXPECT_TRUE(BuildDigestAuthorization(line, sizeof line, "peer", kUser, password, "mm7/submit"));
    return line;
  }
  std::string StoredCount() {
    char value[32];
    IniGetString("Digest", "nc", "<none>", value, sizeof value, dir_.File("VASPOUT/peer/DIGEST.INI").c_str());
    return value;
  }

  TempDir dir_;
};

TEST_P(DigestPeersTest, TheStoredChallengeOpensTheRoute) {
  testsupport::PeerScript backend;
  ASSERT_TRUE(backend.Start("digest_peer.py"));
  std::unique_ptr<DigestServer> server;
  if (std::string(GetParam()) == "lighttpd") server = std::make_unique<Lighttpd>();
  else server = std::make_unique<Apache>();
  ASSERT_TRUE(server->Start(backend.Port())) << server->Error();

  routehttp::Answer basic = routehttp::Post(server->Port(), "mm7/submit", Build(kPassword));
  ASSERT_EQ(basic.status, 401) << basic.head;
  std::string challenge = basic.Header("WWW-Authenticate");
  ASSERT_EQ(challenge.rfind("Digest ", 0), 0u) << basic.head;
  ASSERT_TRUE(SaveDigestChallenge("peer", false, challenge.c_str())) << challenge;
  EXPECT_EQ(StoredCount(), "<none>");

  for (int i = 1; i <= 4; ++i) {
    std::string line = Build(kPassword);
    char nc[kDigestValueSize];
    ASSERT_TRUE(GetDigestParam(line.c_str(), "nc", nc, sizeof nc)) << line;
    EXPECT_EQ(std::stoul(nc, nullptr, 16), static_cast<unsigned long>(i));
    routehttp::Answer answer = routehttp::Post(server->Port(), "mm7/submit", line);
    EXPECT_EQ(answer.status, 200) << answer.head << "\n" << server->Log();
    EXPECT_EQ(answer.body, "ok");
  }
  EXPECT_EQ(StoredCount(), "4");
  EXPECT_EQ(backend.Records("REQ").size(), 4u);

  routehttp::Answer refused = routehttp::Post(server->Port(), "mm7/submit", Build("changed"));
  EXPECT_EQ(refused.status, 401) << refused.head;
  EXPECT_EQ(backend.Records("REQ").size(), 4u);
  server->Stop();
}

INSTANTIATE_TEST_SUITE_P(Servers, DigestPeersTest, ::testing::Values("lighttpd", "apache"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
