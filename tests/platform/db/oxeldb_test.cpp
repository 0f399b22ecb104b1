// The SQL store library on a fresh data folder per test: MMSC users, MMS
// message id maps, short links, the shared SMSC message-id store, and values
// that look like SQL staying plain text.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/acct/oxelacct.h"
#include "platform/db/oxeldb.h"
#include "tests/support/testsupport.h"

namespace {

MmscUserRecord User(const char* number, const char* alias, const char* name) {
  MmscUserRecord r;
  // Later comparisons cover the whole record, so bytes that no text reaches need a known value.
  std::memset(&r, 0, sizeof r);
  std::snprintf(r.PhoneNumber, sizeof r.PhoneNumber, "%s", number);
  std::snprintf(r.Alias, sizeof r.Alias, "%s", alias);
  std::snprintf(r.Password, sizeof r.Password, "pw-%s", number);
  std::snprintf(r.FullName, sizeof r.FullName, "%s", name);
  return r;
}

// Gives each test its own data folder, and with it an empty database. The library keeps
// connections open between calls, so they are closed before a test, to let go of the previous
// folder, and after it, before dir_ removes this one.
class OxelDb : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("OXEL_DATA", dir_.Path().c_str(), 1);
    sqlSMSCMessageIdCloseAll();
  }
  void TearDown() override { sqlSMSCMessageIdCloseAll(); }

  std::string DbPath() const { return dir_.File("OXELDB.DB"); }

  // Runs one statement on the database file directly; the first column of
  // the first row.
  std::string Query(const std::string& sql) {
    // An error, a NULL and a missing row all come back as an empty string. An UPDATE works too:
    // the single step carries it out, although it returns no row.
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open(DbPath().c_str(), &db) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
  }

  testsupport::TempDir dir_;
};

TEST_F(OxelDb, ValuesThatLookLikeSqlAreStoredAsText) {
  // Holds both kinds of quote, so it would break out of either kind of literal if it were pasted
  // into a statement.
  const std::string evil = "x'); DROP TABLE short_urls; --\"; DROP TABLE mmsc_users;";
  ASSERT_EQ(sqlShortURLAdd("id'1", evil.c_str()), 1);
  char target[OXELDB_TARGET_SIZE] = "";
  ASSERT_EQ(sqlShortURLGet("id'1", target), 1);
  EXPECT_EQ(target, evil);

  MmscUserRecord u = User("4471234", "O'Brien\"; DROP TABLE mmsc_users; --", evil.c_str());
  ASSERT_EQ(sqlMMSCAddUser(&u), 1);
  char number[OXELDB_PHONE_NUMBER_SIZE] = "";
  // The alias was stored with capitals; the lookup ignores case even among quotes and semicolons.
  ASSERT_EQ(sqlMMSCFindAlias("o'brien\"; drop table mmsc_users; --", number), 1);
  EXPECT_STREQ(number, "4471234");

  ASSERT_EQ(sqlMMSLocalIDAdd("m'1", evil.c_str(), "VASP'; DELETE FROM mms_local_ids; --"), 1);
  char sender[OXELDB_TEXT_SIZE] = "", account[OXELDB_TEXT_SIZE] = "";
  ASSERT_EQ(sqlMMSLocalIDGet("m'1", sender, account), 1);
  EXPECT_EQ(sender, evil);
  EXPECT_STREQ(account, "VASP'; DELETE FROM mms_local_ids; --");

  // Every table is still there with its one row.
  EXPECT_EQ(Query("SELECT count(*) FROM short_urls"), "1");
  EXPECT_EQ(Query("SELECT count(*) FROM mmsc_users"), "1");
  EXPECT_EQ(Query("SELECT count(*) FROM mms_local_ids"), "1");
  // This statement is built as text, so the quote in the id has to be doubled: 'id''1' stands for
  // id'1.
  EXPECT_EQ(Query("SELECT target FROM short_urls WHERE id = 'id''1'"), evil);
}

