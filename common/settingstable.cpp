/*
 * Turns the text of INI keys into typed fields of a record and collects a report for each value
 * that could not be taken as written, if the caller wants reports. LoadSettingRow finds a row's
 * text in the files read before and hands it to Apply, which trims, checks and stores it; the
 * outcome decides whether the default is stored instead and whether a report is added. Fields are
 * reached through an untyped pointer, so kind and width must describe what is really there.
 * SettingsWatcher works apart from this: it compares file stamps at intervals and calls back when
 * they differ.
 */
#include "common/settingstable.h"

#include <cstring>
#include <limits>

#include "common/text.h"
#include "platform/clock.h"

namespace {

// A value shown in a report: at most this many characters, control
// characters replaced, so a binary or very long value keeps the line whole.
constexpr size_t kShownValueMax = 100;

std::string_view TrimBlanks(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

std::string Shown(std::string_view value) {
  std::string out;
  for (char c : value.substr(0, kShownValueMax)) {
    // The cast matters: where char is signed, bytes from 0x80 up would be negative and turn into
    // '?'.
    out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  }
  if (value.size() > kShownValueMax) out += "...";
  return out;
}

std::string BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (CharToLower(static_cast<unsigned char>(a[i])) != CharToLower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The range a field of this kind can hold.
void KindRange(SettingFieldKind kind, int64_t* lo, int64_t* hi) {
  switch (kind) {
    case SettingFieldKind::Bool: *lo = 0; *hi = 1; return;
    case SettingFieldKind::Int32: *lo = INT32_MIN; *hi = INT32_MAX; return;
    case SettingFieldKind::UInt32: *lo = 0; *hi = UINT32_MAX; return;
    case SettingFieldKind::UInt16: *lo = 0; *hi = UINT16_MAX; return;
    case SettingFieldKind::UInt8: *lo = 0; *hi = UINT8_MAX; return;
    // Numbers travel as int64_t, so the upper half of uint64_t cannot be given.
    case SettingFieldKind::UInt64: *lo = 0; *hi = INT64_MAX; return;
    default: *lo = INT64_MIN; *hi = INT64_MAX; return;
  }
}

bool IsTextKind(SettingFieldKind kind) {
  return kind == SettingFieldKind::Chars || kind == SettingFieldKind::String;
}

// Narrows without a check, so Apply compares a Number with KindRange first; 70000 put into a
// UInt16 field would become 4464. The text kinds store nothing here.
void StoreNumber(SettingFieldKind kind, void* field, int64_t n) {
  switch (kind) {
    case SettingFieldKind::Bool: *static_cast<bool*>(field) = n != 0; break;
    case SettingFieldKind::Int32: *static_cast<int32_t*>(field) = static_cast<int32_t>(n); break;
    case SettingFieldKind::UInt32: *static_cast<uint32_t*>(field) = static_cast<uint32_t>(n); break;
    case SettingFieldKind::UInt16: *static_cast<uint16_t*>(field) = static_cast<uint16_t>(n); break;
    case SettingFieldKind::UInt8: *static_cast<uint8_t*>(field) = static_cast<uint8_t>(n); break;
    case SettingFieldKind::Int64: *static_cast<int64_t*>(field) = n; break;
    case SettingFieldKind::UInt64: *static_cast<uint64_t*>(field) = static_cast<uint64_t>(n); break;
    case SettingFieldKind::Chars:
    case SettingFieldKind::String: break;
  }
}

// Stores text into a text field, cut to the width; true when it fitted.
bool StoreText(SettingFieldKind kind, size_t width, int64_t max, void* field, std::string_view text,
               size_t* limit_out) {
  size_t limit = std::numeric_limits<size_t>::max();
  if (kind == SettingFieldKind::Chars) limit = width > 0 ? width - 1 : 0;
  // The smaller limit wins: a char[16] holds 15 characters and its NUL, so max 10 gives 10 and max
  // 40 gives 15; a std::string without max has no limit.
  if (max > 0 && static_cast<uint64_t>(max) < limit) limit = static_cast<size_t>(max);
  *limit_out = limit;
  std::string_view kept = text.substr(0, std::min(limit, text.size()));
  if (kind == SettingFieldKind::Chars) {
    if (width == 0) return text.empty();
    char* out = static_cast<char*>(field);
    std::memcpy(out, kept.data(), kept.size());
    out[kept.size()] = '\0';
  } else if (kind == SettingFieldKind::String) {
    static_cast<std::string*>(field)->assign(kept);
  }
  return kept.size() == text.size();
}

// Taken means stored with nothing to tell, TakenWithReport stored but not as written, and Refused
// that the caller has to supply the default.
enum class Outcome { Taken, TakenWithReport, Refused };

Outcome Apply(const SettingRule& rule, SettingFieldKind kind, size_t width, void* field, std::string_view text,
              std::string* reason, std::string* used) {
  text = TrimBlanks(text);
  switch (rule.type) {
    case SettingType::Flag: {
      std::string value(text);
      int yes = ParseYesNo(value.c_str());
      StoreNumber(kind, field, yes);
      *used = yes ? "Yes" : "No";
      if (yes) return Outcome::Taken;
      // Whatever ParseYesNo did not take as yes is already stored as No. The forms listed here, a
      // blank one included, are a plain No; others are reported as well.
      bool no = value.empty() || value[0] == 'N' || value[0] == 'n' || value[0] == '0' ||
                EqualNoCase(value, "FALSE") || EqualNoCase(value, "Off");
      if (no) return Outcome::Taken;
      *reason = "not Yes or No";
      return Outcome::TakenWithReport;
    }
    case SettingType::Number: {
      int64_t n = 0;
      if (!ParseSettingNumber(text, &n)) {
        *reason = "not a number";
        return Outcome::Refused;
      }
      // A 0 is replaced by a second pass through Apply with the default. The comparison with def
      // ends the recursion: with def "10", "0" runs again as "10"; with def "0" it goes straight
      // on.
      if (n == 0 && (rule.flags & kSettingZeroIsDefault) && rule.def && TrimBlanks(rule.def) != text) {
        return Apply(rule, kind, width, field, rule.def, reason, used);
      }
      int64_t lo, hi;
      KindRange(kind, &lo, &hi);
      // The row's range can only narrow the field's own: 1 to 70000 on a UInt16 field becomes 1 to
      // 65535. Setting one bound brings both into force, so a row with min 1 must state max too,
      // or hi becomes 0 and every number is refused.
      if (rule.min != 0 || rule.max != 0) {
        lo = std::max(lo, rule.min);
        hi = std::min(hi, rule.max);
      }
      if (n < lo || n > hi) {
        *reason = "out of range (" + std::to_string(lo) + "-" + std::to_string(hi) + ")";
        return Outcome::Refused;
      }
      if (IsTextKind(kind)) {
        size_t limit;
        StoreText(kind, width, 0, field, std::to_string(n), &limit);
      } else {
        StoreNumber(kind, field, n);
      }
      *used = std::to_string(n);
      return Outcome::Taken;
    }
    case SettingType::Text: {
      size_t limit = 0;
      if (StoreText(kind, width, rule.max, field, text, &limit)) {
        *used = std::string(text);
        return Outcome::Taken;
      }
      *reason = "longer than " + std::to_string(limit) + " characters, cut";
      *used = std::string(text.substr(0, limit));
      return Outcome::TakenWithReport;
    }
    case SettingType::Choice: {
      std::string_view values = rule.values ? rule.values : "";
      // A number field stores the position in the list, so with "A|B|C" the text "c" gives 2, and
      // reordering values changes what the stored numbers stand for. A text field gets the list's
      // spelling, here "C".
      int64_t index = 0;
      for (;;) {
        size_t bar = values.find('|');
        std::string_view choice = values.substr(0, bar);
        if (EqualNoCase(choice, text)) {
          if (IsTextKind(kind)) {
            size_t limit;
            StoreText(kind, width, 0, field, choice, &limit);
          } else {
            StoreNumber(kind, field, index);
          }
          *used = std::string(choice);
          return Outcome::Taken;
        }
        if (bar == std::string_view::npos) break;
        values.remove_prefix(bar + 1);
        ++index;
      }
      std::string list(rule.values ? rule.values : "");
      for (char& c : list) {
        if (c == '|') c = '/';
      }
      *reason = "not one of " + list;
      return Outcome::Refused;
    }
    case SettingType::Custom: {
      if (!rule.parse) {
        *reason = "no parser";
        return Outcome::Refused;
      }
      *used = std::string(text);
      if (!rule.parse(text, kind, width, field, reason, used)) return Outcome::Refused;
      return reason->empty() ? Outcome::Taken : Outcome::TakenWithReport;
    }
  }
  return Outcome::Refused;
}

}  // namespace

// Empty parts are left out, so a whole-file problem reads "SMSGW.INI: empty, defaults used".
std::string SettingReport::Text() const {
  std::string out = file;
  if (!section.empty()) out += " [" + section + "]";
  if (!key.empty()) out += " " + key + "=" + value;
  out += ": " + reason;
  if (!used.empty()) out += ", " + used + " used";
  return out;
}

SettingsFile ReadSettingsFile(const char* path, SettingReports* reports, bool required) {
  SettingsFile file;
  file.name = BaseName(path ? path : "");
  file.ini = IniReadFile(path);
  const char* reason = nullptr;
  switch (file.ini.State()) {
    case IniFileState::Read: break;
    case IniFileState::Missing: reason = required ? "missing" : nullptr; break;
    case IniFileState::Unreadable: reason = "cannot be read"; break;
    case IniFileState::Empty: reason = "empty"; break;
    case IniFileState::Binary: reason = "not a text file"; break;
  }
  if (reason && reports) {
    SettingReport r;
    r.file = file.name;
    r.reason = reason;
    r.used = "defaults";
    reports->push_back(std::move(r));
  }
  return file;
}

bool ParseSettingNumber(std::string_view text, int64_t* out) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  uint64_t n = 0;
  const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so n never passes limit: after 922337203685477580 a 7 still fits
    // a positive number and an 8 is refused.
    if (n > (limit - digit) / 10) return false;
    n = n * 10 + digit;
  }
  // INT64_MIN is set directly, because its magnitude does not fit int64_t and could not be
  // negated.
  if (negative) {
    *out = n == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(n);
  } else {
    *out = static_cast<int64_t>(n);
  }
  return true;
}

