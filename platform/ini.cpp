/*
 * Reads and edits INI text files. Lookups go through Load, which keeps parsed documents in a
 * mutex-guarded cache and reuses one only while the file's stat data still matches its stamp.
 * Writing does not use the cache: it edits the text line by line under a file lock, so comments
 * and untouched lines survive, and publishes the result as a whole new file, whose changed stamp
 * makes the next lookup parse again. IniReadFile also bypasses the cache and returns a snapshot
 * that tells a missing, unreadable, binary or empty file from a parsed one.
 */
#include "platform/ini.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/files.h"

namespace {

struct IniEntry {
  std::string key;
  std::string value;
};

struct IniSection {
  std::string name;
  std::vector<IniEntry> entries;
};

// Sections and entries stay in file order with duplicates kept. Lookups take the first match, so a
// later section or key of the same name shows up only in listings.
struct IniDoc {
  std::vector<IniSection> sections;
};

// Tells whether a path still names the same content: device and inode change when the file is
// replaced, size and modification time when it is edited in place.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  int64_t mtime_ns = 0;
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime_ns == o.mtime_ns;
  }
};

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// Strips one pair of matching outer quotes. Callers trim first, so blanks inside the quotes
// survive. A lone quote character is both front and back, hence the length test.
std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// A header line "[name]" gives the name; anything else gives false.
bool ParseHeader(const std::string& trimmed, std::string* name) {
  if (trimmed.empty() || trimmed[0] != '[') return false;
  // The first "]" ends the name and the rest of the line is ignored: "[a] x" gives "a".
  size_t close = trimmed.find(']');
  if (close == std::string::npos) return false;
  *name = Trim(trimmed.substr(1, close - 1));
  return true;
}

// A "key=value" line; comments and lines without "=" are not entries.
bool ParseEntry(const std::string& trimmed, std::string* key, std::string* value) {
  if (trimmed.empty() || trimmed[0] == ';') return false;
  // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c".
  size_t eq = trimmed.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(trimmed.substr(0, eq));
  if (key->empty()) return false;
  *value = Unquote(Trim(trimmed.substr(eq + 1)));
  return true;
}

// Each line keeps its line ending, so joining the lines gives the text back byte for byte, which
// IniWriteString relies on. "a\nb" gives "a\n" and "b"; an empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl + 1 - start));
    start = nl + 1;
  }
  return lines;
}

IniDoc Parse(const std::string& text) {
  IniDoc doc;
  // Points into doc.sections, whose elements may move when a section is added, so it is set again
  // after every push_back. While it is null, entries above the first header are dropped.
  IniSection* cur = nullptr;
  for (const std::string& line : SplitLines(text)) {
    std::string t = Trim(line);
    std::string name, key, value;
    if (ParseHeader(t, &name)) {
      doc.sections.push_back(IniSection{name, {}});
      cur = &doc.sections.back();
    } else if (cur && ParseEntry(t, &key, &value)) {
      cur->entries.push_back(IniEntry{key, value});
    }
  }
  return doc;
}

bool StampOf(const char* path, FileStamp* s) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  s->dev = st.st_dev;
  s->ino = st.st_ino;
  s->size = st.st_size;
  s->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return true;
}

struct CachedDoc {
  FileStamp stamp;
  std::shared_ptr<const IniDoc> doc;
};

// Guards g_cache. It is held for the lookup and the store but not while a file is read or parsed,
// so two threads may parse the same file at once and the later store stays.
std::mutex g_cache_mutex;
// Keyed by the path as the caller spells it. Documents are const and shared, so a reader keeps its
// own alive after the entry is replaced.
std::map<std::string, CachedDoc> g_cache;

// The parsed file, from the cache while the file is unchanged. A missing
// file is an empty document.
std::shared_ptr<const IniDoc> Load(const char* path) {
  // Returned in place of null, so callers use the result without a check.
  static const std::shared_ptr<const IniDoc> empty = std::make_shared<IniDoc>();
  if (!path || !*path) return empty;
  FileStamp stamp;
  if (!StampOf(path, &stamp)) return empty;
  {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    auto it = g_cache.find(path);
    if (it != g_cache.end() && it->second.stamp == stamp) return it->second.doc;
  }
  std::string text;
  if (!ReadWholeFile(path, &text)) return empty;
  auto doc = std::make_shared<const IniDoc>(Parse(text));
  // The stamp is taken again after reading; a file replaced while it was read
  // is not cached and is read anew next time.
  FileStamp after;
  if (StampOf(path, &after) && after == stamp) {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    g_cache[path] = CachedDoc{stamp, doc};
  }
  return doc;
}

// The result points into doc, so the caller must hold the document for as long as it uses the
// pointer.
const IniSection* FindSection(const IniDoc& doc, const char* section) {
  for (const IniSection& s : doc.sections) {
    if (strcasecmp(s.name.c_str(), section) == 0) return &s;
  }
  return nullptr;
}

const IniEntry* FindEntry(const IniSection& s, const char* key) {
  for (const IniEntry& e : s.entries) {
    if (strcasecmp(e.key.c_str(), key) == 0) return &e;
  }
  return nullptr;
}

