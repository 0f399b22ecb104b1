// Settings as one typed table per group: each row names the key's section,
// key, type, default, valid range or values and when a change takes effect,
// and the field of the record it fills. A record is loaded from INI files in
// one pass (each file read once), every bad value is reported with its file,
// section, key, the value given and the value used, and the program reads an
// immutable snapshot that is replaced whole when a file changes.
//
//   struct LinkSettings { int32_t WindowSize; char UserName[16]; };
//   const SettingRow<LinkSettings> kLinkRows[] = {
//       {{.key = "WindowSize", .type = SettingType::Number, .def = "1", .min = 0, .max = 100,
//         .when = TakesEffect::NextConnection},
//        SettingFieldOf<&LinkSettings::WindowSize>()},
//       ...};
//   LoadSettingsRecord(kLinkRows, {&smsgw_ini}, "SMPP - host:2775", "SMPP", &record, &reports);
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/ini.h"

enum class SettingType : uint8_t {
  Flag,    // the INI boolean (Yes/No, True/False, On, 1/0)
  Number,  // a whole decimal number, optional sign, within [min, max]
  Text,    // any text, cut to the field's width (or to max when max > 0)
  Choice,  // one of values ("A|B|C"), compared without regard to case
  Custom,  // the row's own parser
};

// When a changed value is taken into use by the running program.
enum class TakesEffect : uint8_t { Live, NextConnection, Restart };

// How the field is stored in the record.
enum class SettingFieldKind : uint8_t { Bool, Int32, UInt32, UInt16, UInt8, Int64, UInt64, Chars, String };

// Row flags.
inline constexpr uint32_t kSettingFallback = 1;      // missing in the load's section: look in its fallback
inline constexpr uint32_t kSettingEmptyIsMissing = 2;  // an empty text value takes the default
inline constexpr uint32_t kSettingSecret = 4;         // a password: its value is masked in reports
inline constexpr uint32_t kSettingZeroIsDefault = 8;  // Number: 0 stands for the default
inline constexpr uint32_t kSettingKeepWhenMissing = 16;  // missing: the field keeps what an earlier row stored

// Where a row's value lives in a record of type R.
template <class R>
struct SettingField {
  SettingFieldKind kind = SettingFieldKind::Bool;
  size_t width = 0;                // Chars: the buffer's size, NUL included
  void* (*at)(R&) = nullptr;       // the field's address in a record
};

namespace settings_detail {
template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};

template <class T>
constexpr SettingFieldKind KindOf() {
  if constexpr (std::is_same_v<T, bool>) return SettingFieldKind::Bool;
  else if constexpr (std::is_same_v<T, int32_t>) return SettingFieldKind::Int32;
  else if constexpr (std::is_same_v<T, uint32_t>) return SettingFieldKind::UInt32;
  else if constexpr (std::is_same_v<T, uint16_t>) return SettingFieldKind::UInt16;
  else if constexpr (std::is_same_v<T, uint8_t>) return SettingFieldKind::UInt8;
  else if constexpr (std::is_same_v<T, int64_t>) return SettingFieldKind::Int64;
  else if constexpr (std::is_same_v<T, uint64_t>) return SettingFieldKind::UInt64;
  else if constexpr (std::is_same_v<T, std::string>) return SettingFieldKind::String;
  else {
    static_assert(std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, char>,
                  "a settings field is bool, a fixed-size integer, std::string or char[N]");
    return SettingFieldKind::Chars;
  }
}
}  // namespace settings_detail

// The field a member pointer names: SettingFieldOf<&Record::Field>().
template <auto M>
constexpr auto SettingFieldOf() {
  using R = typename settings_detail::MemberOf<decltype(M)>::Record;
  using T = typename settings_detail::MemberOf<decltype(M)>::Type;
  return SettingField<R>{settings_detail::KindOf<T>(), sizeof(T),
                         [](R& r) -> void* { return static_cast<void*>(&(r.*M)); }};
}

// A Custom row's parser: stores text (blanks removed) into field, or returns
// false with the reason and stores nothing (the default is taken).
using SettingParser = bool (*)(std::string_view text, SettingFieldKind kind, size_t width, void* field,
                               std::string* reason);
// The same for a parser that may take a value differently from how it was
// written: returning true with a reason set reports it, with used (preset to
// the text) saying what was taken.
using SettingParserReporting = bool (*)(std::string_view text, SettingFieldKind kind, size_t width,
                                        void* field, std::string* reason, std::string* used);

