// The folders of the file store and the names of new files in them.
//
// Every folder path handed out is absolute and ends with "/"; buffers hold
// kQueueFolderSize (260) characters, and a path that does not fit is not
// handed out. Folder settings are taken from the store's current
// configuration (store/storesettings.h) at every call, so a changed setting
// takes effect with the next configuration, without a restart.
//
// New files are written whole under a hidden temporary name in their folder
// and only then published under their name, never over an existing file:
// a scanner never sees half a file, and no writer (of this program or the
// other) ever replaces a queued message.
//
//   char path[kQueueFolderSize], folder[kQueueFolderSize];
//   std::string text;
//   FormatSMSMessageFile(message, false, &text);
//   if (GetQueueDir(folder, account, n, nullptr) &&
//       CreateUniqueFile(path, folder, "req", text.data(), text.size())) { ...queued as path }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "store/queuescan.h"
#include "platform/clock.h"
#include "platform/files.h"

// ---- Folders --------------------------------------------------------------------

// The outbound queue: QDir, else <data>/Q/. With a schedule (a non-zero year)
// later than the current minute, the delay folder DELAYQ/YYYYMMDD/hhmm/ of it
// (the three folders are created when missing). Then, with a sub-folder name
// (an account, made safe for a path) or a count above MaxQDirEntries: the
// sub-folder, with "###%04X" of count / MaxQDirEntries when the count is at
// least MaxQDirEntries and the outbound queue (SMSQSIZE) holds more than
// MaxQDirEntries. Sub-folders are not created here; the file creation does.
// Returns 1; 0 with out empty when a delay folder cannot be made (the message
// must then fail, not go out at once) or the path does not fit.
int GetQueueDir(char* out, const char* sub_folder, uint32_t count, const LocalTime* schedule);

// MaxQDirEntries as it applies: 1000000 when the setting is 0.
uint32_t MaxQDirEntriesInEffect();
// 1 when a lies after b, compared to the minute (the same minute is not
// later): a schedule that has not come yet.
bool IsLaterMinute(const LocalTime& a, const LocalTime& b);

// BulkQDir, else <data>/BULKQ/ (the default is created when missing).
void GetBulkQueueDir(char* out);
// MMSDir, else <data>/MMS-IN/ (the default is created when missing).
void GetMMSInDir(char* out);
// The MMSC's VASP queue: VASPQDir of [MMSC] in MMSC.INI, else <data>/VASPQ/
// (the default is created when missing).
void GetVASPQBaseDir(char* out);
// DataDir of [MMSC] in MMSC.INI, else <data>/MMSCDATA/ (the default is
// created when missing).
void GetMMSCDataDir(char* out);
// SmsInDir, else <data>/SMS-IN/.
void GetSMSInDir(char* out);
// UsersDir, else <data>/USERS/; with an account, its folder below that.
void GetUsersDir(char* out, const char* account);
// UsersQDir (else the users folder) + account + "/Q/".
void GetUserQueueDir(char* out, const char* account);
// The folder for a new inbound file: SMS-IN, or, while more than
// MaxQDirEntries inbound files and receipts wait and EnableBulkSmsIn is on,
// a numbered sub-folder of it ("%08X/") that takes MaxQDirEntries files.
void GetSMSInWriteDir(char* out);
// The account's queue, with a numbered sub-folder as above whenever
// EnableBulkSmsIn is on.
void GetUserQueueWriteDir(char* out, const char* account);

// Flushes the entries of a folder (the names made, renamed or removed in it)
// to disk. Returns 1 on success, 0 with errno.
int SyncQueueFolder(const char* folder);

// Creates every missing folder of a file path (not the file itself).
// Returns 1 when they all exist afterwards.
int CreateDirectoryPath(const char* file_path);

// ---- Ids ------------------------------------------------------------------------