bool ApplySettingText(const SettingRule& rule, SettingFieldKind kind, size_t width, void* field,
                      std::string_view text, std::string* reason, std::string* used) {
  std::string r, u;
  Outcome o = Apply(rule, kind, width, field, text, &r, &u);
  if (reason) *reason = r;
  if (used) *used = u;
  // False does not mean untouched: a text that was cut, or a Flag value taken as No with a reason,
  // is in the field already.
  return o == Outcome::Taken;
}

void LoadSettingRow(const SettingRule& rule, SettingFieldKind kind, size_t width, void* field,
                    std::span<const SettingsFile* const> files, const char* section, const char* fallback,
                    SettingReports* reports) {
  const SettingsFile* file = rule.file < files.size() ? files[rule.file] : nullptr;
  const char* where = rule.section ? rule.section : section;
  std::string value;
  bool found = file && where && file->ini.Find(where, rule.key, &value);
  // The fallback is tried only when the first lookup found nothing, and not for a row that names
  // its own section. where follows it, so a report names the section the value came from.
  if (!found && file && !rule.section && fallback && (rule.flags & kSettingFallback)) {
    found = file->ini.Find(fallback, rule.key, &value);
    if (found) where = fallback;
  }
  std::string_view trimmed = TrimBlanks(value);
  // A blank Number or Choice counts as missing, not wrong, so it takes the default without a
  // report. A blank Flag is No, even with def "Yes", unless the row has kSettingEmptyIsMissing.
  bool empty_is_missing = rule.type == SettingType::Number || rule.type == SettingType::Choice ||
                          (rule.flags & kSettingEmptyIsMissing);
  std::string reason, used;
  if (found && !(trimmed.empty() && empty_is_missing)) {
    Outcome o = Apply(rule, kind, width, field, value, &reason, &used);
    if (o == Outcome::Taken) return;
    if (o == Outcome::Refused) {
      // The default's own result goes to ignored, so reason still tells what was wrong with the
      // value in the file.
      std::string ignored;
      Apply(rule, kind, width, field, rule.def ? rule.def : "", &ignored, &used);
      used = rule.def && *rule.def ? rule.def : "\"\"";
    }
    if (reports) {
      SettingReport r;
      r.file = file->name;
      r.section = where ? where : "";
      r.key = rule.key;
      r.value = (rule.flags & kSettingSecret) ? std::string("****") : Shown(value);
      r.reason = reason;
      r.used = (rule.flags & kSettingSecret) ? std::string("****") : Shown(used);
      reports->push_back(std::move(r));
    }
    return;
  }
  if (rule.flags & kSettingKeepWhenMissing) return;
  Apply(rule, kind, width, field, rule.def ? rule.def : "", &reason, &used);
}

