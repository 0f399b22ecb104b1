// Any bytes as the body of a mail taken in as MMS, read for its parts with
// the boundary "--XYZ": no crash, every part file named inside the part
// folder (one path component, never "." or ".."), and every part's location
// naming that file. The converters and content-type lookups are plain
// stand-ins here; the mail and the part files live in a temporary folder.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mmsc/connections/mailtommsparts.h"
#include "platform/files.h"

uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }
void* GWmalloc(size_t size) { return std::malloc(size); }
int GWfree(void* block) {
  std::free(block);
  return 1;
}
int ReadFileWithRetry(int fd, void* buffer, uint32_t count, uint32_t* transferred) {
  ssize_t n = read(fd, buffer, count);
  *transferred = n > 0 ? static_cast<uint32_t>(n) : 0;
  return n >= 0;
}
// Multipart types are the ones the MMSC does not take whole.
int IsSMTPContentTypeAllowed(const char* type) {
  return type[0] && strncasecmp(type, "multipart/", 10) != 0 && strncasecmp(type, "application/x-", 14) != 0;
}
void GetContentTypeForExtension(const char* text, char* out, size_t out_size) {
  std::snprintf(out, out_size, "%s", strcasecmp(text, ".jpg") == 0 ? "image/jpeg" : "application/x-unknown");
}
void GetContentTypeExtension(const char* type, char* out, size_t out_size) {
  std::snprintf(out, out_size, "%s", strncasecmp(type, "text/", 5) == 0 ? ".txt" : "");
}
void ConvertWAVtoAMR(const char*, const char*) {}
void ConvertImage(const char*, const char*, int, uint32_t, uint32_t) {}
uint32_t NextRandom() {
  static uint32_t x = 1;
  return x = x * 1345 + 9876543;
}

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void EmptyFolder(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) unlink((path + "/" + e->d_name).c_str());
  }
  closedir(dir);
}

// A plain array, so the exit handler still finds the name.
char g_folder[64];

void RemoveFolder() {
  const std::string folder = g_folder;
  EmptyFolder(folder + "/M");
  rmdir((folder + "/M").c_str());
  EmptyFolder(folder);
  rmdir(folder.c_str());
}

std::string Folder() {
  if (!g_folder[0]) {
    std::snprintf(g_folder, sizeof g_folder, "/tmp/mailmmsfuzz-XXXXXX");
    Check(mkdtemp(g_folder) != nullptr);
    // The run leaves nothing behind.
    std::atexit(RemoveFolder);
  }
  return g_folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string mail_path = Folder() + "/mail";
  const std::string parts_folder = Folder() + "/M";
  int fd = open(mail_path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  Check(fd >= 0);
  Check(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
  lseek(fd, 0, SEEK_SET);
  MailPartTarget target;
  target.Folder = parts_folder;
  target.FolderName = "M";
  std::vector<MailMmsPart> parts;
  int count = ParseAttachmentsFromInboundMessage(fd, "--XYZ", target, &parts);
  close(fd);
  Check(count == static_cast<int>(parts.size()));
  for (const MailMmsPart& part : parts) {
    std::string file = part.Location.substr(2);
    Check(part.Location.compare(0, 2, "M/") == 0);
    Check(!file.empty() && file != "." && file != ".." && file.find_first_of("/\\") == std::string::npos);
    Check(part.Path == parts_folder + "/" + file);
    Check(PathIsFile(part.Path.c_str()));
    for (char c : file) Check(static_cast<unsigned char>(c) >= 0x20);
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)MimeParameter(text.c_str(), "boundary", 150);
  (void)MimeTypeValue(text.c_str(), 250);
  EmptyFolder(parts_folder);
  return 0;
}
