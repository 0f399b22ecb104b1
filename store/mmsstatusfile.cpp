/*
 * Keeps one INI-style status file per stored message: it derives the path from the message's store
 * name, formats the sections and changes single values. A change to an existing file takes one
 * route: lock it, read it whole through the locked descriptor, edit the text in memory, write it
 * back whole, then close the descriptor. Edits work on whole lines, so sections that are not
 * concerned keep their text. ReadStatusFileValue takes no lock.
 */
#include "store/mmsstatusfile.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/ini.h"
#include "store/queuedirs.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The size test must come first, since the start of the compared tail is computed by subtraction.
bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() &&
         strncasecmp(text.data() + text.size() - end.size(), end.data(), end.size()) == 0;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// Comparing the sizes first keeps a mere prefix from matching and strncasecmp within both views,
// which need not end in NUL.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The lines of a text, each with its line end.
std::vector<std::string> Lines(const std::string& text) {
  // Joined again, the lines give exactly the original text, which the rewriting functions rely on.
  // Only the last one can lack its "\n": "a\r\nb" gives "a\r\n" and "b".
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

// Blanks around and inside the brackets are ignored: " [ Message ]" gives "Message". "[]" is a
// section with an empty name, and text behind the "]" makes the line no section.
bool SectionName(const std::string& line, std::string* name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  *name = Trim(std::string_view(t).substr(1, t.size() - 2));
  return true;
}

// Locks the file that path names now (never creating it); -1 when it is
// missing or cannot be locked in time (errno ENOENT for a missing file).
int LockExisting(const std::string& path) {
  return CreateFileWithRetry(path.c_str(), O_RDWR, kStatusFileLockMs);
}

bool ReadFd(int fd, std::string* text) {
  text->clear();
  // Reading starts at the beginning wherever the descriptor stands. On failure the text may hold
  // only a part and must not be written back.
  if (lseek(fd, 0, SEEK_SET) < 0) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buf, static_cast<size_t>(n));
  }
}

// Under the file's lock: reads it (old_text, may be null, receives that
// text), changes the text and rewrites the file whole. Never creates one.
template <class Change>
StatusFileResult RewriteLocked(const std::string& path, std::string* old_text, Change change) {
  if (path.empty()) return StatusFileResult::Missing;
  int fd = LockExisting(path);
  // errno is looked at before any other call can change it, because it alone tells a missing file
  // from one that could not be locked.
  if (fd < 0) return errno == ENOENT ? StatusFileResult::Missing : StatusFileResult::Failed;
  std::string text;
  StatusFileResult result = StatusFileResult::Failed;
  if (ReadFd(fd, &text)) {
    // Saved before the change, so that a caller can put it back with RestoreStatusFile.
    if (old_text) *old_text = text;
    change(&text);
    if (WriteFileAtomic(path.c_str(), text.data(), text.size())) result = StatusFileResult::Written;
  }
  // Closed only after the write: the lock has to span reading and writing, or a change made by
  // another writer in between would be lost.
  close(fd);
  return result;
}

}  // namespace

std::string CanonicalMmsStoreName(std::string_view name) {
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.remove_prefix(1);
  for (const char* ext : {".mms", ".wml", ".htm"}) {
    if (EndsWithNoCase(name, ext)) {
      // All three endings have four characters. Only one is removed, so a name with two of them
      // fails the length test below.
      name.remove_suffix(4);
      break;
    }
  }
  // YYYYMMDD/HH/XXXXXXXX, "\" accepted for "/".
  if (name.size() != 20) return "";
  // The 20 characters are 8 digits, a separator, 2 digits, a separator and 8 hex digits:
  // "\20250314\09\0000A1B2.mms" becomes "20250314/09/0000A1B2". With fixed positions no dot or
  // further separator can get into the path. Digits are not checked as a date, and hex digits keep
  // their case.
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = (i < 8 || i == 9 || i == 10) ? IsDigit(c) : (i == 8 || i == 11) ? (c == '/' || c == '\\') : IsHex(c);
    if (!ok) return "";
  }
  std::string out(name);
  out[8] = '/';
  out[11] = '/';
  return out;
}

std::string MessageStatusFilePath(std::string_view store_name) {
  std::string name = CanonicalMmsStoreName(store_name);
  if (name.empty()) return "";
  char dir[kQueueFolderSize] = "";
  GetMMSCDataDir(dir);
  if (!dir[0]) return "";
  // Nothing is put between folder and name, so the folder text must already end in "/".
  return std::string(dir) + name + ".INI";
}

