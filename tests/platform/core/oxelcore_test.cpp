// The MMSC user library on a fresh data folder per test: users and aliases
// in the SQL store's user tables (read back through oxeldb byte for byte),
// two processes adding at once, service-provider accounts from VASP.INI and
// index files.
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/oxelcore.h"
#include "platform/db/oxeldb.h"
#include "tests/support/testsupport.h"

namespace {

MmscUserRecord User(const char* number, const char* alias = "", const char* name = "") {
  MmscUserRecord r;
  // Zeroing first gives the unused bytes a known value, which the byte-for-byte comparison further
  // down relies on. snprintf then cuts a text that is too long and still ends it with a NUL.
  std::memset(&r, 0, sizeof r);
  std::snprintf(r.PhoneNumber, sizeof r.PhoneNumber, "%s", number);
  std::snprintf(r.Alias, sizeof r.Alias, "%s", alias);
  std::snprintf(r.FullName, sizeof r.FullName, "%s", name);
  return r;
}

int Add(const MmscUserRecord& r) { return MMSCAddUser(&r); }

// Gives each test an empty data folder and points the library at it through OXEL_DATA. Library
// state lives longer than a test, so it is reset around each one.
class OxelCore : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("OXEL_DATA", dir_.Path().c_str(), 1);
    // A connection left open by an earlier test would still refer to that test's folder.
    sqlSMSCMessageIdCloseAll();
    // The configured folder is process-wide too; without this, the one set by the account test
    // would carry over into later tests.
    VASPSetConfigDirectory(nullptr);
  }
  // Runs before dir_ is destroyed, so the database is closed by the time its folder is removed.
  void TearDown() override { sqlSMSCMessageIdCloseAll(); }

  // The stored blob of a user, read with a connection of the test's own.
  std::string StoredBlob(const char* number) {
    // The result is empty when the file, the table or the row is missing, so callers check the
    // size before they look inside.
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open(dir_.File("OXELDB.DB").c_str(), &db) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT record FROM mmsc_users WHERE phone_number = ?1", -1, &st, nullptr) ==
          SQLITE_OK) {
        sqlite3_bind_text(st, 1, number, -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
          // The length comes from SQLite because the record is full of zero bytes, at which a
          // plain C string would end.
          out.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                     static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        }
      }
      // The statement has to go before the connection, since sqlite3_close refuses while one is
      // outstanding. Finalizing a null statement does nothing.
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
  }

  testsupport::TempDir dir_;
};

TEST_F(OxelCore, AddReplaceFindAndDeleteKeepingTheAlias) {
  EXPECT_EQ(MMSCGetUserCount(), 0);
  ASSERT_EQ(Add(User("+447700900123", "", "First")), 1);
  ASSERT_EQ(Add(User("+447700900123", "", "Second")), 1);  // replaces
  ASSERT_EQ(MMSCAddAlias("Alice", "+447700900123"), 1);
  // Users are counted by number: two adds of the same number and one alias still make one user.
  EXPECT_EQ(MMSCGetUserCount(), 1);

  MmscUserRecord found;
  ASSERT_EQ(MMSCFindUserRecord("+447700900123", &found), 1);
  EXPECT_STREQ(found.FullName, "Second");
  char number[51] = "";
  // Aliases are matched without regard to case: stored as "Alice", found as "ALICE" and "alice",
  // deleted as "aLiCe".
  ASSERT_EQ(MMSCFindAlias("ALICE", number), 1);
  EXPECT_STREQ(number, "+447700900123");
  // oxeldb's own alias lookup sees the alias table too.
  char via_db[OXELDB_PHONE_NUMBER_SIZE] = "";
  ASSERT_EQ(sqlMMSCFindAlias("alice", via_db), 1);
  EXPECT_STREQ(via_db, "+447700900123");

  ASSERT_EQ(MMSCDeleteUser("+447700900123"), 1);
  EXPECT_EQ(MMSCGetUserCount(), 0);
  EXPECT_EQ(MMSCFindUserRecord("+447700900123", &found), 0);
  ASSERT_EQ(MMSCFindAlias("alice", number), 1);  // the alias outlives its user
  ASSERT_EQ(MMSCDeleteAlias("aLiCe"), 1);
  EXPECT_EQ(MMSCFindAlias("alice", number), 0);
}