// Copies a list of names as NUL-separated strings ending with an extra NUL.
uint32_t CopyNameList(const std::vector<std::string>& names, char* out, uint32_t size) {
  if (size == 0) return 0;
  if (size == 1) {
    out[0] = '\0';
    return 0;
  }
  uint32_t pos = 0;
  // The first name that does not fit ends the list, even if a later one would fit. "a" and "bc"
  // need 6 bytes: pos goes 0, 2, 5, the closing NUL lands at 5 and 5 is returned. With size 5 only
  // "a" is copied and 2 is returned.
  for (const std::string& n : names) {
    // Room for the name, its NUL and the list's closing NUL.
    if (pos + n.size() + 2 > size) break;
    std::memcpy(out + pos, n.c_str(), n.size() + 1);
    pos += static_cast<uint32_t>(n.size()) + 1;
  }
  out[pos] = '\0';
  return pos;
}

// Drops line breaks so that a written name or value stays on one line: a value "x\n[b]" becomes
// "x[b]" and cannot start a new section.
std::string Clean(const char* s) {
  std::string out;
  for (const char* p = s; *p; ++p) {
    if (*p != '\r' && *p != '\n') out += *p;
  }
  return out;
}

}  // namespace

// A null section lists the section names, and a null key lists the keys of the section. Otherwise
// the value, or the trimmed default, is cut to size - 1 bytes: "hello" with size 4 gives "hel" and
// returns 3.
uint32_t IniGetString(const char* section, const char* key, const char* def, char* out,
                      uint32_t size, const char* path) {
  if (!out || size == 0) return 0;
  auto doc = Load(path);
  if (!section) {
    std::vector<std::string> names;
    for (const IniSection& s : doc->sections) names.push_back(s.name);
    return CopyNameList(names, out, size);
  }
  const IniSection* s = FindSection(*doc, section);
  if (!key) {
    std::vector<std::string> names;
    if (s) {
      for (const IniEntry& e : s->entries) names.push_back(e.key);
    }
    return CopyNameList(names, out, size);
  }
  const IniEntry* e = s ? FindEntry(*s, key) : nullptr;
  std::string value = e ? e->value : Trim(def ? def : "");
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return static_cast<uint32_t>(n);
}

// A missing key and an empty value both give def. Text that does not start with a number gives 0,
// not def, and "12abc" gives 12.
int IniGetInt(const char* section, const char* key, int def, const char* path) {
  char buf[64];
  IniGetString(section, key, "", buf, sizeof buf, path);
  if (!buf[0]) return def;
  return std::atoi(buf);
}

// Returns repeated keys too, where IniGetString sees only the first. The section must not be null.
std::vector<std::pair<std::string, std::string>> IniReadSection(const char* section,
                                                                const char* path) {
  std::vector<std::pair<std::string, std::string>> out;
  auto doc = Load(path);
  if (const IniSection* s = FindSection(*doc, section)) {
    for (const IniEntry& e : s->entries) out.emplace_back(e.key, e.value);
  }
  return out;
}

std::vector<std::string> IniSectionNames(const char* path) {
  std::vector<std::string> out;
  auto doc = Load(path);
  for (const IniSection& s : doc->sections) out.push_back(s.name);
  return out;
}

uint32_t IniGetSection(const char* section, char* out, uint32_t size, const char* path) {
  std::vector<std::string> lines;
  for (auto& kv : IniReadSection(section, path)) lines.push_back(kv.first + "=" + kv.second);
  return CopyNameList(lines, out, size);
}

