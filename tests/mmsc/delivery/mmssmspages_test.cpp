// Legacy phones: page names, codes and texts; the whole branch through the
// delivery call on a fresh data folder (pages read by xmllint, the status
// file by Python's configparser, the SMS from the gateway queue folder when
// no gateway takes it), the retrieval mark with its report mail (Python's
// email), taken codes, templates, and outside input that must stay inside
// the store.
#include "mmsc/delivery/mmssmspages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/heap.h"
#include "mmsc/connections/routesettings.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/pagelabels.h"
#include "platform/acct/oxelacct.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/storesettings.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RunProcess;

// Covers the naming and text functions by direct calls and everything else through
// DeliverMMSMessage. The fixture points process-wide settings at a temporary folder, and Configure
// writes both INI files before it reloads them, so settings must be in place before Deliver runs.
// Deliver hands back the call's result; Codes, Queued, Read and Lint then inspect what it left on
// disk. The retrieval code is not known beforehand, so tests take it from the folder where a page
// landed and build their paths from that. TearDown clears the shared phase and caches so that one
// test's folder does not reach the next.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A page name is the last six characters of the address once the /TYPE= suffix, in either case, is
// cut off. A slash becomes a dash, so "../../etc/x" keeps "/etc/x" and turns into "-etc-x". A
// leading dot also becomes a dash, while later dots stay, as in "ab-..". An empty address still
// needs a file name and gets "-".
TEST(MmsSmsNames, PageNamesCodesAndTexts) {
  struct Case {
    const char* address;
    const char* page;
  } cases[] = {
      {"+447700900123/TYPE=SMS::legacy", "900123"},
      {"12345/type=sms::legacy", "12345"},
      {"7", "7"},
      {"", "-"},
      {"../../etc/x", "-etc-x"},
      {"ab/..", "ab-.."},
      {".12345", "-12345"},
  };
  for (const Case& c : cases) EXPECT_EQ(MmsSmsPageName(c.address), c.page) << c.address;
  EXPECT_EQ(MmsSmsPageName(std::string(500, '9').c_str()), "999999");
  // The code is split into two folder levels, code / 100 and code % 100, each padded to two
  // digits: 4132 gives 41/32 and 7 gives 00/07.
  EXPECT_EQ(MmsSmsMessageName(4132, "900123"), "41/32/900123");
  EXPECT_EQ(MmsSmsMessageName(7, "12345"), "00/07/12345");
  // The query is meant for markup, so its ampersands are already written as &amp;, while the
  // number is percent-encoded: "+" becomes %2B and the space %20.
  EXPECT_EQ(MmsSmsAccessQuery("+44 7700", 42), "?PhoneNumber=%2B44%207700&amp;Code=0042&amp;Ref=");
  // An empty server address is put in as nothing, which leaves two spaces after "go to"; the text
  // is not tidied up around it.
  EXPECT_EQ(MmsSmsText("Multimedia message from @@PhoneNumber@@.  To view, go to @@Server@@ and enter code number "
                       "@@Code@@.",
                       "+15550001", "", 42),
            "Multimedia message from +15550001.  To view, go to  and enter code number 0042.");
  // Marker names match in any case, and a text without the code marker is left without a code.
  EXPECT_EQ(MmsSmsText("No code @@server@@", "x", "http://s", 1), "No code http://s");
  EXPECT_EQ(MmsSmsText(std::string(2000, 'a').c_str(), "x", "", 1).size(), kMmsSmsTextMax);
  EXPECT_EQ(MmsSmsSenderText("Ann", "+1"), "Ann (+1)");
  EXPECT_EQ(MmsSmsSenderText("", "+1"), "+1");
  EXPECT_EQ(MmsSmsSenderText("Ann", ""), "Ann");
  // An empty sender takes the whole sender line away.
  std::string wml = PrepareMmsSmsTemplate(BuiltInMmsSmsTemplate(false), false, true);
  EXPECT_FALSE(Has(wml, "From:")) << wml;
  EXPECT_TRUE(Has(wml, "<p>\r\n<b>Subject:</b> @@SUBJECT@@\r\n")) << wml;
}

