/*
 * Writes and reads the entries of a queue folder, each a pair of files sharing one eight-digit
 * hexadecimal name: a control file with routing and recipient, and the message itself.
 * WriteVASPQueueEntry formats the control text, finds a free name, and publishes the control file
 * before the message. LoadVASPQueueEntry reads the same keys back through the table that wrote
 * them. BeginVASPQueueEntryFiles instead hands the caller two begun files to fill, and
 * FormatVASPQueueRecipients builds control text for many recipients.
 */
#include "store/vaspqueue.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/debuglog.h"
#include "platform/files.h"
#include "platform/ini.h"

namespace {

constexpr char kTag[] = "WriteVASPQueueEntry";
// The longest line of a control file, its key included.
constexpr size_t kEntryLineMax = 1023;

// The keys of an entry's .ini file, in the order they are written.
struct EntryKeyRow {
  const char* section;
  const char* key;
  std::string VASPQueueEntry::*field;
};
// Rows of one section must stay adjacent: the formatter writes a header whenever the section
// changes, so a split section would get its header twice.
constexpr EntryKeyRow kEntryKeys[] = {
    {"Recipients", "Recip1", &VASPQueueEntry::Recip1},
    {"Routing", "SenderAddress", &VASPQueueEntry::SenderAddress},
    {"Routing", "MessageID", &VASPQueueEntry::MessageID},
};

// Drops CR, LF and NUL, so a value cannot start a new key or section in the control file. "A\r\nB"
// becomes "AB".
std::string OneLine(const std::string& value) {
  std::string out;
  for (char c : value)
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  return out;
}

// Writes data to a new file of that exact name (never over one). Returns 1,
// or 0 with errno (EEXIST when the name is taken).
int PublishNew(const std::string& path, const void* data, size_t length) {
  PendingFile file;
  if (!PendingFileCreate(&file, path.c_str())) return 0;
  if (!WriteAll(file.fd, data, length)) {
    // The abort may change errno, and callers use it to tell a taken name from a real failure.
    int saved = errno;
    PendingFileAbort(&file);
    errno = saved;
    return 0;
  }
  return PendingFileCommit(&file, false);
}

// A name of the folder equal to name in any case.
bool NameTakenNoCase(const char* folder, const std::string& name) {
  char real[256];
  return FindNameNoCase(folder, name.c_str(), real, sizeof real) == 1;
}

}  // namespace

std::string FormatVASPQueueEntry(const VASPQueueEntry& entry) {
  std::string text;
  const char* open_section = nullptr;
  for (const EntryKeyRow& row : kEntryKeys) {
    std::string value = OneLine(entry.*row.field);
    if (value.empty()) continue;
    // The header waits for the first value that is not empty, so a section without values leaves
    // no trace. An entry with all fields empty gives an empty text.
    if (!open_section || std::strcmp(open_section, row.section) != 0) {
      text += "[";
      text += row.section;
      text += "]\r\n";
      open_section = row.section;
    }
    text += row.key;
    text += "=";
    text += value;
    text += "\r\n";
  }
  return text;
}

int LoadVASPQueueEntry(const char* ini_path, VASPQueueEntry* entry) {
  *entry = VASPQueueEntry();
  IniFile file = IniReadFile(ini_path);
  if (file.State() == IniFileState::Missing || file.State() == IniFileState::Unreadable) return 0;
  for (const EntryKeyRow& row : kEntryKeys) {
    std::string value;
    // A missing key leaves its field empty and is no failure, so 1 means only that the file could
    // be read.
    if (file.Find(row.section, row.key, &value)) entry->*row.field = value;
  }
  return 1;
}

int WriteVASPQueueEntry(const char* folder, const void* pdu, size_t length, const VASPQueueEntry& entry,
                        char* mms_path_out) {
  std::string ini_text = FormatVASPQueueEntry(entry);
  // Names are appended to folder directly, so it must end with a slash.
  if (!CreateDirectoryPath((std::string(folder) + "x").c_str())) {
    DebugLogFormat(kTag, "Error %d creating %s", errno, folder);
    return 0;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    char id[16];
    std::snprintf(id, sizeof id, "%08X", NextUniqueId());
    std::string ini_name = std::string(id) + ".ini";
    std::string mms_name = std::string(id) + ".mms";
    // Both names must be free, since the two files are tied together only by their shared id.
    if (NameTakenNoCase(folder, ini_name) || NameTakenNoCase(folder, mms_name)) continue;
    std::string ini_path = std::string(folder) + ini_name;
    std::string mms_path = std::string(folder) + mms_name;
    // Checked before anything is written; a path that passes fits with its terminator in
    // mms_path_out, which must hold kQueueFolderSize bytes.
    if (mms_path.size() >= kQueueFolderSize) return 0;
    // The control file goes first, so whoever sees the .mms file finds its .ini already complete.
    if (!PublishNew(ini_path, ini_text.data(), ini_text.size())) {
      if (errno == EEXIST) continue;
      DebugLogFormat(kTag, "Error %d writing %s", errno, ini_path.c_str());
      return 0;
    }
    if (!PublishNew(mms_path, pdu, length)) {
      // Saved before unlink can overwrite it. The control file is removed so that no half entry
      // stays behind, whether the next id is tried or the call fails.
      int error = errno;
      unlink(ini_path.c_str());
      if (error == EEXIST) continue;
      DebugLogFormat(kTag, "Error %d writing %s", error, mms_path.c_str());
      return 0;
    }
    SyncQueueFolder(folder);
    if (mms_path_out) std::snprintf(mms_path_out, kQueueFolderSize, "%s", mms_path.c_str());
    return 1;
  }
  DebugLogFormat(kTag, "No free name in %s", folder);
  return 0;
}

std::string FormatVASPQueueRecipients(const std::string& message_id, const std::string& sender,
                                      const std::vector<std::string>& recipients) {
  auto line = [](const std::string& key, const std::string& value) {
    std::string text = key + "=" + OneLine(value);
    // The limit covers key and value but not the line end: after "Recip1=" there is room for 1016
    // bytes of value.
    if (text.size() > kEntryLineMax) text.resize(kEntryLineMax);
    return text + "\r\n";
  };
  std::string text = "[Routing]\r\n";
  if (!message_id.empty()) text += line("MessageID", message_id);
  if (!sender.empty()) text += line("SenderAddress", sender);
  text += "\r\n[Recipients]\r\n";
  // Numbering starts at 1 and follows the list, so three recipients give Recip1 to Recip3.
  for (size_t i = 0; i < recipients.size(); ++i) text += line("Recip" + std::to_string(i + 1), recipients[i]);
  return text + "\r\n";
}

int BeginVASPQueueEntryFiles(const char* folder, NewQueueFile* control, NewQueueFile* message) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char id[16];
    std::snprintf(id, sizeof id, "%08X", NextUniqueId());
    std::string control_name = std::string(id) + ".INI";
    std::string message_name = std::string(id) + ".MMS";
    if (NameTakenNoCase(folder, control_name) || NameTakenNoCase(folder, message_name)) continue;
    if (!BeginNamedQueueFile(control, folder, control_name.c_str())) return 0;
    if (!BeginNamedQueueFile(message, folder, message_name.c_str())) {
      // On success both files belong to the caller; on failure neither stays begun.
      AbandonQueueFile(control);
      return 0;
    }
    return 1;
  }
  DebugLogFormat(kTag, "No free name in %s", folder);
  return 0;
}
