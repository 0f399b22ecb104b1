#include "gateway/links/mmsin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/debuglog.h"
#include "common/fileutil.h"
#include "common/text.h"
#include "gateway/encoders/mmsheadertext.h"
#include "gateway/encoders/mmsparts.h"
#include "gateway/encoders/wspvalues.h"
#include "platform/files.h"
#include "store/mmscallback.h"
#include "store/mmsfilenames.h"
#include "store/mmsheaderfile.h"
#include "store/queuedirs.h"

namespace {

constexpr char kTag[] = "ParseInboundMMS";

// Appends the first field of the code from the message, else from the
// notification, when it fits. Returns 1 when one was added.
int AddField(std::string* block, uint8_t code, const uint8_t* message, uint32_t message_length,
             const uint8_t* notification, uint32_t notification_length) {
  uint8_t field[kInboundMMSHeaderBlockSize];
  uint32_t room = kInboundMMSHeaderBlockSize - static_cast<uint32_t>(block->size());
  uint32_t n = 0;
  // A code cut off from its value at the end of a block is no field.
  if ((message && FindMMSHeader(message, message_length, code, field, &n, room) && n > 1) ||
      (notification && FindMMSHeader(notification, notification_length, code, field, &n, room) && n > 1)) {
    block->append(reinterpret_cast<const char*>(field), n);
    return 1;
  }
  return 0;
}

// The header file's lines of one stored part.
void AppendPartLines(std::string* text, const std::string& id, const std::string& file_name,
                     const MmsBodyPart& part, const std::string& content_id) {
  AppendMmsHeaderFileLine(text, MmsHeaderFileLine::ContentLocation,
                          FormatMmsContentLocation(id, file_name, part.content_type, part.charset));
  if (!content_id.empty() && CompareTextNoCase(content_id.c_str(), file_name.c_str()) != 0)
    AppendMmsHeaderFileLine(text, MmsHeaderFileLine::ContentID, content_id);
  const std::string& headers = part.extension_headers;
  size_t pos = 0;
  bool first = true;
  while (pos < headers.size()) {
    if (!first) {
      while (pos < headers.size() && static_cast<unsigned char>(headers[pos]) >= 1 &&
             static_cast<unsigned char>(headers[pos]) <= 32)
        ++pos;
      if (pos >= headers.size()) break;
    }
    size_t end = headers.find('\n', pos);
    if (end == std::string::npos) end = headers.size();
    AppendMmsHeaderFileLine(text, MmsHeaderFileLine::ContentHeader, headers.substr(pos, end - pos));
    pos = end + 1;
    first = false;
  }
}

// Writes one part into the folder under a name no file has. Returns 1 with
// the name the file got.
int StorePartFile(const std::string& folder, const char* wanted, const MmsBodyPart& part,
                  std::string* file_name) {
  char path[4096];
  std::snprintf(path, sizeof path, "%s%s", folder.c_str(), wanted);
  struct stat st;
  if (lstat(path, &st) == 0 && !MakeFileNameUnique(path, sizeof path)) return 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fd = CreateNewFile(path);
    if (fd < 0) {
      // Taken meanwhile: the next free name.
      if (errno == EEXIST && MakeFileNameUnique(path, sizeof path)) continue;
      DebugLogFormat(kTag, "Error %d creating %s", errno, path);
      return 0;
    }
    int written = part.data_length == 0 || (WriteAll(fd, part.data, part.data_length) && fdatasync(fd) == 0);
    if (!written) DebugLogFormat(kTag, "Error %d writing %s", errno, path);
    close(fd);
    *file_name = std::strrchr(path, '/') + 1;
    return 1;
  }
  return 0;
}

}  // namespace

std::string RebuildInboundMMSHeaderBlock(const char* recipient, const uint8_t* notification,
                                         uint32_t notification_length, const uint8_t* message,
                                         uint32_t message_length) {
  std::string block;
  auto add = [&](uint8_t code) {
    return AddField(&block, code, message, message_length, notification, notification_length);
  };
  if (!add(0x8C)) block += "\x8C\x84";
  add(0x98);
  add(0x8D);
  bool to_added = false;
  if (recipient && *recipient) {
    size_t length = std::strlen(recipient);
    if (block.size() + length + 2 <= kInboundMMSHeaderBlockSize) {
      block += '\x97';
      block.append(recipient, length + 1);
      to_added = true;
    }
  }
  add(0x89);
  for (unsigned code = 0x81; code <= 0xBF; ++code) {
    if (code == 0x83 || code == 0x84 || code == 0x89 || code == 0x8C || code == 0x8D || code == 0x98) continue;
    if (code == 0x97 && to_added) continue;
    add(static_cast<uint8_t>(code));
  }
  add(0x84);
  return block;
}

