// Files that several threads and both programs share: publishing a file so
// that no reader ever sees half of it, create-new, claiming a file for
// processing, safe names from outside text, and names compared without regard
// to case.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Publishing -------------------------------------------------------------

// A file written under a temporary name in its target folder and published
// under its final name by PendingFileCommit. Temporary names start with ".~",
// which every folder scan skips.
struct PendingFile {
  int fd = -1;
  std::string temp_path;
  std::string final_path;
};

// Creates the temporary file (0660) in the folder of final_path; with
// make_folders the missing folders are created first. Returns 1 on success.
int PendingFileCreate(PendingFile* f, const char* final_path, bool make_folders = false);
// The same with make_folders, for a queue file, whose text is written whole
// from its start: it gets a spare file of its folder when there is one (see
// "Spare files"), whose one octet left the text's first octet replaces (a
// file left with that octet alone reads as holding no message).
int PendingQueueFileCreate(PendingFile* f, const char* final_path);
// Flushes the data to disk and gives the file its final name. Without replace
// an existing file of that name is never touched and the result is 0 with
// errno EEXIST. The descriptor is closed in every case. Returns 1 on success.
int PendingFileCommit(PendingFile* f, bool replace);
// Drops the temporary file.
void PendingFileAbort(PendingFile* f);

// Whole-file forms of the above. Return 1 on success.
int WriteFileAtomic(const char* path, const void* data, size_t len);       // replaces
int WriteFileCreateNew(const char* path, const void* data, size_t len);    // never replaces

// Gives the file from the name to (same file system) without ever replacing
// a file: renameat2(RENAME_NOREPLACE), or a hard link where the file system
// lacks it. Returns 1, or 0 with errno (EEXIST when the name is taken).
int RenameNoReplace(const char* from, const char* to);
// Moves a file to a new name without replacing one: a rename, or, across file
// systems, a copy published whole under the new name (create-new) after which
// the old name is deleted. The new name's folder is flushed. Returns 1, or 0
// with errno (EEXIST when the name is taken; the file then stays where it was).
int MoveFileNoReplace(const char* from, const char* to);

// Opens a new file with create-new semantics (O_EXCL, 0660, close-on-exec).
// Returns the descriptor, or -1 (errno EEXIST when the name is taken).
int CreateNewFile(const char* path, int extra_flags = 0);

// Reads a whole file. Returns 1 on success.
int ReadWholeFile(const char* path, std::string* out);

// Writes all bytes, retrying short writes and interrupted calls. Returns 1
// when every byte was written.
int WriteAll(int fd, const void* data, size_t len);

// ---- Claims -----------------------------------------------------------------

enum ClaimResult {
  ClaimOk = 0,     // the caller holds the file
  ClaimBusy = 1,   // another thread or process holds it
  ClaimGone = 2,   // the file is no longer there (taken and deleted by another)
  ClaimError = 3   // it cannot be opened
};

