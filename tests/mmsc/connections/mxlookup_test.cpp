// The MX lookup: responses built by Debian's dnslib read back (sorting,
// the ten-record limit, CNAME, name error, referrals), damaged responses
// that stop the parse without reading past the datagram, the name-server
// lists, and live lookups at dnslib's zone resolver and at a silent server.
#include "mmsc/connections/mxlookup.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

constexpr char kPython[] = "/usr/bin/python3";

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// dnslib's response of the case to an MX query for domain with id.
std::vector<uint8_t> PeerResponse(const std::string& kind, uint16_t id, const std::string& domain) {
  testsupport::ProcessResult r = testsupport::RunProcess(
      {kPython, testsupport::PeersDir() + "/dns_answers.py", kind, std::to_string(id), domain});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string hex = r.out;
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  return FromHex(hex);
}

std::vector<std::string> Hosts(const MXResponse& r) {
  std::vector<std::string> out;
  for (const MXRecord& m : r.records) out.push_back(std::string(m.Host) + "/" + std::to_string(m.Preference));
  return out;
}

TEST(MxLookup, QueryAsksForMxWithRecursion) {
  std::vector<uint8_t> q;
  ASSERT_TRUE(BuildMXQuery(0x1234, "example.test.", &q));
  EXPECT_EQ(q, FromHex("123401000001000000000000076578616d706c6504746573740000" "0f0001"));
  EXPECT_FALSE(BuildMXQuery(1, "a..b", &q));
  EXPECT_FALSE(BuildMXQuery(1, std::string(64, 'a') + ".test", &q));
  EXPECT_FALSE(BuildMXQuery(1, "", &q));
}

TEST(MxLookup, PeerResponsesReadBack) {
  MXResponse r = ParseMXResponse(PeerResponse("mx3", 77, "example.test"), 77, "example.test");
  EXPECT_TRUE(r.matches);
  EXPECT_EQ(Hosts(r), (std::vector<std::string>{"mx10a.example.test/10", "mx10b.example.test/10",
                                                 "mx20.example.test/20"}));

  r = ParseMXResponse(PeerResponse("mx12", 78, "example.test"), 78, "example.test");
  ASSERT_EQ(r.records.size(), 10u);
  EXPECT_STREQ(r.records[0].Host, "mx9.example.test");  // the first ten, sorted
  EXPECT_EQ(r.records[0].Preference, 91);

  r = ParseMXResponse(PeerResponse("cname", 79, "alias.test"), 79, "alias.test");
  EXPECT_TRUE(r.records.empty());
  EXPECT_EQ(r.cname, "target.example.test");

  r = ParseMXResponse(PeerResponse("nxdomain", 80, "none.test"), 80, "none.test");
  EXPECT_TRUE(r.name_error);

  r = ParseMXResponse(PeerResponse("soa", 81, "none.test"), 81, "none.test");
  EXPECT_FALSE(r.name_error);
  EXPECT_EQ(r.referrals, (std::vector<std::string>{"ns.example.test"}));

  r = ParseMXResponse(PeerResponse("ns", 82, "example.test"), 82, "example.test");
  EXPECT_EQ(r.referrals, (std::vector<std::string>{"ns1.example.test", "ns2.example.test"}));
}

TEST(MxLookup, OnlyTheAnswerToTheQueryCounts) {
  std::vector<uint8_t> d = PeerResponse("mx3", 300, "example.test");
  EXPECT_FALSE(ParseMXResponse(d, 301, "example.test").matches);  // another id
  EXPECT_FALSE(ParseMXResponse(d, 300, "other.test").matches);    // another question
  EXPECT_TRUE(ParseMXResponse(d, 300, "EXAMPLE.test").matches);
  d[2] &= 0x7F;  // a query, not a response
  EXPECT_FALSE(ParseMXResponse(d, 300, "example.test").matches);
}

TEST(MxLookup, DamagedResponsesKeepWhatWasFound) {
  std::vector<uint8_t> d = PeerResponse("mx3", 5, "example.test");
  // Cut anywhere: never a read past the data, never more than was whole.
  for (size_t n = 0; n <= d.size(); ++n) {
    MXResponse r = ParseMXResponse(std::span<const uint8_t>(d.data(), n), 5, "example.test");
    EXPECT_LE(r.records.size(), 3u);
    if (n == d.size()) {
      EXPECT_EQ(r.records.size(), 3u);
    }
  }
  // The last record's name points at itself: a loop that ends the section.
  std::vector<uint8_t> loop = d;
  size_t last_name = loop.size() - 2;  // its final pointer "c00c"
  loop[last_name] = static_cast<uint8_t>(0xC0 | (last_name >> 8));
  loop[last_name + 1] = static_cast<uint8_t>(last_name & 0xFF);
  loop[last_name - 6] = static_cast<uint8_t>(0xC0 | (last_name >> 8));  // the label before it, too
  loop[last_name - 5] = static_cast<uint8_t>(last_name & 0xFF);
  EXPECT_EQ(ParseMXResponse(loop, 5, "example.test").records.size(), 2u);
  // A pointer past the end.
  std::vector<uint8_t> past = d;
  past[past.size() - 1] = 0xFF;
  past[past.size() - 2] = 0xFF;
  EXPECT_EQ(ParseMXResponse(past, 5, "example.test").records.size(), 2u);
  // A label length with the reserved top bits.
  std::vector<uint8_t> reserved = d;
  reserved[reserved.size() - 8] = 0x45;
  EXPECT_LE(ParseMXResponse(reserved, 5, "example.test").records.size(), 2u);
}