// ---- The watcher ---------------------------------------------------------------

SettingsWatcher::SettingsWatcher(std::vector<std::string> paths, uint32_t interval_ms,
                                 std::function<void()> rebuild)
    : paths_(std::move(paths)), interval_ms_(interval_ms), rebuild_(std::move(rebuild)) {}

// Without this call the first Poll compares the files with an empty list, sees a difference if
// there is any path, and calls rebuild_.
void SettingsWatcher::Prime() {
  std::lock_guard<std::mutex> lock(mutex_);
  stamps_.clear();
  for (const std::string& p : paths_) stamps_.push_back(IniStampOf(p.c_str()));
  last_look_ms_ = GetTickCount64ms();
  looked_ = true;
}

bool SettingsWatcher::Poll() {
  // Held through rebuild_ too, so a second caller waits and then compares with the new stamps.
  // rebuild_ must not call Prime or Poll on this watcher, as it would wait for its own lock.
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t now = GetTickCount64ms();
  if (looked_ && now - last_look_ms_ < interval_ms_) return false;
  last_look_ms_ = now;
  looked_ = true;
  std::vector<IniFileStamp> stamps;
  for (const std::string& p : paths_) stamps.push_back(IniStampOf(p.c_str()));
  if (stamps == stamps_) return false;
  // Stored before the rebuild, so a file that changes while rebuild_ is running can differ again
  // at the next look.
  stamps_ = std::move(stamps);
  if (rebuild_) rebuild_();
  return true;
}