TEST_F(OxelCore, WalksInAscendingNumberOrder) {
  for (const char* n : {"+3", "+1", "+2", "+10"}) ASSERT_EQ(Add(User(n)), 1);
  MmscUserFileHandle h = nullptr;
  ASSERT_EQ(MMSCOpenUserFile(&h, OXELCORE_READ), 1);
  std::vector<std::string> order;
  MmscUserRecord r;
  // Indexes start at 0, and the first one past the last user returns 0 and ends the walk.
  for (int i = 0; MMSCGetUserRecord(h, i, &r); ++i) order.push_back(r.PhoneNumber);
  EXPECT_EQ(MMSCCloseUserFile(h), 1);
  // The order is that of text, not of numeric value: "+10" comes before "+2" because '1' sorts
  // before '2' in the second character.
  EXPECT_EQ(order, (std::vector<std::string>{"+1", "+10", "+2", "+3"}));
}

TEST_F(OxelCore, RefusesNamesThatAreNotSafe) {
  const std::string too_long(51, '1');
  // Covers the empty name, both kinds of slash, two dots alone and inside a name, control
  // characters, and a text that leaves no room for the terminator.
  const char* bad[] = {"", "a/b", "a\\b", "..", "1..2", "12\x01", "12\n", too_long.c_str()};
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    // A name of 51 characters fills its field and leaves no NUL.
    MmscUserRecord with_alias = User("+1");
    // memcpy is used because snprintf would cut the 51-character name to 50 and hide the case.
    // Shorter names are still terminated, as the record was zeroed.
    std::memcpy(with_alias.Alias, name, std::min(std::strlen(name), sizeof with_alias.Alias));
    EXPECT_EQ(Add(with_alias), name[0] ? 0 : 1);  // an empty alias is no alias
    MmscUserRecord r = User("");
    std::memcpy(r.PhoneNumber, name, std::min(std::strlen(name), sizeof r.PhoneNumber));
    EXPECT_EQ(MMSCAddUser(&r), 0);
    EXPECT_EQ(MMSCAddAlias(name, "+1"), 0);
    EXPECT_EQ(MMSCAddAlias("bob", name), 0);
  }
  // The one stored user is "+1", added in the first round, where the alias was empty. All other
  // attempts were refused before anything was written.
  EXPECT_EQ(MMSCGetUserCount(), 1);
}

