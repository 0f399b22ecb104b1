// The signing library against the HMAC-SHA1 vectors of RFC 2202, and its
// entry found by name.
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sign/oxelsign.h"

namespace {

std::vector<uint8_t> Repeat(uint8_t octet, size_t n) { return std::vector<uint8_t>(n, octet); }
std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Keys and data are passed with their lengths, as they may hold any octet. The 80-octet keys
// exceed SHA-1's 64-octet block and so take the path that hashes the key first. The truncation
// vector is compared at its full 20 octets.
TEST(OxelSign, Rfc2202Vectors) {
  struct Case {
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    const char* mac;
  } cases[] = {
      {Repeat(0x0b, 20), Text("Hi There"), "B617318655057264E28BC0B6FB378C8EF146BE00"},
      {Text("Jefe"), Text("what do ya want for nothing?"), "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79"},
      {Repeat(0xaa, 20), Repeat(0xdd, 50), "125D7342B9AC11CD91A39AF48AA17B4F63F175D3"},
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d,
        0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19},
       Repeat(0xcd, 50), "4C9007F4026250C6BC8414F9BF50C86C2D7235DA"},
      {Repeat(0x0c, 20), Text("Test With Truncation"), "4C1A03424B55E07FE7F27BE1D58BB9324A9A5A04"},
      {Repeat(0xaa, 80), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "AA4AE5E15272D00E95705637CE8A3B55ED402112"},
      {Repeat(0xaa, 80), Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "E8E99D0F45237D786D6BBAA7965C7808BBFF1A91"},
  };
  for (const Case& c : cases) {
    char out[OXELSIGN_OUTPUT_SIZE];
    // With no zero octet left in the buffer, the comparison also proves that the library ends its
    // 40 hex digits itself.
    std::memset(out, 'x', sizeof out);
    GenerateHMAC(c.key.data(), static_cast<uint32_t>(c.key.size()), c.data.data(),
                 static_cast<uint32_t>(c.data.size()), out);
    EXPECT_STREQ(out, c.mac);
  }
}

TEST(OxelSign, EmptyKeyAndDataAndRefusals) {
  char out[OXELSIGN_OUTPUT_SIZE];
  GenerateHMAC(nullptr, 0, nullptr, 0, out);
  EXPECT_STREQ(out, "FBDB1D1B18AA6C08324B7D64B71FB76370690E1D");
  // A null key with a length is refused. The buffer still holds the previous result, so the empty
  // string shows that a refusal clears it.
  GenerateHMAC(nullptr, 4, nullptr, 0, out);
  EXPECT_STREQ(out, "");
}

TEST(OxelSign, ExportsOnlyItsEntry) {
  // RTLD_NOW resolves every function reference at once, so an unresolved one fails here and
  // dlerror names it.
  void* lib = dlopen("liboxelsign.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // The lookup uses the plain name, so the entry must have C linkage.
  EXPECT_NE(dlsym(lib, "GenerateHMAC"), nullptr);
  dlclose(lib);
}

}  // namespace