TEST_F(OxelDb, DatabaseIsOneSharedWalFileInTheDataFolder) {
  ASSERT_EQ(sqlMMSCMigrateUserDB(), 1);
  struct stat st;
  ASSERT_EQ(stat(DbPath().c_str(), &st), 0);
  // Owner and group may read and write, others may not. The mask removes the file type bits from
  // the mode.
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  // SQLite records WAL mode in the database file itself, so the test's own connection sees what
  // the library chose.
  EXPECT_EQ(Query("PRAGMA journal_mode"), "wal");
  // Closing all connections leaves the store usable.
  sqlSMSCMessageIdCloseAll();
  MmscUserRecord u = User("100", "a", "A");
  EXPECT_EQ(sqlMMSCAddUser(&u), 1);
  EXPECT_EQ(sqlMMSCGetUserCount(), 1);
}

TEST_F(OxelDb, UsersAreKeptByNumberAndListedInNumberOrder) {
  MmscUserRecord a = User("300", "Carol", "Carol C");
  MmscUserRecord b = User("100", "alice", "Alice A");
  MmscUserRecord c = User("200", "Bob", "Bob B");
  a.MessageLimitPerDay = 7;
  // Values in the less used fields, a negative limit and a reserved byte among them, let the
  // memcmp below notice any field that is dropped or normalised on the way.
  a.MessageLimitPerMonth = -1;
  a.VersionMarker = MMSC_USER_VERSION_MARKER;
  a.MMSVersion = 0x12;
  a.Reserved[5] = 0xAB;
  for (MmscUserRecord* r : {&a, &b, &c}) ASSERT_EQ(sqlMMSCAddUser(r), 1);

  // A taken number is refused by add and replaced by add-or-modify.
  MmscUserRecord b2 = User("100", "alice2", "Alice Again");
  // This differs from MMSCAddUser in the core library, where adding a number again replaces the
  // user.
  EXPECT_EQ(sqlMMSCAddUser(&b2), 0);
  MmscUserRecord found;
  ASSERT_EQ(sqlMMSCFindUserRecord("100", &found), 1);
  EXPECT_STREQ(found.FullName, "Alice A");
  ASSERT_EQ(sqlMMSCAddOrModifyUser(&b2), 1);
  ASSERT_EQ(sqlMMSCFindUserRecord("100", &found), 1);
  EXPECT_STREQ(found.FullName, "Alice Again");

  // The whole record comes back as it was stored.
  ASSERT_EQ(sqlMMSCFindUserRecord("300", &found), 1);
  EXPECT_EQ(std::memcmp(&found, &a, sizeof a), 0);

  EXPECT_EQ(sqlMMSCGetUserCount(), 3);
  MmscUserListHandle list = sqlMMSCOpenUserDB();
  ASSERT_NE(list, nullptr);
  const char* order[] = {"100", "200", "300"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(sqlMMSCGetUserRecord(list, i, &found), 1);
    EXPECT_STREQ(found.PhoneNumber, order[i]);
    // A record number is the zero-based place in number order, the same index the open list takes,
    // so "300" is 2 here.
    EXPECT_EQ(sqlMMSCFindUserRecordNumber(order[i]), i);
  }
  EXPECT_EQ(sqlMMSCGetUserRecord(list, 3, &found), 0);
  EXPECT_EQ(sqlMMSCGetUserRecord(list, -1, &found), 0);
  sqlMMSCCloseUserDB(list);
  // Not found has to be -1, because 0 is the place of the first user.
  EXPECT_EQ(sqlMMSCFindUserRecordNumber("150"), -1);

  char number[OXELDB_PHONE_NUMBER_SIZE] = "";
  EXPECT_EQ(sqlMMSCFindAlias("CAROL", number), 1);
  EXPECT_STREQ(number, "300");
  EXPECT_EQ(sqlMMSCFindAlias("alice", number), 0);  // replaced by alice2

  EXPECT_EQ(sqlMMSCDeleteUser("200"), 1);
  EXPECT_EQ(sqlMMSCDeleteUser("200"), 0);
  EXPECT_EQ(sqlMMSCFindUserRecord("200", &found), 0);
  // With "200" gone, "300" moves from place 2 to 1. A record number is therefore not a lasting id
  // and goes stale when users change.
  EXPECT_EQ(sqlMMSCFindUserRecordNumber("300"), 1);
  EXPECT_EQ(sqlMMSCGetUserCount(), 2);
}

