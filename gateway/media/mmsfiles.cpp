/*
 * Edits MMS files, derives media types from file names and wraps content files as DRM messages.
 * FixMMSHeader loads a whole file, has FixMMSHeaderBlock edit it in memory and writes it back only
 * when something changed. PackageDRMMessage asks GetMimeTypeFromFileName whether a file's type can
 * be packaged, then writes head, content and tail to a pending file that gets its final name only
 * when complete.
 */
#include "gateway/media/mmsfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/fileutil.h"
#include "common/text.h"
#include "gateway/encoders/mmsheaderfix.h"
#include "gateway/encoders/wbxmlcompile.h"
#include "gateway/media/mediasettings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "store/queuedirs.h"

namespace {

constexpr char kFixTag[] = "FixMMSHeader";

struct BuiltInType {
  const char* extension;
  const char* type;
};

// Searched before the configured and the system's types, so an [Extensions] entry for one of
// these, such as ".jpg", has no effect. Extensions must be written here with the dot and in lower
// case, as the lookup compares them exactly with a lowered name.
const BuiltInType kBuiltInTypes[] = {
    {".mms", "application/vnd.wap.mms-message"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".wbmp", "image/vnd.wap.wbmp"},
    {".txt", "text/plain"},
    {".smil", "application/smil"},
    {".wml", "text/vnd.wap.wml"},
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(CharToLower(static_cast<unsigned char>(c)));
  return text;
}

// The system's media-types table, read once: extension (with its dot, lower
// case) to type; the first line that names an extension wins.
const std::map<std::string, std::string>& SystemMediaTypes() {
  static std::map<std::string, std::string> types;
  static std::once_flag once;
  // Runs once per process: a later change to the file is not seen, and when it cannot be opened
  // the table stays empty without another try.
  std::call_once(once, [] {
    FILE* f = std::fopen("/etc/mime.types", "r");
    if (!f) return;
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
      if (line[0] == '#') continue;
      char* save = nullptr;
      // The first word of a line is the type and the rest are its extensions: "image/jpeg jpeg
      // jpg" adds ".jpeg" and ".jpg". A line with a type alone adds nothing.
      char* type = strtok_r(line, " \t\r\n", &save);
      if (!type) continue;
      while (char* ext = strtok_r(nullptr, " \t\r\n", &save)) types.emplace("." + Lower(ext), type);
    }
    std::fclose(f);
  });
  return types;
}

// Takes what follows the last "/" or "\", so for "/spool.d/part" the dot of the folder is out of
// sight and no extension is found. A path ending in a slash gives an empty name.
const char* FileNamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

}  // namespace

void FixMMSHeader(const char* path, uint8_t message_type, StringList* recipients, int wap_push,
                  int sms_push, const char* suffix) {
  if (!path || !path[0]) return;
  std::string data;
  if (!ReadWholeFile(path, &data)) {
    DebugLogFormat(kFixTag, "Cannot read %s: left as it is", path);
    return;
  }
  std::vector<uint8_t> pdu(data.begin(), data.end());
  // Must outlive the call of FixMMSHeaderBlock, because request.Recipients points to it. With a
  // null recipients argument that pointer is not set, which differs from pointing to an empty
  // list.
  std::vector<std::string> list;
  MMSHeaderFixRequest request;
  request.MessageType = message_type;
  if (recipients) {
    uint32_t count = StringListCount(recipients);
    for (uint32_t i = 0; i < count; ++i) {
      list.emplace_back(StringListAt(recipients, i));
    }
    request.Recipients = &list;
  }
  request.WapPush = wap_push != 0;
  request.SmsPush = sms_push != 0;
  request.Suffix = suffix ? suffix : "";
  request.NowSeconds = static_cast<int64_t>(ClockNowSeconds());
  MMSHeaderFixReport report;
  switch (FixMMSHeaderBlock(&pdu, request, &report)) {
    case MMSHeaderFixResult::Unchanged:
      return;
    case MMSHeaderFixResult::NoContentType:
      DebugLogFormat(kFixTag, "No Content-Type header in %s: left as it is", path);
      return;
    case MMSHeaderFixResult::TooLarge:
      DebugLogFormat(kFixTag, "The new header of %s would be too large (%u octets of To fields): left as it is",
                     path, static_cast<unsigned>(report.ToOctets));
      return;
    case MMSHeaderFixResult::Changed:
      break;
  }
  if (report.RecipientsSkipped) {
    DebugLogFormat(kFixTag, "%u recipients that are no address were left out", report.RecipientsSkipped);
  }
  // The new contents replace the file as a whole, so a reader does not meet a half-written
  // message. The changes are logged only after this has worked.
  if (!WriteFileAtomic(path, pdu.data(), pdu.size())) {
    DebugLogFormat(kFixTag, "Cannot write %s: left as it is", path);
    return;
  }
  if (report.TypeChanged) DebugLog(kFixTag, "Changed MMS Message type");
  if (report.DateInserted) DebugLog(kFixTag, "Inserted Date header into MMS file");
}