// Every field at its offset, read back through oxeldb and from the table
// itself exactly as written.
TEST_F(OxelCore, RecordIsByteIdenticalThroughOxelDb) {
  MmscUserRecord r = User("+447700900123", "carol", "Carol Example");
  std::snprintf(r.Password, sizeof r.Password, "%s", "s3cret");
  // Four different bytes in each limit make a swapped byte order or a swapped pair of fields
  // visible. They are expected lowest byte first, so 0x01020304 is stored as 04 03 02 01.
  r.MessageLimitPerDay = 0x01020304;
  r.MessageLimitPerMonth = 0x0A0B0C0D;
  std::snprintf(r.IMSI, sizeof r.IMSI, "%s", "234150000000001");
  r.VersionMarker = MMSC_USER_VERSION_MARKER;
  r.MMSVersion = 0x92;
  ASSERT_EQ(MMSCAddUser(&r), 1);

  MmscUserRecord back;
  ASSERT_EQ(sqlMMSCFindUserRecord("+447700900123", &back), 1);
  EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
  std::string blob = StoredBlob("+447700900123");
  ASSERT_EQ(blob.size(), 512u);
  EXPECT_EQ(std::memcmp(blob.data(), &r, sizeof r), 0);
  // These offsets are the stored format, so moving a field would make existing databases
  // unreadable. Number, alias and password take 51 bytes each, which puts the full name at 153;
  // the two limits follow at 254 and 258 and the IMSI at 262.
  EXPECT_STREQ(blob.data() + 0, "+447700900123");
  EXPECT_STREQ(blob.data() + 51, "carol");
  EXPECT_STREQ(blob.data() + 102, "s3cret");
  EXPECT_STREQ(blob.data() + 153, "Carol Example");
  EXPECT_EQ(blob.substr(254, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(blob.substr(258, 4), std::string("\x0D\x0C\x0B\x0A", 4));
  EXPECT_STREQ(blob.data() + 262, "234150000000001");
  // The cast matters where char is signed: 0xCE would otherwise compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(blob[283]), 0xCE);
  EXPECT_EQ(static_cast<unsigned char>(blob[284]), 0x92);
}

TEST_F(OxelCore, TwoProcessesAddingAtOnce) {
  constexpr int kEach = 150;
  // The tables are made before the fork, so the two processes compete over adding rows and not
  // over creating the schema.
  ASSERT_EQ(MMSCMigrateUserDB(), 1);
  // An SQLite connection must not be carried across a fork, so each process has to open its own.
  sqlSMSCMessageIdCloseAll();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // Both processes run the loop below. The prefixes keep their numbers apart, +1000000 to +1000149
  // against +2000000 to +2000149, so a shortfall in the count means a lost add and not a replaced
  // user.
  const char* prefix = child == 0 ? "+1" : "+2";
  int added = 0;
  for (int i = 0; i < kEach; ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%s%06d", prefix, i);
    added += Add(User(number));
  }
  // The child reports through its exit code, since a failed check there would not reach the
  // parent. _exit also skips the destructors and the rest of the test run, which would otherwise
  // remove the folder the parent still uses.
  if (child == 0) _exit(added == kEach ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(added, kEach);
  EXPECT_EQ(MMSCGetUserCount(), 2 * kEach);
}

TEST_F(OxelCore, UnreadableDatabaseFindsNothing) {
  // Unlike a file without read permission, a folder cannot be opened as a database even when the
  // tests run as root.
  ASSERT_EQ(mkdir(dir_.File("OXELDB.DB").c_str(), 0700), 0);  // a folder where the file should be
  MmscUserRecord r;
  EXPECT_EQ(MMSCFindUserRecord("+1", &r), 0);
  EXPECT_EQ(MMSCGetUserCount(), 0);
  MmscUserFileHandle h = nullptr;
  EXPECT_EQ(MMSCOpenUserFile(&h, OXELCORE_READ), 0);
}

// ---- Service-provider accounts ------------------------------------------------

void WriteVasp(const std::string& root, const std::string& account, const std::string& text) {
  std::string in = root + "/VASPIN";
  // The result is not checked because the folder already exists from the second account on. A real
  // failure shows when the file is written.
  mkdir(in.c_str(), 0770);
  mkdir((in + "/" + account).c_str(), 0770);
  ASSERT_TRUE(testsupport::WriteFileText(in + "/" + account + "/VASP.INI", text));
}

TEST_F(OxelCore, VaspAccountsByNameAndByAddress) {
  std::string root = dir_.File("vaspconf");
  mkdir(root.c_str(), 0770);
  VASPSetConfigDirectory(root.c_str());
  // The flags are spelled as Yes, No and 1 to cover the accepted forms, and the monthly limit is
  // chosen too large for 32 bits.
  WriteVasp(root, "acme",
            "[VASP]\nPassword=pw\nFullName=Acme Ltd\nAllowMM7=Yes\nAllowSMTP=No\nAllowMM1=1\n"
            "MessageLimitPerDay=100\nMessageLimitPerMonth=99999999999\nForceSenderAddress=Yes\n"
            "SenderAddress=1234\nAllowedAddresses=10.0.0.*\n");
  WriteVasp(root, "10.1.2.3", "[VASP]\nAllowSMTP=Yes\nSenderAddress=relay@example.org\n");
  // The key stands outside any section. Without a [VASP] section the file does not count as an
  // account, as the lookup further down shows.
  WriteVasp(root, "nosection", "Password=pw\n");

  VASPAccountRecord r;
  ASSERT_EQ(VASPFindUserRecord("acme", &r), 1);
  EXPECT_STREQ(r.AccountName, "acme");
  EXPECT_STREQ(r.Password, "pw");
  EXPECT_STREQ(r.FullName, "Acme Ltd");
  EXPECT_EQ(r.AllowMM7, 1);
  EXPECT_EQ(r.AllowSMTP, 0);
  EXPECT_EQ(r.AllowMM1, 1);
  EXPECT_EQ(int32_t{r.MessageLimitPerDay}, 100);
  // 99999999999 becomes the largest 32-bit value instead of wrapping round to some unrelated
  // limit.
  EXPECT_EQ(int32_t{r.MessageLimitPerMonth}, 2147483647);  // capped
  EXPECT_EQ(r.ForceSenderAddress, 1);
  EXPECT_STREQ(r.SenderAddress, "1234");
  EXPECT_STREQ(r.AllowedAddresses, "10.0.0.*");

  ASSERT_EQ(VASPFindUserRecord("10.1.2.3", &r), 1);
  // The record still held "pw" from the first lookup, so this also shows that values left by an
  // earlier account are cleared.
  EXPECT_STREQ(r.Password, "");
  EXPECT_EQ(r.AllowSMTP, 1);
  EXPECT_STREQ(r.SenderAddress, "relay@example.org");

  // "../VASPIN/acme" would lead to the existing acme account if it were simply joined to the path,
  // so it has to be refused for its form.
  for (const char* missing : {"nobody", "nosection", "../VASPIN/acme", "acme/..", ".", "", "a\\b"}) {
    EXPECT_EQ(VASPFindUserRecord(missing, &r), 0) << missing;
  }
  // An unreadable file (here a folder in its place) is no account.
  mkdir((root + "/VASPIN/broken").c_str(), 0770);
  mkdir((root + "/VASPIN/broken/VASP.INI").c_str(), 0770);
  EXPECT_EQ(VASPFindUserRecord("broken", &r), 0);
}

// ---- Index files --------------------------------------------------------------------

std::vector<char> IndexRecord(const std::string& key, const std::string& data) {
  std::vector<char> r(INDEX_RECORD_SIZE, '\0');
  // The key starts the record and the data starts at INDEX_DATA_OFFSET. The data is copied second,
  // so it would overwrite the tail of a key that reached that far.
  std::memcpy(r.data(), key.data(), std::min<size_t>(key.size(), INDEX_RECORD_SIZE));
  std::memcpy(r.data() + INDEX_DATA_OFFSET, data.data(), std::min<size_t>(data.size(), 256));
  return r;
}

TEST_F(OxelCore, IndexFilesKeepOneRecordPerKey) {
  std::string path = dir_.File("NAMES.IDX");
  IndexFileHandle h = nullptr;
  // A record length of 500 is refused, while 512 is accepted with the same key length.
  EXPECT_EQ(IndexFileCreate(path.c_str(), 500, 255, &h), 0);
  ASSERT_EQ(IndexFileCreate(path.c_str(), 512, 255, &h), 1);
  ASSERT_EQ(IndexFileClose(h), 1);

  ASSERT_EQ(IndexFileOpen(path.c_str(), &h, OXELCORE_READ_WRITE), 1);
  const std::string long_key(255, 'k');
  EXPECT_EQ(IndexFileInsertRecord(h, IndexRecord("alice@example.org", "Alice").data()), 1);
  EXPECT_EQ(IndexFileInsertRecord(h, IndexRecord(long_key, "Long").data()), 1);
  EXPECT_EQ(IndexFileInsertRecord(h, IndexRecord("ALICE@example.org", "Alice B").data()), 1);  // replaces
  ASSERT_EQ(IndexFileClose(h), 1);

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Three inserts leave two records: the keys of the first and third differ in case alone, so the
  // later one took the earlier one's place.
  EXPECT_EQ(st.st_size, 2 * INDEX_RECORD_SIZE);

  ASSERT_EQ(IndexFileOpen(path.c_str(), &h, OXELCORE_READ), 1);
  std::vector<char> out(INDEX_RECORD_SIZE);
  ASSERT_EQ(IndexFileFindRecord(h, "alice@EXAMPLE.org", out.data()), 1);
  EXPECT_STREQ(out.data() + INDEX_DATA_OFFSET, "Alice B");
  ASSERT_EQ(IndexFileFindRecord(h, long_key.c_str(), out.data()), 1);
  EXPECT_STREQ(out.data() + INDEX_DATA_OFFSET, "Long");
  // A key of 256 characters is not cut to 255 and then matched with the stored one.
  EXPECT_EQ(IndexFileFindRecord(h, (long_key + "k").c_str(), out.data()), 0);
  EXPECT_EQ(IndexFileFindRecord(h, "bob@example.org", out.data()), 0);
  // A handle opened for reading writes nothing.
  EXPECT_EQ(IndexFileInsertRecord(h, IndexRecord("bob@example.org", "Bob").data()), 0);
  ASSERT_EQ(IndexFileClose(h), 1);

  EXPECT_EQ(IndexFileOpen(dir_.File("MISSING.IDX").c_str(), &h, OXELCORE_READ), 0);
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("ODD.IDX"), "not whole records"));
  // The file is 17 bytes long, which is no multiple of the record size, so it is refused on
  // opening and not at the first read.
  EXPECT_EQ(IndexFileOpen(dir_.File("ODD.IDX").c_str(), &h, OXELCORE_READ), 0);
}

TEST_F(OxelCore, OutboundRoutesAreTheFoldersOfVaspOutInNameOrder) {
  VASPOutFileHandle h = nullptr;
  // No VASPOUT folder: no routes.
  ASSERT_NE(VASPOutOpenUserFile(&h, OXELCORE_READ), 0);
  char record[VASP_OUT_RECORD_SIZE];
  // Opening succeeds without the folder and gives a handle with an empty list, so callers need no
  // special case for it.
  EXPECT_EQ(VASPOutGetUserRecord(h, 0, record), 0);
  VASPOutCloseUserFile(h);

  // The parent comes first because mkdir makes one level at a time. The hidden folder, and the
  // plain file added below, must not turn up as routes.
  for (const char* folder : {"VASPOUT", "VASPOUT/zeta", "VASPOUT/Alpha", "VASPOUT/.hidden", "VASPOUT/beta"}) {
    ASSERT_EQ(mkdir(dir_.File(folder).c_str(), 0770), 0) << folder;
  }
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("VASPOUT/file.txt"), "not a route"));
  // The list of routes can be opened for reading alone.
  EXPECT_EQ(VASPOutOpenUserFile(&h, OXELCORE_READ_WRITE), 0);
  ASSERT_NE(VASPOutOpenUserFile(&h, OXELCORE_READ), 0);
  std::vector<std::string> routes;
  // The fill exposes bytes that the call leaves unwritten behind the name.
  std::memset(record, 'x', sizeof record);
  for (int i = 0; VASPOutGetUserRecord(h, i, record); ++i) {
    routes.emplace_back(record);
    // The rest of the record is zeros.
    EXPECT_EQ(std::count(record + std::strlen(record), record + sizeof record, '\0'),
              static_cast<long>(sizeof record - std::strlen(record)));
  }
  EXPECT_EQ(VASPOutGetUserRecord(h, -1, record), 0);
  VASPOutCloseUserFile(h);
  EXPECT_EQ(routes, (std::vector<std::string>{"Alpha", "beta", "zeta"}));

  // The folder that MMSC.INI names.
  std::string other = dir_.File("vaspconfig");
  ASSERT_EQ(mkdir(other.c_str(), 0770), 0);
  ASSERT_EQ(mkdir((other + "/VASPOUT").c_str(), 0770), 0);
  ASSERT_EQ(mkdir((other + "/VASPOUT/elsewhere").c_str(), 0770), 0);
  // The new setting is picked up by the next open, with no reset call in between.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\nVASPConfigDir=" + other + "\r\n"));
  ASSERT_NE(VASPOutOpenUserFile(&h, OXELCORE_READ), 0);
  ASSERT_NE(VASPOutGetUserRecord(h, 0, record), 0);
  EXPECT_STREQ(record, "elsewhere");
  // The data folder's own VASPOUT still holds three routes. One route in all shows that the named
  // folder replaces it and is not merged with it.
  EXPECT_EQ(VASPOutGetUserRecord(h, 1, record), 0);
  VASPOutCloseUserFile(h);
}