// The part of a row that does not depend on the record.
struct SettingRule {
  const char* section = nullptr;  // null: the section chosen at load
  const char* key = nullptr;
  SettingType type = SettingType::Text;
  const char* def = "";           // the default, written as it would be in the file
  int64_t min = 0;                // Number: the range (both 0: the field's own);
  int64_t max = 0;                //   Text: max > 0 caps the length
  const char* values = nullptr;   // Choice: "A|B|C"
  TakesEffect when = TakesEffect::Live;
  uint32_t flags = 0;
  uint8_t file = 0;               // which of the load's files the key is in
  SettingParser parse = nullptr;  // Custom
  SettingParserReporting parse_reporting = nullptr;  // Custom, instead of parse
};

template <class R>
struct SettingRow : SettingRule {
  SettingField<R> field;
};

// One problem found at load. Whole-file problems have no section or key.
struct SettingReport {
  std::string file;     // the file's name without its folder
  std::string section;
  std::string key;
  std::string value;    // as given
  std::string reason;
  std::string used;     // the value taken instead
  // "SMSGW.INI [SMSGW] WebPort=88O0: not a number, 8800 used"
  std::string Text() const;
};

using SettingReports = std::vector<SettingReport>;

// A file a load reads: its name for the reports, and its contents.
struct SettingsFile {
  std::string name;  // "SMSGW.INI"
  IniFile ini;
};

// Reads path once; when the file is there but unreadable, empty or binary,
// adds one report (the load then takes every default from it). A missing
// file is reported only when required.
SettingsFile ReadSettingsFile(const char* path, SettingReports* reports, bool required = false);

// ---- Values one at a time (also what the loader uses) ------------------------

// A whole decimal number: optional blanks, an optional sign, digits only.
// "27a5", "88O0", "" and a number past int64 are refused.
bool ParseSettingNumber(std::string_view text, int64_t* out);

// Stores text into a field by the rule's type, checking range and width;
// false with the reason when the text cannot be taken as it is. A text over
// its width is stored cut (and returns false with the reason); every other
// refusal stores nothing. used receives the value as stored.
bool ApplySettingText(const SettingRule& rule, SettingFieldKind kind, size_t width, void* field,
                      std::string_view text, std::string* reason, std::string* used);

// Takes one row from files: the row's section (or section; then fallback
// when the row says so), its default when missing, and the default after a
// report when the value is refused.
void LoadSettingRow(const SettingRule& rule, SettingFieldKind kind, size_t width, void* field,
                    std::span<const SettingsFile* const> files, const char* section,
                    const char* fallback, SettingReports* reports);

// ---- Records -------------------------------------------------------------------

// Every row's default into the record (no file is read).
template <class R>
void SetSettingDefaults(std::span<const SettingRow<R>> rows, R* record) {
  for (const SettingRow<R>& row : rows) {
    // Such a row only overrides the row before it on the same field.
    if (row.flags & kSettingKeepWhenMissing) continue;
    std::string reason, used;
    ApplySettingText(row, row.field.kind, row.field.width, row.field.at(*record), row.def, &reason, &used);
  }
}

// Every row from files. section names the section of rows that have none
// (a link's own section); fallback (may be null) is looked at for rows marked
// kSettingFallback when the key is missing in section.
template <class R>
void LoadSettingsRecord(std::span<const SettingRow<R>> rows, std::span<const SettingsFile* const> files,
                        const char* section, const char* fallback, R* record, SettingReports* reports) {
  for (const SettingRow<R>& row : rows) {
    LoadSettingRow(row, row.field.kind, row.field.width, row.field.at(*record), files, section, fallback,
                   reports);
  }
}

template <class R, size_t N>
void SetSettingDefaults(const SettingRow<R> (&rows)[N], R* record) {
  SetSettingDefaults(std::span<const SettingRow<R>>(rows, N), record);
}

template <class R, size_t N>
void LoadSettingsRecord(const SettingRow<R> (&rows)[N], std::initializer_list<const SettingsFile*> files,
                        const char* section, const char* fallback, R* record, SettingReports* reports) {
  LoadSettingsRecord(std::span<const SettingRow<R>>(rows, N),
                     std::span<const SettingsFile* const>(files.begin(), files.size()), section, fallback,
                     record, reports);
}

// ---- Snapshots -----------------------------------------------------------------

