// Route authentication: the challenge reader, Basic without a stored
// challenge, which challenges are kept, the nonce count under concurrent
// requests, and Digest answers judged by a Python server (hashlib) for the
// odd challenges: no qop, "auth,auth-int", opaque, Proxy-Authenticate.
#include "mmsc/connections/digestauth.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mmsc/connections/routesettings.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tests/mmsc/connections/routehttp.h"
#include "tests/support/testsupport.h"

namespace {

// Drives one route's authentication through its whole cycle: a challenge is parsed, kept in the
// route's DIGEST.INI, answered by a header line with a rising count, and forgotten or replaced.
// That file is the state the route tests share with the code under test, so they seed it, read it
// back and check whether it exists. The same parameter reader that takes challenges apart also
// takes apart the header lines built. Later tests send those lines over HTTP to a Python peer,
// which needs the order: first request, save its challenge, then build the answer.
TEST(DigestParamTest, ParametersAreFoundOnlyAsWholeNames) {
  // Over-long values are cut, not refused: of these 300 characters the first 250 are expected
  // back, still reported as found.
  const std::string long_value(300, 'n');
  // The flag and the text are separate because an empty value counts as found: "realm=," gives
  // true with "", while a bare "realm" without "=" gives false with "".
  struct Case {
    std::string challenge;
    const char* name;
    bool found;
    std::string value;
  } cases[] = {
      {"Digest realm=\"a b\", nonce=xyz", "realm", true, "a b"},
      {"Digest realm=\"a b\", nonce=xyz", "nonce", true, "xyz"},
      {"Digest realm=\"a b\", nonce=xyz", "NONCE", true, "xyz"},
      {"Digest REALM = 'single quoted' ,nonce=1", "realm", true, "single quoted"},
      {"Digest xrealm=\"x\", realm=\"r\"", "realm", true, "r"},
      {"Digest xrealm=\"x\"", "realm", false, ""},
      {"Digest cnonce=\"c\"", "nonce", false, ""},
      {"Digest realm=\"x, nonce=inside\"", "nonce", false, ""},
      {"Digest realm=\"esc\\\"aped\", nonce=n", "realm", true, "esc\"aped"},
      {"Digest realm=\"esc\\\"aped\", nonce=n", "nonce", true, "n"},
      {"Digest realm=\"never closed, nonce=n", "realm", false, ""},
      {"Digest realm=\"never closed, nonce=n", "nonce", false, ""},
      {"Digest realm='mixed\", nonce=n", "realm", false, ""},
      {"Digest realm=, nonce=n", "realm", true, ""},
      {"Digest realm", "realm", false, ""},
      {"realm=first,realm=second", "realm", true, "first"},
      {"Digest nonce=\"" + long_value + "\"", "nonce", true, long_value.substr(0, 250)},
      {"Digest qop=\"auth,auth-int\"", "qop", true, "auth,auth-int"},
      {"Digest\trealm=tab\tnonce=t", "realm", true, "tab"},
      {"", "realm", false, ""},
      {"==,=,\"\"", "realm", false, ""},
  };
  for (const Case& c : cases) {
    char value[kDigestValueSize];
    // The filler makes an untouched buffer show: a parameter that is not found must still leave an
    // empty string, not the z's.
    std::memset(value, 'z', sizeof value);
    EXPECT_EQ(GetDigestParam(c.challenge.c_str(), c.name, value, sizeof value), c.found) << c.challenge;
    EXPECT_EQ(std::string(value), c.value) << c.challenge;
  }
  // Room for three characters and the terminator, so "abcdef" comes back as "abc" and the call
  // still succeeds.
  char small[4];
  EXPECT_TRUE(GetDigestParam("nonce=abcdef", "nonce", small, sizeof small));
  EXPECT_STREQ(small, "abc");
}

TEST(DigestParamTest, ClientNoncesAreThirtyFourHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    char cnonce[kCNonceSize];
    MakeCNonce(cnonce);
    ASSERT_EQ(std::strlen(cnonce), 34u);
    // The span of allowed characters must cover the full length, so one upper-case digit would
    // already fail here.
    EXPECT_EQ(std::strspn(cnonce, "0123456789abcdef"), 34u) << cnonce;
    seen.insert(cnonce);
  }
  // A set drops duplicates, so 20 entries mean that no two calls gave the same nonce.
  EXPECT_EQ(seen.size(), 20u);
}

