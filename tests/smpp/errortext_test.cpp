/*
 * Checks the texts SMPPErrorText returns: fixed ones for known status codes and negative results,
 * and a formatted one, kept per thread, for other codes.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "smpp/oxellink.h"

namespace {

TEST(SMPPErrorText, KnownCodesHaveTheirTexts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "Ok"},
      {0x0D, "ERROR: Bind Failed - ESME_RBINDFAIL (0x0D)"},
      {0x58, "ERROR: Throttling error (ESME has exceeded allowed message limits) - ESME_RTHROTTLED (0x58)"},
      {0xFE, "ERROR: Delivery Failure (used for data_sm_resp) - ESME_RDELIVERYFAILURE (0xFE)"},
      {-1, "ERROR: Unable to connect to server"},
      {-2, "ERROR: TCP/IP Error sending data to server"},
      {-3, "ERROR: Timeout waiting for response from server or lost connection"},
  };
  for (const Case& c : cases) EXPECT_STREQ(SMPPErrorText(c.code), c.text) << c.code;
}

TEST(SMPPErrorText, OtherCodesAreProviderSpecificAndEachThreadKeepsItsText) {
  EXPECT_STREQ(SMPPErrorText(0x400), "ERROR: SMS Provider Specific Error Code 0x00000400");
  // 0x09 lies between the known codes 0 and 0x0D but has no text of its own, so it gets the
  // formatted one.
  EXPECT_STREQ(SMPPErrorText(0x09), "ERROR: SMS Provider Specific Error Code 0x00000009");
  const char* mine = SMPPErrorText(0x401);
  std::string other;
  // The other thread copies its text into a string before it ends. The pointer held here must
  // still show 0x401 afterwards, which a buffer shared between threads would break.
  std::thread([&other] { other = SMPPErrorText(0x402); }).join();
  EXPECT_STREQ(mine, "ERROR: SMS Provider Specific Error Code 0x00000401");
  EXPECT_EQ(other, "ERROR: SMS Provider Specific Error Code 0x00000402");
}

}  // namespace
