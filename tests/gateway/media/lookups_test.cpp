// The MMSC lookups over the published settings: IP-notified recipients and
// the push proxy gateway's address.
#include "gateway/media/mmsclookups.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/gateway/media/media_support.h"

namespace {

using MMSCLookups = MediaTest;

// The recipient is matched without its "/TYPE=" ending and without regard to case:
// "+447700900001/TYPE=PLMN" finds the key "+447700900001".
TEST_F(MMSCLookups, IPNotifyFindsTheBareAddress) {
  Publish("", "[IPNotify]\n+447700900001=10.0.0.7\nUser@Example.com=10.0.0.8\n+447700900002=\n", "");
  struct Case {
    const char* recipient;
    bool found;
    const char* value;
  } cases[] = {
      {"+447700900001/TYPE=PLMN", true, "10.0.0.7"},
      {"+447700900001", true, "10.0.0.7"},
      {"user@example.com", true, "10.0.0.8"},
      {"+447700900002", false, ""},   // an empty value is no entry
      {"+447700900003/TYPE=PLMN", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string before = c.recipient;
    // The old text shows that a failed lookup empties the buffer.
    char value[250] = "stale";
    EXPECT_EQ(LookupIPNotify(c.recipient, value, sizeof value), c.found) << c.recipient;
    EXPECT_STREQ(value, c.value) << c.recipient;
    EXPECT_EQ(before, c.recipient);
    // A null buffer of size 0 asks only whether there is an entry.
    EXPECT_EQ(LookupIPNotify(c.recipient, nullptr, 0), c.found) << c.recipient;
  }
}

// The address is kept for the life of the process, so another test calling GetWAPPPGURL() earlier
// in the same process would fix a different one and break this test.
TEST_F(MMSCLookups, TheGatewayAddressIsTheOneTheProcessFirstSaw) {
  Publish("", "[WAPPPG]\nURL=http://ppg.example.com:9002/pap\n", "");
  EXPECT_STREQ(GetWAPPPGURL(), "http://ppg.example.com:9002/pap");
  Publish("", "[WAPPPG]\nURL=http://other.example.com/\n", "");
  EXPECT_STREQ(GetWAPPPGURL(), "http://ppg.example.com:9002/pap");
}

}  // namespace