void GetMimeTypeFromFileName(const char* file_name, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  out[0] = '\0';
  // The extension is the file name's: a dot in a folder's name is none.
  const char* dot = file_name ? std::strrchr(FileNamePart(file_name), '.') : nullptr;
  if (!dot) {
    CopyBounded(out, "application/octet-stream", out_size);
    return;
  }
  std::string extension = Lower(dot);
  for (const BuiltInType& row : kBuiltInTypes) {
    if (extension == row.extension) {
      CopyBounded(out, row.type, out_size);
      return;
    }
  }
  std::shared_ptr<const MediaConfig> config = CurrentMediaConfig();
  auto configured = config->Extensions.find(extension);
  if (configured != config->Extensions.end()) {
    CopyBounded(out, configured->second.c_str(), out_size);
    return;
  }
  const auto& system = SystemMediaTypes();
  auto known = system.find(extension);
  if (known != system.end()) {
    CopyBounded(out, known->second.c_str(), out_size);
    return;
  }
  // The last resort makes up a type from the extension as it was written, not lowered: "a.XyZ"
  // gives "application/XyZ", cut to out_size if need be.
  std::snprintf(out, out_size, "application/%s", dot + 1);
}

bool PackageDRMMessage(const char* content_path, const DrmPackageOptions& options) {
  if (!content_path || !content_path[0]) return false;
  char media_type[500];
  GetMimeTypeFromFileName(content_path, media_type, sizeof media_type);
  // Tested before anything is opened or created, so a type that cannot be packaged leaves no trace
  // on disk.
  if (!IsDrmPackageableType(media_type)) return false;

  // O_CLOEXEC keeps the descriptor out of programs that another thread may start meanwhile.
  int content = open(content_path, O_RDONLY | O_CLOEXEC);
  if (content < 0) return false;
  std::string name = DrmContentName(FileNamePart(content_path));
  // The suffix is added to the full name, so "pic.jpg" becomes "pic.jpg.dm" and the content's own
  // extension can still be read by cutting at ".dm".
  std::string dm_path = std::string(content_path) + ".dm";
  PendingFile dm;
  if (!PendingFileCreate(&dm, dm_path.c_str())) {
    close(content);
    return false;
  }
  // Rights, head and tail are all built with this one id, so it must be drawn once per message.
  uint32_t id = NextUniqueId();
  std::string rights;
  bool have_rights = false;
  // Compiled rights are the normal form and XML text the exception. The flag also goes to
  // BuildDrmMessageHead, which has to agree with the form the rights were made in.
  bool wbxml = !options.DRMRestrictTextXML;
  if (options.DRMRestrict) {
    std::string xml = BuildDrmRightsXml(options, name, id);
    if (wbxml) {
      // The rights object's own limit: a longer one is not compiled.
      std::vector<uint8_t> compiled(32768);
      uint32_t length = 0;
      if (xml.size() < compiled.size() &&
          OMADRMCompile(xml.c_str(), compiled.data(), static_cast<uint32_t>(compiled.size()), &length, false,
                        true, nullptr, nullptr) > 0) {
        rights.assign(reinterpret_cast<const char*>(compiled.data()), length);
        have_rights = true;
      }
    } else {
      rights = xml;
      have_rights = true;
    }
  }
  // Without DRMRestrict have_rights stays false and the head is given a null pointer instead of an
  // empty rights text.
  std::string head = BuildDrmMessageHead(options, media_type, name, id, have_rights ? &rights : nullptr, wbxml);
  std::string tail = BuildDrmMessageTail(id);
  // The "&&" chain keeps the order head, content, tail and stops at the first failure. From here
  // on the pending file is either aborted or committed, so each path ends it exactly once.
  bool ok = WriteAll(dm.fd, head.data(), head.size()) && CopyOpenFileData(content, dm.fd) &&
            WriteAll(dm.fd, tail.data(), tail.size());
  close(content);
  if (!ok) {
    PendingFileAbort(&dm);
    return false;
  }
  return PendingFileCommit(&dm, true) == 1;
}