// Drawing 2000 times evenly from 10000 codes gives about 1813 different ones on average, so the
// limit of 1500 leaves wide room for chance yet fails for a generator that favours a small range.
TEST(MmsSmsNames, CodesAreFourDigitsAndSpread) {
  std::set<uint32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    uint32_t code = NextRetrievalCode();
    ASSERT_LT(code, 10000u);
    seen.insert(code);
  }
  EXPECT_GT(seen.size(), 1500u);
}

class LegacyDeliverTest : public ::testing::Test {
 protected:
  // The folder and both INI names must be set before Configure, which reloads the settings from
  // them. The route folder VASPOUT/legacy is what the "::legacy" ending of the test addresses
  // refers to; its ServerURL is the address expected in the SMS text.
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    sqlSMSCMessageIdCloseAll();
    UseLegacyPhonePhase();
    Configure("");
    ASSERT_TRUE(CreateFolders(dir_.File("VASPOUT/legacy").c_str(), false));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("VASPOUT/legacy/VASP.INI"),
                                           "[VASP]\r\nProtocol=SMS\r\n[MMSSMS]\r\nServerURL=http://mms.example.com/"
                                           "sms\r\nUseMMSSender=Yes\r\n"));
  }
  // The delivery phase and the caches outlive the fixture object, so they are reset here, while
  // dir_ still exists; the folder goes only when the fixture is destroyed.
  void TearDown() override {
    SetMmsDeliveryPhase(MmsRecipientKind::Legacy, nullptr);
    ResetVaspRouteSettings();
    ResetMmsRoutingCaches();
    ResetMmscCachedTexts();
    ResetPageLabelsForTest();
    sqlSMSCMessageIdCloseAll();
  }
  // The extra text is appended after the [MMSC] keys, so it may add keys to that section or open a
  // new one. Reloading comes after both files are written, and the caches are dropped so that
  // values from an earlier configuration cannot answer.
  void Configure(const std::string& more) {
    // The gateway's web port is closed: texts wait in its queue folder.
    ASSERT_TRUE(testsupport::WriteFileText(
        dir_.File("MMSC.INI"), "[MMSC]\r\nHostName=mmsc.example.com\r\nDomainName=example.com\r\n" + more));
    ASSERT_TRUE(testsupport::WriteFileText(
        dir_.File("SMSGW.INI"), "[SMSGW]\r\nWebPort=" + std::to_string(testsupport::FreeLoopbackPort()) + "\r\n"));
    ReloadMmscSettings();
    ReloadStoreSettings();
    ResetMmsRoutingCaches();
    ResetMmscCachedTexts();
  }
  // The entries decide who receives the message; the To header in the PDU stays the same whatever
  // they are. The default body is the hex of "Hello & there !", whose ampersand shows whether
  // pages escape text. body_type and body are pasted into JSON as they are, so neither may contain
  // a quote.
  int Deliver(const std::vector<std::string>& entries, const std::string& body_type = "text/plain",
              const std::string& body = "48656c6c6f20262074686572652021", std::string* error_out = nullptr) {
    std::vector<char*> list;
    for (const std::string& e : entries) {
      // Each entry is copied with its final NUL into a GWmalloc block, because the call takes
      // writable C strings. The blocks are freed here after the call, whether it succeeded or not.
      char* block = static_cast<char*>(GWmalloc(e.size() + 1));
      memcpy(block, e.c_str(), e.size() + 1);
      list.push_back(block);
    }
    std::vector<uint8_t> pdu = BuildMmsPdu(
        R"({"headers":[["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","T1"],)"
        R"(["X-Mms-MMS-Version","1.2"],["From",null],["To","+447700900123/TYPE=PLMN"],["Subject","Hi"],)"
        R"(["X-Mms-Delivery-Report","Yes"],["Content-Type",")" +
        body_type + R"("]],"body":")" + body + R"("})");
    char error[kDeliverErrorTextSize] = "";
    int r = DeliverMMSMessage(list.data(), static_cast<int>(list.size()), "+15550001", "+15550001/TYPE=PLMN", "",
                              "127.0.0.1", "test", 7, "20261217/15/0A1B2C3D", "id-1", 0, 0, pdu.data(),
                              static_cast<int>(pdu.size()), nullptr, error, nullptr, nullptr);
    if (error_out) *error_out = error;
    for (char* block : list) GWfree(block);
    return r;
  }
  // The message folders of the store ("NN/MM") that hold the page.
  std::vector<std::string> Codes(const std::string& page) {
    std::vector<std::string> found;
    std::string store = dir_.File("MMSSMS");
    // Only the .INI file counts as a page. Other files of the same name, such as the .HDR files
    // that block codes in a later test, are not reported.
    for (const std::string& a : ListFolder(store.c_str(), nullptr, EntryKind::Folders))
      for (const std::string& b : ListFolder((store + "/" + a).c_str(), nullptr, EntryKind::Folders))
        if (PathIsFile((store + "/" + a + "/" + b + "/" + page + ".INI").c_str())) found.push_back(a + "/" + b);
    return found;
  }
  std::vector<std::string> Queued() {
    std::vector<std::string> texts;
    std::string q = dir_.File("Q/MMSQ__");
    for (const std::string& n : ListFolder(q.c_str(), nullptr, EntryKind::Files)) {
      std::string text;
      testsupport::ReadFileText(q + "/" + n, &text);
      texts.push_back(text);
    }
    return texts;
  }
  // The read result is not checked, so a file that cannot be read does not fail here; callers
  // judge the text.
  std::string Read(const std::string& name) {
    std::string text;
    testsupport::ReadFileText(dir_.File(name), &text);
    return text;
  }
  void Lint(const std::string& name) {
    // --nonet keeps xmllint from fetching a DTD over the network. Its error output must be empty
    // as well, since a warning can leave the exit code at 0.
    ProcessResult r = RunProcess({"xmllint", "--noout", "--nonet", dir_.File(name)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "") << Read(name);
  }

  testsupport::TempDir dir_;
};

