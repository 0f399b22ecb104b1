// Telling IPv4 addresses from host names, and their canonical form.

#include "common/netaddr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct AddressCase {
  const char* text;
  int result;
  const char* after;  // the text afterwards
};

TEST(NormalizeIPAddress, AddressesAndNames) {
  // Missing parts become 0, leading zeros go, and 256 is read as the wildcard while 257 is
  // refused. A first part of 0 is refused as well. Port 0 is dropped from the result, and a port
  // above 65535 makes the whole text a name. Refused text stays exactly as it was, spaces
  // included.
  const AddressCase cases[] = {
      {"192.168.1.20", 1, "192.168.1.20"},
      {"  10.0.0.1  ", 1, "10.0.0.1"},
      {"010.001.000.009", 1, "10.1.0.9"},
      {"10.1", 1, "10.1.0.0"},
      {"12", 1, "12.0.0.0"},
      {"10.*.3", 1, "10.*.3.0"},
      {"10.256.0.1", 1, "10.*.0.1"},
      {"*.*.*.*", 1, "*.*.*.*"},
      {"127.0.0.1:2775", 1, "127.0.0.1:2775"},
      {" 127.0.0.1 : 2775 ", 1, "127.0.0.1:2775"},
      {"127.0.0.1:0", 1, "127.0.0.1"},
      {"0.1.2.3", 0, "0.1.2.3"},
      {"10.257.0.1", 0, "10.257.0.1"},
      {"10.0.0.1.5", 0, "10.0.0.1.5"},
      {"10..0.1", 0, "10..0.1"},
      {"10.0.0.", 0, "10.0.0."},
      {"smsc.example.com", 0, "smsc.example.com"},
      {"localhost", 0, "localhost"},
      {"1a.2.3.4", 0, "1a.2.3.4"},
      {"10.0.0.1:port", 0, "10.0.0.1:port"},
      {"10.0.0.1:70000", 0, "10.0.0.1:70000"},
      {"10.0.0.1:", 0, "10.0.0.1:"},
      {"", 0, ""},
      {"   ", 0, "   "},
      {"99999999999999999999.1.1.1", 0, "99999999999999999999.1.1.1"},
  };
  for (const AddressCase& c : cases) {
    char text[64];
    // The function rewrites its argument in place, so each case works on a copy of the literal.
    snprintf(text, sizeof text, "%s", c.text);
    EXPECT_EQ(NormalizeIPAddress(text, sizeof text), c.result) << c.text;
    EXPECT_STREQ(text, c.after) << c.text;
  }
}

TEST(NormalizeIPAddress, CanonicalFormThatDoesNotFitLeavesTheTextAlone) {
  // "1" becomes "1.0.0.0": eight bytes with the terminator.
  char text[8] = "1";
  // Two bytes are enough to read "1" but not to write the result, so the call must refuse before
  // changing anything.
  EXPECT_EQ(NormalizeIPAddress(text, 2), 0);
  EXPECT_STREQ(text, "1");
  EXPECT_EQ(NormalizeIPAddress(text, sizeof text), 1);
  EXPECT_STREQ(text, "1.0.0.0");
  EXPECT_EQ(NormalizeIPAddress(nullptr, 10), 0);
}

TEST(NormalizeIPAddress, ReadsNoFurtherThanTheBuffer) {
  // Not terminated within its size: only the first size bytes count.
  char text[9];
  // Fills all nine bytes, leaving no terminator anywhere in the array.
  memcpy(text, "1.2.3.4xx", 9);
  EXPECT_EQ(NormalizeIPAddress(text, 7), 0);
}

}  // namespace
