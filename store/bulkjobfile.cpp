#include "store/bulkjobfile.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "platform/files.h"
#include "store/queuescan.h"

namespace {

constexpr char kFolderKey[] = "Folder=";
constexpr char kNextKey[] = "Next=";

// CR and LF removed; for a file name also "=", which ends the name in a line.
std::string OneLine(const char* text, bool file_name) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\r' || *p == '\n') continue;
    out.push_back(file_name && *p == '=' ? '-' : *p);
  }
  return out;
}

}  // namespace

void AppendBulkListLine(std::string* text, const char* file_name, const char* recipient, const char* route) {
  char safe[kQueueFolderSize];
  MakePathSafeName(OneLine(file_name, true).c_str(), safe, sizeof safe);
  text->append(safe);
  text->push_back('=');
  text->append(OneLine(recipient, false));
  std::string r = OneLine(route, false);
  if (!r.empty()) {
    text->push_back(';');
    text->append(r);
  }
  text->append("\r\n");
}

int ParseBulkListLine(char* line, BulkListLine* out) {
  *out = BulkListLine();
  char* start = SkipWhiteSpace(line);
  // Only the first "=" splits, so a recipient may contain one: "A=b=c" gives name A and recipient
  // b=c.
  char* eq = std::strchr(start, '=');
  if (!eq) return 0;
  *eq = '\0';
  out->FileName = start;
  out->Recipient = SkipBlanks(eq + 1);
  char* route = std::strchr(out->Recipient, ';');
  if (route) {
    *route++ = '\0';
    out->Route = route;
  }
  return 1;
}

std::string FormatBulkListProgressNumber(uint64_t next) {
  char number[32];
  // The largest 64-bit value has 20 digits, so the padded number never outgrows its field.
  std::snprintf(number, sizeof number, "%020" PRIu64, next);
  return number;
}

std::string FormatBulkListProgress(const BulkListProgress& p) {
  return kFolderKey + p.Folder + "\r\n" + kNextKey + FormatBulkListProgressNumber(p.Next) + "\r\n";
}

size_t BulkListProgressNumberOffset(const BulkListProgress& p) {
  // The 2 is the CR LF after the folder: for folder AB the number starts at 7 + 2 + 2 + 5 = 16.
  return std::strlen(kFolderKey) + p.Folder.size() + 2 + std::strlen(kNextKey);
}

int ParseBulkListProgress(const std::string& text, BulkListProgress* p) {
  const size_t folder_at = std::strlen(kFolderKey);
  const size_t next_at = std::strlen(kNextKey);
  size_t eol = text.find("\r\n");
  if (text.compare(0, folder_at, kFolderKey) != 0 || eol == std::string::npos) return 0;
  std::string folder = text.substr(folder_at, eol - folder_at);
  std::string rest = text.substr(eol + 2);
  // The length test here keeps the digit loop below, which indexes rest unchecked, inside the
  // text.
  if (folder.empty() || folder.size() > kBulkProgressFolderMax || folder.find('/') != std::string::npos ||
      folder[0] == '.' || rest.compare(0, next_at, kNextKey) != 0 ||
      rest.size() < next_at + kBulkProgressNumberWidth) {
    return 0;
  }
  uint64_t next = 0;
  for (size_t i = next_at; i < next_at + kBulkProgressNumberWidth; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return 0;
    next = next * 10 + static_cast<uint64_t>(rest[i] - '0');
  }
  // Stored only after every check has passed, so a rejected text leaves the caller's record
  // unchanged.
  p->Folder = folder;
  p->Next = next;
  return 1;
}