TEST_F(LegacyDeliverTest, PagesStatusFileTextAndOneReport) {
  // The D-TO entry takes part in the call but must get neither a page nor an SMS, so one code and
  // one queued text are expected for two entries.
  ASSERT_EQ(Deliver({"TO: +447700900123/TYPE=SMS::legacy", "D-TO: +447700900999/TYPE=SMS::legacy"}), 1);
  std::vector<std::string> codes = Codes("900123");
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_TRUE(Codes("900999").empty());
  std::string base = "MMSSMS/" + codes[0] + "/900123";
  // Joins the two folder names back into the four digits of the SMS: "41/32" gives "4132".
  std::string code = codes[0].substr(0, 2) + codes[0].substr(3, 2);
  Lint(base + ".WML");
  Lint(base + ".HTM");
  std::string wml = Read(base + ".WML"), htm = Read(base + ".HTM");
  EXPECT_TRUE(Has(wml, "<b>From:</b> +15550001<br/>")) << wml;
  EXPECT_TRUE(Has(wml, "Hello &amp; there !")) << wml;
  EXPECT_TRUE(Has(htm, "<td align=\"left\">Hi</td>")) << htm;

  // Interpolation is off so that a percent sign in a value is read literally, and optionxform =
  // str keeps the case of the keys. The comparison below therefore covers spelling, order and the
  // absence of further keys.
  std::string ini = Python(
      "import configparser, sys\n"
      "c = configparser.ConfigParser(interpolation=None)\n"
      "c.optionxform = str\n"
      "c.read(sys.argv[1])\n"
      "for k, v in c['Message'].items(): print(k + '=' + v)\n",
      {dir_.File(base + ".INI")});
  EXPECT_EQ(ini,
            "Sender=+15550001\nRecipient=+447700900123\nStatus=Pending\nSubject=Hi\nDeliveryNotification=Yes\n"
            "OriginalMessageID=id-1\n");

  std::vector<std::string> texts = Queued();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(Has(texts[0], "PhoneNumber=+447700900123\r\n")) << texts[0];
  EXPECT_TRUE(Has(texts[0], "Sender=+15550001\r\n")) << texts[0];
  // The code in the text must be the one whose folder holds the page, otherwise the recipient
  // could not open it.
  EXPECT_TRUE(Has(texts[0], "Data=Multimedia message from +15550001.  To view, go to http://mms.example.com/sms and "
                            "enter code number " + code + ".\r\n"))
      << texts[0];

  // The site marks the page; the second fetch counts nothing.
  char recipient[kMmsSmsValueSize], sender[kMmsSmsValueSize];
  // The path is given with backslashes and a lower-case extension, as in 41\32\900123.wml, and
  // must still find the .INI file beside the page.
  std::string path = codes[0].substr(0, 2) + "\\" + codes[0].substr(3, 2) + "\\900123.wml";
  MarkMMSSMSMessageRetrieved(path.c_str(), recipient, sender);
  EXPECT_STREQ(recipient, "+447700900123");
  EXPECT_STREQ(sender, "+15550001");
  EXPECT_TRUE(Has(Read(base + ".INI"), "Status=Delivered")) << Read(base + ".INI");
  std::vector<std::string> mails = ListFolder(dir_.File("MMSCIN").c_str(), "*.RFC", EntryKind::Files);
  ASSERT_EQ(mails.size(), 1u);
  // The body is cut at the first " on ", so whatever follows it in the mail is not compared.
  std::string out = Python(
      "import email, sys\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
      "print(m['X-MMSC-RCPT-TO'])\n"
      "print(m['To'])\n"
      "print(m['X-Mms-Message-ID'])\n"
      "print(m['From'])\n"
      "print(m['Subject'])\n"
      "print(m.get_payload().split(' on ')[0])\n",
      {dir_.File("MMSCIN/") + mails[0]});
  EXPECT_EQ(out,
            "+15550001\n+15550001@example.com\n\"id-1\"\n+447700900123\nDelivered: Hi\n"
            "The MMS message that you sent to \"+447700900123\" with subject \"Hi\" was delivered to the "
            "recipient's mobile phone\n");
  // substr(7) drops "MMSSMS/", which leaves the same page as /41/32/900123: forward slashes, a
  // leading slash and no extension. The mail count must stay at one for this spelling too.
  MarkMMSSMSMessageRetrieved(("/" + base.substr(7)).c_str(), recipient, sender);
  EXPECT_EQ(ListFolder(dir_.File("MMSCIN").c_str(), "*.RFC", EntryKind::Files).size(), 1u);
  // A path out of the store, and a page that is not there.
  MarkMMSSMSMessageRetrieved("../MMSC", recipient, sender);
  EXPECT_STREQ(recipient, "");
  MarkMMSSMSMessageRetrieved("00/00/nopage", recipient, sender);
  EXPECT_EQ(ListFolder(dir_.File("MMSCIN").c_str(), "*.RFC", EntryKind::Files).size(), 1u);
}

