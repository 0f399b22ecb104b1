// Operator sections and the over-the-air request filter.

#include "mmsc/connections/mmscoperators.h"

#include <cstddef>

#include "http/request.h"

namespace {

// Matches operator sections to a phone number and turns a subscriber's over-the-air request into a
// query that can be passed on. OperatorSectionsFor narrows the full list by number prefix, and its
// result is what RebuildOtaQuery expects as the applying sections. The rebuild uses the request
// only to choose a section and to fill that section's visible fields. Everything works on the
// arguments alone, with no shared state.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string OperatorSection::Value(std::string_view key, std::string_view def) const {
  for (const auto& [k, v] : Keys) {
    if (EqualsNoCase(k, key)) return v;
  }
  return std::string(def);
}

bool OperatorSectionApplies(std::string_view name, std::string_view phone) {
  // A name without "-" is used whole, since substr accepts npos as a length. "+44 - Example" gives
  // "+44", which begins "+447700".
  std::string_view prefix = name.substr(0, name.find('-'));
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) <= ' ') prefix.remove_suffix(1);
  // An empty prefix would begin every number, so a name such as "-Example" applies to none.
  if (prefix.empty() || prefix.size() > phone.size()) return false;
  return EqualsNoCase(phone.substr(0, prefix.size()), prefix);
}

std::vector<OperatorSection> OperatorSectionsFor(const std::vector<OperatorSection>& all, std::string_view phone) {
  std::vector<OperatorSection> out;
  for (const OperatorSection& s : all) {
    if (OperatorSectionApplies(s.Name, phone)) out.push_back(s);
  }
  return out;
}

bool IsVisibleOtaValue(std::string_view value) { return value.substr(0, 2) == "@@"; }

std::string OtaLabel(std::string_view value) {
  if (!IsVisibleOtaValue(value)) return {};
  value.remove_prefix(2);
  return std::string(value.substr(0, value.find("@@")));
}

std::string PercentEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool RebuildOtaQuery(std::string_view query, std::string_view own_number, const std::vector<OperatorSection>& applying,
                     std::string* out, std::string* why) {
  out->clear();
  size_t end = 0;
  while (end < query.size() && static_cast<unsigned char>(query[end]) > ' ') ++end;
  std::vector<HttpParam> params;
  ParseUrlEncodedParams(query.substr(0, end), &params);
  const std::string* number = nullptr;
  int numbers = 0;
  // The loop runs on after a match so that a repeated PhoneNumber is counted and refused, rather
  // than one of the two being picked.
  for (const HttpParam& p : params) {
    if (EqualsNoCase(p.Name, "PhoneNumber")) {
      ++numbers;
      number = &p.Value;
    }
  }
  // The count is tested first: number is null when no PhoneNumber was given, and the || keeps it
  // from being read then.
  if (numbers != 1 || own_number.empty() || *number != own_number) {
    *why = "Settings can only be sent to your own phone number";
    return false;
  }
  auto given = [&](std::string_view name) -> const std::string* {
    for (const HttpParam& p : params) {
      if (EqualsNoCase(p.Name, name)) return &p.Value;
    }
    return nullptr;
  };
  const OperatorSection* chosen = nullptr;
  // Starting below zero lets a section with no matching hidden value still be chosen. With match
  // counts 0, 2, 2 the second section wins, as only a higher count replaces it.
  int best = -1;
  for (const OperatorSection& s : applying) {
    int matches = 0;
    for (const auto& [k, v] : s.Keys) {
      const std::string* g = given(k);
      if (!IsVisibleOtaValue(v) && g && *g == v) ++matches;
    }
    if (matches > best) {
      best = matches;
      chosen = &s;
    }
  }
  if (!chosen) {
    *why = "No phone settings are defined for your phone number";
    return false;
  }
  std::string q = "PhoneNumber=" + PercentEncode(own_number);
  std::vector<std::string> seen;
  for (const auto& [key, v] : chosen->Keys) {
    // The gateway reads a parameter name up to its first NUL: so is it
    // judged here, or "Phone%00" would name a second recipient.
    const std::string k(key.c_str());
    bool repeated = false;
    for (const std::string& s : seen) repeated = repeated || EqualsNoCase(s, k);
    // The recipient is the user's own number; no section key names another.
    if (repeated || k.empty() || EqualsNoCase(k, "PhoneNumber") || EqualsNoCase(k, "Phone")) continue;
    // Noted before the visible value is looked up, so a later repeat of the key is skipped even
    // when this one is left out.
    seen.push_back(k);
    const std::string* value = &v;
    if (IsVisibleOtaValue(v)) {
      value = given(k);
      if (!value) continue;
    }
    // Encoding both parts keeps a "&" or "=" inside a value from starting another parameter: "a&b"
    // becomes "a%26b".
    q += "&" + PercentEncode(k) + "=" + PercentEncode(*value);
  }
  if (q.size() > kOtaQueryMax) {
    *why = "The settings request is too long";
    return false;
  }
  *out = std::move(q);
  return true;
}