// These texts are part of the file format: another spelling would no longer match files already
// written. MarkStatusFileDelivered uses "Recipient Status" as its own literal, which must stay the
// same as here.
const char* MmsStatusListSection(MmsStatusList list) {
  switch (list) {
    case MmsStatusList::RecipientStatus: return "Recipient Status";
    case MmsStatusList::MMSVersion: return "Recipient MMS Version";
    case MmsStatusList::NotifyID: return "NotifyID";
    case MmsStatusList::NotifyPDU: return "NotifyPDU";
    case MmsStatusList::NotifySubmitUser: return "NotifySubmitUser";
  }
  return "";
}

std::string StatusFileValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // Line ends and NUL vanish, other control characters become blanks: "a\r\nb", a tab and "c"
    // give "ab c". A value therefore stays on its own line.
    if (c == '\r' || c == '\n' || c == '\0') continue;
    out += static_cast<unsigned char>(c) < 32 ? ' ' : c;
  }
  return out;
}

bool MmsStatusTail::Empty() const {
  for (const std::string& l : Lines) {
    if (!l.empty()) return false;
  }
  return true;
}

void MmsStatusTail::Add(MmsStatusList list, std::string_view key, std::string_view value) {
  // A key holding "=" would read back cut; such text is no address.
  std::string k = StatusFileValue(key);
  // "[" goes too, because a line that starts with it and ends in "]" would be taken for a section
  // header.
  for (char& c : k) {
    if (c == '=' || c == '[') c = ' ';
  }
  Lines[static_cast<size_t>(list)] += k + "=" + StatusFileValue(value) + "\r\n";
}

std::string FormatStatusMessageSection(const MmsStatusMessageSection& s) {
  std::string t = "[Message]\r\n";
  t += "Sender=" + StatusFileValue(s.Sender) + "\r\n";
  t += "Subject=" + StatusFileValue(s.Subject) + "\r\n";
  t += std::string("DeliveryNotification=") + (s.DeliveryNotification ? "Yes" : "No") + "\r\n";
  // From here on a key is written only when it has a value; the three above are always present.
  if (!s.OriginalMessageID.empty()) t += "OriginalMessageID=" + StatusFileValue(s.OriginalMessageID) + "\r\n";
  if (!s.SenderApplicID.empty()) t += "SenderApplicID=" + StatusFileValue(s.SenderApplicID) + "\r\n";
  if (!s.RecipApplicID.empty()) t += "RecipApplicID=" + StatusFileValue(s.RecipApplicID) + "\r\n";
  if (!s.Created.empty()) t += "Created=" + StatusFileValue(s.Created) + "\r\n";
  return t;
}

std::string FormatStatusTail(const MmsStatusTail& tail) {
  // The leading line end separates the tail from the text before it and also completes a last line
  // that has none. It is returned even for an empty tail.
  std::string t = "\r\n";
  for (size_t i = 0; i < kMmsStatusListCount; ++i) {
    if (tail.Lines[i].empty()) continue;
    t += std::string("[") + MmsStatusListSection(static_cast<MmsStatusList>(i)) + "]\r\n";
    t += tail.Lines[i];
    t += "\r\n";
  }
  return t;
}

int WriteMessageStatusSection(const std::string& path, const MmsStatusMessageSection& section) {
  if (path.empty()) return 0;
  std::string text = FormatStatusMessageSection(section);
  // A new file needs no lock, as creating it fails when one exists. ENOENT means that folders are
  // missing, so they are made and the creation is tried once more.
  if (WriteFileCreateNew(path.c_str(), text.data(), text.size())) return 1;
  if (errno == ENOENT) {
    if (!CreateDirectoryPath(path.c_str())) return 0;
    if (WriteFileCreateNew(path.c_str(), text.data(), text.size())) return 1;
  }
  // Judges the creation that ran last. After a retry, EEXIST means that another writer made the
  // file meanwhile, and it is merged like any older one.
  if (errno != EEXIST) return 0;
  int fd = LockExisting(path);
  if (fd < 0) return 0;
  std::string old;
  int ok = 0;
  if (ReadFd(fd, &old)) {
    // The old [Message] section goes; the new one stands first.
    std::vector<std::string> lines = Lines(old);
    std::string rest, created;
    bool skipping = false, replaced = false;
    for (const std::string& l : lines) {
      std::string name;
      // Decided anew at each header, so skipping ends at the next section. Only the first
      // [Message] section is dropped, together with the blank line behind it; lines before any
      // header are kept.
      if (SectionName(l, &name)) skipping = !replaced && EqualNoCase(name, "Message");
      if (skipping) {
        replaced = true;
        std::string t = Trim(l);
        size_t eq = t.find('=');
        if (created.empty() && eq != std::string::npos && EqualNoCase(Trim(t.substr(0, eq)), "Created")) {
          created = Trim(t.substr(eq + 1));
        }
        continue;
      }
      rest += l;
    }
    // The message keeps the time it was first stored.
    if (!section.Created.empty() && !created.empty()) {
      // Only a section that brings a Created value gets the old one in its place; one without it
      // is written without a Created line.
      MmsStatusMessageSection kept = section;
      kept.Created = created;
      text = FormatStatusMessageSection(kept);
    }
    std::string out = text + rest;
    ok = WriteFileAtomic(path.c_str(), out.data(), out.size());
  }
  close(fd);
  return ok;
}

