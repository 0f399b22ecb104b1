// Which URLs name the gateway's own web ports at a local address.
#include "gateway/web/mediainput.h"

#include <gtest/gtest.h>

namespace {

TEST(MediaInput, OwnWebAddresses) {
  struct {
    const char* url;
    bool own;
  } cases[] = {
      {"http://127.0.0.1:8080/?User=localsystem", true},
      {"http://127.9.9.9:8080/", true},
      {"http://localhost:8080", true},
      {"HTTP://user:pw@127.0.0.1:8080/x", true},
      {"http://0.0.0.0:8080/", true},
      {"http://[::1]:8080/", true},
      {"https://127.0.0.1:8443/", true},
      {"https://127.0.0.1/", false},
      {"http://127.0.0.1:8081/", false},
      {"http://127.0.0.1:99999/", false},
      {"http://127.0.0.1:80x/", false},
      {"http://192.0.2.1:8080/", false},
      {"http://127.0.0.1/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOwnWebAddress(c.url, 8080, 8443), c.own) << c.url;
  // A gateway on port 80 is reached by a URL without a port.
  EXPECT_TRUE(IsOwnWebAddress("http://127.0.0.1/", 80, 0));
  EXPECT_TRUE(IsOwnWebAddress("https://localhost/x", 0, 443));
  EXPECT_FALSE(IsOwnWebAddress("http://127.0.0.1:0/", 0, 0));
}

}  // namespace
