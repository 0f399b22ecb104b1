// Windowed submits kept per socket: matching responses, expiry, abandon,
// tracking of the SMSC message id and the hand-over to the gateway.

#include "smpp/asyncq.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "smpp/library.h"
#include "smpp/pdu.h"
#include "tests/smpp/smpptest.h"

namespace {

constexpr int64_t kStart = 1773480413000LL;  // whole seconds

int Done(AsyncSubmitRecord* r) { return std::atomic_ref<int32_t>(r->Done).load(); }

class AsyncQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClockSource(&clock_);
    DllEntryPoint(nullptr, SMPP_PROCESS_ATTACH, nullptr);
  }
  void TearDown() override { SetClockSource(nullptr); }

  // A record as the gateway fills it and SMPPSubmitMessageAsync stamps it.
  AsyncSubmitRecord* Record(int socket, uint32_t sequence, uint32_t timeout = 30,
                            const char* gateway_id = "GW1") {
    records_.push_back(std::make_unique<AsyncSubmitRecord>());
    AsyncSubmitRecord* r = records_.back().get();
    memset(r, 0, sizeof *r);
    r->Socket = socket;
    r->Sequence = sequence;
    r->SubmitTime = static_cast<uint32_t>(ClockNowSeconds());
    r->ResponseTimeout = timeout;
    r->TrackReceipt = 1;
    snprintf(r->LinkName, sizeof r->LinkName, "SMPP - smsc:2775");
    snprintf(r->GatewayMessageId, sizeof r->GatewayMessageId, "%s", gateway_id);
    snprintf(r->SubmitUser, sizeof r->SubmitUser, "alice");
    snprintf(r->Sender, sizeof r->Sender, "+4477001");
    snprintf(r->Recipient, sizeof r->Recipient, "+4477002");
    r->SarLockHandle = -1;
    return r;
  }

  // A submit_sm_resp with a message_id body, or none.
  static std::vector<uint8_t> Response(uint32_t sequence, uint32_t status, const char* id) {
    // Sized once: growing the vector afterwards draws a false -Warray-bounds
    // from the optimiser.
    const size_t body = id ? strlen(id) + 1 : 0;
    std::vector<uint8_t> pdu(kSmppHeaderLength + body);
    if (body) memcpy(pdu.data() + kSmppHeaderLength, id, body);
    SmppPduHeader h;
    h.CommandLength = static_cast<uint32_t>(pdu.size());
    h.CommandId = kSmppSubmitSmResp;
    h.CommandStatus = status;
    h.SequenceNumber = sequence;
    WriteSmppHeader(pdu.data(), h);
    return pdu;
  }

  static int Answer(int socket, const std::vector<uint8_t>& pdu) {
    return CheckSmppSubmitAsyncQ(socket, pdu.data(), static_cast<uint32_t>(pdu.size()));
  }

  smpptest::DataFolder data_;
  FakeClock clock_{kStart};
  std::vector<std::unique_ptr<AsyncSubmitRecord>> records_;
};

TEST_F(AsyncQueueTest, ResponseCompletesItsRecordAndRecordsTheMessageId) {
  AsyncSubmitRecord* first = Record(7, 11, 30, "GW-A");
  AsyncSubmitRecord* second = Record(7, 12, 30, "GW-B");
  AddToSmppSubmitAsyncQ(first);
  AddToSmppSubmitAsyncQ(second);

  EXPECT_EQ(Answer(7, Response(12, 0, "SMSC-42")), 1);
  EXPECT_EQ(Done(second), 1);
  EXPECT_EQ(second->Status, 0);
  EXPECT_STREQ(second->MessageId, "SMSC-42");
  EXPECT_EQ(Done(first), 0);

  char gateway_id[SMSC_GATEWAY_ID_SIZE] = "";
  char account[SMSC_ACCOUNT_SIZE] = "";
  char sender[SMSC_ADDRESS_SIZE] = "";
  char recipient[SMSC_ADDRESS_SIZE] = "";
  ASSERT_TRUE(SMSCMessageIdGet2("SMPP - smsc:2775", "SMSC-42", gateway_id, account, sender,
                                recipient, nullptr));
  EXPECT_STREQ(gateway_id, "GW-B");
  EXPECT_STREQ(account, "alice");
  EXPECT_STREQ(sender, "+4477001");
  EXPECT_STREQ(recipient, "+4477002");

  // Refused: the status, no message id, nothing recorded.
  EXPECT_EQ(Answer(7, Response(11, 0x45, "IGNORED")), 1);
  EXPECT_EQ(Done(first), 1);
  EXPECT_EQ(first->Status, 0x45);
  EXPECT_STREQ(first->MessageId, "");
  EXPECT_FALSE(SMSCMessageIdGet2("SMPP - smsc:2775", "IGNORED", gateway_id, account, sender,
                                 recipient, nullptr));

  // Both are off the list: the same response again answers nothing.
  EXPECT_EQ(Answer(7, Response(12, 0, "SMSC-42")), 0);
  EXPECT_EQ(GetSocketQueueSlot(7).Head, nullptr);
  EXPECT_EQ(GetSocketQueueSlot(7).Tail, nullptr);
}