TEST_F(OxelCore, TheMmscIsActiveWhileItHoldsItsInstanceLock) {
  const std::string lock = dir_.File("MMSC.INSTANCE");
  // No lock file: not active, and the probe makes none.
  EXPECT_EQ(IsMMSCServiceActive(), 0);
  EXPECT_FALSE(testsupport::FileExists(lock));
  int holder = open(lock.c_str(), O_RDWR | O_CREAT, 0660);
  ASSERT_GE(holder, 0);
  // A file that nobody holds was left by an MMSC that has gone.
  EXPECT_EQ(IsMMSCServiceActive(), 0);
  // A flock lock belongs to the open file and not to the process, so a lock held by this test
  // still conflicts with a probe that opens the file for itself.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(IsMMSCServiceActive(), 1);
  // Asked twice because a probe must not release or take over the lock it finds.
  EXPECT_EQ(IsMMSCServiceActive(), 1);
  // Closing the descriptor drops the lock but leaves the file, so it is the lock that decides and
  // not the file's existence.
  close(holder);
  EXPECT_EQ(IsMMSCServiceActive(), 0);
  // After a probe the MMSC still gets its lock.
  holder = open(lock.c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  // LOCK_NB makes a lock left behind by the probe fail the test at once instead of hanging it.
  EXPECT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  close(holder);
}

TEST_F(OxelCore, TheMmscIsInstalledWhenItsProgramLiesBesideTheCaller) {
  // The tests run from the program folder, where the build puts mmsc when
  // it builds it.
  const bool built = access((testsupport::BinDir() + "/mmsc").c_str(), X_OK) == 0;
  EXPECT_EQ(IsMMSCServiceInstalled(), built ? 1 : 0);
}

}  // namespace
