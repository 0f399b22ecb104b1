// The MMSC's header helpers, its file blocks and empty MMS reply, the
// masking of logged requests and the request body cap.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/heap.h"
#include "mmsc/connections/httpheaders.h"
#include "mmsc/connections/httpsend.h"
#include "mmsc/connections/mmscweb.h"
#include "tests/support/testsupport.h"

namespace {

constexpr char kRequest[] =
    "POST /mms HTTP/1.1\r\n"
    "Host: mmsc.example.com\r\n"
    "x-wap-profile: \"http://p.example/a.xml\"\r\n"
    "Accept: application/vnd.wap.mms-message;q=0.9, text/plain ,\r\n"
    "\t*/*\r\n"
    "Content-Type:\tapplication/vnd.wap.mms-message\r\n"
    "X-Accept: image/gif\r\n"
    "Accept: image/png\r\n"
    "\r\n"
    "Accept: in-the-body\r\n";

TEST(MmscHeaderValue, FoundOnlyAtALineStartInTheHeaderBlock) {
  struct Case {
    const char* name;
    size_t size;
    const char* value;
  } cases[] = {
      {"Host", 100, "mmsc.example.com"},
      {"host:", 100, "mmsc.example.com"},
      {"HOST", 5, "mmsc"},                           // cut to size - 1
      {"Content-Type", 100, "application/vnd.wap.mms-message"},  // a tab after the name skipped
      {"x-wap-profile", 100, "\"http://p.example/a.xml\""},
      {"Accept", 200, "application/vnd.wap.mms-message;q=0.9, text/plain ,"},  // the first line only
      {"Type", 100, ""},                             // only inside a longer name
      {"Missing", 100, ""},
  };
  for (const Case& c : cases) {
    std::vector<char> value(c.size, 'x');
    uint32_t length = GetHeaderValue(kRequest, c.name, value.data(), value.size());
    EXPECT_STREQ(value.data(), c.value) << c.name;
    EXPECT_EQ(length, std::string(c.value).size()) << c.name;
  }
  // The body is not searched, nor a header block that has no end yet past
  // what is there.
  char value[50];
  EXPECT_EQ(GetHeaderValue("GET / HTTP/1.1\r\n\r\nHost: b\r\n", "Host", value, sizeof value), 0u);
  EXPECT_EQ(GetHeaderValue("GET / HTTP/1.1\r\nHost: open", "Host", value, sizeof value), 4u);
}

TEST(MmscHeaderValues, EveryValueOfEveryLineWithFoldsAndWithoutParameters) {
  char* values[8] = {};
  uint32_t count = 0;
  ParseHeaderValueToArray(kRequest, "Accept", "A:", values, &count, 8);
  std::vector<std::string> got;
  for (uint32_t i = 0; i < count; ++i) got.push_back(values[i]);
  EXPECT_EQ(got, (std::vector<std::string>{"A:application/vnd.wap.mms-message", "A:text/plain", "A:*/*", "A:image/png"}));
  // The maximum holds.
  uint32_t capped = 0;
  char* two[2] = {};
  ParseHeaderValueToArray(kRequest, "Accept:", "", two, &capped, 2);
  EXPECT_EQ(capped, 2u);
  for (uint32_t i = 0; i < count; ++i) GWfree(values[i]);
  for (uint32_t i = 0; i < capped; ++i) GWfree(two[i]);
}

TEST(MmscDigits, AllDigitsAndNothingElse) {
  EXPECT_TRUE(IsAllDigits("0123456789"));
  EXPECT_FALSE(IsAllDigits(""));
  EXPECT_FALSE(IsAllDigits(nullptr));
  EXPECT_FALSE(IsAllDigits("12a"));
  EXPECT_FALSE(IsAllDigits("+12"));
  EXPECT_FALSE(IsAllDigits("12 "));
}

TEST(MmscSendAFile, TheHeaderFillsTheStartOfTheFirstBlock) {
  testsupport::TempDir dir;
  std::string path = dir.File("body.bin");
  std::string content(40000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(testsupport::WriteFileText(path, content));
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The file was read before: it is rewound.
  char skip[10];
  ASSERT_EQ(read(fd, skip, sizeof skip), 10);

  const std::string header(200, 'H');
  struct Case {
    const char* header;
    std::vector<size_t> blocks;
  } cases[] = {
      {header.c_str(), {16384, 16384, 40000 - 16184 - 16384}},  // 16184 file bytes in the first block
      {nullptr, {16384, 16384, 40000 - 2 * 16384}},
      {"", {16384, 16384, 40000 - 2 * 16384}},
  };
  for (const Case& c : cases) {
    std::vector<size_t> blocks;
    std::string sent;
    EXPECT_TRUE(SendFileInBlocks(fd, c.header, kSendFileBlockBytes, [&](const char* data, size_t length) {
      blocks.push_back(length);
      sent.append(data, length);
      return true;
    }));
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(sent, std::string(c.header ? c.header : "") + content);
  }
  // A refused block stops the file.
  int calls = 0;
  EXPECT_FALSE(SendFileInBlocks(fd, nullptr, kSendFileBlockBytes, [&](const char*, size_t) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
  close(fd);
}

TEST(MmscEmptyResponse, TheExactText) {
  EXPECT_EQ(EmptyMMSResponseText(true, true),
            "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Type: application/vnd.wap.mms-message\r\n"
            "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(EmptyMMSResponseText(false, false),
            "HTTP/1.0 200 OK\r\nConnection: Close\r\nContent-Type: application/vnd.wap.mms-message\r\n"
            "Content-Length: 0\r\n\r\n");
}

TEST(MmscLoggedRequest, SecretsAreMaskedAndTheTextCut) {
  struct Case {
    std::string text;
    std::string logged;
  } cases[] = {
      {"GET /user=secret HTTP/1.1\r\n\r\n", "GET /user=***** HTTP/1.1\r\n\r\n"},
      {"POST /vasp/name=pw/x?a=b HTTP/1.1\r\n", "POST /vasp/name=*****/x?a=b HTTP/1.1\r\n"},
      {"GET /a?x=1&Password=abc&y=2 HTTP/1.1\r\n", "GET /a?x=1&Password=*****&y=2 HTTP/1.1\r\n"},
      {"POST / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\nuser=a&password=b",
       "POST / HTTP/1.1\r\nAuthorization: Basic *****\r\n\r\nuser=a&password=*****"},
      {"GET / HTTP/1.1\r\nauthorization:token\r\n", "GET / HTTP/1.1\r\nauthorization:*****\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskedRequestText(c.text, 2048), c.logged);
  EXPECT_EQ(MaskedRequestText(std::string(5000, 'x'), 2048).size(), 2048u);
}

TEST(MmscRequestCap, SixteenMegabytesOrTheMessageLimitAndOneMore) {
  const uint64_t mb = 1024 * 1024;
  EXPECT_EQ(MmscRequestBodyCap(0), 16 * mb);
  EXPECT_EQ(MmscRequestBodyCap(300 * 1024), 16 * mb);
  EXPECT_EQ(MmscRequestBodyCap(15 * mb), 16 * mb);
  EXPECT_EQ(MmscRequestBodyCap(20 * mb), 21 * mb);
}

}  // namespace