TEST_F(AsyncQueueTest, WhatIsNotRecordedForTracking) {
  struct Case {
    const char* name;
    int track;            // registered_delivery of the PDU
    const char* ini;      // SMSGW.INI
    const char* body;     // message_id of the response, null: no body
    const char* id_after; // the record's message id afterwards
  };
  const Case cases[] = {
      {"no receipt requested", 0, "", "ID-NORECEIPT", "ID-NORECEIPT"},
      {"tracking off", 1, "[SMSGW]\nTrackSMPPReceipts=No\n", "ID-OFF", "ID-OFF"},
      {"no body", 1, "", nullptr, ""},
  };
  uint32_t sequence = 100;
  for (const Case& c : cases) {
    ASSERT_TRUE(data_.WriteIni(c.ini));
    AsyncSubmitRecord* r = Record(9, ++sequence);
    r->TrackReceipt = c.track;
    AddToSmppSubmitAsyncQ(r);
    EXPECT_EQ(Answer(9, Response(sequence, 0, c.body)), 1) << c.name;
    EXPECT_EQ(r->Status, 0) << c.name;
    EXPECT_STREQ(r->MessageId, c.id_after) << c.name;
    if (c.body) {
      char gateway_id[SMSC_GATEWAY_ID_SIZE] = "";
      char account[SMSC_ACCOUNT_SIZE] = "";
      char sender[SMSC_ADDRESS_SIZE] = "";
      char recipient[SMSC_ADDRESS_SIZE] = "";
      EXPECT_FALSE(SMSCMessageIdGet2("SMPP - smsc:2775", c.body, gateway_id, account, sender,
                                     recipient, nullptr))
          << c.name;
    }
  }
}

TEST_F(AsyncQueueTest, MessageIdIsCutToItsFieldAndToThePdu) {
  AsyncSubmitRecord* r = Record(5, 1);
  AddToSmppSubmitAsyncQ(r);
  std::string long_id(300, 'x');
  EXPECT_EQ(Answer(5, Response(1, 0, long_id.c_str())), 1);
  EXPECT_EQ(strlen(r->MessageId), sizeof r->MessageId - 1);

  // A body without its terminator ends at the end of the PDU.
  AsyncSubmitRecord* s = Record(5, 2);
  AddToSmppSubmitAsyncQ(s);
  std::vector<uint8_t> pdu = Response(2, 0, "ABCDEF");
  pdu.pop_back();  // the terminator
  WriteSmppWord(pdu.data(), static_cast<uint32_t>(pdu.size()));
  EXPECT_EQ(Answer(5, pdu), 1);
  EXPECT_STREQ(s->MessageId, "ABCDEF");
}

TEST_F(AsyncQueueTest, ExpiredRecordAheadIsCompletedFirst) {
  AsyncSubmitRecord* old = Record(7, 1, 10);
  clock_.Advance(8000);
  AsyncSubmitRecord* answered = Record(7, 2, 10);
  AddToSmppSubmitAsyncQ(old);
  AddToSmppSubmitAsyncQ(answered);
  clock_.Advance(3000);  // old: 11 s, past its 10; answered: 3 s

  EXPECT_EQ(Answer(7, Response(2, 0, "M2")), 1);
  EXPECT_EQ(Done(old), 1);
  EXPECT_EQ(old->Status, SMPP_RESULT_NO_RESPONSE);
  EXPECT_EQ(Done(answered), 1);
  EXPECT_EQ(answered->Status, 0);
  EXPECT_STREQ(answered->MessageId, "M2");

  // The late response of the expired record finds nothing.
  EXPECT_EQ(Answer(7, Response(1, 0, "M1")), 0);
  EXPECT_EQ(old->Status, SMPP_RESULT_NO_RESPONSE);
}