// Two recipients with the same last six digits get different codes; when
// every code is taken the recipient fails and no file is overwritten.
TEST_F(LegacyDeliverTest, TakenCodesAreNeverReused) {
  // Both numbers end in 900123 and so share a page name; only different code folders keep their
  // files apart.
  ASSERT_EQ(Deliver({"+447700900123/TYPE=SMS::legacy", "+447711900123/TYPE=SMS::legacy"}), 1);
  EXPECT_EQ(Codes("900123").size(), 2u);
  std::string store = dir_.File("MMSSMS");
  // Fills all 10000 code folders with a 111111.HDR file, the page name of the number used next.
  // That one file is enough to make a code count as taken.
  for (uint32_t c = 0; c < 10000; ++c) {
    char folder[16];
    snprintf(folder, sizeof folder, "/%02u/%02u", c / 100, c % 100);
    CreateFolders((store + folder).c_str(), false);
    if (!PathIsFile((store + folder + "/111111.HDR").c_str())) {
      ASSERT_TRUE(testsupport::WriteFileText(store + folder + "/111111.HDR", "old"));
    }
  }
  std::string error;
  EXPECT_EQ(Deliver({"+44111111/TYPE=SMS::legacy"}, "text/plain", "6869", &error), 0);
  EXPECT_EQ(error, "No retrieval code could be given to +44111111");
  // Looks at one of the 10000 folders, code 4242, to see that its content was left alone.
  EXPECT_EQ(Read("MMSSMS/42/42/111111.HDR"), "old");
  EXPECT_TRUE(Codes("111111").empty());
}