StatusFileResult AppendStatusTail(const std::string& path, const MmsStatusTail& tail, std::string* old_text) {
  // Adds at the end only, and leaves a missing file missing.
  return RewriteLocked(path, old_text, [&](std::string* text) { *text += FormatStatusTail(tail); });
}

int RestoreStatusFile(const std::string& path, const std::string& text) {
  int fd = LockExisting(path);
  if (fd < 0) return 0;
  // Replaces whatever the file holds by now, including changes others made after text was read.
  int ok = WriteFileAtomic(path.c_str(), text.data(), text.size());
  close(fd);
  return ok;
}

std::string ReadStatusFileValue(const std::string& path, const char* section, const char* key, const char* def,
                                size_t max_length) {
  std::string value;
  // The default covers an empty path as well as a value that is not found. It is cut to max_length
  // bytes like a stored value.
  if (path.empty() || !IniReadFile(path.c_str()).Find(section, key, &value)) value = def ? def : "";
  if (value.size() > max_length) value.resize(max_length);
  return value;
}

void SetIniTextValue(std::string* text, std::string_view section, std::string_view key, std::string_view value) {
  std::vector<std::string> lines = Lines(*text);
  const std::string entry = std::string(key) + "=" + StatusFileValue(value) + "\r\n";
  // header is -1 until the section is found, then its line index, and -2 once the key has been
  // replaced. last is the section's last line that is not blank.
  int header = -1, last = -1;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    std::string name;
    if (SectionName(lines[i], &name)) {
      // The next header ends the search, so only the first section of that name is looked at.
      if (header >= 0) break;
      if (EqualNoCase(name, section)) header = last = i;
      continue;
    }
    if (header < 0) continue;
    std::string t = Trim(lines[i]);
    if (!t.empty()) last = i;
    size_t eq = t.find('=');
    if (eq != std::string::npos && EqualNoCase(Trim(std::string_view(t).substr(0, eq)), key)) {
      lines[i] = entry;
      header = -2;  // done
      break;
    }
  }
  if (header >= 0) {
    if (lines[last].empty() || lines[last].back() != '\n') lines[last] += "\r\n";
    lines.insert(lines.begin() + last + 1, entry);
  } else if (header == -1) {
    // Without this the new header would be glued to an unfinished last line and not be read as a
    // section.
    if (!lines.empty() && lines.back().back() != '\n') lines.back() += "\r\n";
    lines.push_back("[" + std::string(section) + "]\r\n");
    lines.push_back(entry);
  }
  text->clear();
  for (const std::string& l : lines) *text += l;
}

// Test and change happen under one lock, so when two callers report the same recipient at once,
// one gets Marked and the other AlreadyDelivered.
RetrievalMark MarkStatusFileDelivered(const std::string& path, const std::string& recipient) {
  if (path.empty()) return RetrievalMark::NoFile;
  int fd = LockExisting(path);
  if (fd < 0) return errno == ENOENT ? RetrievalMark::NoFile : RetrievalMark::Failed;
  std::string text;
  RetrievalMark result = RetrievalMark::Failed;
  if (ReadFd(fd, &text)) {
    std::string value;
    // The lock is held, so the file read here is the one being changed.
    if (!IniReadFile(path.c_str()).Find("Recipient Status", recipient.c_str(), &value) || value.empty()) {
      // An absent recipient and one with an empty value are treated alike, and the file is not
      // written.
      result = RetrievalMark::NotListed;
    } else if (EqualNoCase(value, "Delivered")) {
      result = RetrievalMark::AlreadyDelivered;
    } else {
      SetIniTextValue(&text, "Recipient Status", recipient, "Delivered");
      if (WriteFileAtomic(path.c_str(), text.data(), text.size())) result = RetrievalMark::Marked;
    }
  }
  close(fd);
  return result;
}

StatusFileResult SetStatusFileValues(const std::string& path, const std::vector<StatusFileSetting>& values) {
  return RewriteLocked(path, nullptr, [&](std::string* text) {
    // All settings go into the text in memory before the single write, so a failure before that
    // write applies none of them. When a key comes twice, the later value stays.
    for (const StatusFileSetting& v : values) SetIniTextValue(text, v.Section, v.Key, v.Value);
  });
}
