// How often a visitor of the MMSC's self-service pages may make the MMSC
// send something, and the sign-up codes sent by SMS. Nothing here reads a
// setting, a file or a store; the time comes from platform/clock.h, so
// tests run the limits in virtual time.
//
// A sign-up code is four random capital letters, kept per phone number for
// 15 minutes and 5 wrong tries, and dropped once the account exists. Every
// table is bounded: at most kSelfServiceTableMax entries, the lapsed ones
// forgotten first, then the oldest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

inline constexpr size_t kSelfServiceTableMax = 4096;
inline constexpr int64_t kSignupCodeLifeMs = 15 * 60 * 1000;
inline constexpr uint32_t kSignupCodeTries = 5;
// One code SMS, one password SMS and one test message of each kind per
// number in this time.
inline constexpr int64_t kSelfServiceRepeatMs = 10 * 60 * 1000;
// Code requests from one client address.
inline constexpr uint32_t kSignupRequestsPerAddress = 20;
inline constexpr int64_t kSignupAddressWindowMs = 60 * 60 * 1000;

// At most max_count events per key within window_ms. Keys compare without
// regard to case.
class SendLimit {
 public:
  SendLimit(uint32_t max_count, int64_t window_ms) : max_(max_count), window_ms_(window_ms) {}
  // Counts one event of key now when the key is below its limit; false
  // (nothing counted) when it has reached it.
  bool Take(std::string_view key);
  // Gives back the event Take counted (what it allowed did not happen).
  void Release(std::string_view key);
  // Forgets every key (tests).
  void Clear();

 private:
  struct Entry {
    int64_t Start = 0;  // when the key's window began
    uint32_t Count = 0;
  };
  void MakeRoom(int64_t now);
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  uint32_t max_;
  int64_t window_ms_;
};

// The sign-up codes of the phone numbers.
class SignupCodes {
 public:
  // random: the source of the letters (the system's random generator in the
  // program; a fixed one in tests).
  explicit SignupCodes(std::function<uint32_t()> random) : random_(std::move(random)) {}

  struct Request {
    bool Send = false;  // a code SMS is to go out now
    std::string Code;   // the code that SMS carries
  };
  // A code request for number: a new code when the number has none that
  // still holds, or when its last SMS is kSelfServiceRepeatMs old; otherwise
  // nothing is to be sent (the code already sent still holds).
  Request Ask(std::string_view number);
  // True when code (any case) is the number's code while it holds; a wrong
  // code counts a try, and the fifth wrong try drops the code.
  bool Check(std::string_view number, std::string_view code);
  // Drops the number's code (its account exists).
  void Drop(std::string_view number);
  void Clear();

 private:
  struct Entry {
    std::string Code;
    int64_t Issued = 0;
    uint32_t Wrong = 0;
  };
  void MakeRoom(int64_t now);
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::function<uint32_t()> random_;
};

// The process's tables: the code requests per client address, the password
// SMS per number, the test SMS and the test MMS per user, and the codes.
SendLimit& SignupAddressLimit();
SendLimit& PasswordSmsLimit();
SendLimit& TestSmsLimit();
SendLimit& TestMmsLimit();
SignupCodes& SignupCodeTable();
// Empties all of them (tests).
void ResetSelfServiceLimits();