TEST_F(AsyncQueueTest, SweepCompletesEveryExpiredRecordInSubmitOrder) {
  std::vector<AsyncSubmitRecord*> expired;
  for (uint32_t i = 1; i <= 3; ++i) expired.push_back(Record(7, i, 5, ("GW" + std::to_string(i)).c_str()));
  AsyncSubmitRecord* fresh = nullptr;
  for (AsyncSubmitRecord* r : expired) AddToSmppSubmitAsyncQ(r);
  clock_.Advance(6000);
  fresh = Record(7, 4, 5);
  AddToSmppSubmitAsyncQ(fresh);

  testing::internal::CaptureStderr();
  EXPECT_EQ(CheckSmppSubmitAsyncQ(7, nullptr, 0), 0);
  std::string err = testing::internal::GetCapturedStderr();
  for (AsyncSubmitRecord* r : expired) {
    EXPECT_EQ(Done(r), 1);
    EXPECT_EQ(r->Status, SMPP_RESULT_NO_RESPONSE);
  }
  EXPECT_EQ(Done(fresh), 0);
  // Each completion is reported on standard error, in submit order, even
  // with debug mode off.
  size_t a = err.find("CheckSmppSubmitAsyncQ: GW1");
  size_t b = err.find("CheckSmppSubmitAsyncQ: GW2");
  size_t c = err.find("CheckSmppSubmitAsyncQ: GW3");
  ASSERT_NE(a, std::string::npos) << err;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(err.find("CheckSmppSubmitAsyncQ: Mark submit as complete"), std::string::npos);
  EXPECT_EQ(GetSocketQueueSlot(7).Head, fresh);
  EXPECT_EQ(GetSocketQueueSlot(7).Tail, fresh);
}

TEST_F(AsyncQueueTest, ExpiryRules) {
  // Time-out 0: expired once a second has passed since the submit time.
  AsyncSubmitRecord* zero = Record(3, 1, 0);
  AddToSmppSubmitAsyncQ(zero);
  EXPECT_EQ(CheckSmppSubmitAsyncQ(3, nullptr, 0), 0);
  EXPECT_EQ(Done(zero), 0);
  clock_.Advance(1000);
  CheckSmppSubmitAsyncQ(3, nullptr, 0);
  EXPECT_EQ(Done(zero), 1);

  // A submit time after now (the clock was set back) counts as expired.
  AsyncSubmitRecord* ahead = Record(3, 2, 60);
  ahead->SubmitTime += 120;
  AddToSmppSubmitAsyncQ(ahead);
  CheckSmppSubmitAsyncQ(3, nullptr, 0);
  EXPECT_EQ(Done(ahead), 1);
  EXPECT_EQ(ahead->Status, SMPP_RESULT_NO_RESPONSE);
}

TEST_F(AsyncQueueTest, SocketsSharingASlotKeepTheirRecordsApart) {
  // 4 and 260 share slot 4.
  AsyncSubmitRecord* a = Record(4, 1, 5);
  AsyncSubmitRecord* b = Record(260, 1, 5);
  AddToSmppSubmitAsyncQ(a);
  AddToSmppSubmitAsyncQ(b);
  ASSERT_EQ(&GetSocketQueueSlot(4), &GetSocketQueueSlot(260));

  // A response on 260 answers 260's record only, though 4's stands ahead
  // with the same sequence number.
  EXPECT_EQ(Answer(260, Response(1, 0, "B1")), 1);
  EXPECT_EQ(Done(b), 1);
  EXPECT_EQ(Done(a), 0);

  // Expiry on 260 does not touch 4's record.
  AsyncSubmitRecord* c = Record(260, 2, 5);
  AddToSmppSubmitAsyncQ(c);
  clock_.Advance(6000);
  CheckSmppSubmitAsyncQ(260, nullptr, 0);
  EXPECT_EQ(Done(c), 1);
  EXPECT_EQ(Done(a), 0);

  // An abandoned record is completed by whichever socket walks first.
  std::atomic_ref<int32_t>(a->Abandon).store(1);
  CheckSmppSubmitAsyncQ(260, nullptr, 0);
  EXPECT_EQ(Done(a), 1);
  EXPECT_EQ(a->Status, SMPP_RESULT_NO_RESPONSE);
  EXPECT_EQ(GetSocketQueueSlot(4).Head, nullptr);
}

