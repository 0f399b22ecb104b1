/*
 * Draws a random eight-character id, asks the short URL table whether it is taken, and stores the
 * target under the first free one. Lookup and insert go through two function pointers, from the
 * SQL store or a test override. The link is written only after the insert succeeded, so a result
 * of 0 leaves no half-made link.
 */
#include "mmsc/delivery/shortlinks.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "common/text.h"
#include "mmsc/core/mmscrandom.h"
#include "platform/db/oxeldb.h"
#include "store/binders.h"

namespace {

constexpr int kShortLinkAttempts = 5;
constexpr size_t kShortIdLength = 8;
// Six bits index this table, so it must keep exactly 64 characters: 26 + 26 + 10 + 2.
constexpr char kShortIdDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.";

std::atomic<ShortURLGetEntry> g_test_get{nullptr};
std::atomic<ShortURLAddEntry> g_test_add{nullptr};

// Eight characters of the link alphabet: 48 random bits, six to a character.
std::string NewShortId() {
  uint64_t value = (static_cast<uint64_t>(SecureRandom32()) << 32) | SecureRandom32();
  std::string id;
  for (size_t i = 0; i < kShortIdLength; ++i) {
    id += kShortIdDigits[value & 63];
    value >>= 6;
  }
  return id;
}

}  // namespace

void SetShortURLEntriesForTest(ShortURLGetEntry get, ShortURLAddEntry add) {
  g_test_get = get;
  g_test_add = add;
}

int CreateShortLink(const char* target, char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = '\0';
  if (!target || out_size < kShortLinkSize) return 0;
  ShortURLGetEntry get = g_test_get;
  ShortURLAddEntry add = g_test_add;
  // One override alone is not used: both entries then come from the store.
  if (!get || !add) {
    if (!LoadSQLLibrary()) return 0;
    get = Oxeldb.sqlShortURLGet;
    add = Oxeldb.sqlShortURLAdd;
  }
  if (!get || !add) return 0;
  for (int attempt = 0; attempt < kShortLinkAttempts; ++attempt) {
    std::string id = NewShortId();
    char found[OXELDB_TARGET_SIZE] = "";
    if (get(id.c_str(), found)) continue;
    // The store refuses an id taken meanwhile, so two makers never share one.
    if (!add(id.c_str(), target)) return 0;
    CopyBounded(out, ("/MZ/" + id).c_str(), out_size);
    return 1;
  }
  return 0;
}