// The settings a program runs on: one immutable record, replaced whole. A
// reader holds the record it took for as long as it needs it (a message, a
// pass); it never sees part of one record and part of the next.
template <class T>
class Snapshot {
 public:
  Snapshot() : current_(std::make_shared<const T>()) {}
  explicit Snapshot(std::shared_ptr<const T> first) : current_(std::move(first)) {}

  std::shared_ptr<const T> Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }
  // Counts publications: a reader compares it with the one it saw to learn
  // cheaply that a new record is there.
  uint64_t Generation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
  }
  void Publish(std::shared_ptr<const T> next) {
    if (!next) return;
    std::shared_ptr<const T> old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      old = std::move(current_);
      current_ = std::move(next);
      ++generation_;
    }
    // old is released here, outside the lock.
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> current_;
  uint64_t generation_ = 0;
};

// ---- The watcher -----------------------------------------------------------------

// Looks at a set of files no more often than every interval (on the
// system's clock, so tests run it in virtual time) and calls rebuild once
// when any of them changed (written, replaced, created or removed) since the
// last look. The program calls Poll from a loop it already has.
class SettingsWatcher {
 public:
  SettingsWatcher(std::vector<std::string> paths, uint32_t interval_ms, std::function<void()> rebuild);
  // Records the files as they are now (after the first load), without a rebuild.
  void Prime();
  // Looks when the interval has passed since the last look; true when it
  // called rebuild. Two threads calling at once rebuild once.
  bool Poll();

 private:
  std::vector<std::string> paths_;
  uint32_t interval_ms_;
  std::function<void()> rebuild_;
  std::mutex mutex_;
  std::vector<IniFileStamp> stamps_;
  uint64_t last_look_ms_ = 0;
  bool looked_ = false;
};

// A program's configuration: the snapshot its threads read, the first load
// on first use, reloads one at a time (the later build always wins), and the
// one watcher of its files, made anew when their paths change (tests point
// the libraries at other files).
template <class T>
class ProgramConfig {
 public:
  // build gets the version before (null at the first load).
  using Builder = std::function<std::shared_ptr<const T>(const T* before)>;
  ProgramConfig(Builder build, std::function<std::vector<std::string>()> paths, uint32_t interval_ms,
                std::function<void(const T&)> reloaded = {})
      : build_(std::move(build)), paths_(std::move(paths)), interval_ms_(interval_ms),
        reloaded_(std::move(reloaded)) {}

  std::shared_ptr<const T> Current() {
    if (std::shared_ptr<const T> current = snapshot_.Get()) return current;
    std::lock_guard<std::mutex> lock(reload_mutex_);
    if (std::shared_ptr<const T> current = snapshot_.Get()) return current;
    return BuildAndPublish();
  }
  std::shared_ptr<const T> Reload() {
    std::lock_guard<std::mutex> lock(reload_mutex_);
    return BuildAndPublish();
  }
  // A version built elsewhere (the start, which also keeps what it read).
  void Publish(std::shared_ptr<const T> next) {
    std::lock_guard<std::mutex> lock(reload_mutex_);
    snapshot_.Publish(std::move(next));
  }
  // Looks at the files when the interval has passed; 1 when it reloaded.
  // The first call (and one after the paths changed) only records them.
  int Poll() {
    SettingsWatcher* watcher = nullptr;
    {
      std::lock_guard<std::mutex> lock(watcher_mutex_);
      std::vector<std::string> paths = paths_();
      if (!watcher_ || paths != watched_) {
        watched_ = paths;
        watcher_ = std::make_unique<SettingsWatcher>(paths, interval_ms_, [this] {
          std::shared_ptr<const T> config = Reload();
          if (reloaded_) reloaded_(*config);
        });
        watcher_->Prime();
        return 0;
      }
      watcher = watcher_.get();
    }
    return watcher->Poll() ? 1 : 0;
  }

 private:
  std::shared_ptr<const T> BuildAndPublish() {
    std::shared_ptr<const T> before = snapshot_.Get();
    std::shared_ptr<const T> next = build_(before.get());
    snapshot_.Publish(next);
    return next;
  }

  Builder build_;
  std::function<std::vector<std::string>()> paths_;
  uint32_t interval_ms_;
  std::function<void(const T&)> reloaded_;
  Snapshot<T> snapshot_{nullptr};
  std::mutex reload_mutex_;
  std::mutex watcher_mutex_;
  std::vector<std::string> watched_;
  std::unique_ptr<SettingsWatcher> watcher_;
};
