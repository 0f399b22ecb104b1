/*
 * Builds file names for message parts out of text that came with the message, and finds free names
 * in a folder. MakePartFileName takes the first source that leaves something after cleaning: the
 * name, the content id, then the part number. ContentTypeToExtension supplies extensions, from a
 * small built-in table first and then from a table loaded once and shared between threads under a
 * mutex. MakeFileNameUnique is a separate step on a full path; it only looks for a free name and
 * creates nothing.
 */
#include "store/mmsfilenames.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/text.h"
#include "platform/files.h"
#include "store/queuedirs.h"

namespace {

constexpr char kSystemMimeTypes[] = "/etc/mime.types";

struct MimeTable {
  std::string path;
  std::map<std::string, std::string> extension_of;  // lower-case type -> ".ext"
};

// Guards the path and the table pointer below. A loaded table is never changed, so a caller goes
// on reading its own shared pointer after the lock is released.
std::mutex g_mime_mutex;
std::string g_mime_path = kSystemMimeTypes;
std::shared_ptr<const MimeTable> g_mime_table;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(CharToLower(static_cast<unsigned char>(c)));
  return text;
}

// The table of a mime.types file: "type ext ext ..." lines, '#' comments;
// the first extension of the first line of a type is the one used.
std::shared_ptr<const MimeTable> LoadMimeTable(const std::string& path) {
  auto table = std::make_shared<MimeTable>();
  table->path = path;
  std::string text;
  // An unreadable file gives an empty table, which is kept like a full one, so the file is not
  // tried again for every lookup.
  if (!ReadWholeFile(path.c_str(), &text)) return table;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    const char* blanks = " \t\r";
    size_t type_start = line.find_first_not_of(blanks);
    if (type_start == std::string::npos) continue;
    size_t type_end = line.find_first_of(blanks, type_start);
    // A type without an extension makes no entry, so a later line for the same type can still
    // supply one.
    if (type_end == std::string::npos) continue;
    size_t ext_start = line.find_first_not_of(blanks, type_end);
    if (ext_start == std::string::npos) continue;
    size_t ext_end = line.find_first_of(blanks, ext_start);
    if (ext_end == std::string::npos) ext_end = line.size();
    std::string type = Lower(line.substr(type_start, type_end - type_start));
    // emplace leaves an existing entry alone, which makes the first line win. "image/tiff tiff
    // tif" stores ".tiff".
    table->extension_of.emplace(type, "." + line.substr(ext_start, ext_end - ext_start));
  }
  return table;
}

// Loads at first use and whenever the path differs from the loaded one. Only the path is compared,
// so an edited file under the same path is not read again. Loading under the lock makes other
// callers wait instead of loading too.
std::shared_ptr<const MimeTable> CurrentMimeTable() {
  std::lock_guard<std::mutex> lock(g_mime_mutex);
  if (!g_mime_table || g_mime_table->path != g_mime_path) g_mime_table = LoadMimeTable(g_mime_path);
  return g_mime_table;
}

bool IsUnsafeFileNameChar(char c) {
  return c == '?' || c == '*' || c == ':' || c == '/' || c == '\\' || c == '|';
}

// Keeps what follows the last occurrence of c.
void KeepAfterLast(char* text, char c) {
  // Text without c stays as it is. The two ranges overlap, hence memmove, and the extra byte moves
  // the final NUL.
  const char* last = std::strrchr(text, c);
  if (last) std::memmove(text, last + 1, std::strlen(last + 1) + 1);
}

// A name or path exists (a dangling symbolic link counts too).
bool NameTaken(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

}  // namespace

void SetMimeTypesFileForTest(const char* path) {
  std::lock_guard<std::mutex> lock(g_mime_mutex);
  g_mime_path = path ? path : kSystemMimeTypes;
}

void ContentTypeToExtension(const char* content_type, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  // Emptied first, so every early return and every unknown type leaves a valid empty text.
  out[0] = '\0';
  if (!content_type) return;
  std::string type(content_type);
  size_t semicolon = type.find(';');
  if (semicolon != std::string::npos) type.resize(semicolon);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  size_t first = type.find_first_not_of(" \t");
  type = Lower(first == std::string::npos ? std::string() : type.substr(first));
  if (type.empty()) return;
  static constexpr struct {
    const char* type;
    const char* extension;
  } kBuiltIn[] = {{"image/jpeg", ".jpg"},
                  {"image/gif", ".gif"},
                  {"image/vnd.wap.wbmp", ".wbmp"},
                  {"text/plain", ".txt"},
                  {"application/smil", ".smil"}};
  // The built-in rows come first and so hold whatever the system's file says. " Image/JPEG ;
  // name=x" has become "image/jpeg" by now and gives ".jpg".
  for (const auto& row : kBuiltIn) {
    if (type == row.type) {
      CopyBounded(out, row.extension, out_size);
      return;
    }
  }
  std::shared_ptr<const MimeTable> table = CurrentMimeTable();
  // The limit of 50 counts the dot, so an accepted extension fits the 64-byte buffers in
  // MakePartFileName.
  auto it = table->extension_of.find(type);
  // An extension that is not a plain name is not taken.
  if (it != table->extension_of.end() && it->second.size() <= 50 &&
      it->second.find_first_of("/\\") == std::string::npos)
    CopyBounded(out, it->second.c_str(), out_size);
}