// The framework makes a new fixture for each test, so each starts with an empty folder and no
// stored challenge for the route "peer".
class DigestRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    ReloadMmscSettings();
    // mkdir creates one level at a time, so the parent comes first. Tests that write DIGEST.INI
    // directly need the route's folder to be there.
    mkdir(dir_.File("VASPOUT").c_str(), 0770);
    mkdir(dir_.File("VASPOUT/peer").c_str(), 0770);
  }

  std::string DigestIni() const { return dir_.File("VASPOUT/peer/DIGEST.INI"); }
  std::string Stored(const char* key) const {
    char value[300];
    IniGetString("Digest", key, "<none>", value, sizeof value, DigestIni().c_str());
    return value;
  }
  // With a stored qop challenge this is not a mere read: each call uses up one nonce count and
  // writes it back. A test must call it once for each count it expects.
  std::string Build(const char* user = "alice", const char* password = "secret", const char* path = "mm7") {
    char line[2048];
    EXPECT_TRUE(BuildDigestAuthorization(line, sizeof line, "peer", user, password, path));
    return line;
  }
  // The value of a parameter of the header line built.
  static std::string Param(const std::string& line, const char* name) {
    char value[kDigestValueSize];
    return GetDigestParam(line.c_str(), name, value, sizeof value) ? value : "<none>";
  }

  testsupport::TempDir dir_;
};

TEST_F(DigestRouteTest, WithoutAStoredChallengeTheAnswerIsBasic) {
  EXPECT_EQ(Build(), "Authorization: Basic YWxpY2U6c2VjcmV0\r\n");
  // An empty password keeps the colon: the encoded text is "alice:".
  EXPECT_EQ(Build("alice", ""), "Authorization: Basic YWxpY2U6\r\n");
  EXPECT_FALSE(testsupport::FileExists(DigestIni()));
  // A line that does not fit is not cut.
  char small[20];
  // "Authorization: Basic " alone takes 21 characters, so 20 bytes cannot hold the line; the
  // result is false with an empty string.
  EXPECT_FALSE(BuildDigestAuthorization(small, sizeof small, "peer", "alice", "secret", "mm7"));
  EXPECT_STREQ(small, "");
}

