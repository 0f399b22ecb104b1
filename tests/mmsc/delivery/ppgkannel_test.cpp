// The push proxy road against a real push proxy gateway: Kannel's wapbox
// (Debian's kannel) with its bearerbox, configured by
// tests/peers/kannel/ppg.conf.in, sending on to the npm smpp SMSC. A phone's
// notification is queued by the delivery call; the PAP request our sender
// makes for it is answered with code 1001, and the queue pass pushes it,
// which the SMSC receives as a WAP push SMS holding the notification.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/phonenotify.h"
#include "mmsc/delivery/ppgqueue.h"
#include "platform/acct/oxelacct.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/storesettings.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/smpp/smpppeers.h"
#include "tests/support/testsupport.h"

namespace {

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

// Sends a request to 127.0.0.1:port and reads the answer until the peer
// closes or the PAP document is complete (each wait bounded).
std::string Exchange(int port, const std::string& request) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    pollfd p{s, POLLIN, 0};
    char buf[4096];
    while (answer.find("</pap>") == std::string::npos && poll(&p, 1, 30000) == 1) {
      ssize_t n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  close(s);
  return answer;
}

// Reads the SMSC's output: each submit_sm's short message, its user data
// header's port and concatenation elements; prints every whole message as
// "PUSH dest=<number> port=<destination port> hex=<payload>", in
// the order of its first part.
const char kReassemble[] =
    "import re, sys\n"
    "order, parts = [], {}\n"
    "for line in sys.stdin:\n"
    "    m = re.match(r'RECV submit_sm .* hex=([0-9A-Fa-f]+)', line)\n"
    "    if not m: continue\n"
    "    b, p = bytes.fromhex(m.group(1)), 16\n"
    "    def text():\n"
    "        global p\n"
    "        e = b.index(0, p); t = b[p:e]; p = e + 1; return t\n"
    "    text(); p += 2; text(); p += 2; dest = text().decode()\n"
    "    p += 3; text(); text(); p += 2\n"
    "    p += 2; n = b[p]; sm = b[p + 1:p + 1 + n]\n"
    "    udhl = sm[0]; ies = sm[1:1 + udhl]; payload = sm[1 + udhl:]\n"
    "    port, ref, count, num, i = None, None, 1, 1, 0\n"
    "    while i < len(ies):\n"
    "        iei, l = ies[i], ies[i + 1]; v = ies[i + 2:i + 2 + l]; i += 2 + l\n"
    "        if iei == 5: port = int.from_bytes(v[0:2], 'big')\n"
    "        if iei == 0: ref, count, num = v[0], v[1], v[2]\n"
    "    key = (dest, ref)\n"
    "    if key not in parts: order.append(key); parts[key] = (port, count, {})\n"
    "    parts[key][2][num] = payload\n"
    "for key in order:\n"
    "    port, count, got = parts[key]\n"
    "    if len(got) == count:\n"
    "        data = b''.join(got[k] for k in sorted(got))\n"
    "        print('PUSH dest=%s port=%s hex=%s' % (key[0], port, data.hex()))\n";

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::string s = FromHexText(hex);
  return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace

TEST(PushProxyKannel, NotificationIsAcceptedAndPushedAsWapPushSms) {
  smpptest::Peer smsc;
  ASSERT_TRUE(smpptest::StartSmsc(&smsc));
  testsupport::TempDir kannel;
  std::string conf;
  ASSERT_TRUE(testsupport::ReadFileText(testsupport::PeersDir() + "/kannel/ppg.conf.in", &conf));
  std::random_device random;
  int ppg_port = testsupport::FreeLoopbackPort();
  ReplaceAll(&conf, "@ADMIN_PORT@", std::to_string(testsupport::FreeLoopbackPort()));
  ReplaceAll(&conf, "@WAPBOX_PORT@", std::to_string(testsupport::FreeLoopbackPort()));
  ReplaceAll(&conf, "@SMSBOX_PORT@", std::to_string(testsupport::FreeLoopbackPort()));
  ReplaceAll(&conf, "@PPG_PORT@", std::to_string(ppg_port));
  ReplaceAll(&conf, "@SMSC_PORT@", std::to_string(smsc.Port()));
  ReplaceAll(&conf, "@ADMIN_PASSWORD@", std::to_string(random()) + std::to_string(random()));
  ReplaceAll(&conf, "@DIR@", kannel.Path());
  ASSERT_TRUE(testsupport::WriteFileText(kannel.File("ppg.conf"), conf));
  testsupport::BackgroundProcess bearerbox, wapbox;
  ASSERT_TRUE(bearerbox.Start({"/usr/sbin/bearerbox", "-v", "1", kannel.File("ppg.conf")}));
  ASSERT_TRUE(bearerbox.WaitForOutput("entering mainloop", 60000)) << bearerbox.Output();
  ASSERT_TRUE(wapbox.Start({"/usr/sbin/wapbox", "-v", "1", kannel.File("ppg.conf")}));
  ASSERT_TRUE(wapbox.WaitForOutput("Connected to bearerbox", 60000)) << wapbox.Output();
  ASSERT_TRUE(smsc.WaitFor("RECV bind_transceiver", 60000)) << bearerbox.Output();

  // The phone's notification, queued for the gateway by the delivery call.
  testsupport::TempDir dir;
  ASSERT_EQ(SetDataDirectory(dir.Path().c_str()), 1);
  MMSCIniSetFilename(dir.File("MMSC.INI").c_str());
  SMSIniSetFilename(dir.File("SMSGW.INI").c_str());
  sqlSMSCMessageIdCloseAll();
  std::string url = "http://127.0.0.1:" + std::to_string(ppg_port) + "/wappush";
  ASSERT_TRUE(testsupport::WriteFileText(dir.File("MMSC.INI"),
                                         "[MMSC]\r\nHostName=mmsc.example.com\r\nNokia3510Compatible=No\r\n"
                                         "[WAPPPG]\r\nURL=" + url + "\r\nPushAddressDomain=ppg.example.com\r\n"));
  ASSERT_TRUE(testsupport::WriteFileText(dir.File("SMSGW.INI"), "[SMSGW]\r\n"));
  ReloadMmscSettings();
  ReloadStoreSettings();
  ResetMmsRoutingCaches();
  UsePhoneNotificationPhase();
  std::string entry = "TO: +15550002/TYPE=PLMN";
  char* list[] = {entry.data()};
  std::vector<uint8_t> pdu = BuildMmsPdu(
      R"({"headers":[["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","T1"],)"
      R"(["X-Mms-MMS-Version","1.2"],["From",null],["To","+15550002/TYPE=PLMN"],["Subject","Hi"],)"
      R"(["Content-Type","text/plain"]],"body":"6869"})");
  char error[kDeliverErrorTextSize];
  ASSERT_EQ(DeliverMMSMessage(list, 1, "+15550001", "+15550001/TYPE=PLMN", "", "127.0.0.1", "test", 7,
                              "20261217/15/0C1D2E3F", "", 0, 0, pdu.data(), static_cast<int>(pdu.size()), nullptr,
                              error, nullptr, nullptr),
            1)
      << error;
  SetMmsDeliveryPhase(MmsRecipientKind::Phone, nullptr);
  std::vector<std::string> jobs = ListFolder(dir.File("OUTPPGQ").c_str(), "*.req", EntryKind::Files);
  ASSERT_EQ(jobs.size(), 1u);
  std::string job;
  ASSERT_TRUE(testsupport::ReadFileText(dir.File("OUTPPGQ/" + jobs[0]), &job));
  size_t data_at = job.find("\r\nData=");
  ASSERT_NE(data_at, std::string::npos) << job;
  std::string data = job.substr(data_at + 7, job.find("\r\n", data_at + 7) - data_at - 7);

  // The request our sender makes for it, answered by the gateway's PAP
  // response with code 1001 (accepted for processing).
  PapTarget target;
  ASSERT_TRUE(ParsePapURL(url, &target));
  PapSettings settings;
  settings.HostName = "mmsc.example.com";
  settings.PushAddressDomain = "ppg.example.com";
  PapRequest request = BuildPapRequest(target, settings, 1, "+15550002", "application/vnd.wap.mms-message",
                                       "x-wap-application:mms.ua", data);
  std::string answer = Exchange(ppg_port, request.Header + request.Body);
  EXPECT_EQ(answer.substr(8, 5), " 202 ") << answer;
  size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << answer;
  std::string code = Python(
      "import sys, xml.etree.ElementTree as ET\n"
      "root = ET.fromstring(sys.stdin.read())\n"
      "print(root.find('push-response/response-result').get('code'))\n",
      {}, answer.substr(body + 4));
  EXPECT_EQ(code, "1001\n") << answer;

  // The queue pass pushes the job and deletes it.
  EXPECT_EQ(ProcessPPGQueue(), 1);
  EXPECT_TRUE(ListFolder(dir.File("OUTPPGQ").c_str(), "*.req", EntryKind::Files).empty());

  // Both pushes reach the SMSC as binary SMS to the WAP push port (the
  // gateway sends each in two concatenated parts); reassembled, the WSP push
  // carries the notification with its link.
  ASSERT_TRUE(smsc.WaitForCount("RECV submit_sm", 4, 60000)) << wapbox.Output();
  std::string pushes = Python(kReassemble, {}, smsc.Output());
  const std::string head = "PUSH dest=15550002 port=2948 hex=";
  ASSERT_EQ(pushes.substr(0, head.size()), head) << pushes;
  std::vector<uint8_t> push = FromHex(pushes.substr(head.size(), pushes.find('\n') - head.size()));
  ASSERT_GT(push.size(), 3u);
  EXPECT_EQ(push[1], 0x06);  // WSP Push PDU
  size_t headers = push[2];
  ASSERT_LT(3 + headers, push.size());
  std::vector<uint8_t> notification(push.begin() + 3 + static_cast<long>(headers), push.end());
  testsupport::WriteFileText(dir.File("n.mms"), std::string(notification.begin(), notification.end()));
  testsupport::ProcessResult view =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "check", dir.File("n.mms")});
  EXPECT_EQ(view.exit_code, 0) << view.out << view.err;
  EXPECT_NE(view.out.find("m-notification-ind"), std::string::npos) << view.out;
  EXPECT_NE(ReadMmsPdu(notification).find("20261217/15/0C1D2E3F.MMS?id=%2b15550002"), std::string::npos);
  EXPECT_EQ(pushes.find(head, 1), pushes.find('\n') + 1) << pushes;
  sqlSMSCMessageIdCloseAll();
}
