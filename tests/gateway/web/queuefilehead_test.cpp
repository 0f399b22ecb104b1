// The send API's queue-file head against its golden files: every key that
// a request can set, and the long-binary form that writes its coding even
// when empty.

#include <cstring>
#include <string>

#include "gateway/web/queuewriter.h"
#include "tests/store/golden.h"

namespace {

TEST(QueueFileHead, EveryKeyOfARequest) {
  SendContext ctx;
  std::strcpy(ctx.AccountName, "alice");
  std::strcpy(ctx.ClientAddress, "192.0.2.7");
  std::strcpy(ctx.Sender, "Shop\r\nSMSCRoute=evil");
  ctx.ReplyRequested = ctx.ReceiptRequested = ctx.ReceiptDelivered = ctx.ReceiptFailed = ctx.ReceiptIntransit = true;
  std::strcpy(ctx.ReceiptMessageId, "GW0000ABCD");
  std::strcpy(ctx.LocalUser, "bob");
  std::strcpy(ctx.Validity, "2d");
  std::strcpy(ctx.ServiceType, "WAP");
  std::strcpy(ctx.BillingInfo, "code 7");
  std::strcpy(ctx.SMPPOptions, "SMPPOption_a=1");
  MessagePart part{"Line one\r\nC:\\new", "050003010201"};
  QueueMessageKinds kinds;
  kinds.PID = 0x41;
  kinds.DCS = 0x08;
  EXPECT_TRUE(MatchesGolden("sms-sendapi-head.req", FormatQueueFileHead(ctx, part, kinds)));
}

TEST(QueueFileHead, LongBinaryWritesItsCodingEvenWhenEmpty) {
  SendContext ctx;
  ctx.Local = true;
  std::strcpy(ctx.ClientAddress, "127.0.0.1");
  MessagePart part{"00FF", ""};
  QueueMessageKinds kinds;
  kinds.Binary = 1;
  kinds.AlwaysWriteCoding = true;
  EXPECT_TRUE(MatchesGolden("sms-in-sendapi-coding-head.in", FormatQueueFileHead(ctx, part, kinds)));
}

}  // namespace
