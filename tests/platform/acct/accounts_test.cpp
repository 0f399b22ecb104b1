/*
 * Checks the account library against a real database file in a fresh data folder per test.
 * Accounts are fixed-size records that are added, found, walked by index and deleted through a
 * handle, which the helpers here open and close around each use so that later steps read what was
 * stored. One test pins the byte layout of the record; the others cover name matching, order,
 * access rights, bad input and damaged rows. The last forks, so that two processes work on
 * accounts and message ids at once.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/acct/acct_fixture.h"

namespace {

// The record is zeroed first so that reserved bytes and the tails behind the texts are defined;
// the comparison of whole records by memcmp depends on that.
SMSAccountRecord MakeRecord(const char* name, const char* password = "secret") {
  SMSAccountRecord r;
  std::memset(&r, 0, sizeof r);
  // Longer names are cut to the field, as the library does.
  std::snprintf(r.UserName, sizeof r.UserName, "%.50s", name);
  std::snprintf(r.Password, sizeof r.Password, "%.50s", password);
  return r;
}

// Opens, runs one step and closes, as every caller does.
struct UserFile {
  // The member defaults are applied before this body runs, so h starts out null and open then
  // holds the result. The destructor closes only what was really opened.
  explicit UserFile(uint32_t access = SMS_GENERIC_READ | SMS_GENERIC_WRITE) {
    open = SMSOpenUserFile(&h, access);
  }
  ~UserFile() {
    if (open) SMSCloseUserFile(h);
  }
  SMSUserFileHandle h = nullptr;
  int open = 0;
};

bool Add(const SMSAccountRecord& r) {
  UserFile f;
  return f.open && SMSAddUser(f.h, &r);
}

// The walk ends at the first index that gives no record, so a gap in the numbering would cut the
// list short. Tests use this to show that unusable rows are skipped rather than returned as
// failures.
std::vector<std::string> AllNames() {
  UserFile f(SMS_GENERIC_READ);
  std::vector<std::string> names;
  SMSAccountRecord r;
  for (int i = 0; SMSGetUserRecord(f.h, i, &r); ++i) names.push_back(r.UserName);
  return names;
}

using AccountStore = AcctTest;

// The offsets follow from the field sizes, terminators included: a 51-byte name puts the password
// at 51, another 51 put the full name at 102, and its 101 bytes end where the flags begin at 203.
// The database keeps the record as one blob, so moving a field would make stored accounts read
// wrongly.
TEST(AccountRecord, FieldsLieAtTheirBytes) {
  SMSAccountRecord r;
  std::memset(&r, 0, sizeof r);
  std::snprintf(r.UserName, sizeof r.UserName, "alice");
  std::snprintf(r.Password, sizeof r.Password, "pw");
  std::snprintf(r.FullName, sizeof r.FullName, "Alice A");
  r.WebLoginDisabled = 1;
  r.EnableSmppLogin = 2;
  r.EnableSmtpLogin = 3;
  // Four different bytes make the byte order visible: the low byte 04 has to come first. The -2
  // below checks a negative limit in the same way, as FE FF FF FF.
  r.MessageLimitPerDay = 0x01020304;
  r.MessageLimitPerMonth = -2;
  std::snprintf(r.RestrictIPAddress, sizeof r.RestrictIPAddress, "10.*");
  std::snprintf(r.ForcedSenderAddress, sizeof r.ForcedSenderAddress, "4477");
  std::snprintf(r.ThrottleSpeed, sizeof r.ThrottleSpeed, "5/2/3");
  r.WebOptions = WebOptionsTextOnly;

  unsigned char b[SMS_ACCOUNT_RECORD_SIZE];
  std::memcpy(b, &r, sizeof b);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 0)), "alice");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 51)), "pw");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 102)), "Alice A");
  EXPECT_EQ(b[203], 1);
  EXPECT_EQ(b[204], 2);
  EXPECT_EQ(b[205], 3);
  const unsigned char day[4] = {0x04, 0x03, 0x02, 0x01};
  const unsigned char month[4] = {0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(b + 206, day, 4), 0);
  EXPECT_EQ(std::memcmp(b + 210, month, 4), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 225)), "10.*");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 276)), "4477");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 409)), "5/2/3");
  EXPECT_EQ(b[419], 0xB1);
  // The three loops cover the reserved gaps between and after the fields. A field that grew into
  // one of them would leave a nonzero byte or shift the offsets checked above.
  for (int i = 214; i < 225; ++i) EXPECT_EQ(b[i], 0) << i;
  for (int i = 297; i < 409; ++i) EXPECT_EQ(b[i], 0) << i;
  for (int i = 420; i < 522; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST_F(AccountStore, RecordRoundTripsWholeWithReservedBytes) {
  SMSAccountRecord r = MakeRecord("Alice", "Pa55word");
  std::snprintf(r.FullName, sizeof r.FullName, "Alice Example");
  r.EnableSmppLogin = 1;
  r.MessageLimitPerDay = 500;
  r.MessageLimitPerMonth = 10000;
  std::snprintf(r.ThrottleSpeed, sizeof r.ThrottleSpeed, "10");
  r.WebOptions = WebOptionsSMSMMS;
  r.Reserved2[5] = 0x5A;  // written by someone else: kept as it was
  ASSERT_TRUE(Add(r));

  UserFile f(SMS_GENERIC_READ);
  ASSERT_TRUE(f.open);
  SMSAccountRecord back;
  // Filled with 0xEE so that any byte the lookup fails to write shows up in the memcmp, including
  // reserved bytes and the space behind short texts.
  std::memset(&back, 0xEE, sizeof back);
  ASSERT_TRUE(SMSFindUserRecord(f.h, "Alice", &back));
  EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
  EXPECT_EQ(SMSGetRecordCount(f.h), 1);
}

TEST_F(AccountStore, DatabaseIsSharedWithTheGroupOnly) {
  ASSERT_TRUE(Add(MakeRecord("bob")));
  struct stat st;
  ASSERT_EQ(stat(DatabasePath().c_str(), &st), 0);
  // The mask removes the file type bits; what remains is read and write for owner and group and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(AccountStore, NamesAreFoundWithoutRegardToCase) {
  ASSERT_TRUE(Add(MakeRecord("MixedCase")));
  UserFile f(SMS_GENERIC_READ);
  SMSAccountRecord r;
  for (const char* name : {"MixedCase", "mixedcase", "MIXEDCASE", "mIxEdCaSe"}) {
    std::memset(&r, 0, sizeof r);
    EXPECT_TRUE(SMSFindUserRecord(f.h, name, &r)) << name;
    // Matching ignores case, but the record comes back with the spelling it was stored under.
    EXPECT_STREQ(r.UserName, "MixedCase") << name;
  }
  // A match needs the whole name: a prefix, a trailing blank and an empty name all find nothing.
  for (const char* name : {"MixedCas", "MixedCase ", "", "other"}) {
    EXPECT_FALSE(SMSFindUserRecord(f.h, name, &r)) << "'" << name << "'";
  }
}

TEST_F(AccountStore, EnumeratesInAscendingNameOrder) {
  for (const char* n : {"delta", "Bravo", "alpha", "Charlie", "echo"}) ASSERT_TRUE(Add(MakeRecord(n)));
  // Plain byte order would put Bravo and Charlie before alpha, so this also shows that sorting
  // ignores case.
  EXPECT_EQ(AllNames(), (std::vector<std::string>{"alpha", "Bravo", "Charlie", "delta", "echo"}));

  // Random access by index gives the same order as a walk.
  UserFile f(SMS_GENERIC_READ);
  SMSAccountRecord r;
  // The indexes jump forward, back and forward again, so a handle that could only step on from its
  // last position would fail here.
  ASSERT_TRUE(SMSGetUserRecord(f.h, 3, &r));
  EXPECT_STREQ(r.UserName, "delta");
  ASSERT_TRUE(SMSGetUserRecord(f.h, 1, &r));
  EXPECT_STREQ(r.UserName, "Bravo");
  ASSERT_TRUE(SMSGetUserRecord(f.h, 2, &r));
  EXPECT_STREQ(r.UserName, "Charlie");
  // Indexes run from 0 to count - 1; with five accounts, 5 and -1 both lie outside.
  EXPECT_FALSE(SMSGetUserRecord(f.h, 5, &r));
  EXPECT_FALSE(SMSGetUserRecord(f.h, -1, &r));
  EXPECT_EQ(SMSGetRecordCount(f.h), 5);
}

TEST_F(AccountStore, AddReplacesTheAccountOfThatName) {
  ASSERT_TRUE(Add(MakeRecord("carol", "old")));
  // CAROL and carol are the same key, so this replaces the account and leaves one. The whole
  // record is exchanged, including the spelling of the name.
  SMSAccountRecord changed = MakeRecord("CAROL", "new");
  changed.MessageLimitPerDay = 7;
  ASSERT_TRUE(Add(changed));

  UserFile f(SMS_GENERIC_READ);
  EXPECT_EQ(SMSGetRecordCount(f.h), 1);
  SMSAccountRecord r;
  ASSERT_TRUE(SMSFindUserRecord(f.h, "carol", &r));
  EXPECT_STREQ(r.UserName, "CAROL");
  EXPECT_STREQ(r.Password, "new");
  // The field lies at byte 206, which is not a multiple of four. EXPECT_EQ takes its arguments by
  // reference, and a packed field cannot be bound to one, so the braces make a copy.
  EXPECT_EQ(int32_t{r.MessageLimitPerDay}, 7);
}

TEST_F(AccountStore, DeleteRemovesOnlyThatAccount) {
  ASSERT_TRUE(Add(MakeRecord("one")));
  ASSERT_TRUE(Add(MakeRecord("two")));
  {
    // Delete reports whether an account was there, so the repeat under another spelling fails. The
    // inner block closes this handle before AllNames opens its own.
    UserFile f;
    EXPECT_TRUE(SMSDeleteUser(f.h, "ONE"));
    EXPECT_FALSE(SMSDeleteUser(f.h, "one"));  // already gone
    EXPECT_FALSE(SMSDeleteUser(f.h, "nobody"));
  }
  EXPECT_EQ(AllNames(), std::vector<std::string>{"two"});
}

TEST_F(AccountStore, ReadAccessCannotChangeAnything) {
  ASSERT_TRUE(Add(MakeRecord("kept")));
  UserFile f(SMS_GENERIC_READ);
  ASSERT_TRUE(f.open);
  // The record itself is valid, so the refusal can only come from the handle's read access.
  SMSAccountRecord r = MakeRecord("new");
  EXPECT_FALSE(SMSAddUser(f.h, &r));
  EXPECT_FALSE(SMSDeleteUser(f.h, "kept"));
  EXPECT_EQ(SMSGetRecordCount(f.h), 1);
}

TEST_F(AccountStore, BadInputIsRefused) {
  // Opened for reading and writing, so the refusals below come from the arguments and not from
  // missing access.
  UserFile f;
  SMSAccountRecord r = MakeRecord("");
  EXPECT_FALSE(SMSAddUser(f.h, &r));
  EXPECT_FALSE(SMSAddUser(f.h, nullptr));
  EXPECT_FALSE(SMSFindUserRecord(f.h, nullptr, &r));
  EXPECT_FALSE(SMSOpenUserFile(nullptr, SMS_GENERIC_READ));
  EXPECT_EQ(SMSGetRecordCount(nullptr), 0);
  EXPECT_FALSE(SMSGetUserRecord(nullptr, 0, &r));
  // Closing a null handle has to be harmless; the test passes by getting past this call.
  SMSCloseUserFile(nullptr);
}

TEST_F(AccountStore, StoredRecordOfAnotherSizeIsNoAccount) {
  ASSERT_TRUE(Add(MakeRecord("good")));
  // The rows go in by SQL because the library writes only whole records. Their keys are lower
  // case, the form in which names are looked up.
  ExecSql("INSERT INTO sms_accounts (name_key, record) VALUES ('broken', zeroblob(100)),"
          " ('aaa-long', zeroblob(600))");
  {
    UserFile f(SMS_GENERIC_READ);
    SMSAccountRecord r;
    EXPECT_FALSE(SMSFindUserRecord(f.h, "broken", &r));
    EXPECT_FALSE(SMSFindUserRecord(f.h, "aaa-long", &r));
    EXPECT_EQ(SMSGetRecordCount(f.h), 1);
  }
  // aaa-long sorts before good, so index 0 has to pass over it. If the walk stopped there, this
  // list would be empty.
  EXPECT_EQ(AllNames(), std::vector<std::string>{"good"});

  // A whole record stored under that name replaces the broken one.
  ASSERT_TRUE(Add(MakeRecord("Broken")));
  // Broken has the key broken and so took over the damaged row, while aaa-long stays hidden.
  EXPECT_EQ(AllNames(), (std::vector<std::string>{"Broken", "good"}));
}

TEST_F(AccountStore, TextsAreCutToTheirFields) {
  const std::string name60(60, 'n');
  const std::string name50(50, 'n');
  SMSAccountRecord r;
  std::memset(&r, 0, sizeof r);
  // A writer that fills a field to its last byte leaves no terminator.
  std::memcpy(r.UserName, name60.data(), sizeof r.UserName);
  std::memset(r.Password, 'p', sizeof r.Password);
  std::memset(r.FullName, 'f', sizeof r.FullName);
  std::memset(r.RestrictIPAddress, '1', sizeof r.RestrictIPAddress);
  std::memset(r.ForcedSenderAddress, '4', sizeof r.ForcedSenderAddress);
  std::memset(r.ThrottleSpeed, '9', sizeof r.ThrottleSpeed);
  // Each text fills its field completely, as with 51 letters in UserName. Storing gives the last
  // byte to the terminator, which leaves 50.
  ASSERT_TRUE(Add(r));

  UserFile f(SMS_GENERIC_READ);
  SMSAccountRecord back;
  // The lookup name is cut by the same rule, so 60 letters find the account kept under 50; the
  // last line finds it by the short form too.
  ASSERT_TRUE(SMSFindUserRecord(f.h, name60.c_str(), &back));
  EXPECT_EQ(std::string(back.UserName), name50);
  EXPECT_EQ(std::strlen(back.Password), 50u);
  EXPECT_EQ(std::strlen(back.FullName), 100u);
  EXPECT_EQ(std::strlen(back.RestrictIPAddress), 50u);
  EXPECT_EQ(std::strlen(back.ForcedSenderAddress), 20u);
  EXPECT_EQ(std::strlen(back.ThrottleSpeed), 9u);
  EXPECT_TRUE(SMSFindUserRecord(f.h, name50.c_str(), &back));
}

TEST_F(AccountStore, AWalkSeesChangesMadeBetweenSteps) {
  for (const char* n : {"a", "b", "c", "d"}) ASSERT_TRUE(Add(MakeRecord(n)));
  UserFile f;
  SMSAccountRecord r;
  ASSERT_TRUE(SMSGetUserRecord(f.h, 0, &r));
  ASSERT_TRUE(SMSGetUserRecord(f.h, 1, &r));
  EXPECT_STREQ(r.UserName, "b");
  // The handle's own delete restarts the walk by position.
  ASSERT_TRUE(SMSDeleteUser(f.h, "a"));
  // With a gone, b moves to index 0 and c to 1. A caller that deletes while walking must therefore
  // read the same index again, or it skips an account.
  ASSERT_TRUE(SMSGetUserRecord(f.h, 1, &r));
  EXPECT_STREQ(r.UserName, "c");
  ASSERT_TRUE(SMSGetUserRecord(f.h, 2, &r));
  EXPECT_STREQ(r.UserName, "d");
  EXPECT_FALSE(SMSGetUserRecord(f.h, 3, &r));
}

// Two processes (the gateway and the MMSC) write and read the database at
// the same moment; neither sees an error.
TEST_F(AccountStore, TwoProcessesShareTheDatabase) {
  ASSERT_TRUE(Add(MakeRecord("before-fork")));  // the parent's connection is open
  constexpr int kEach = 150;
  // Runs in both processes and counts failures instead of asserting, since a failed check in the
  // child would not reach the parent's test result. The who prefix keeps the two sets of names and
  // ids apart.
  auto work = [](const char* who) {
    int failures = 0;
    char name[64], id[64];
    for (int i = 0; i < kEach; ++i) {
      std::snprintf(name, sizeof name, "%s-%03d", who, i);
      std::snprintf(id, sizeof id, "%s-id-%03d", who, i);
      SMSUserFileHandle h = nullptr;
      if (!SMSOpenUserFile(&h, SMS_GENERIC_READ | SMS_GENERIC_WRITE)) {
        ++failures;
        continue;
      }
      SMSAccountRecord r = MakeRecord(name);
      SMSAccountRecord back;
      // The checks run in order and stop at the first failure, so one round adds at most one here.
      // The handle is closed either way.
      if (!SMSAddUser(h, &r) || !SMSFindUserRecord(h, name, &back) || SMSGetRecordCount(h) < 1) {
        ++failures;
      }
      SMSCloseUserFile(h);
      char gw[SMSC_GATEWAY_ID_SIZE];
      if (!SMSCMessageIdAdd("Link1", id, name, who, "from", "to") ||
          !SMSCMessageIdGet2("Link1", id, gw, nullptr, nullptr, nullptr, nullptr) ||
          std::strcmp(gw, name) != 0) {
        ++failures;
      }
    }
    return failures;
  };

  pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running destructors or exit handlers, so it cannot clean up the
  // data folder the parent is still using. The exit code carries its result.
  if (child == 0) _exit(work("child") == 0 ? 0 : 1);
  // The parent works before it waits; waiting first would run the two loops one after the other
  // and test no sharing.
  int parent_failures = work("parent");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(parent_failures, 0);

  UserFile f(SMS_GENERIC_READ);
  // 150 accounts from each process and the one added before the fork make 301; fewer would mean a
  // lost write.
  EXPECT_EQ(SMSGetRecordCount(f.h), 2 * kEach + 1);
  SMSAccountRecord r;
  EXPECT_TRUE(SMSFindUserRecord(f.h, "child-149", &r));
  char gw[SMSC_GATEWAY_ID_SIZE];
  EXPECT_TRUE(SMSCMessageIdGet2("link1", "child-id-000", gw, nullptr, nullptr, nullptr, nullptr));
  EXPECT_STREQ(gw, "child-000");
}

}  // namespace
