// Received messages end to end on the fake modem of tests/peers over a
// pseudo-terminal: unsolicited "+CMT:" and "+CDS:" PDUs, a status report for
// a message submitted through the modem, and the receive poll of the
// modem's storages in PDU and text mode, with storages that fail and a
// modem that has none. Every time-out runs on the fake clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "gateway/core/addresses.h"
#include "gateway/links/modem/modemchannel.h"
#include "gateway/links/modem/modemreceive.h"
#include "gateway/links/modem/modemsettings.h"
#include "tests/gateway/links/inbound_fixture.h"
#include "tests/gateway/links/modem/fake_modem.h"

namespace {

// A scripted fake modem answers over a real handle, and each test judges the gateway's receive
// code by what it leaves behind: message files, an account queue, log lines and the commands the
// fake recorded. A test first primes the fake through Control, then triggers reading, either with
// Command, whose wait for a response also picks up unsolicited PDUs, or with Poll, which fetches
// stored messages. Priming has to come first, because nothing reads the handle in between. The
// handle, last_receive_ and link_ carry over from one call to the next within a test.
const char* kLink = "COM1:";
const char* kOwn = "+31600000000";

class ModemReceiveTest : public InboundTest {
 protected:
  void SetUp() override {
    InboundTest::SetUp();
    saved_debug_ = Runtime.Debug;
    Runtime.Debug = true;
    SetDebugLogFile(dir_.Path().c_str(), "SMSDEBUG.LOG");
    Setup("");
    UseFakeClock();
    // The counter outlives a fixture, so without the reset an earlier test could use up the log
    // lines that AModemWithoutStoragesIsNoError expects.
    ResetModemReceiveLogCounter();
    OpenSMSInLog();
    Start();
  }
  void TearDown() override {
    EXPECT_FALSE(fake_.Failed());
    CloseModemHandle(&handle_);
    Runtime.Debug = saved_debug_;
    SetDebugLogFile(nullptr, "SMSDEBUG.LOG");
    InboundTest::TearDown();
  }
  // The direct assignments follow Configure so that they hold whatever the configuration brought
  // in.
  void Setup(const std::string& link_section) {
    Configure("[SMSGW]\nModem1=COM1:\n[COM1:]\n" + link_section);
    Settings.ModemSendDelay = 0;
    Settings.ModemMaxBytesPerSend = 16;
    Settings.OldModemHandler = false;
    Settings.AccountingExtended = false;
  }
  // A failed ASSERT only leaves Start, but since SetUp calls it, Google Test then skips the test
  // body.
  void Start() {
    ASSERT_TRUE(fake_.Start(false, {"--own", kOwn}));
    ASSERT_TRUE(fake_.Open(&handle_));
    // Echo is switched off so that replies can be compared exactly, as
    // PduPollListsStoresAndDeletesInOrder does with its error 321.
    Command("ATE0\r");
  }
  std::string Command(const std::string& text) {
    EXPECT_EQ(SendModemCommand(&handle_, text.c_str()), 1);
    char buffer[4096];
    uint32_t n = ReceiveModemResponse(&handle_, buffer, sizeof buffer, nullptr, nullptr, 30, kLink, kOwn, 1, 0,
                                      &last_receive_, nullptr);
    return std::string(buffer, n);
  }
  // A poll_count of 0 goes straight to listing, while 1 asks for the occupancy first. A test that
  // passes text_mode 1 must already have sent AT+CMGF=1.
  int Poll(uint32_t poll_count, int text_mode = 0) {
    std::vector<char> response(65536);
    return ModemReceiveMessages(&handle_, kLink, poll_count, kOwn, response.data(),
                                static_cast<uint32_t>(response.size()), text_mode, 1, &last_receive_, &link_);
  }
  // What the gateway wrote to the modem, one command a line.
  std::string Input() { return FromHex(fake_.Control("INPUT")); }
  std::string Log() const { return Read(dir_.File("SMSDEBUG.LOG")); }
  std::vector<std::string> SmsIn() const {
    std::vector<std::string> texts;
    for (const std::string& f : Files("SMS-IN")) texts.push_back(Read(Data("SMS-IN/" + f)));
    return texts;
  }
  // The text travels as hex, so spaces and UTF-8 bytes survive the control line; the sender goes
  // in as it is and must not contain a space.
  void Store(const std::string& sender, const std::string& text) {
    ASSERT_EQ(fake_.Control("STORE " + sender + " " + ToHex(text)), "OK");
  }

