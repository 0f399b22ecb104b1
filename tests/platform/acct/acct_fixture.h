// A fresh data folder for each account-library test, and direct access to
// the database file for the cases the library itself never writes.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "platform/acct/oxelacct.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

class AcctTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    SMSIniSetFilename(nullptr);
    MMSCIniSetFilename(nullptr);
  }

  std::string DataPath(const std::string& name) const { return dir_.File(name); }
  std::string DatabasePath() const { return dir_.File(kAccountDatabaseFile); }

  // Runs one statement on the database file with its own connection.
  void ExecSql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }

  testsupport::TempDir dir_;
};