// The next unique id of the process (32 bits, wrapping). Ids come in blocks
// reserved in UID.DAT of the private data folder (4 bytes, little-endian: the
// last id of the newest block) before any id of the block is handed out, under
// a lock on the file, so ids are never reused after a crash and the two
// programs never hand out the same id. The first id of a process is the saved
// value + 1000, or the time in seconds since 1970 when there is no UID.DAT.
uint32_t NextUniqueId();
// Makes sure UID.DAT is not behind the ids handed out (it is written when it
// is missing or behind). Called every minute and at shutdown.
void SaveUniqueId();
// The next 8-bit push transaction id, seeded from the time.
uint8_t NextPushTransactionId();

// ---- New files ------------------------------------------------------------------

// A new file while it is being written. Begin... chooses its name (Path) and
// opens the hidden temporary file (File.fd) to write to; PublishQueueFile
// gives it its name; AbandonQueueFile drops it.
struct NewQueueFile {
  PendingFile File;
  int Form = 0;                 // how the name is made (private)
  std::string Folder;           // ends with "/"
  std::string Extension;        // without the dot; may be empty
  char Path[kQueueFolderSize] = "";  // the name it will have
};

// A name of MessageIDPrefix (with_prefix) + the unique id as eight hex digits
// + "." + extension (no dot when the extension is empty), in folder; the
// folders are created when missing. Returns 1 when the file is open.
int BeginUniqueFile(NewQueueFile* file, const char* folder, const char* extension, bool with_prefix);
// The name of one part of a concatenated message:
// "SAR-" + MessageIDPrefix + recipient (made safe for a path) + "-" + the
// reference in lower-case hex + "-" + total parts + "-" + part number (each
// its low 8 bits) + "." + extension.
int BeginSARSegmentFile(NewQueueFile* file, const char* folder, const char* recipient,
                        uint32_t reference, uint32_t total, uint32_t part, const char* extension);
// A file of a name the caller chose (made safe for a path), for files that
// belong together by name: a name taken meanwhile fails with EEXIST when the
// file is named, as a segment's, instead of moving to another name.
int BeginNamedQueueFile(NewQueueFile* file, const char* folder, const char* name);
// Flushes the file and gives it its name without ever replacing a file. A
// unique name that has meanwhile been taken is replaced by a new id; a
// segment name that is taken fails with errno EEXIST (the other message's
// part stays untouched; the caller gives its message a new reference). On
// success the final path is copied to path_out (kQueueFolderSize) and 1 is
// returned; on failure the temporary file is removed.
int PublishQueueFile(NewQueueFile* file, char* path_out);
// The second half of PublishQueueFile for a file whose data a caller has
// already flushed and closed (File.fd is -1): the name is given as above,
// but the folder is not flushed (the caller flushes it). Returns 1 with the
// final path in path_out; on failure the temporary file is removed.
int NameQueueFile(NewQueueFile* file, char* path_out);
// Called with the final path after every file named (set once at start,
// before the threads; null: none). The gateway wakes its link threads with
// it when a new outbound message is queued.
void SetQueueFilePublishedHook(void (*hook)(const char* path));
void AbandonQueueFile(NewQueueFile* file);

// The whole-content forms: write data under a new name and publish it.
// path_out (kQueueFolderSize) receives the name; it is left as it was on
// failure (0).
int CreateUniqueFile(char* path_out, const char* folder, const char* extension, const void* data,
                     size_t length);
int CreateUniqueFileNoPrefix(char* path_out, const char* folder, const char* extension,
                             const void* data, size_t length);
int CreateSARSegmentFileEx(char* path_out, const char* folder, const char* recipient,
                           uint32_t reference, uint32_t total, uint32_t part,
                           const char* extension, const void* data, size_t length);

// Opens (open_flags, e.g. O_RDWR | O_CREAT; 0660) a file that another thread
// or the other program may be using for a moment, and takes an exclusive
// flock on it, waiting up to timeout_ms. Missing folders are created when the
// flags create the file. Returns the descriptor, holding the lock until it is
// closed, or -1 at the time-out or when the file cannot be opened.
int CreateFileWithRetry(const char* path, int open_flags, uint32_t timeout_ms);