  FakeModem fake_{clock_};
  ModemHandle handle_;
  ModemLinkSettings link_{};
  // Starts at 0, so a nonzero value later shows that a receive was noted.
  int32_t last_receive_ = 0;
  bool saved_debug_ = false;
};

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Three PDUs go in and two files come out. No reference was stored for report 9, so it lands in
// SMS-IN with "id:unknown" instead of going to an account.
TEST_F(ModemReceiveTest, UnsolicitedDeliverAndReportBecomeSmsInFiles) {
  ASSERT_EQ(fake_.Control("DELIVER 0 +31628870634 " + ToHex("hello \xE2\x82\xAC")), "OK");
  ASSERT_EQ(fake_.Control("REPORT 0 9 +31612345678 0"), "OK");
  ASSERT_EQ(fake_.Control("REPORT 0 10 +31612345678 33"), "OK");  // temporary: suppressed
  Command("AT\r");
  std::vector<std::string> in = SmsIn();
  ASSERT_EQ(in.size(), 2u);
  // The files are joined because the test does not depend on which message comes first.
  std::string all = in[0] + in[1];
  EXPECT_TRUE(Has(all, "+31628870634")) << all;
  EXPECT_TRUE(Has(all, "hello \xE2\x82\xAC")) << all;
  EXPECT_TRUE(Has(all, "id:unknown sub:001 dlvrd:001")) << all;
  EXPECT_TRUE(Has(all, "+31653131313")) << all;  // ReceivedSMSC
  EXPECT_NE(last_receive_, 0);
  EXPECT_TRUE(Has(Log(), "Delivery report indicates temporary delivery error.  Delivery report suppressed."));
  std::string smsin = SmsInLog();
  // One log line per stored message; the suppressed report adds none.
  EXPECT_EQ(Count(smsin, "\r\n"), 2u) << smsin;
}

TEST_F(ModemReceiveTest, ReportForAStoredReferenceReachesTheSubmittingAccount) {
  MakeReceiver("alice");
  // The reference 7 is taken from the "+CMGS: 7" response. The report below carries the same 7 and
  // the same recipient, and the receipt's id is the request's file name without ".req".
  ASSERT_NE(StoreModemMessageReference(kLink, "\r\n+CMGS: 7\r\n\r\nOK\r\n", "0A1B2C3D.req", "alice", "+4411",
                                       "+31612345678"),
            0);
  ASSERT_EQ(fake_.Control("REPORT 0 7 +31612345678 0"), "OK");
  Command("AT\r");
  std::vector<std::string> queue = AccountQueue("alice");
  // On failure the SMS-IN count tells whether the report ended up there instead.
  ASSERT_EQ(queue.size(), 1u) << SmsIn().size();
  EXPECT_TRUE(Has(queue[0], "id:0A1B2C3D sub:001 dlvrd:001")) << queue[0];
  EXPECT_TRUE(Has(queue[0], "stat:DELIVRD")) << queue[0];
  // The receipt goes from the handset to the message's sender.
  EXPECT_TRUE(Has(queue[0], "+4411")) << queue[0];
}

TEST_F(ModemReceiveTest, PduPollListsStoresAndDeletesInOrder) {
  Store("+31628870634", "first");
  Store("Alpha", "second");
  Store("+31611111111", "third");
  EXPECT_EQ(Poll(0), 1);
  std::vector<std::string> in = SmsIn();
  ASSERT_EQ(in.size(), 3u);
  std::string input = Input();
  size_t list = input.find("AT+CMGL=0\r");
  size_t d1 = input.find("AT+CMGD=1\r"), d2 = input.find("AT+CMGD=2\r"), d3 = input.find("AT+CMGD=3\r");
  ASSERT_NE(list, std::string::npos) << input;
  // A missing command gives npos, the largest size_t. If d2 were missing, d2 < d3 would be false,
  // so only the last position needs its own check.
  EXPECT_TRUE(list < d1 && d1 < d2 && d2 < d3 && d3 != std::string::npos) << input;
  EXPECT_TRUE(Has(input, "AT+CPMS=\"SM\"\r")) << input;
  // Error 321 means that slot 2 is empty, so the delete really reached the modem.
  EXPECT_EQ(Command("AT+CMGR=2\r"), "\r\n+CMS ERROR: 321\r\n");
  std::string all = in[0] + in[1] + in[2];
  EXPECT_TRUE(Has(all, "Alpha") && Has(all, "second") && Has(all, "third")) << all;
  // A later poll asks for the occupancy first and lists nothing.
  EXPECT_EQ(Poll(1), 1);
  // Still three, so nothing was received twice.
  EXPECT_EQ(SmsIn().size(), 3u);
  EXPECT_TRUE(Has(Input(), "AT+CPMS?\r"));
}

TEST_F(ModemReceiveTest, TextPollListsStoresAndDeletes) {
  Command("AT+CMGF=1\r");
  Store("+31628870634", "text one");
  Store("+31622222222", "text two");
  EXPECT_EQ(Poll(0, 1), 1);
  std::vector<std::string> in = SmsIn();
  ASSERT_EQ(in.size(), 2u);
  std::string all = in[0] + in[1];
  EXPECT_TRUE(Has(all, "text one") && Has(all, "+31622222222")) << all;
  std::string input = Input();
  // Text mode names the status in words where PDU mode uses the number 0.
  EXPECT_TRUE(Has(input, "AT+CMGL=\"REC UNREAD\"\r")) << input;
  EXPECT_TRUE(Has(input, "AT+CMGD=1\r") && Has(input, "AT+CMGD=2\r")) << input;
}

TEST_F(ModemReceiveTest, AMessageThatCannotBeStoredStaysInTheModem) {
  // A file where SMS-IN should be: nothing can be stored.
  Put(Data("SMS-IN"), "not a folder");
  Store("+31628870634", "kept");
  EXPECT_EQ(Poll(0), 1);
  // A delete may only follow a successful store, otherwise the message would be lost in both
  // places.
  EXPECT_FALSE(Has(Input(), "AT+CMGD="));
  EXPECT_NE(Command("AT+CMGR=1\r").find("+CMGR:"), std::string::npos);
}

// The failing ME storage must neither fail the poll nor keep the message in SM from being
// received.
TEST_F(ModemReceiveTest, AStorageThatAnswersErrorIsPassedOver) {
  ASSERT_EQ(fake_.Control("SET bad_storages ME"), "OK");
  Store("+31628870634", "on the SIM");
  EXPECT_EQ(Poll(0), 1);
  EXPECT_EQ(SmsIn().size(), 1u);
  EXPECT_TRUE(Has(Log(), "AT+CPMS=\"ME\"")) << Log();
}

TEST_F(ModemReceiveTest, AModemWithoutStoragesIsNoError) {
  Store("+31628870634", "listed with an error");
  ASSERT_EQ(fake_.Control("SET error.CMGL 302"), "OK");
  EXPECT_EQ(Poll(0), 0);  // listing failed, storages are offered
  ASSERT_EQ(fake_.Control("SET no_storages 1"), "OK");
  for (int i = 0; i < 25; ++i) {
    // Set again for each poll, so that all 25 listings fail.
    ASSERT_EQ(fake_.Control("SET error.CMGL 302"), "OK");
    EXPECT_EQ(Poll(0), 1);
  }
  size_t lines = Count(Log(), "Modem does not support polling for received messages");
  EXPECT_GE(lines, 1u);
  // With 25 polls and at most 20 lines, the message must be rate limited; the bounds leave the
  // exact limit open.
  EXPECT_LE(lines, 20u);
}

TEST_F(ModemReceiveTest, AnUndecodablePduIsLoggedRawAndNotStored) {
  // A "+CMT:" whose PDU ends inside the sender's address.
  ASSERT_EQ(fake_.Control("SEND 0 " + ToHex("\r\n+CMT: ,4\r\n07911356131313F3040B9113\r\n")), "OK");
  Command("AT\r");
  EXPECT_TRUE(SmsIn().empty());
  std::string smsin = SmsInLog();
  // The message leaves one log line although no file was written, so its raw PDU can still be
  // found.
  EXPECT_EQ(Count(smsin, "\r\n"), 1u) << smsin;
  EXPECT_TRUE(Has(smsin, "07911356131313F3040B9113")) << smsin;
  EXPECT_TRUE(Has(smsin, "DCS=4")) << smsin;
}

TEST_F(ModemReceiveTest, ListingErrorsThatAreNoErrors) {
  Store("+31628870634", "waits");
  // "321": nothing at that index, not an error of the modem.
  ASSERT_EQ(fake_.Control("SET error.CMGL 321"), "OK");
  EXPECT_EQ(Poll(0), 1);
  // "AT+CPMS=?" asks which storages exist; error 321 must not lead to that question.
  EXPECT_FALSE(Has(Input(), "AT+CPMS=?"));
  // Text mode: a modem that does not know "REC UNREAD" is asked for "UREAD".
  Command("AT+CMGF=1\r");
  Store("+31628870634", "read as UREAD");
  ASSERT_EQ(fake_.Control("SET error.CMGL 500"), "OK");
  EXPECT_EQ(Poll(0, 1), 1);
  EXPECT_TRUE(Has(Input(), "AT+CMGL=\"UREAD\"\r"));
  std::vector<std::string> in = SmsIn();
  // Both messages arrive now, because "waits" was still in the modem after the first listing
  // failed.
  ASSERT_EQ(in.size(), 2u);
  EXPECT_TRUE(Has(in[0] + in[1], "read as UREAD"));
}

}  // namespace
