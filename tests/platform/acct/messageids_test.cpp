/*
 * Checks two stores in the account database: one maps a link and a message id to the gateway id,
 * account and addresses of a submission, the other remembers which notification locations a link
 * has seen. Entries are added and then read back, with attention to what lands in the caller's
 * buffers when something is missing, empty or too long. Both match link names without regard to
 * case and ids or locations by their given text. Age is tested with rows written directly by SQL,
 * since the library stamps its own entries with the current time.
 */
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "tests/platform/acct/acct_fixture.h"

namespace {

using MessageIdStore = AcctTest;
using NotificationStore = AcctTest;

// One buffer per output, at the sizes the library expects. The starting texts act as markers: a
// test can tell a buffer that was left alone from one that was written empty.
struct Outputs {
  char gateway_id[SMSC_GATEWAY_ID_SIZE];
  char account[SMSC_ACCOUNT_SIZE];
  char sender[SMSC_ADDRESS_SIZE];
  char recipient[SMSC_ADDRESS_SIZE];
  SMSCSubmitTime time;
  Outputs() {
    std::strcpy(gateway_id, "untouched");
    std::strcpy(account, "untouched");
    std::strcpy(sender, "in-sender");
    std::strcpy(recipient, "in-recipient");
    std::memset(&time, 0, sizeof time);
  }
};

TEST_F(MessageIdStore, AddThenGet2GivesEverythingBack) {
  LocalTime before = GetLocalTimeNow();
  ASSERT_TRUE(SMSCMessageIdAdd("SMPP Link", "0A1B2C", "Q20260101-0001", "alice", "4471000", "4479999"));

  Outputs o;
  ASSERT_TRUE(SMSCMessageIdGet2("SMPP Link", "0A1B2C", o.gateway_id, o.account, o.sender, o.recipient,
                                &o.time));
  EXPECT_STREQ(o.gateway_id, "Q20260101-0001");
  EXPECT_STREQ(o.account, "alice");
  EXPECT_STREQ(o.sender, "4471000");
  EXPECT_STREQ(o.recipient, "4479999");
  EXPECT_EQ(o.time.Year, before.Year);
  EXPECT_GE(o.time.Month, 1);
  EXPECT_GE(o.time.Day, 1);

  // The link name is matched without regard to case, the id exactly.
  Outputs o2;
  // Outputs passed as null are skipped, so a caller can ask for the gateway id alone.
  EXPECT_TRUE(SMSCMessageIdGet2("smpp link", "0A1B2C", o2.gateway_id, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(SMSCMessageIdGet2("SMPP Link", "0a1b2c", o2.gateway_id, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(SMSCMessageIdGet2("Other", "0A1B2C", o2.gateway_id, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(MessageIdStore, NotFoundWritesNothing) {
  Outputs o;
  EXPECT_FALSE(SMSCMessageIdGet2("HTTP", "missing", o.gateway_id, o.account, o.sender, o.recipient, &o.time));
  EXPECT_FALSE(SMSCMessageIdGet("HTTP", "missing", o.gateway_id, o.account, o.sender, o.recipient));
  // A failed lookup leaves the buffers as they were, so callers must go by the result and not by
  // an empty text.
  EXPECT_STREQ(o.gateway_id, "untouched");
  EXPECT_STREQ(o.sender, "in-sender");
  EXPECT_FALSE(SMSCMessageIdGet2("HTTP", "", o.gateway_id, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(SMSCMessageIdGet2("HTTP", nullptr, o.gateway_id, nullptr, nullptr, nullptr, nullptr));
}

// SMSCMessageIdGet writes an address only if one was stored, each address on its own: with an
// empty sender and 447200 stored, the caller keeps in-sender and receives 447200. A null address
// counts as an empty one.
TEST_F(MessageIdStore, GetKeepsTheCallersAddressesWhenNoneWereStored) {
  struct Case {
    const char* stored_sender;
    const char* stored_recipient;
    const char* want_sender;
    const char* want_recipient;
  } cases[] = {
      {"447100", "447200", "447100", "447200"},
      {"", "447200", "in-sender", "447200"},
      {"447100", "", "447100", "in-recipient"},
      {nullptr, nullptr, "in-sender", "in-recipient"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own id, 1F-1 to 1F-4, so no case can read the entry of the one before.
    std::string key = "1F-" + std::to_string(++n);
    ASSERT_TRUE(SMSCMessageIdAdd("Modem", key.c_str(), "GW1", "bob", c.stored_sender, c.stored_recipient));
    Outputs o;
    ASSERT_TRUE(SMSCMessageIdGet("MODEM", key.c_str(), o.gateway_id, o.account, o.sender, o.recipient));
    EXPECT_STREQ(o.gateway_id, "GW1") << n;
    EXPECT_STREQ(o.account, "bob") << n;
    EXPECT_STREQ(o.sender, c.want_sender) << n;
    EXPECT_STREQ(o.recipient, c.want_recipient) << n;

    // Get2 always writes, empty where nothing was stored.
    Outputs o2;
    ASSERT_TRUE(SMSCMessageIdGet2("Modem", key.c_str(), o2.gateway_id, o2.account, o2.sender, o2.recipient,
                                  nullptr));
    EXPECT_STREQ(o2.sender, c.stored_sender ? c.stored_sender : "") << n;
    EXPECT_STREQ(o2.recipient, c.stored_recipient ? c.stored_recipient : "") << n;
  }
}

TEST_F(MessageIdStore, ANewerEntryReplacesTheOlder) {
  // A modem's message reference comes round again after 255 messages.
  ASSERT_TRUE(SMSCMessageIdAdd("Modem", "2A-12345678", "OLD", "a", "s", "r"));
  // Same link and id, so this overwrites the entry instead of failing or adding a second; the
  // lookup then has only the newer one to find.
  ASSERT_TRUE(SMSCMessageIdAdd("Modem", "2A-12345678", "NEW", "b", "s2", "r2"));
  Outputs o;
  ASSERT_TRUE(SMSCMessageIdGet2("Modem", "2A-12345678", o.gateway_id, o.account, o.sender, o.recipient, nullptr));
  EXPECT_STREQ(o.gateway_id, "NEW");
  EXPECT_STREQ(o.account, "b");
}

TEST_F(MessageIdStore, EmptyIdIsRefused) {
  EXPECT_FALSE(SMSCMessageIdAdd("HTTP", "", "GW", "a", "s", "r"));
  EXPECT_FALSE(SMSCMessageIdAdd("HTTP", nullptr, "GW", "a", "s", "r"));
  // Null texts other than the id count as empty.
  EXPECT_TRUE(SMSCMessageIdAdd(nullptr, "id", nullptr, nullptr, nullptr, nullptr));
  Outputs o;
  // The null link name was stored as an empty one, so the empty name finds it. The gateway id
  // comes back empty too, which is still a hit.
  EXPECT_TRUE(SMSCMessageIdGet2("", "id", o.gateway_id, o.account, o.sender, o.recipient, nullptr));
  EXPECT_STREQ(o.gateway_id, "");
}

TEST_F(MessageIdStore, LongTextsAreCutToTheOutputSizes) {
  // Each text is longer than its output buffer, so every copy has to be cut.
  const std::string id(300, 'i');
  const std::string gw(400, 'g');
  const std::string account(200, 'a');
  const std::string address(300, '7');
  ASSERT_TRUE(SMSCMessageIdAdd("L", id.c_str(), gw.c_str(), account.c_str(), address.c_str(), address.c_str()));
  // Exact-size buffers with a guard byte after each.
  struct {
    // The char arrays and guards follow one another without padding, so a terminator written one
    // byte too far would replace the X behind the buffer.
    char gateway_id[SMSC_GATEWAY_ID_SIZE];
    char g1 = 'X';
    char account[SMSC_ACCOUNT_SIZE];
    char g2 = 'X';
    char sender[SMSC_ADDRESS_SIZE];
    char g3 = 'X';
    char recipient[SMSC_ADDRESS_SIZE];
    char g4 = 'X';
  } o;
  ASSERT_TRUE(SMSCMessageIdGet2("L", id.c_str(), o.gateway_id, o.account, o.sender, o.recipient, nullptr));
  // The cut leaves room for the terminator: size - 1 characters are kept.
  EXPECT_EQ(std::string(o.gateway_id), gw.substr(0, SMSC_GATEWAY_ID_SIZE - 1));
  EXPECT_EQ(std::string(o.account), account.substr(0, SMSC_ACCOUNT_SIZE - 1));
  EXPECT_EQ(std::string(o.sender), address.substr(0, SMSC_ADDRESS_SIZE - 1));
  EXPECT_EQ(std::string(o.recipient), address.substr(0, SMSC_ADDRESS_SIZE - 1));
  EXPECT_EQ(o.g1, 'X');
  EXPECT_EQ(o.g2, 'X');
  EXPECT_EQ(o.g3, 'X');
  EXPECT_EQ(o.g4, 'X');
  // The id is looked up by the part that was kept.
  EXPECT_TRUE(SMSCMessageIdGet2("L", id.substr(0, SMSC_MESSAGE_ID_MAX).c_str(), o.gateway_id, nullptr, nullptr,
                                nullptr, nullptr));
}

TEST_F(MessageIdStore, EntriesOlderThanThirtyDaysArePurged) {
  Outputs o;
  // The result does not matter. Without this first use the tables would not exist and the INSERT
  // below would fail.
  SMSCMessageIdGet2("L", "x", o.gateway_id, nullptr, nullptr, nullptr, nullptr);  // creates the tables
  int64_t now = ClockNowMs();
  // 31 days are 2,678,400,000 milliseconds, more than a 32-bit int holds, so the arithmetic is
  // done in 64 bits.
  int64_t day = 24LL * 3600 * 1000;
  // Rows of 31 and 29 days lie on either side of the limit. The link is written as l because the
  // key is kept in lower case, while the lookups ask for L.
  ExecSql("INSERT INTO smsc_message_ids VALUES ('l', 'old', 'G-OLD', '', '', '', " +
          std::to_string(now - 31 * day) + "), ('l', 'recent', 'G-RECENT', '', '', '', " +
          std::to_string(now - 29 * day) + ");"
          "INSERT INTO mms_notifications VALUES ('l', 'http://old', " + std::to_string(now - 31 * day) +
          ");");
  // Reading a message id does not look at its age, so the old entry is still found until something
  // purges it.
  EXPECT_TRUE(SMSCMessageIdGet2("L", "old", o.gateway_id, nullptr, nullptr, nullptr, nullptr));
  // Until the purge the old notification no longer counts.
  EXPECT_FALSE(MMSNotificationExist("L", "http://old"));

  // Adding an entry is what triggers the purge; after it old is gone, while recent and new remain.
  ASSERT_TRUE(SMSCMessageIdAdd("L", "new", "G-NEW", "", "", ""));
  EXPECT_FALSE(SMSCMessageIdGet2("L", "old", o.gateway_id, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(SMSCMessageIdGet2("L", "recent", o.gateway_id, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(SMSCMessageIdGet2("L", "new", o.gateway_id, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(NotificationStore, RemembersLinkAndLocation) {
  EXPECT_FALSE(MMSNotificationExist("Modem1", "http://mmsc/abc"));
  ASSERT_TRUE(MMSNotificationAdd("Modem1", "http://mmsc/abc"));
  EXPECT_TRUE(MMSNotificationExist("Modem1", "http://mmsc/abc"));
  // The link name ignores case, but a different link or a location that differs in its last letter
  // is another notification.
  EXPECT_TRUE(MMSNotificationExist("MODEM1", "http://mmsc/abc"));
  EXPECT_FALSE(MMSNotificationExist("Modem2", "http://mmsc/abc"));
  EXPECT_FALSE(MMSNotificationExist("Modem1", "http://mmsc/abd"));
  // Adding again is harmless.
  EXPECT_TRUE(MMSNotificationAdd("Modem1", "http://mmsc/abc"));
  // An empty location is refused on adding and never found, in contrast to an empty link name,
  // which is a valid key.
  EXPECT_FALSE(MMSNotificationAdd("Modem1", ""));
  EXPECT_FALSE(MMSNotificationExist("Modem1", ""));
  // A notification without a link name is kept under the empty name.
  ASSERT_TRUE(MMSNotificationAdd(nullptr, "http://mmsc/x"));
  EXPECT_TRUE(MMSNotificationExist("", "http://mmsc/x"));
}

}  // namespace