TEST_F(LegacyDeliverTest, OutsideInputStaysInsideTheStore) {
  std::string error;
  // The route name stands for a folder below VASPOUT, so one with ".." in it must be refused
  // before it is used as a path.
  EXPECT_EQ(Deliver({"+1555/TYPE=SMS::../../etc"}, "text/plain", "6869", &error), 0);
  EXPECT_EQ(error, "Invalid SMS route: ../../etc");
  // Odd addresses are accepted but reduced to page names: 500 fives become 555555 and a/b becomes
  // a-b. The unknown charset must not stop the delivery either; the body "Hi" is looked for in the
  // page at the end.
  ASSERT_EQ(Deliver({"7/TYPE=SMS::legacy", "../../etc/x/TYPE=SMS::legacy", std::string(500, '5') + "/TYPE=SMS::legacy",
                     "a/b/TYPE=SMS::legacy"},
                    "text/plain; charset=x-unknown-charset", "4869"),
            1);
  for (const char* page : {"7", "-etc-x", "555555", "a-b"}) EXPECT_EQ(Codes(page).size(), 1u) << page;
  // Nothing but the store, the queue, logs and settings in the data folder.
  for (const std::string& name : ListFolder(dir_.Path().c_str(), nullptr, EntryKind::Any)) {
    static const std::set<std::string> kKnown = {"MMSC.INI", "SMSGW.INI", "VASPOUT", "MMSSMS", "Q",
                                                 "LOGS", "UID.DAT", "STATS",
                                                 "OXELDB.DB", "OXELDB.DB-wal", "OXELDB.DB-shm"};
    EXPECT_TRUE(kKnown.count(name) || name.find("LOG") != std::string::npos) << name;
  }
  std::string page = Read("MMSSMS/" + Codes("7")[0] + "/7.WML");
  EXPECT_TRUE(Has(page, "Hi")) << page;
}

TEST_F(LegacyDeliverTest, TemplatesFromFilesWithAndWithoutMarkers) {
  Configure("[TranslateText]\r\nMultimedia Message=Bild & Ton\r\n");
  // Nothing has been delivered yet, so the store folder is made here to hold the templates. Their
  // names differ in case, and both must be found.
  CreateFolders(dir_.File("MMSSMS").c_str(), false);
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSSMS/MsgTemplate.WML"), "<wml>no markers @@FROM@@</wml>"));
  // 200 KB: read up to the page buffer, the rest left out.
  std::string big = "<html><title>Multimedia Message</title>" + std::string(100 * 1024, 'x') +
                    "@@BEGINTEXT@@<p>@@TEXT@@</p>@@ENDTEXT@@@@BEGINCONTENT@@<c/>@@ENDCONTENT@@" +
                    std::string(100 * 1024, 'y') + "</html>";
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSSMS/msgtemplate.htm"), big));
  ASSERT_EQ(Deliver({"+447700900123/TYPE=SMS::legacy"}), 1);
  std::vector<std::string> codes = Codes("900123");
  ASSERT_EQ(codes.size(), 1u);
  std::string base = "MMSSMS/" + codes[0] + "/900123";
  // A WML template without the text and content blocks gives an empty page, not a copy of the
  // template.
  EXPECT_EQ(Read(base + ".WML"), "");
  std::string htm = Read(base + ".HTM");
  // The title is translated and then escaped, so the "&" of the setting arrives as &amp;.
  EXPECT_EQ(htm.substr(0, 36), "<html><title>Bild &amp; Ton</title>x") << htm.substr(0, 100);
  // The text block is filled and its markers vanish. The content block is removed whole, <c/>
  // included, because the message has no part besides its text.
  EXPECT_TRUE(Has(htm, "x<p>Hello &amp; there !</p>yyy"));
  EXPECT_LT(htm.size(), kMmsSmsPageCapacity);
  // The x run alone is 102400 bytes, so more than 130000 means that a good part of the y run was
  // kept too, while the missing </html> shows that the end was cut.
  EXPECT_GT(htm.size(), 130000u);
  EXPECT_EQ(htm.find("</html>"), std::string::npos);
}

}  // namespace
