// An MMS notification to an IP recipient and a phone recipient of one send
// request: one UDP datagram from the gateway's port 9200 to the push port
// 2948 of a Python listener on its own loopback address, read by tshark's
// WSP and mmse dissectors; the phone gets its queue file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/ota_fixture.h"

namespace {

using ota::QueueFile;
using ota::Reply;

class MmsNotifyIP : public ota::OtaPushTest {
 protected:
  std::vector<std::string> View(const std::string& push_hex) {
    const std::string path = dir_.File("push.hex");
    EXPECT_TRUE(testsupport::WriteFileText(path, push_hex));
    testsupport::ProcessResult r =
        testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mmse_view.py", "push", path}, "", 90000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < r.out.size()) {
      size_t end = r.out.find('\n', at);
      if (end == std::string::npos) end = r.out.size();
      lines.push_back(r.out.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
};

TEST_F(MmsNotifyIP, AnIPRecipientGetsOneDatagramAndAPhoneItsQueueFile) {
  Start();
  testsupport::BackgroundProcess listener;
  ASSERT_TRUE(listener.Start({"python3", testsupport::PeersDir() + "/ota_push.py", "listen", "127.0.0.44"}));
  ASSERT_TRUE(listener.WaitForOutput("ready", 30000)) << listener.Output();
  Reply r = Get("PhoneNumber=127.0.0.44,447700900123&MMSURLValidate=No&MMSURL=ip.example%2Fm%2F7.mms");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  // Only the phone has a reply line.
  EXPECT_NE(r.body.find("Recipient=447700900123"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("Recipient=127.0.0.44"), std::string::npos) << r.body;

  ASSERT_TRUE(listener.WaitForOutput("datagram ", 30000)) << listener.Output();
  EXPECT_EQ(listener.Wait(30000), 0);
  const std::string& out = listener.Output();
  const size_t at = out.find("datagram ");
  const size_t blank = out.find(' ', at + 9);
  const size_t end = out.find('\n', blank);
  EXPECT_EQ(out.substr(at + 9, blank - at - 9), "9200");
  const std::string datagram = out.substr(blank + 1, end - blank - 1);

  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].keys["PhoneNumber"], "447700900123");
  // The same push went both ways.
  EXPECT_EQ(files[0].keys["Data"], datagram);

  std::vector<std::string> seen = View(datagram);
  bool location = false, type = false;
  for (const std::string& line : seen) {
    if (line == "field\tmmse.content_location\thttp://ip.example/m/7.mms\t" +
                    line.substr(line.rfind('\t') + 1))
      location = true;
    if (line.rfind("field\tmmse.message_type\tm-notification-ind", 0) == 0) type = true;
  }
  EXPECT_TRUE(location && type) << out;
}

}  // namespace