// An exclusive claim on a file: an exclusive non-blocking flock on the open
// descriptor. flock excludes other descriptors in this and other processes,
// which POSIX record locks would not.
struct FileClaim {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Opens path (open_flags: O_RDONLY or O_RDWR; close-on-exec is added), takes
// the lock without waiting and checks that the path still names the file that
// was locked (a file deleted and re-created under the name in between is seen
// as gone).
ClaimResult ClaimFile(const char* path, int open_flags, FileClaim* claim);
// ClaimFile that waits up to timeout_ms for a holder to let go, for a caller
// that must not give up on a file another thread holds for a moment.
ClaimResult ClaimFileWaiting(const char* path, int open_flags, uint32_t timeout_ms, FileClaim* claim);
// Deletes the file while the claim is held, then releases it. Returns 1 when
// the file was deleted.
int DeleteClaimedFile(const char* path, FileClaim* claim);
// Frees the name of a claimed file by keeping the file itself, hidden, for
// the next new file of its folder (see "Spare files" below). Returns 1 when
// it was kept (the claim is then released); 0 when it cannot be kept, with
// nothing changed and the claim still held.
int RetireClaimedFile(const char* path, FileClaim* claim);
// DeleteClaimedFile, whose last close (which frees the file's blocks) is
// left to CloseFreedFile: the name is gone on return.
int DeleteClaimedFileLater(const char* path, FileClaim* claim);
// Closes a descriptor whose file has no name any more on a background thread
// (a few of them, side by side): freeing a file's blocks waits for the device
// on a file system that tells it of freed blocks at once. A lock held on it
// ends only then; nobody can open the file by its name any more.
void CloseFreedFile(int fd);
// Waits until every descriptor handed to CloseFreedFile is closed (in
// tests).
void SettleRetiredFiles();
// Releases the claim (closes the descriptor).
void ReleaseClaim(FileClaim* claim);

// Takes a blocking exclusive flock on a descriptor, giving up after timeout_ms
// (polling). Returns 1 when locked.
int LockDescriptor(int fd, uint32_t timeout_ms);
// Takes a blocking exclusive flock on a descriptor: the call returns once
// the lock is held (the kernel wakes it when the holder lets go). Returns 1
// when locked, 0 on an error.
int LockDescriptorWait(int fd);
// Releases a lock taken with LockDescriptor (the descriptor stays open).
void UnlockDescriptor(int fd);

// ---- Spare files --------------------------------------------------------------

// Sent queue files kept for the next new file of their folder.
//
// A message's file lives for moments: written, named, sent, deleted. On a
// file system that keeps recently freed inodes from being used again (ext4
// without a journal) every new file then searches past the inodes that the
// sent ones freed, under its folder's lock, and the search grows with the
// traffic. So a sent file is not deleted but renamed to a hidden temporary name
// (".~<pid>-s<n>", skipped by every scan and removed at start-up like any
// temporary file of a process that is gone), and the next new file of the
// same folder is written into it. A spare is cut to its first octet, not to
// nothing, and so keeps its one block: no block is freed, which on a file
// system mounted with "discard" waits for the device, and the writer writes
// into the block rather than have one allocated. Files of more than one
// block are not kept. At most kSpareFilesPerFolder wait per folder; the link
// deletes the rest.

inline constexpr size_t kSpareFilesPerFolder = 256;

// Takes a spare file of folder (ends without "/" or with it; the same
// spelling as the folder of RetireClaimedFile's path), opened for writing at
// its start; it holds one octet, which the writer's first octet replaces.
// Returns the descriptor with its hidden name in temp_path, or -1 when there
// is none.
int TakeSpareFile(const std::string& folder, std::string* temp_path);

// Deletes the spare files of every folder (at shutdown, and in tests).
void DropSpareFiles();
// Deletes the spare files of one folder (before the folder itself is
// removed).
void DropSpareFilesOf(const char* folder);

// ---- Names ------------------------------------------------------------------

// Makes a file-name component from outside text (recipient, account, list
// name): path separators, control characters and the characters that are not
// allowed in a file name become "-", and names that are "." or ".." or empty
// become "-". The result is at most out_size - 1 bytes. Returns out.
char* MakePathSafeName(const char* in, char* out, size_t out_size);

// Case-insensitive match of a name against a pattern with "*" and "?".
bool NameMatchesNoCase(const char* name, const char* pattern);

// The entries of a folder whose names match the pattern without regard to
// case, in the order the folder gives them; names starting with "." are left
// out. With folders_only/files_only the kind is filtered.
enum class EntryKind { Any, Files, Folders };
std::vector<std::string> ListFolder(const char* dir, const char* pattern, EntryKind kind = EntryKind::Any);
// Both kinds from one read of the folder (a queue folder holds thousands of
// names, and every read of it reads them all): the files whose names match
// file_pattern, and every folder, as ListFolder gives them.
void ListFilesAndFolders(const char* dir, const char* file_pattern, std::vector<std::string>* files,
                         std::vector<std::string>* folders);

// Finds an entry of dir whose name equals name without regard to case and
// writes its real name into out. Returns 1 when found.
int FindNameNoCase(const char* dir, const char* name, char* out, size_t out_size);

// ---- Times --------------------------------------------------------------------

// When the file was made, in milliseconds since 1970: its birth time where the
// file system records one, else its last modification (Linux cannot set a
// creation time). Symbolic links are not followed. Returns 1 when found.
int GetFileCreationTime(const char* path, int64_t* unix_ms);
int GetFileCreationTimeOfFd(int fd, int64_t* unix_ms);
// Tests: act as on a file system without birth times, so that ages can be set
// through the modification time.
void IgnoreBirthTimeForTest(bool ignore);

// Test whether a path names an existing file or folder.
bool PathIsFile(const char* path);
bool PathIsFolder(const char* path);