TEST_F(AsyncQueueTest, CompletionSignalsTheQueueEventAfterDone) {
  InterfaceEventHandle event = CreateEventForInterface(kSmppSubmitAsyncEvent, "SMPP - smsc:2775");
  ASSERT_NE(event, nullptr);
  AsyncSubmitRecord* r = Record(7, 1);
  r->QueueEvent = event;
  AddToSmppSubmitAsyncQ(r);
  EXPECT_EQ(WaitEventForInterface(event, 0), 0);
  EXPECT_EQ(Answer(7, Response(1, 0, "M1")), 1);
  EXPECT_EQ(WaitEventForInterface(event, 0), 1);

  // No event: nothing is signalled.
  AsyncSubmitRecord* quiet = Record(7, 2);
  AddToSmppSubmitAsyncQ(quiet);
  EXPECT_EQ(Answer(7, Response(2, 0, "M2")), 1);
  EXPECT_EQ(WaitEventForInterface(event, 0), 0);
  CloseEventForInterface(event);
}

// The gateway frees a record the moment it sees Done; the library must not
// touch it after that (AddressSanitizer reports any such access).
TEST_F(AsyncQueueTest, GatewayMayFreeTheRecordAtOnceAfterDone) {
  SetClockSource(nullptr);
  constexpr int kRecords = 300;
  InterfaceEventHandle event = CreateEventForInterface(kSmppSubmitAsyncEvent, "SMPP - smsc:2775");
  std::vector<AsyncSubmitRecord*> records;
  for (int i = 0; i < kRecords; ++i) {
    auto* r = new AsyncSubmitRecord();
    r->Socket = 11;
    r->Sequence = static_cast<uint32_t>(i + 1);
    r->SubmitTime = static_cast<uint32_t>(ClockNowSeconds());
    r->ResponseTimeout = 60;
    r->QueueEvent = event;
    snprintf(r->LinkName, sizeof r->LinkName, "SMPP - smsc:2775");
    snprintf(r->GatewayMessageId, sizeof r->GatewayMessageId, "GW%d", i);
    records.push_back(r);
    AddToSmppSubmitAsyncQ(r);
  }
  std::atomic<int> freed{0};
  std::thread gateway([&] {
    std::vector<bool> gone(kRecords, false);
    while (freed.load() < kRecords) {
      for (int i = 0; i < kRecords; ++i) {
        if (!gone[i] && std::atomic_ref<int32_t>(records[i]->Done).load(std::memory_order_acquire)) {
          EXPECT_EQ(records[i]->Status, i % 2 ? 0 : SMPP_RESULT_NO_RESPONSE);
          delete records[i];
          gone[i] = true;
          freed.fetch_add(1);
        }
      }
    }
  });
  testing::internal::CaptureStderr();
  for (int i = 0; i < kRecords; ++i) {
    if (i % 2) {
      std::vector<uint8_t> pdu = Response(static_cast<uint32_t>(i + 1), 0, "ID");
      CheckSmppSubmitAsyncQ(11, pdu.data(), static_cast<uint32_t>(pdu.size()));
    } else {
      std::atomic_ref<int32_t>(records[i]->Abandon).store(1);
      CheckSmppSubmitAsyncQ(11, nullptr, 0);
    }
  }
  gateway.join();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(freed.load(), kRecords);
  CloseEventForInterface(event);
}

TEST_F(AsyncQueueTest, ReceiveFromAsyncQueueHasNothingToDo) {
  EXPECT_EQ(SMPPReceiveFromAsyncQ("SMPP - smsc:2775"), 0);
  EXPECT_EQ(SMPPReceiveFromAsyncQ(""), 0);
}

}  // namespace
