/*
 * Resolves optional SMPP parameters by tag or by name, from the gateway's ini section first and
 * from a built-in table after it. Lookups by tag search a cached copy of the section, refreshed
 * and searched under g_lock. Lookups by name read the ini of a settings object instead and return
 * the entry's raw text, which ParseSmppOptionEntry can then split. Both ways share one parser, so
 * an entry means the same in either.
 */
#include "smpp/options.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/names.h"
#include "smpp/settings.h"

namespace {

// Same form as a line of the ini section, name=tag,type,length, with the tag in hexadecimal: 501
// is 0x0501. SplitBuiltIn relies on each entry having a "=".
const char* const kBuiltInSmppOptions[] = {
    "ussd_service_op=501,Integer,1",
    "its_session_info=1383,Integer,2",
};

using SmppOptionEntry = std::pair<std::string, std::string>;  // name, text after "="

// The cached section. Inbound PDUs look up every TLV tag, so the file is
// read only when its last-write time changes, and checked at most every 15
// seconds. Under g_lock; a reload never replaces entries that another
// thread is searching, since the search runs under the lock too.
struct SmppOptionCache {
  bool loaded = false;   // the section was read once
  bool checked = false;  // last_check is set
  uint32_t last_check = 0;
  int64_t write_time_ns = 0;
  std::vector<SmppOptionEntry> entries;
};

std::mutex g_lock;
SmppOptionCache g_cache;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The caller holds g_lock. When the folder or the file cannot be reached, the entries already
// loaded stay in use.
void RefreshLocked() {
  uint32_t now = GetTickCount32();
  // Unsigned subtraction keeps the interval right when the tick count wraps. Until a first load
  // succeeds the interval does not apply, and each call tries again.
  if (g_cache.loaded && g_cache.checked && now - g_cache.last_check <= kSmppOptionsRecheckMs) return;
  g_cache.last_check = now;
  g_cache.checked = true;
  char folder[OXELACCT_PATH_SIZE] = "";
  if (!GetProgramDataDirectory(folder)) return;
  std::string path = std::string(folder) + kGatewayIniName;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  int64_t write_time = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  // Tests for a different time, not a later one, so putting an older file back also causes a
  // reload.
  if (g_cache.loaded && write_time == g_cache.write_time_ns) return;
  // This time was taken before the read, so a change made while reading differs from it at a later
  // check and is loaded then.
  g_cache.write_time_ns = write_time;
  g_cache.entries = IniReadSection(kSmppOptionsSection, path.c_str());
  g_cache.loaded = true;
  fputs("Reloading SMPPOptions Table\r\n", stderr);
}

SmppOptionEntry SplitBuiltIn(const char* built_in) {
  const char* equals = std::strchr(built_in, '=');
  return {std::string(built_in, equals), std::string(equals + 1)};
}

// Reads "tag[,type[,length]]" of an entry's text; 0 when it has no usable
// tag.
int ParseEntry(const char* text, int* tag, std::string* type, int* length) {
  const char* p = SkipBlanks(text);
  int value = ParseSmppOptionTag(p, &p);
  // Refuses tag 0 as well as the -1 of a missing or too large tag.
  if (value <= 0) return 0;
  *tag = value;
  p = SkipBlanks(p);
  // Type and length may be missing: "501" gives an empty type and length 0, "501,,4" an empty type
  // and length 4.
  if (*p == ',') p = SkipBlanks(p + 1);
  const char* type_end = p;
  while (*type_end && *type_end != ',') ++type_end;
  type->assign(p, type_end);
  while (!type->empty() && static_cast<unsigned char>(type->back()) <= ' ') type->pop_back();
  *length = 0;
  if (*type_end == ',') {
    const char* digits = SkipBlanks(type_end + 1);
    long long n = 0;
    // Stops once n passes 0xFFFF, so a long run of digits cannot overflow; the result is then
    // capped at 0xFFFF.
    for (; *digits >= '0' && *digits <= '9' && n <= 0xFFFF; ++digits) n = n * 10 + (*digits - '0');
    *length = static_cast<int>(n > 0xFFFF ? 0xFFFF : n);
  }
  return 1;
}

// Writes the outputs only on a match, so a caller can try entry after entry with the same buffers.
// Each output may be null.
int MatchEntry(const char* entry_name, const char* text, uint32_t wanted, char* name,
               size_t name_size, char* type, size_t type_size, int* length) {
  int tag = 0;
  std::string entry_type;
  int entry_length = 0;
  if (!ParseEntry(text, &tag, &entry_type, &entry_length)) return 0;
  if (static_cast<uint32_t>(tag) != wanted) return 0;
  if (name) CopyBoundedN(name, entry_name, kSmppOptionTextMax, name_size);
  if (type) CopyBoundedN(type, entry_type.c_str(), kSmppOptionTextMax, type_size);
  if (length) *length = entry_length;
  return 1;
}

}  // namespace

