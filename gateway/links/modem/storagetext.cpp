/*
 * Parses modem replies by scanning NUL-terminated text in place and copying out what it finds. The
 * three "+CPMS:" readers each look at the first such line only, and a null reply or a missing line
 * gives an empty list or 0. ReadListing walks a "+CMGL:" listing head by head, using NextEntryHead
 * to find each entry and TextEnd to bound a text-mode body.
 */
#include "gateway/links/modem/storagetext.h"

#include <cctype>
#include <cstring>
#include <set>

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The first "+CMGL:" at or after p that starts the reply or a line.
const char* NextEntryHead(const char* reply, const char* p) {
  for (const char* at = std::strstr(p, "+CMGL:"); at; at = std::strstr(at + 1, "+CMGL:")) {
    // The test for the reply's start must come first, since at[-1] would lie before the buffer
    // there.
    if (at == reply || at[-1] == '\r' || at[-1] == '\n') return at;
  }
  return nullptr;
}

// Where a text-mode text ends: before the first line end followed by "OK",
// "+CMGL:" or "ERROR", or at the reply's end.
const char* TextEnd(const char* p) {
  // In "Hi\r\nOK" the match is at the LF, so the CR stays in the text until ReadListing trims it.
  for (; *p; ++p) {
    if ((*p == '\r' || *p == '\n') &&
        (std::strncmp(p + 1, "OK", 2) == 0 || std::strncmp(p + 1, "+CMGL:", 6) == 0 ||
         std::strncmp(p + 1, "ERROR", 5) == 0)) {
      return p;
    }
  }
  return p;
}

}  // namespace

std::vector<StorageOccupancy> ReadStorageOccupancy(const char* reply) {
  std::vector<StorageOccupancy> groups;
  const char* p = reply ? std::strstr(reply, "+CPMS:") : nullptr;
  if (!p) return groups;
  p += 6;
  // The comma-separated values of the line.
  std::vector<std::string> values(1);
  // Three groups of three values are enough; a tenth value ends the loop and is never used.
  for (; *p && *p != '\r' && *p != '\n' && values.size() <= 9; ++p) {
    if (*p == ',') {
      values.emplace_back();
    } else {
      values.back() += *p;
    }
  }
  // For "SM",3,20,"ME",0,50 the groups start at values 0 and 3: SM with 3 used, ME with 0. A
  // rejected name still adds its group, so positions stay aligned.
  for (size_t g = 0; g < 3 && g * 3 < values.size(); ++g) {
    StorageOccupancy o;
    std::string name = values[g * 3];
    size_t at = 0;
    while (at < name.size() && IsBlank(name[at])) ++at;
    if (at < name.size() && name[at] == '"') ++at;
    if (at + 2 <= name.size() && IsLetter(name[at]) && IsLetter(name[at + 1]) &&
        (at + 2 == name.size() || name[at + 2] == '"')) {
      o.Accepted = true;
      o.Name = name.substr(at, 2);
    }
    if (g * 3 + 1 < values.size()) {
      const std::string& used = values[g * 3 + 1];
      size_t u = 0;
      while (u < used.size() && IsBlank(used[u])) ++u;
      o.Used = used.substr(u);
    }
    groups.push_back(o);
  }
  return groups;
}

int StorageSelectionEmpty(const char* reply) {
  const char* p = reply ? std::strstr(reply, "+CPMS:") : nullptr;
  if (!p) return 0;
  p += 6;
  while (IsBlank(*p)) ++p;
  // The comma keeps a lone "0" from counting as empty; "10," fails on its first character.
  return p[0] == '0' && p[1] == ',';
}

int NoStoragesOffered(const char* reply) {
  const char* p = reply ? std::strstr(reply, "+CPMS:") : nullptr;
  if (!p) return 0;
  for (p += 6; *p && *p != '\r' && *p != '\n'; ++p) {
    // "(),()" reaches the line's end and gives 1, while ("SM") stops at the S.
    if (std::isalnum(static_cast<unsigned char>(*p))) return 0;
  }
  return 1;
}

std::vector<ListingEntry> ReadListing(const char* reply, bool text_mode) {
  std::vector<ListingEntry> entries;
  if (!reply) return entries;
  std::set<unsigned> seen;
  const char* p = reply;
  while (const char* head = NextEntryHead(reply, p)) {
    const char* q = head + 6;
    while (IsBlank(*q)) ++q;
    unsigned long index = 0;
    bool digits = false;
    while (*q >= '0' && *q <= '9') {
      // Further digits are skipped once nine are taken, so the index stays at or below 999999999
      // and fits an unsigned.
      if (index < 100000000) index = index * 10 + static_cast<unsigned>(*q - '0');
      digits = true;
      ++q;
    }
    const char* line_end = q + std::strcspn(q, "\r\n");
    const char* next_line = line_end;
    while (*next_line == '\r' || *next_line == '\n') ++next_line;
    // Moved on before any continue, so a skipped entry is not found again.
    p = line_end;
    if (!digits) continue;
    ListingEntry e;
    e.Index = static_cast<unsigned>(index);
    if (text_mode) {
      // The third comma-separated field of the head is the sender.
      const char* f = q;
      // Stops behind the second comma: in 3,"REC READ","+49123" that is the quote before the
      // number.
      for (int commas = 0; f < line_end && commas < 2; ++f) {
        if (*f == ',') ++commas;
      }
      while (f < line_end && IsBlank(*f)) ++f;
      if (f < line_end && *f == '"') ++f;
      while (f < line_end && *f != '"' && *f != ',' && static_cast<unsigned char>(*f) >= 0x20 &&
             e.Sender.size() < 512) {
        e.Sender += *f++;
      }
      const char* end = TextEnd(next_line);
      e.Body.assign(next_line, static_cast<size_t>(end - next_line));
      // Cut before trimming, so that blanks exposed by the cut go too.
      if (e.Body.size() > 1023) e.Body.resize(1023);
      while (!e.Body.empty() && static_cast<unsigned char>(e.Body.back()) <= 0x20) e.Body.pop_back();
      p = end;
    } else {
      const char* end = next_line + std::strcspn(next_line, "\r\n");
      e.Body.assign(next_line, static_cast<size_t>(end - next_line));
      p = end;
    }
    // The first entry with an index wins; later ones are dropped.
    if (!seen.insert(e.Index).second) continue;
    entries.push_back(std::move(e));
  }
  return entries;
}