int ParseInboundMMS(const char* recipient, const uint8_t* notification, uint32_t notification_length,
                    const uint8_t* message_buffer, uint32_t message_offset, uint32_t message_length,
                    std::string* header_path_out) {
  const uint8_t* message = message_buffer ? message_buffer + message_offset : nullptr;
  if (!message) message_length = 0;
  std::string block =
      RebuildInboundMMSHeaderBlock(recipient, notification, notification_length, message, message_length);

  char folder[kQueueFolderSize];
  GetMMSInDir(folder);
  if (!folder[0] || !CreateDirectoryPath((std::string(folder) + "x").c_str())) {
    DebugLogFormat(kTag, "No inbound MMS folder (error %d)", errno);
    return 0;
  }
  // The id: the part folder, made while no file or folder of the id exists,
  // holds it; the header file is published under it last, whole.
  std::string id, header_path, part_folder;
  bool reserved = false;
  for (int attempt = 0; attempt < 100 && !reserved; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X", NextUniqueId());
    id = name;
    header_path = std::string(folder) + id + ".hdr";
    part_folder = std::string(folder) + id + "/";
    struct stat st;
    if (lstat(header_path.c_str(), &st) == 0) continue;
    if (mkdir(part_folder.c_str(), 0770) != 0) {
      if (errno == EEXIST) continue;
      DebugLogFormat(kTag, "Error %d creating %s", errno, part_folder.c_str());
      return 0;
    }
    reserved = true;
  }
  if (!reserved) return 0;

  std::string text;
  DecodeMMSHeadersToText(reinterpret_cast<const uint8_t*>(block.data()), static_cast<uint32_t>(block.size()),
                         &text);
  if (message) {
    uint32_t stored = 0;
    WalkMMSBodyParts(message, message_length, [&](const MmsBodyPart& part) {
      char content_id[1024];
      CopyBounded(content_id, part.content_id.c_str(), sizeof content_id);
      StripQuotes(content_id);
      // The name as the part's headers gave it: a Content-Location wins over
      // the name parameter; the first Content-ID that is a plain file name
      // serves when neither is there.
      std::string name = !part.content_location.empty() ? part.content_location : part.name_parameter;
      if (name.empty() && !part.first_content_id.empty()) {
        char first[1024];
        CopyBounded(first, part.first_content_id.c_str(), sizeof first);
        StripQuotes(first);
        if (IsFileNameSafe(first)) name = first;
      }
      char wanted[kPartFileNameMax + 1];
      MakePartFileName(name.c_str(), content_id, part.content_type.c_str(), part.number, wanted, sizeof wanted);
      DebugLogFormat(kTag, "body part #%u Content-type = %s, name = %s", part.number, part.content_type.c_str(),
                     wanted);
      std::string file_name;
      if (StorePartFile(part_folder, wanted, part, &file_name)) {
        AppendPartLines(&text, id, file_name, part, content_id);
        ++stored;
      }
      return true;
    });
    // The part files reach the disk before the header file names them.
    int dir_fd = open(part_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
      fsync(dir_fd);
      close(dir_fd);
    }
  }

  PendingFile file;
  if (!PendingFileCreate(&file, header_path.c_str()) || !WriteAll(file.fd, text.data(), text.size()) ||
      !PendingFileCommit(&file, false)) {
    DebugLogFormat(kTag, "Error %d writing %s", errno, header_path.c_str());
    if (file.fd >= 0) PendingFileAbort(&file);
    DeleteDirectoryTree(part_folder.c_str());
    return 0;
  }
  // A message without a body has no part folder.
  if (!message) rmdir(part_folder.c_str());
  SyncQueueFolder(folder);
  if (header_path_out) *header_path_out = header_path;
  ExecReceiveMMSCallback(header_path.c_str());
  return 1;
}