// Reads hexadecimal digits without a prefix: "0x501" gives 0 and leaves end at the "x". Returns -1
// for no digits or a value above 0xFFFF. For null text, end points to an empty string, not to
// null.
int ParseSmppOptionTag(const char* text, const char** end) {
  const char* p = text ? text : "";
  uint32_t value = 0;
  bool too_large = false;
  const char* start = p;
  for (; IsHexDigit(*p); ++p) {
    // Once too large, the value is frozen but the digits are still consumed, so end lies past the
    // whole number.
    if (!too_large) value = value * 16 + static_cast<uint32_t>(HexDigitValue(*p));
    if (value > 0xFFFF) too_large = true;
  }
  if (end) *end = p;
  if (p == start || too_large) return -1;
  return static_cast<int>(value);
}

int LookupSmppOptionByTag(uint32_t tag, char* name, size_t name_size, char* type, size_t type_size,
                          int* length) {
  // Cleared first, so a tag that is not found leaves empty texts and length 0.
  if (name && name_size) name[0] = '\0';
  if (type && type_size) type[0] = '\0';
  if (length) *length = 0;
  if (tag == 0) return 0;
  {
    // The block ends the lock before the built-in table, which is constant and needs none.
    std::lock_guard<std::mutex> lock(g_lock);
    RefreshLocked();
    for (const SmppOptionEntry& entry : g_cache.entries) {
      if (MatchEntry(entry.first.c_str(), entry.second.c_str(), tag, name, name_size, type,
                     type_size, length)) {
        return 1;
      }
    }
  }
  // Reached only when no ini entry has the tag, so the ini can rename or retype a built-in option.
  for (const char* built_in : kBuiltInSmppOptions) {
    SmppOptionEntry entry = SplitBuiltIn(built_in);
    if (MatchEntry(entry.first.c_str(), entry.second.c_str(), tag, name, name_size, type,
                   type_size, length)) {
      return 1;
    }
  }
  return 0;
}

namespace {

// The built-in entry named name (without regard to case); out untouched
// when there is none.
void LookupBuiltInSmppOption(const char* name, char* out, size_t size) {
  for (const char* built_in : kBuiltInSmppOptions) {
    SmppOptionEntry entry = SplitBuiltIn(built_in);
    if (CompareTextNoCase(entry.first.c_str(), name) == 0) {
      CopyBounded(out, entry.second.c_str(), size);
      return;
    }
  }
}

}  // namespace

void LookupSmppOptionByName(const char* name, char* out, size_t size) {
  LookupSmppOptionIn(SmppSettingsFor("")->Ini, name, out, size);
}

void LookupSmppOptionIn(const IniFile& ini, const char* name, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!name || !*name) return;
  std::string value;
  // An entry with an empty value counts as absent and falls back to the built-in one.
  if (ini.Find(kSmppOptionsSection, name, &value) && !value.empty()) {
    CopyBounded(out, value.c_str(), size);
    return;
  }
  LookupBuiltInSmppOption(name, out, size);
}


// On failure returns 0 and leaves the outputs untouched; null text is treated as empty and so
// fails.
int ParseSmppOptionEntry(const char* text, int* tag, char* type, size_t type_size, int* length) {
  int entry_tag = 0;
  std::string entry_type;
  int entry_length = 0;
  if (!ParseEntry(text ? text : "", &entry_tag, &entry_type, &entry_length)) return 0;
  if (tag) *tag = entry_tag;
  if (type) CopyBoundedN(type, entry_type.c_str(), kSmppOptionTextMax, type_size);
  if (length) *length = entry_length;
  return 1;
}

void ResetSmppOptionsCache() {
  std::lock_guard<std::mutex> lock(g_lock);
  // Clears loaded too, so the next lookup by tag goes to the file whatever the interval or write
  // time.
  g_cache = SmppOptionCache{};
}