TEST_F(OxelDb, UserRecordsAreCheckedBeforeTheyAreStored) {
  MmscUserRecord empty = User("", "x", "x");
  EXPECT_EQ(sqlMMSCAddUser(&empty), 0);
  EXPECT_EQ(sqlMMSCAddUser(nullptr), 0);
  // Texts that fill their whole field are cut inside it.
  MmscUserRecord full = User("555", "", "");
  // Filling the whole field leaves no NUL, so the store has to end the text by giving up its last
  // character.
  std::memset(full.FullName, 'n', sizeof full.FullName);
  std::memset(full.Alias, 'a', sizeof full.Alias);
  ASSERT_EQ(sqlMMSCAddUser(&full), 1);
  MmscUserRecord found;
  ASSERT_EQ(sqlMMSCFindUserRecord("555", &found), 1);
  EXPECT_EQ(std::strlen(found.FullName), sizeof found.FullName - 1);
  EXPECT_EQ(std::strlen(found.Alias), sizeof found.Alias - 1);
  // A number longer than the field is no user.
  EXPECT_EQ(sqlMMSCFindUserRecord(std::string(60, '5').c_str(), &found), 0);
}

TEST_F(OxelDb, MessageIdMapsRoundTrip) {
  ASSERT_EQ(sqlMMSRemoteIDAdd("peer-id-1", "20260101/10/0A0B0C0D"), 1);
  // The caller's one buffer holds the remote id and receives the local id.
  char buf[OXELDB_TEXT_SIZE] = "peer-id-1";
  // Input and output are the same memory here, so the lookup must be finished with the id before
  // it writes the result.
  ASSERT_EQ(sqlMMSRemoteIDGet(buf, buf), 1);
  EXPECT_STREQ(buf, "20260101/10/0A0B0C0D");
  // A newer entry for the same remote id replaces the older one.
  ASSERT_EQ(sqlMMSRemoteIDAdd("peer-id-1", "second"), 1);
  ASSERT_EQ(sqlMMSRemoteIDGet("peer-id-1", buf), 1);
  EXPECT_STREQ(buf, "second");

  char untouched[OXELDB_TEXT_SIZE] = "keep";
  EXPECT_EQ(sqlMMSRemoteIDGet("unknown", untouched), 0);
  // A miss leaves the output as it was, so callers can set a fallback beforehand.
  EXPECT_STREQ(untouched, "keep");
  EXPECT_EQ(sqlMMSLocalIDGet("unknown", untouched, nullptr), 0);
  EXPECT_STREQ(untouched, "keep");

  // An id may have 255 characters; at 256 it is refused, not cut, since a shortened id would no
  // longer match the one looked up later. Empty ids are refused on both sides.
  struct Case {
    const char* what;
    std::string a, b;
    int result;
  } cases[] = {
      {"longest id kept", std::string(255, 'i'), "local", 1},
      {"id too long", std::string(256, 'i'), "local", 0},
      {"local id too long", "r", std::string(256, 'l'), 0},
      {"empty remote id", "", "local", 0},
      {"empty local id", "r", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sqlMMSRemoteIDAdd(c.a.c_str(), c.b.c_str()), c.result);
  }

  ASSERT_EQ(sqlMMSLocalIDAdd("local-1", "+447700900123", ""), 1);
  // The account buffer starts as "x" to show that an empty stored value is really written and not
  // skipped.
  char sender[OXELDB_TEXT_SIZE] = "", account[OXELDB_TEXT_SIZE] = "x";
  ASSERT_EQ(sqlMMSLocalIDGet("local-1", sender, account), 1);
  EXPECT_STREQ(sender, "+447700900123");
  EXPECT_STREQ(account, "");
  EXPECT_EQ(sqlMMSLocalIDAdd("local-2", std::string(256, 's').c_str(), ""), 0);
}