TEST(MxLookup, NamesAreCutAt255Characters) {
  std::vector<uint8_t> d;
  for (int i = 0; i < 5; ++i) {
    d.push_back(63);
    d.insert(d.end(), 63, 'a');
  }
  d.push_back(0);
  std::string name;
  size_t next = 0;
  ASSERT_TRUE(ReadDnsName(d, 0, &name, &next));
  EXPECT_EQ(name.size(), 255u);
  EXPECT_EQ(next, d.size());
}

TEST(MxLookup, NameServerLists) {
  std::vector<std::string> s;
  SplitNameServerList(" 10.0.0.1, 10.0.0.2:5353 ,,ns.example.test", &s);
  EXPECT_EQ(s, (std::vector<std::string>{"10.0.0.1", "10.0.0.2:5353", "ns.example.test"}));
  s.clear();
  SplitNameServerList("10.0.0.1 10.0.0.2", &s);
  EXPECT_EQ(s, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  s.clear();
  ParseResolvConf("# comment\nsearch example.test\nnameserver 10.1.1.1\n  nameserver\t10.1.1.2 # x\nnameserverx 1\n", &s);
  EXPECT_EQ(s, (std::vector<std::string>{"10.1.1.1", "10.1.1.2"}));
}

class MxLookupLive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
  }
  // Starts the peers with the arguments; their first DNS port.
  int StartPeers(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kPython, testsupport::PeersDir() + "/mail_peers.py", "--lifetime", "120"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_TRUE(peers_.Start(argv));
    EXPECT_TRUE(peers_.WaitForOutput("READY ", 30000)) << peers_.Output();
    size_t at = peers_.Output().find("READY ");
    return at == std::string::npos ? 0 : std::stoi(peers_.Output().substr(at + 6));
  }
  testsupport::TempDir dir_;
  testsupport::BackgroundProcess peers_;
};

TEST_F(MxLookupLive, ZoneResolverAnswers) {
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("zone"),
                                         "example.test. 60 IN MX 20 mx2.example.test.\n"
                                         "example.test. 60 IN MX 10 mx1.example.test.\n"
                                         "example.test. 60 IN MX 10 mx0.example.test.\n"
                                         "alias.test. 60 IN CNAME example.test.\n"));
  int port = StartPeers({"--dns", "127.0.0.1:0", "--zone", dir_.File("zone")});
  ASSERT_GT(port, 0);
  std::string server = "127.0.0.1:" + std::to_string(port);
  MXRecord records[20];
  int count = 20;
  ASSERT_EQ(LookupMX("example.test", server, records, &count, 20, 10), 0);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(records[0].Host, "mx1.example.test");
  EXPECT_STREQ(records[1].Host, "mx0.example.test");
  EXPECT_STREQ(records[2].Host, "mx2.example.test");
  // A CNAME answer is asked again for its target at the same server.
  count = 20;
  ASSERT_EQ(LookupMX("alias.test", server, records, &count, 20, 10), 0);
  EXPECT_EQ(count, 3);
  // The zone resolver knows no other name: an authoritative name error.
  count = 20;
  EXPECT_EQ(LookupMX("nowhere.test", server, records, &count, 20, 10), -1);
  // Room for fewer records than found.
  count = 2;
  ASSERT_EQ(LookupMX("example.test", server, records, &count, 20, 10), 0);
  EXPECT_EQ(count, 2);
  // The [MMSC] NameServer entries come before resolv.conf.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\nNameServer=" + server + ", 10.9.9.9\r\n"));
  ReloadMmscSettings();
  std::vector<std::string> servers;
  EXPECT_EQ(GetNameServers(&servers), 2);
  EXPECT_EQ(servers, (std::vector<std::string>{server, "10.9.9.9"}));
}

TEST_F(MxLookupLive, SilentServerCostsItsTimeout) {
  int port = StartPeers({"--silent-dns", "127.0.0.1:0"});
  ASSERT_GT(port, 0);
  MXRecord records[20];
  int count = 20;
  EXPECT_EQ(LookupMX("example.test", "127.0.0.1:" + std::to_string(port), records, &count, 20, 1), 1);
  EXPECT_EQ(count, 20);  // untouched: no answer was parsed
}

}  // namespace