// A null key removes the whole section, and a null value removes the key. Removing something that
// is not there counts as success.
int IniWriteString(const char* section, const char* key, const char* value, const char* path) {
  if (!section || !*section || !path || !*path) return 0;
  const std::string sec = Clean(section);
  const std::string k = key ? Trim(Clean(key)) : std::string();
  if (key && k.empty()) return 0;
  const std::string v = value ? Clean(value) : std::string();

  // Lock the file that the path names now; when another writer replaced it
  // while we waited, lock the new one.
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // O_CREAT gives the first writer of a new file something to lock.
    fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) return 0;
    if (flock(fd, LOCK_EX) != 0) {
      close(fd);
      return 0;
    }
    // Each writer publishes a new inode, so the lock just obtained may be on a file already
    // replaced. Editing that old text would lose the other writer's change.
    struct stat held, now;
    if (fstat(fd, &held) == 0 && stat(path, &now) == 0 && held.st_ino == now.st_ino &&
        held.st_dev == now.st_dev) {
      break;
    }
    close(fd);
    fd = -1;
  }
  if (fd < 0) return 0;

  std::string text;
  {
    char buf[65536];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
  }
  // One CRLF anywhere makes the added lines end in CRLF; existing lines keep their own endings.
  const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::vector<std::string> lines = SplitLines(text);

  // Locate the section and, inside it, the key.
  int header = -1, end = static_cast<int>(lines.size()), keyline = -1, last_entry = -1;
  // For "[a]", "x=1", "", "[b]" and section "a" this gives header 0, last_entry 1 and end 3. A new
  // key then goes in at index 2, above the blank line that separates the sections. last_entry
  // starts at the header, so an empty section takes its first key directly below it.
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    std::string t = Trim(lines[i]);
    std::string name, ek, ev;
    if (ParseHeader(t, &name)) {
      if (header >= 0) {
        end = i;
        break;
      }
      if (strcasecmp(name.c_str(), sec.c_str()) == 0) {
        header = i;
        last_entry = i;
      }
    } else if (header >= 0) {
      if (!t.empty()) last_entry = i;
      if (keyline < 0 && key && ParseEntry(t, &ek, &ev) && strcasecmp(ek.c_str(), k.c_str()) == 0) {
        keyline = i;
      }
    }
  }

  // Stays true unless a removal finds nothing; the file is then not rewritten and its cached
  // document remains valid.
  bool changed = true;
  if (!key) {
    // Takes everything up to the next header, comments and blank lines included.
    if (header >= 0) lines.erase(lines.begin() + header, lines.begin() + end);
    else changed = false;
  } else if (!value) {
    if (keyline >= 0) lines.erase(lines.begin() + keyline);
    else changed = false;
  } else if (keyline >= 0) {
    lines[keyline] = k + "=" + v + eol;
  } else if (header >= 0) {
    // The file's last line may lack a line ending; without this "x=1" and a new "y=2" would merge
    // into one line.
    if (!lines[last_entry].empty() && lines[last_entry].back() != '\n') lines[last_entry] += eol;
    lines.insert(lines.begin() + last_entry + 1, k + "=" + v + eol);
  } else {
    if (!lines.empty() && !lines.back().empty() && lines.back().back() != '\n') lines.back() += eol;
    lines.push_back("[" + sec + "]" + eol);
    lines.push_back(k + "=" + v + eol);
  }

  int ok = 1;
  if (changed) {
    std::string out;
    for (const std::string& l : lines) out += l;
    ok = WriteFileAtomic(path, out.data(), out.size());
  }
  close(fd);  // releases the lock after the new file is in place
  return ok;
}

// ---- The whole file at once -------------------------------------------------

struct IniParsedFile {
  IniDoc doc;
};

// Exists stays false for a null or empty path and for any failure of stat, not just a missing
// file.
IniFileStamp IniStampOf(const char* path) {
  IniFileStamp out;
  FileStamp s;
  if (!path || !*path || !StampOf(path, &s)) return out;
  out.Exists = true;
  out.Device = static_cast<uint64_t>(s.dev);
  out.Inode = static_cast<uint64_t>(s.ino);
  out.Size = static_cast<int64_t>(s.size);
  out.ModifiedNs = s.mtime_ns;
  return out;
}

// Starts with an empty document, so the lookups work in every state without a null check.
IniFile::IniFile() : state_(IniFileState::Missing), doc_(std::make_shared<IniParsedFile>()) {}

// Takes a stamp before and after reading and accepts the text only if both agree. After five
// disturbed tries the state is Unreadable. In every state but Read the document stays empty.
IniFile IniReadFile(const char* path) {
  IniFile file;
  for (int attempt = 0; attempt < 5; ++attempt) {
    IniFileStamp before = IniStampOf(path);
    file.stamp_ = before;
    if (!before.Exists) {
      file.state_ = IniFileState::Missing;
      return file;
    }
    std::string text;
    if (!ReadWholeFile(path, &text)) {
      file.state_ = IniFileState::Unreadable;
      return file;
    }
    if (!(IniStampOf(path) == before)) continue;  // replaced while read
    if (text.find('\0') != std::string::npos) {
      file.state_ = IniFileState::Binary;
      return file;
    }
    // Blank text counts as Empty, while a file holding only comments is Read with no sections.
    if (Trim(text).empty()) {
      file.state_ = IniFileState::Empty;
      return file;
    }
    auto parsed = std::make_shared<IniParsedFile>();
    parsed->doc = Parse(text);
    file.doc_ = std::move(parsed);
    file.state_ = IniFileState::Read;
    return file;
  }
  file.state_ = IniFileState::Unreadable;
  return file;
}

// Tells a missing key (false, value untouched) from an empty one (true, value set to ""). A null
// value just tests for the key.
bool IniFile::Find(const char* section, const char* key, std::string* value) const {
  if (!section || !key) return false;
  const IniSection* s = FindSection(doc_->doc, section);
  const IniEntry* e = s ? FindEntry(*s, key) : nullptr;
  if (!e) return false;
  if (value) *value = e->value;
  return true;
}

bool IniFile::HasSection(const char* section) const {
  return section && FindSection(doc_->doc, section) != nullptr;
}

// Repeated section names are listed each time, though Section returns the entries of the first
// only.
std::vector<std::string> IniFile::SectionNames() const {
  std::vector<std::string> out;
  for (const IniSection& s : doc_->doc.sections) out.push_back(s.name);
  return out;
}

std::vector<std::pair<std::string, std::string>> IniFile::Section(const char* section) const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!section) return out;
  if (const IniSection* s = FindSection(doc_->doc, section)) {
    for (const IniEntry& e : s->entries) out.emplace_back(e.key, e.value);
  }
  return out;
}