int IsFileNameSafe(const char* text) {
  for (const char* p = text; p && *p; ++p)
    if (IsUnsafeFileNameChar(*p)) return 0;
  return 1;
}

void MakeFileNameSafe(char* text) {
  for (char* p = text; p && *p; ++p)
    if (IsUnsafeFileNameChar(*p)) *p = '-';
}

void StripQuotes(char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  // Nested pairs come off one by one: a name in double quotes around <pic.gif> ends as pic.gif. A
  // single quote character alone stays, and an empty pair gives an empty text.
  while (n >= 2) {
    char a = text[0], b = text[n - 1];
    if (!((a == '"' && b == '"') || (a == '\'' && b == '\'') || (a == '<' && b == '>'))) break;
    std::memmove(text, text + 1, n - 2);
    n -= 2;
    text[n] = '\0';
  }
}

int MakeFileNameUnique(char* path, size_t path_size) {
  if (!path || path_size == 0) return 0;
  std::string whole(path);
  size_t slash = whole.rfind('/');
  size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = whole.rfind('.');
  std::string stem = whole, extension;
  // A dot in a folder name is no extension: "/in.box/pic" becomes "/in.box/pic1". An ending of
  // more than 99 characters counts as part of the stem.
  if (dot != std::string::npos && dot >= name_start && whole.size() - dot - 1 <= 99) {
    stem = whole.substr(0, dot);
    extension = whole.substr(dot);
  }
  // Writes to path only when the candidate is free and fits with its NUL, so path is unchanged if
  // all attempts fail.
  auto try_name = [&](const std::string& candidate) {
    if (candidate.size() >= path_size || NameTaken(candidate.c_str())) return false;
    std::memcpy(path, candidate.c_str(), candidate.size() + 1);
    return true;
  };
  // The name as given is not tried: even a free "pic.gif" becomes "pic1.gif".
  for (int n = 1; n <= 100; ++n)
    if (try_name(stem + std::to_string(n) + extension)) return 1;
  // Every numbered name is taken: a name from the store's unique ids, which
  // no other writer hands out again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char id[16];
    std::snprintf(id, sizeof id, "-%08X", NextUniqueId());
    if (try_name(stem + id + extension)) return 1;
  }
  return 0;
}

void MakePartFileName(const char* name, const char* content_id, const char* content_type,
                      unsigned part_number, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  char work[1024];
  // Must run before MakeFileNameSafe, which would turn the separators into "-" and keep the
  // folders in the name. "C:\pics/a.gif" is cut to "pics/a.gif" and then to "a.gif".
  auto cut_folders = [](char* text) {
    KeepAfterLast(text, '\\');
    KeepAfterLast(text, '/');
    KeepAfterLast(text, ':');
  };
  CopyBounded(work, name ? name : "", sizeof work);
  if (work[0]) {
    // Quotes go first because they enclose the whole path; cutting "<dir/a.gif>" first would leave
    // "a.gif>".
    StripQuotes(work);
    cut_folders(work);
    MakeFileNameSafe(work);
  }
  // Also reached when a name was given but nothing is left of it, as with "pics/".
  if (!work[0] && content_id && *content_id) {
    CopyBounded(work, content_id, sizeof work);
    StripQuotes(work);
    if (work[0]) {
      StripQuotes(work);
      cut_folders(work);
      MakeFileNameSafe(work);
      if (work[0] && !std::strchr(work, '.')) {
        char extension[64];
        ContentTypeToExtension(content_type, extension, sizeof extension);
        AppendBounded(work, extension, sizeof work);
      }
    }
  }
  // Last resort, which is never empty: part 3 of type image/jpeg becomes "unk3.jpg", and an
  // unknown type gives "unk3".
  if (!work[0]) {
    char extension[64];
    ContentTypeToExtension(content_type, extension, sizeof extension);
    std::snprintf(work, sizeof work, "unk%u%s", part_number, extension);
  }
  char safe[sizeof work];
  MakePathSafeName(work, safe, sizeof safe);
  size_t limit = std::min(kPartFileNameMax, out_size - 1);
  size_t length = std::strlen(safe);
  if (length > limit) {
    // Cut before the extension, which stays (a very long extension is cut
    // with the rest).
    const char* dot = std::strrchr(safe, '.');
    size_t ext_length = dot ? std::strlen(dot) : 0;
    if (ext_length > 0 && ext_length < limit / 2) {
      // With a limit of 100, a 120-character name ending in ".jpg" keeps its first 96 characters,
      // and the 4 of the extension move to offset 96 together with the NUL.
      std::memmove(safe + limit - ext_length, dot, ext_length + 1);
    } else {
      safe[limit] = '\0';
    }
  }
  CopyBounded(out, safe, out_size);
}
