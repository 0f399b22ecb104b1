/*
 * Turns INI text into a list of sections with their key and value pairs, then answers questions
 * from that copy. The parser keeps sections and keys that occur twice, and the lookups settle them
 * by returning the first match. The delivery questions go through Entries on the recipient
 * section, so a text without that section counts as having nobody left to deliver to. The time and
 * count readers stand apart and take bare value text, such as what Value returns.
 */
#include "store/mmsstatustext.h"

#include <strings.h>

#include "common/dates.h"

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// One pair of matching quotes around a value goes, as the INI layer does.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v.remove_prefix(1);
    v.remove_suffix(1);
  }
  return v;
}

// Gives Entries something to refer to when a section is missing, so it can return a reference in
// both cases.
const std::vector<std::pair<std::string, std::string>> kNoEntries;

}  // namespace

const MmsStatusText::Section* MmsStatusText::Find(std::string_view section) const {
  for (const Section& s : Sections) {
    if (EqualNoCase(s.Name, section)) return &s;
  }
  return nullptr;
}

std::string MmsStatusText::Value(std::string_view section, std::string_view key, std::string_view def) const {
  if (const Section* s = Find(section)) {
    for (const auto& [k, v] : s->Entries) {
      if (EqualNoCase(k, key)) return v;
    }
  }
  return std::string(def);
}

const std::vector<std::pair<std::string, std::string>>& MmsStatusText::Entries(std::string_view section) const {
  const Section* s = Find(section);
  return s ? s->Entries : kNoEntries;
}

MmsStatusText ParseMmsStatusText(std::string_view text) {
  MmsStatusText out;
  MmsStatusText::Section* current = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      // A header without its closing bracket is skipped and the section before it stays open, so
      // entries below it go there.
      if (close == std::string_view::npos) continue;
      out.Sections.push_back({std::string(Trim(line.substr(1, close - 1))), {}});
      // Adding a section can move the whole vector, so the pointer is taken afresh after each
      // push.
      current = &out.Sections.back();
      continue;
    }
    size_t eq = line.find('=');
    if (!current || eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    // Trimming comes before unquoting, so blanks inside the quotes survive.
    current->Entries.emplace_back(std::string(key), std::string(Unquote(Trim(line.substr(eq + 1)))));
  }
  return out;
}

std::vector<std::string> UndeliveredRecipients(const MmsStatusText& status) {
  std::vector<std::string> out;
  for (const auto& [recipient, value] : status.Entries("Recipient Status")) {
    // A recipient listed twice, as Delivered and as Pending, is still returned, because each line
    // is judged by itself.
    if (EqualNoCase(value, "Delivered")) continue;
    bool seen = false;
    for (const std::string& r : out) seen = seen || EqualNoCase(r, recipient);
    if (!seen) out.push_back(recipient);
  }
  return out;
}

bool AllRecipientsDelivered(const MmsStatusText& status) {
  for (const auto& entry : status.Entries("Recipient Status")) {
    if (!EqualNoCase(entry.second, "Delivered")) return false;
  }
  return true;
}

bool ParseStatusTime(std::string_view text, LocalTime* out) {
  if (text.size() < 14) return false;
  unsigned v[6] = {};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    for (int n = 0; n < widths[i]; ++n, ++at) {
      char c = text[at];
      if (c < '0' || c > '9') return false;
      v[i] = v[i] * 10 + static_cast<unsigned>(c - '0');
    }
  }
  if (!IsCalendarDate(v[0], v[1], v[2]) || v[3] > 23 || v[4] > 59 || v[5] > 59) return false;
  LocalTime t{};
  t.Year = static_cast<uint16_t>(v[0]);
  t.Month = static_cast<uint16_t>(v[1]);
  t.Day = static_cast<uint16_t>(v[2]);
  t.Hour = static_cast<uint16_t>(v[3]);
  t.Minute = static_cast<uint16_t>(v[4]);
  t.Second = static_cast<uint16_t>(v[5]);
  *out = t;
  return true;
}

uint32_t ParseStatusCount(std::string_view text) {
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps n at or below 4294967295 before the next multiplication, so
    // 64 bits cannot overflow however long the digits run.
    if (n > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(n);
}