// A challenge is kept when it has a realm and a nonce, its algorithm is absent or MD5 in either
// case, and its qop is absent or offers auth. A Basic challenge ahead of it in the same header
// does not hide it.
TEST_F(DigestRouteTest, OnlyUsableChallengesAreKept) {
  struct Case {
    const char* challenge;
    bool proxy;
    bool kept;
  } cases[] = {
      {"Digest realm=\"r\", nonce=\"n\", qop=\"auth\", opaque=\"o\", algorithm=MD5", false, true},
      {"Digest realm=\"r\", nonce=\"n\"", true, true},
      {"Digest realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\", algorithm=md5", false, true},
      {"Basic realm=\"b\", Digest realm=\"r\", nonce=\"n\"", false, true},
      {"Digest realm=\"r\"", false, false},
      {"Digest nonce=\"n\"", false, false},
      {"Basic realm=\"r\"", false, false},
      {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", false, false},
      {"Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess", false, false},
      {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", false, false},
      {"Digest realm=\"r\", nonce=\"n", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    // A challenge replaces the one before, and a count of the one before.
    ASSERT_TRUE(testsupport::WriteFileText(DigestIni(), "[Digest]\nrealm=old\nnonce=old\nnc=41\n"));
    EXPECT_EQ(SaveDigestChallenge("peer", c.proxy, c.challenge), c.kept) << c.challenge;
    // A refused challenge also removes the stored one, so the route falls back to Basic instead of
    // answering the old nonce.
    EXPECT_EQ(testsupport::FileExists(DigestIni()), c.kept) << c.challenge;
    if (!c.kept) {
      EXPECT_EQ(Build().rfind("Authorization: Basic ", 0), 0u) << c.challenge;
      continue;
    }
    EXPECT_EQ(Stored("realm"), "r") << c.challenge;
    EXPECT_EQ(Stored("nonce"), "n");
    // The count belongs to one nonce. If the seeded 41 stayed, the first answer to the new nonce
    // would carry 42. This is read before Build, which may store a count again.
    EXPECT_EQ(Stored("nc"), "<none>");
    EXPECT_EQ(Stored("ProxyAuth"), c.proxy ? "Yes" : "<none>");
    std::string line = Build();
    EXPECT_EQ(line.rfind(c.proxy ? "Proxy-Authorization: Digest " : "Authorization: Digest ", 0), 0u) << line;
  }
  // The challenge itself is usable here, so the refusal comes from the route name, which points
  // outside the route's folder.
  EXPECT_FALSE(SaveDigestChallenge("../peer", false, "Digest realm=\"r\", nonce=\"n\""));
}

TEST_F(DigestRouteTest, TheStoredChallengeIsAnsweredWithRisingCounts) {
  ASSERT_TRUE(SaveDigestChallenge("peer", false, "Digest realm=\"r\", nonce=\"n\", qop=\"auth\", opaque=\"o\""));
  EXPECT_EQ(Stored("qop"), "auth");
  EXPECT_EQ(Stored("opaque"), "o");
  for (const char* nc : {"00000001", "00000002", "00000003"}) {
    std::string line = Build();
    EXPECT_EQ(Param(line, "nc"), nc);
    EXPECT_EQ(Param(line, "qop"), "auth");
    // The path is given as "mm7"; the leading slash is added by the builder.
    EXPECT_EQ(Param(line, "uri"), "/mm7");
    EXPECT_EQ(Param(line, "opaque"), "o");
    EXPECT_EQ(Param(line, "cnonce").size(), 34u);
    // qop and nc go unquoted.
    EXPECT_NE(line.find(", qop=auth, nc=" + std::string(nc) + ", "), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  }
  EXPECT_EQ(Stored("nc"), "3");
  // The count is hexadecimal on the wire.
  ASSERT_EQ(IniWriteString("Digest", "nc", "9", DigestIni().c_str()), 1);
  // Ten is the first count where the two notations differ: the stored 9 becomes 10, sent as eight
  // hexadecimal digits, 0000000a, and stored in decimal as "10".
  EXPECT_EQ(Param(Build(), "nc"), "0000000a");
  EXPECT_EQ(Stored("nc"), "10");
  ForgetDigestChallenge("peer");
  EXPECT_FALSE(testsupport::FileExists(DigestIni()));
  EXPECT_EQ(Build().rfind("Authorization: Basic ", 0), 0u);
}

TEST_F(DigestRouteTest, ThreadsOfARouteNeverSendTheSameCount) {
  ASSERT_TRUE(SaveDigestChallenge("peer", false, "Digest realm=\"r\", nonce=\"n\", qop=auth"));
  constexpr int kThreads = 6, kEach = 20;
  std::vector<std::vector<std::string>> counts(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied because the loop goes on changing it. Each thread appends only
    // to its own vector, and the outer one is sized beforehand, so the test needs no lock.
    threads.emplace_back([&counts, t] {
      for (int i = 0; i < kEach; ++i) {
        char line[2048];
        // A failed build is skipped here and shows up later as a total below 120.
        if (!BuildDigestAuthorization(line, sizeof line, "peer", "alice", "secret", "mm7")) continue;
        char nc[kDigestValueSize];
        if (GetDigestParam(line, "nc", nc, sizeof nc)) counts[t].push_back(nc);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> all;
  size_t total = 0;
  for (const auto& c : counts) {
    total += c.size();
    all.insert(c.begin(), c.end());
  }
  EXPECT_EQ(total, static_cast<size_t>(kThreads * kEach));
  // A count sent twice would leave the total at 120 but make the set smaller.
  EXPECT_EQ(all.size(), total);
  // The file must end at 120 as well, or an update by one thread was overwritten by another.
  EXPECT_EQ(Stored("nc"), std::to_string(kThreads * kEach));
}

TEST_F(DigestRouteTest, ALineBreakInAValueGivesNoHeader) {
  ASSERT_TRUE(SaveDigestChallenge("peer", false, "Digest realm=\"r\", nonce=\"n\""));
  char line[2048];
  EXPECT_FALSE(BuildDigestAuthorization(line, sizeof line, "peer", "alice", "secret", "mm7\r\nX-Evil: 1"));
  DigestAnswer answer;
  answer.realm = "r";
  // Path and credentials are plain this time, so the nonce alone must make the formatter return an
  // empty string. A line break inside a value would end the header and start another.
  answer.nonce = "n\r\nX-Evil: 1";
  EXPECT_EQ(FormatDigestAuthorization(answer, "alice", "secret", "mm7"), "");
}

TEST_F(DigestRouteTest, AChallengeWithoutNonceLeavesTheRouteWithBasic) {
  testsupport::PeerScript peer;
  const char* challenge = "Digest realm=\"mms@peer\", qop=\"auth\"";
  ASSERT_TRUE(peer.Start("digest_peer.py", {"--challenge", challenge, "--user", "alice", "--password", "secret"}));
  ASSERT_TRUE(testsupport::WriteFileText(DigestIni(), "[Digest]\nrealm=old\nnonce=old\nnc=3\n"));
  // The empty header text sends this request without credentials, only to obtain the peer's
  // challenge.
  routehttp::Answer first = routehttp::Post(peer.Port(), "mm7", "");
  ASSERT_EQ(first.status, 401);
  EXPECT_FALSE(SaveDigestChallenge("peer", false, first.Header("WWW-Authenticate").c_str()));
  EXPECT_FALSE(testsupport::FileExists(DigestIni()));
  // The old challenge is gone, so Build gives Basic, which this peer answers with 401 again.
  routehttp::Answer again = routehttp::Post(peer.Port(), "mm7", Build());
  EXPECT_EQ(again.status, 401);
  std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].find("Authorization: Basic YWxpY2U6c2VjcmV0"), std::string::npos) << requests[1];
}

// The odd challenges, crafted and judged by Python: the first request gets
// the challenge, the stored challenge is answered, and Python checks the
// response with hashlib.
struct PythonCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  const char* challenge;
  bool proxy;
  bool qop;        // the answer carries qop, nc and cnonce
  bool opaque;     // the answer carries opaque
};

// The route fixture already derives from the framework's Test class, so only the parameter
// interface is added.
class DigestPythonTest : public DigestRouteTest, public ::testing::WithParamInterface<PythonCase> {};

TEST_P(DigestPythonTest, AnswersArePassedByAnIndependentJudge) {
  const PythonCase& c = GetParam();
  testsupport::PeerScript peer;
  // The quote in the password checks that it enters the hash as it is, without escaping.
  std::vector<std::string> args = {"--challenge", c.challenge, "--user", "alice", "--password", "s3cr\"t"};
  if (c.proxy) args.push_back("--proxy");
  ASSERT_TRUE(peer.Start("digest_peer.py", args));

  // Nothing is stored yet, so this first request carries Basic and draws the challenge.
  routehttp::Answer first = routehttp::Post(peer.Port(), "mm7", Build("alice", "s3cr\"t"));
  ASSERT_EQ(first.status, c.proxy ? 407 : 401);
  std::string challenge = first.Header(c.proxy ? "Proxy-Authenticate" : "WWW-Authenticate");
  ASSERT_EQ(challenge, c.challenge);
  ASSERT_TRUE(SaveDigestChallenge("peer", c.proxy, challenge.c_str()));

  for (const char* nc : {"00000001", "00000002"}) {
    std::string line = Build("alice", "s3cr\"t");
    EXPECT_EQ(line.rfind(c.proxy ? "Proxy-Authorization: Digest " : "Authorization: Digest ", 0), 0u);
    routehttp::Answer answer = routehttp::Post(peer.Port(), "mm7", line);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body.rfind("valid\n", 0), 0u) << answer.body;
    EXPECT_EQ(answer.body.find("qop=auth\n") != std::string::npos, c.qop) << answer.body;
    // Without qop the search is for a bare "nc=", which must be absent altogether; with qop the
    // exact count of this round must be there.
    EXPECT_EQ(answer.body.find("nc=" + std::string(c.qop ? nc : "")) != std::string::npos, c.qop);
    EXPECT_EQ(answer.body.find("cnonce=") != std::string::npos, c.qop) << answer.body;
    EXPECT_EQ(answer.body.find("opaque=") != std::string::npos, c.opaque) << answer.body;
  }
  // The wrong password is refused.
  routehttp::Answer refused = routehttp::Post(peer.Port(), "mm7", Build("alice", "other"));
  // A wrong password draws the same status as a first request, so the body is what tells that the
  // digest was checked and found invalid.
  EXPECT_EQ(refused.status, c.proxy ? 407 : 401);
  EXPECT_EQ(refused.body.rfind("invalid\n", 0), 0u) << refused.body;
}

// The four challenges cover a plain qop, none at all, a list from which auth must be picked, and
// the proxy form with its own status and header names.
INSTANTIATE_TEST_SUITE_P(
    Challenges, DigestPythonTest,
    ::testing::Values(
        PythonCase{"Auth", "Digest realm=\"mms@peer\", nonce=\"dcd98b7102dd2f0e\", qop=\"auth\"", false, true,
                   false},
        PythonCase{"NoQop", "Digest realm=\"mms@peer\", nonce=\"dcd98b7102dd2f0e\"", false, false, false},
        PythonCase{"AuthOrAuthInt",
                   "Digest realm=\"mms@peer\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e\", "
                   "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
                   false, true, true},
        PythonCase{"Proxy", "Digest realm=\"proxy\", nonce=\"abc123\", qop=auth, algorithm=MD5", true, true,
                   false}),
    [](const ::testing::TestParamInfo<PythonCase>& info) { return std::string(info.param.name); });

}  // namespace
