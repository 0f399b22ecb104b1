// Limits and sign-up codes of the self-service pages.

#include "mmsc/connections/selfservicelimits.h"

#include <algorithm>

#include "mmsc/core/mmscrandom.h"
#include "platform/clock.h"

namespace {

// Folds ASCII letters only, whatever the locale. Check also uses it on the typed code, so "abcd"
// matches an issued "ABCD".
std::string KeyOf(std::string_view text) {
  std::string key(text);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// Drops the entries lapsed by now; when the table is still full, the one
// with the oldest start.
template <class Map, class Lapsed, class Start>
void Trim(Map& entries, Lapsed lapsed, Start start) {
  for (auto it = entries.begin(); it != entries.end();) {
    it = lapsed(it->second) ? entries.erase(it) : std::next(it);
  }
  // Stops one below the maximum, so the entry the caller adds next brings the table to the maximum
  // and not past it.
  while (entries.size() >= kSelfServiceTableMax) {
    auto oldest = std::min_element(entries.begin(), entries.end(),
                                   [&](const auto& a, const auto& b) { return start(a.second) < start(b.second); });
    entries.erase(oldest);
  }
}

}  // namespace

// The caller already holds mutex_; locking it again here would deadlock.
void SendLimit::MakeRoom(int64_t now) {
  Trim(
      entries_, [&](const Entry& e) { return now - e.Start >= window_ms_ || now < e.Start; },
      [](const Entry& e) { return e.Start; });
}

// The window is fixed: it starts at a key's first Take and later calls do not extend it. With a
// maximum of 1, the first call raises Count from 0 to 1 and returns true, and the next one inside
// the window returns false.
bool SendLimit::Take(std::string_view key) {
  const int64_t now = ClockNowMs();
  std::lock_guard<std::mutex> lock(mutex_);
  std::string k = KeyOf(key);
  auto it = entries_.find(k);
  // A clock set back starts the window again.
  if (it != entries_.end() && (now - it->second.Start >= window_ms_ || now < it->second.Start)) {
    entries_.erase(it);
    it = entries_.end();
  }
  if (it == entries_.end()) {
    if (entries_.size() >= kSelfServiceTableMax) MakeRoom(now);
    it = entries_.emplace(k, Entry{now, 0}).first;
  }
  if (it->second.Count >= max_) return false;
  ++it->second.Count;
  return true;
}

// Gives back one Take without moving the window's start. A key with no entry, or a Count already
// at 0, is left alone.
void SendLimit::Release(std::string_view key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(KeyOf(key));
  if (it != entries_.end() && it->second.Count > 0) --it->second.Count;
}

void SendLimit::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

void SignupCodes::MakeRoom(int64_t now) {
  Trim(
      entries_, [&](const Entry& e) { return now - e.Issued >= kSignupCodeLifeMs || now < e.Issued; },
      [](const Entry& e) { return e.Issued; });
}

SignupCodes::Request SignupCodes::Ask(std::string_view number) {
  const int64_t now = ClockNowMs();
  std::lock_guard<std::mutex> lock(mutex_);
  std::string k = KeyOf(number);
  auto it = entries_.find(k);
  // A repeated request inside this time gets an empty Request, and the code already issued stays
  // valid. A clock set back lets a new code be issued.
  if (it != entries_.end() && now >= it->second.Issued && now - it->second.Issued < kSelfServiceRepeatMs &&
      it->second.Wrong < kSignupCodeTries) {
    return {};
  }
  // Only a new number needs room; a known one has its entry replaced.
  if (it == entries_.end() && entries_.size() >= kSelfServiceTableMax) MakeRoom(now);
  Entry entry;
  entry.Issued = now;
  for (int i = 0; i < 4; ++i) entry.Code += static_cast<char>('A' + random_() % 26);
  // Replaces the whole entry, so the earlier code stops working and its wrong tries are forgotten.
  entries_[k] = entry;
  return {true, entry.Code};
}

bool SignupCodes::Check(std::string_view number, std::string_view code) {
  const int64_t now = ClockNowMs();
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(KeyOf(number));
  if (it == entries_.end()) return false;
  Entry& e = it->second;
  if (now < e.Issued || now - e.Issued >= kSignupCodeLifeMs || e.Wrong >= kSignupCodeTries) {
    entries_.erase(it);
    return false;
  }
  // A match leaves the entry in place, so the same code keeps matching until it lapses, is
  // replaced or Drop removes it.
  if (KeyOf(code) == e.Code) return true;
  // The last allowed wrong try removes the entry, after which even the right code fails until Ask
  // issues a new one.
  if (++e.Wrong >= kSignupCodeTries) entries_.erase(it);
  return false;
}

void SignupCodes::Drop(std::string_view number) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(KeyOf(number));
}

void SignupCodes::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

// The limit is built on the first call, once even when threads race for it, and every caller
// shares it.
SendLimit& SignupAddressLimit() {
  static SendLimit limit(kSignupRequestsPerAddress, kSignupAddressWindowMs);
  return limit;
}
SendLimit& PasswordSmsLimit() {
  static SendLimit limit(1, kSelfServiceRepeatMs);
  return limit;
}
SendLimit& TestSmsLimit() {
  static SendLimit limit(1, kSelfServiceRepeatMs);
  return limit;
}
SendLimit& TestMmsLimit() {
  static SendLimit limit(1, kSelfServiceRepeatMs);
  return limit;
}
SignupCodes& SignupCodeTable() {
  static SignupCodes codes([] { return SecureRandom32(); });
  return codes;
}

// Each Clear takes its own table's lock in turn, so other threads can add entries to a cleared
// table before the last one is emptied.
void ResetSelfServiceLimits() {
  SignupAddressLimit().Clear();
  PasswordSmsLimit().Clear();
  TestSmsLimit().Clear();
  TestMmsLimit().Clear();
  SignupCodeTable().Clear();
}
