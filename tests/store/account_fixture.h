// The store tests' data folder with SMS accounts for the quota and credit
// tests, a replaceable clock, and a second process that holds a file's lock.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "tests/store/store_fixture.h"

class AccountFilesTest : public StoreTest {
 protected:
  // Runs the clock from the local time given, in virtual time.
  void UseFakeClock(unsigned year, unsigned month, unsigned day, unsigned hour = 12) {
    LocalTime t{};
    t.Year = static_cast<uint16_t>(year);
    t.Month = static_cast<uint16_t>(month);
    t.Day = static_cast<uint16_t>(day);
    t.Hour = static_cast<uint16_t>(hour);
    clock_.Set(FromLocalTime(t));
    SetClockSource(&clock_);
  }

  void AddAccount(const char* name, int32_t per_day = 0, int32_t per_month = 0) {
    SMSAccountRecord r;
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.UserName, sizeof r.UserName, "%s", name);
    r.MessageLimitPerDay = per_day;
    r.MessageLimitPerMonth = per_month;
    SMSUserFileHandle h = nullptr;
    ASSERT_TRUE(SMSOpenUserFile(&h, SMS_GENERIC_READ | SMS_GENERIC_WRITE));
    ASSERT_TRUE(SMSAddUser(h, &r));
    SMSCloseUserFile(h);
  }

  void SetGatewayKey(const char* key, const char* value) { SetIni("SMSGW", key, value); }

  FakeClock clock_;
};

// A child process that holds an exclusive lock on a file until released
// (or until the object goes away).
class LockHolder {
 public:
  // Returns once the child holds the lock.
  bool Hold(const std::string& path) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      int fd = open(path.c_str(), O_RDWR | O_CREAT, 0660);
      char ok = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? '1' : '0';
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      char c;
      while (read(release[0], &c, 1) < 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char ok = '0';
    bool held = read(ready[0], &ok, 1) == 1 && ok == '1';
    close(ready[0]);
    return held;
  }
  void Release() {
    if (pid_ <= 0) return;
    char c = 'x';
    if (write(release_, &c, 1) != 1) kill(pid_, SIGKILL);
    close(release_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  ~LockHolder() { Release(); }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};
