/*
 * Keeps two tables of failed web logins, one by account and one by client address, and turns them
 * into a wait in seconds. Recording a failure raises the count in both tables and returns the
 * larger, capped, while a good login drops only the account's entry. The public functions hold one
 * mutex around all their table work, and the helpers rely on it being held.
 */
#include "common/loginfailures.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/clock.h"

namespace {

constexpr uint32_t kMaxPauseSeconds = 100;
constexpr int64_t kLapseMs = 15 * 60 * 1000;
constexpr size_t kMaxRemembered = 4096;

struct Count {
  uint32_t Failures = 0;
  int64_t LastMs = 0;
};

using CountMap = std::unordered_map<std::string, Count>;

std::mutex g_mutex;
CountMap g_accounts;
CountMap g_addresses;

bool Lapsed(const Count& c, int64_t now) { return now - c.LastMs >= kLapseMs; }

std::string AccountKey(const char* user) {
  std::string key = user ? user : "";
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF.
  for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return key;
}

// Makes room for one more entry: lapsed counts go first, then the smallest.
void MakeRoom(CountMap* map, int64_t now) {
  // Lapsed entries are swept only when a new key meets a full table, so readers have to test
  // Lapsed themselves.
  if (map->size() < kMaxRemembered) return;
  std::erase_if(*map, [now](const auto& entry) { return Lapsed(entry.second, now); });
  while (map->size() >= kMaxRemembered) {
    auto smallest = std::min_element(map->begin(), map->end(), [](const auto& a, const auto& b) {
      return a.second.Failures < b.second.Failures ||
             (a.second.Failures == b.second.Failures && a.second.LastMs < b.second.LastMs);
    });
    map->erase(smallest);
  }
}

uint32_t AddFailure(CountMap* map, const std::string& key, int64_t now) {
  auto it = map->find(key);
  if (it == map->end()) {
    MakeRoom(map, now);
    it = map->emplace(key, Count()).first;
  }
  Count& c = it->second;
  if (Lapsed(c, now)) c.Failures = 0;
  // Stops at the top value, since wrapping round to 0 would end the wait.
  if (c.Failures < UINT32_MAX) ++c.Failures;
  c.LastMs = now;
  return c.Failures;
}

uint32_t Current(const CountMap& map, const std::string& key, int64_t now) {
  auto it = map.find(key);
  if (it == map.end() || Lapsed(it->second, now)) return 0;
  return it->second.Failures;
}

}  // namespace

uint32_t RecordFailedWebLogin(const char* user, const char* address) {
  const int64_t now = static_cast<int64_t>(GetTickCount64ms());
  std::lock_guard<std::mutex> lock(g_mutex);
  uint32_t count = AddFailure(&g_accounts, AccountKey(user), now);
  count = std::max(count, AddFailure(&g_addresses, address ? address : "", now));
  // With 3 failures on the account and 7 from the address the result is 7; a count of 250 gives
  // 100.
  return std::min(count, kMaxPauseSeconds);
}

void RecordGoodWebLogin(const char* user) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_accounts.erase(AccountKey(user));
}

uint32_t GetFailedWebLogins(const char* user, const char* address, uint32_t* of_address) {
  const int64_t now = static_cast<int64_t>(GetTickCount64ms());
  std::lock_guard<std::mutex> lock(g_mutex);
  if (of_address) *of_address = Current(g_addresses, address ? address : "", now);
  return Current(g_accounts, AccountKey(user), now);
}

void ResetFailedWebLogins() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_accounts.clear();
  g_addresses.clear();
}
