// The status file of a stored MMS: "<store name>.INI" beside the message in
// the MMSC's message store (GetMMSCDataDir), an INI text file of CR LF lines:
//
//   [Message]                  Sender, Subject, DeliveryNotification,
//                              OriginalMessageID, SenderApplicID, RecipApplicID,
//                              Created (local time YYYYMMDDhhmmss)
//   [Recipient Status]         <recipient>=Pending | Delivered
//   [Recipient MMS Version]    <recipient>=1.0 ... 1.3
//   [NotifyID]                 <recipient>=<push transaction id>
//   [NotifyPDU]                <recipient>=<SMS notification in hex>
//   [NotifySubmitUser]         <recipient>=VASP:<account>
//
// A store name is "YYYYMMDD/HH/" and eight hexadecimal digits (a leading "/"
// or "\" and a trailing ".mms", ".wml" or ".htm" are allowed); any other
// text names no status file, so a report id from a peer never opens a file
// outside the store.
//
// Every change rewrites the file whole under a temporary name and renames it
// into place, durable before the call returns, while holding the same flock
// as the INI layer's writers (waiting up to 30 seconds for another holder):
// no reader ever sees half a file and no line is dropped while another
// thread or the other program holds it. Values have CR, LF and NUL removed
// (and every other control character turned into a blank) so no outside
// text can add a line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// How long a writer waits for the file's lock.
inline constexpr unsigned kStatusFileLockMs = 30000;

// The store name without its leading separator and trailing extension, or
// empty when the text is no store name.
std::string CanonicalMmsStoreName(std::string_view store_name);
// The status file of a store name; empty when the name is no store name or
// the message store is not known.
std::string MessageStatusFilePath(std::string_view store_name);

// The [Message] section.
struct MmsStatusMessageSection {
  std::string Sender;
  std::string Subject;
  bool DeliveryNotification = false;
  std::string OriginalMessageID;   // written only when not empty
  std::string SenderApplicID;      // written only when not empty
  std::string RecipApplicID;       // written only when not empty
  // When the message was stored (local time, YYYYMMDDhhmmss), written only
  // when not empty: housekeeping counts a message's age from it, as a file's
  // own times move with every rewrite. A rewrite of the section keeps the
  // stamp the file has.
  std::string Created;
};

// The sections the delivery engine appends, each a list of CR LF lines.
enum class MmsStatusList { RecipientStatus, MMSVersion, NotifyID, NotifyPDU, NotifySubmitUser };
inline constexpr size_t kMmsStatusListCount = 5;
// "Recipient Status", "Recipient MMS Version", "NotifyID", "NotifyPDU",
// "NotifySubmitUser".
const char* MmsStatusListSection(MmsStatusList list);

struct MmsStatusTail {
  std::string Lines[kMmsStatusListCount];
  bool Empty() const;
  // Adds "key=value" CR LF to the list (both made one line).
  void Add(MmsStatusList list, std::string_view key, std::string_view value);
};

// A value made safe for one INI line: CR, LF and NUL dropped, other control
// characters turned into blanks.
std::string StatusFileValue(std::string_view value);

// The [Message] section as text.
std::string FormatStatusMessageSection(const MmsStatusMessageSection& section);
// The tail as text: CR LF, then for each non-empty list its section line,
// its lines and one more CR LF.
std::string FormatStatusTail(const MmsStatusTail& tail);

// Writes the [Message] section: a new file holds just it; an existing file
// has its first [Message] section replaced (or the section put first).
// Returns 1 when the file is durable.
int WriteMessageStatusSection(const std::string& path, const MmsStatusMessageSection& section);

enum class StatusFileResult { Written, Missing, Failed };
// Appends the tail to an existing file (never creates one). old_text (may
// be null) receives the text the file had, for RestoreStatusFile.
StatusFileResult AppendStatusTail(const std::string& path, const MmsStatusTail& tail, std::string* old_text);
// Puts text back as the file's content (only when the file still exists).
int RestoreStatusFile(const std::string& path, const std::string& text);

// The value of key in the first section of that name; def when missing.
std::string ReadStatusFileValue(const std::string& path, const char* section, const char* key,
                                const char* def, size_t max_length);

enum class RetrievalMark { NoFile, NotListed, AlreadyDelivered, Marked, Failed };
// Under the file's lock: the recipient's [Recipient Status] value; when it
// is neither empty nor "Delivered" (any case) it becomes "Delivered". Only
// one of two retrievals at once gets Marked.
RetrievalMark MarkStatusFileDelivered(const std::string& path, const std::string& recipient);

// One key=value to set in a section.
struct StatusFileSetting {
  const char* Section;
  const char* Key;
  std::string Value;
};
// Under the file's lock, as the writers above: sets every key (adding the
// section or key when missing) and rewrites the file whole. Never creates a
// file.
StatusFileResult SetStatusFileValues(const std::string& path, const std::vector<StatusFileSetting>& values);

// Sets key=value in the first section of that name inside INI text (adds
// the section or key when missing). For the writers above and tests.
void SetIniTextValue(std::string* text, std::string_view section, std::string_view key, std::string_view value);
