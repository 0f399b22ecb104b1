// INI files with the private-profile semantics the system relies on:
// section and key names compared without regard to case, the first match
// wins, the default when a key is missing, integers read from the leading
// digits. A write replaces the whole file atomically (temporary file, then
// rename) under an exclusive lock on the file, so two processes never
// corrupt it and a reader never sees half a file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The value of key in section, or def when the key is missing. Blanks around
// the value are removed, and one pair of matching quotes around it. The
// result is cut to size - 1 bytes and always terminated. Returns the length
// written.
//  - section null: the names of all sections, each NUL-terminated, with one
//    more NUL at the end;
//  - key null: the names of the keys of section, in the same form.
uint32_t IniGetString(const char* section, const char* key, const char* def, char* out,
                      uint32_t size, const char* path);

// The key's value read as a decimal integer (optional sign, leading digits;
// 0 when it starts with anything else); def when the key is missing or empty.
int IniGetInt(const char* section, const char* key, int def, const char* path);

// Sets key to value in section, creating the section and the file when
// missing. value null deletes the key; key null deletes the whole section.
// CR, LF and NUL are removed from key and value so no text can add a line.
// Returns 1 on success.
int IniWriteString(const char* section, const char* key, const char* value, const char* path);

// All key=value pairs of a section, in file order (a later duplicate key is
// listed too; lookups use the first).
std::vector<std::pair<std::string, std::string>> IniReadSection(const char* section,
                                                                const char* path);
// All section names, in file order.
std::vector<std::string> IniSectionNames(const char* path);

// The whole section as "key=value" strings, each NUL-terminated, with one
// more NUL at the end, cut to size. Returns the length written without the
// final NUL.
uint32_t IniGetSection(const char* section, char* out, uint32_t size, const char* path);

// ---- The whole file at once ---------------------------------------------------
// For readers that take many keys from one file (the settings tables): the
// file is read and parsed once, and every lookup follows the same rules as
// IniGetString (first section of the name, first key of the name, blanks and
// one pair of quotes removed).

// What identifies one version of a file: it changed when any field differs.
struct IniFileStamp {
  bool Exists = false;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = -1;
  int64_t ModifiedNs = 0;
  bool operator==(const IniFileStamp&) const = default;
};

IniFileStamp IniStampOf(const char* path);

enum class IniFileState : uint8_t {
  Read,        // read and parsed
  Missing,     // no such file
  Unreadable,  // there, but could not be read (rights, a folder)
  Empty,       // nothing but blanks
  Binary,      // holds NUL bytes: not a text file, taken as empty
};

struct IniParsedFile;

class IniFile {
 public:
  IniFile();  // an empty file
  IniFileState State() const { return state_; }
  const IniFileStamp& Stamp() const { return stamp_; }
  // The value of key in the first section named section; false when missing.
  bool Find(const char* section, const char* key, std::string* value) const;
  bool HasSection(const char* section) const;
  std::vector<std::string> SectionNames() const;
  // The key=value pairs of the first section named section, in file order.
  std::vector<std::pair<std::string, std::string>> Section(const char* section) const;

 private:
  friend IniFile IniReadFile(const char* path);
  IniFileState state_;
  IniFileStamp stamp_;
  std::shared_ptr<const IniParsedFile> doc_;
};

// Reads and parses path once. A file replaced while it is read is read again
// (a few times), so the result is one whole version of the file.
IniFile IniReadFile(const char* path);