TEST_F(OxelDb, ShortLinksAreUniqueAndExpire) {
  ASSERT_EQ(sqlShortURLAdd("AbCdEfGh", "/20260101/10/0A0B0C0D.wml?x=1"), 1);
  // A taken short id is refused and the first target stays, whereas a remote message id takes its
  // newer entry.
  EXPECT_EQ(sqlShortURLAdd("AbCdEfGh", "/other"), 0);
  char buf[OXELDB_TARGET_SIZE] = "AbCdEfGh";
  ASSERT_EQ(sqlShortURLGet(buf, buf), 1);
  EXPECT_STREQ(buf, "/20260101/10/0A0B0C0D.wml?x=1");
  EXPECT_EQ(sqlShortURLGet("abcdefgh", buf), 0);  // ids are compared exactly
  // The target fills the whole size and leaves no room for the terminator, so it is refused.
  EXPECT_EQ(sqlShortURLAdd("long", std::string(OXELDB_TARGET_SIZE, 't').c_str()), 0);

  // A link older than the retention is no longer served, is dropped by the
  // clean-up, and its id can be used again.
  ASSERT_EQ(sqlShortURLAdd("OldOldOl", "/old"), 1);
  // The library lets go of the file before the test changes the row through a connection of its
  // own.
  sqlSMSCMessageIdCloseAll();
  // Moves the time of adding back by 31 days, 2678400000 ms, so the link expires without any
  // waiting.
  Query("UPDATE short_urls SET added_ms = added_ms - 31 * 86400000 WHERE id = 'OldOldOl'");
  EXPECT_EQ(sqlShortURLGet("OldOldOl", buf), 0);
  // No clean-up has run yet, so the expired row itself must not block the id.
  EXPECT_EQ(sqlShortURLAdd("OldOldOl", "/new"), 1);
  ASSERT_EQ(sqlShortURLGet("OldOldOl", buf), 1);
  EXPECT_STREQ(buf, "/new");

  ASSERT_EQ(sqlShortURLAdd("Expired1", "/gone"), 1);
  sqlSMSCMessageIdCloseAll();
  Query("UPDATE short_urls SET added_ms = added_ms - 31 * 86400000 WHERE id = 'Expired1'");
  ASSERT_EQ(sqlShortURLCleanUp(), 1);
  EXPECT_EQ(Query("SELECT count(*) FROM short_urls WHERE id = 'Expired1'"), "0");
  // The two that stay are AbCdEfGh and the renewed OldOldOl, so the clean-up removes by age alone.
  EXPECT_EQ(Query("SELECT count(*) FROM short_urls"), "2");
}

TEST_F(OxelDb, SmscMessageIdsShareTheAccountLibrarysStore) {
  // Written through one library and read through the other, then the other way round, which works
  // only if both use the same store.
  ASSERT_EQ(sqlSMSCMessageIdAdd("SMPP - Main", "abc123", "GW-1", "alice", "+4411", "+4422"), 1);
  char gw[SMSC_GATEWAY_ID_SIZE] = "", account[SMSC_ACCOUNT_SIZE] = "";
  char sender[SMSC_ADDRESS_SIZE] = "", recipient[SMSC_ADDRESS_SIZE] = "";
  // The first name is matched without regard to case. The last argument may be null when the
  // submit time is not wanted.
  ASSERT_EQ(SMSCMessageIdGet2("smpp - main", "abc123", gw, account, sender, recipient, nullptr), 1);
  EXPECT_STREQ(gw, "GW-1");
  ASSERT_EQ(SMSCMessageIdAdd("HTTP", "h1", "GW-2", "bob", "", ""), 1);
  SMSCSubmitTime t{};
  ASSERT_EQ(sqlSMSCMessageIdGet2("HTTP", "h1", gw, account, sender, recipient, &t), 1);
  EXPECT_STREQ(gw, "GW-2");
  EXPECT_STREQ(account, "bob");
  // The time of submission is filled in by the store, not by the caller, so a lower bound is all
  // that can be checked.
  EXPECT_GE(t.Year, 2024);
  EXPECT_EQ(sqlSMSCMessageIdGet2("HTTP", "nope", gw, account, sender, recipient, nullptr), 0);
}

}  // namespace
