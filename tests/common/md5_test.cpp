/*
 * Checks MD5 and HMAC-MD5 in three ways: against published digests, against themselves with the
 * same input supplied differently, and against Python's implementations. A digest is made by
 * MD5Init, any number of MD5Update calls and MD5Final, which wipes the context, so each new
 * message starts with MD5Init again. The HMAC function takes data and key with explicit lengths,
 * while the HexDigest forms take C strings. Raw digests are turned into lower-case hex before
 * comparison, so a failure prints readable text.
 */
#include "common/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a plain char of 0x80 or more could be negative and would index
  // before the digit table.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string DigestHex(const uint8_t digest[16]) {
  // The length is passed explicitly because a digest may contain zero bytes.
  return Hex(std::string(reinterpret_cast<const char*>(digest), 16));
}

TEST(MD5, PublishedTestSuiteInLowerCaseHex) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    // 32 hex digits and the NUL.
    char out[33];
    MD5HexDigest(c.text, out);
    EXPECT_STREQ(out, c.digest) << c.text;
  }
}

TEST(MD5, PiecewiseUpdatesGiveTheDigestOfTheWhole) {
  std::string text(1000, '\0');
  // The values repeat only every 256 bytes, so neighbouring 64-byte blocks differ and a swapped or
  // repeated block would change the digest.
  for (size_t i = 0; i < text.size(); i++) text[i] = char(i * 7 + 3);
  uint8_t whole[16];
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, text.data(), text.size());
  MD5Final(whole, &context);
  // Pieces that straddle the 64-byte blocks in every way.
  for (size_t step : {1u, 3u, 63u, 64u, 65u, 200u}) {
    uint8_t pieces[16];
    MD5Init(&context);
    for (size_t at = 0; at < text.size(); at += step) {
      // The last piece is usually short: with a step of 63, fifteen pieces cover 945 bytes and the
      // final one has 55.
      MD5Update(&context, text.data() + at, std::min(step, text.size() - at));
    }
    MD5Final(pieces, &context);
    EXPECT_EQ(DigestHex(pieces), DigestHex(whole)) << step;
  }
  // Finishing clears the context.
  MD5Context cleared;
  memset(&cleared, 0, sizeof(cleared));
  // The whole object is compared, so no digest state or buffered message bytes may remain after
  // MD5Final.
  EXPECT_EQ(memcmp(&context, &cleared, sizeof(context)), 0);
}

TEST(HMACMD5, PublishedTestCases) {
  const struct {
    std::string key;
    std::string data;
    const char* mac;
  } cases[] = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  for (const auto& c : cases) {
    uint8_t mac[16];
    // The 80-byte keys exceed the 64-byte block and take the path that hashes the key first; the
    // 16-byte and 4-byte keys are used directly.
    HMACMD5(c.data.data(), c.data.size(), c.key.data(), c.key.size(), mac);
    EXPECT_EQ(DigestHex(mac), c.mac) << c.data;
  }
  char out[33];
  HMACMD5HexDigest("what do ya want for nothing?", "Jefe", out);
  EXPECT_STREQ(out, "750c783e6ab0b503eaa86e310a5db738");
}

TEST(HMACMD5, KeyLongerThanABlockActsAsItsDigest) {
  std::string key(100, 'k');
  uint8_t key_digest[16];
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, key.data(), key.size());
  MD5Final(key_digest, &context);
  uint8_t a[16], b[16];
  HMACMD5("text", 4, key.data(), key.size(), a);
  // The 100-byte key is replaced by its 16-byte digest inside the function, so passing that digest
  // as the key must give the same result.
  HMACMD5("text", 4, key_digest, 16, b);
  EXPECT_EQ(DigestHex(a), DigestHex(b));
}

TEST(HMACMD5, NullArgumentsDoNothing) {
  uint8_t mac[16];
  memset(mac, 0x5A, sizeof(mac));
  HMACMD5(nullptr, 0, "k", 1, mac);
  HMACMD5("t", 1, nullptr, 0, mac);
  // The 0x5A fill shows that neither call wrote to the output, whether the data or the key was
  // null.
  for (uint8_t b : mac) EXPECT_EQ(b, 0x5A);
  HMACMD5("t", 1, "k", 1, nullptr);  // must not crash
}

// Python's hashlib and hmac digest a table of inputs of every length around
// the block boundaries, with keys around the block size.
TEST(MD5, AgreesWithPythonOverManyInputs) {
  // The fixed seed yields the same inputs on every run, so a failure can be repeated.
  std::mt19937 rng(1321);
  std::vector<std::pair<std::string, std::string>> inputs;  // data, key
  // Padding takes at least nine bytes, a marker and an eight-byte length. 55 bytes thus still fit
  // one block (55 + 9 = 64) and 56 need a second; 119 and 120 are the same edge one block later.
  for (size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 1000u, 4099u}) {
    std::string data(length, '\0');
    for (auto& c : data) c = char(rng());
    std::string key(rng() % 100, '\0');
    for (auto& c : key) c = char(rng());
    inputs.emplace_back(data, key);
  }
  std::ostringstream request;
  // Empty data leaves a line that starts with the space. The script splits on a single space for
  // this reason, as a bare split() would drop the empty field and take the key for the data.
  for (const auto& [data, key] : inputs) request << Hex(data) << " " << Hex(key) << "\n";
  auto result = testsupport::RunProcess(
      {"python3", "-c",
       "import sys, hashlib, hmac\n"
       "for line in sys.stdin:\n"
       "    parts = line.split(' ')\n"
       "    d = bytes.fromhex(parts[0]); k = bytes.fromhex(parts[1].strip())\n"
       "    print(hashlib.md5(d).hexdigest(), hmac.new(k, d, 'md5').hexdigest())\n"},
      request.str());
  // Stops here if Python failed, as the loop below would otherwise report every digest as wrong.
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::istringstream answers(result.out);
  for (const auto& [data, key] : inputs) {
    std::string md5, mac;
    answers >> md5 >> mac;
    MD5Context context;
    uint8_t digest[16];
    MD5Init(&context);
    MD5Update(&context, data.data(), data.size());
    MD5Final(digest, &context);
    EXPECT_EQ(DigestHex(digest), md5) << data.size();
    HMACMD5(data.data(), data.size(), key.data(), key.size(), digest);
    EXPECT_EQ(DigestHex(digest), mac) << data.size() << " key " << key.size();
  }
}

}  // namespace
