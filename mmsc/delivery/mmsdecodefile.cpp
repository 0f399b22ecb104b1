/*
 * Turns one binary MMS PDU into a header file and a folder of part files on disk. The decoding
 * itself happens in DecodeMMSMessage, which hands each part to a FolderSink and returns the header
 * text and the cid mappings in memory. The steps run in a fixed order: parts first, then the
 * folder flush, then the header file, and last the cid rewriting, which finds the SMIL parts
 * through the same header text.
 */
#include "mmsc/delivery/mmsdecode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/debuglog.h"
#include "common/text.h"
#include "platform/files.h"
#include "store/mmsfilenames.h"
#include "store/mmsheaderfile.h"

namespace {

constexpr char kTag[] = "ParseMMSMessageToFile";

// A part file written whole: a temporary name in the folder, the data
// flushed, then the final name, never replacing a file. The folder itself is
// flushed once for all parts (SyncPartFolder), before the header file that
// names them is published.
bool WritePartFile(const char* path, const uint8_t* data, size_t length) {
  PendingFile f;
  if (!PendingFileCreate(&f, path)) return false;
  if (!WriteAll(f.fd, data, length) || fsync(f.fd) != 0) {
    // Cleaning up may change errno, and StorePart decides by errno whether to try another name, so
    // the first error is put back.
    int saved = errno;
    PendingFileAbort(&f);
    errno = saved;
    return false;
  }
  close(f.fd);
  f.fd = -1;
  // A name taken in the meantime fails here with EEXIST, which StorePart answers with a new name.
  if (!RenameNoReplace(f.temp_path.c_str(), path)) {
    int saved = errno;
    unlink(f.temp_path.c_str());
    errno = saved;
    return false;
  }
  return true;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  return TextStartsWithNoCase(text.c_str(), prefix) != 0;
}

// ---- Files --------------------------------------------------------------------

class FolderSink : public MmsPartSink {
 public:
  explicit FolderSink(std::string folder) : folder_(std::move(folder)) {}
  // The folder is created with the first part, so a message without parts leaves none. An existing
  // folder is accepted, and its files keep their names because a clashing part is renamed.
  bool StorePart(const std::string& wanted, const uint8_t* data, size_t length, std::string* stored) override {
    if (!made_) {
      if (mkdir(folder_.c_str(), 0770) != 0 && errno != EEXIST) {
        DebugLogFormat(kTag, "Error %d creating %s", errno, folder_.c_str());
        return false;
      }
      made_ = true;
    }
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s", folder_.c_str(), wanted.c_str());
    struct stat st;
    // lstat also sees a symbolic link whose target is missing, so such a name counts as taken.
    if (lstat(path, &st) == 0 && !MakeFileNameUnique(path, sizeof path)) return false;
    // Another writer can take the name between the check and the rename. Only that case is
    // retried, with at most five writes; other errors end the loop.
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (WritePartFile(path, data, length)) {
        *stored = std::strrchr(path, '/') + 1;
        return true;
      }
      if (errno != EEXIST || !MakeFileNameUnique(path, sizeof path)) break;
    }
    DebugLogFormat(kTag, "Error %d creating %s", errno, path);
    return false;
  }
  void SyncPartFolder() const {
    if (!made_) return;
    int fd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
  }

 private:
  std::string folder_;
  bool made_ = false;
};

// Rewrites the "cid:" references of the SMIL parts named in the header text.
void RewriteSmilParts(const std::string& header_text, const std::string& folder,
                      const std::vector<CidMapping>& mappings) {
  const std::string label = MmsHeaderFileLabel(MmsHeaderFileLine::ContentLocation);
  size_t pos = 0;
  while (pos < header_text.size()) {
    size_t stop = header_text.find("\r\n", pos);
    // A last line without CR LF runs to the end of the text; pos then passes the size and ends the
    // loop.
    if (stop == std::string::npos) stop = header_text.size();
    std::string line = header_text.substr(pos, stop - pos);
    pos = stop + 2;
    if (!StartsWithNoCase(line, label.c_str())) continue;
    MmsContentLocation location;
    if (!ParseMmsContentLocation(std::string(SkipBlanks(line.c_str() + label.size())), &location)) continue;
    if (!TextStartsWithNoCase(SkipBlanks(location.content_type.c_str()), "application/smil")) continue;
    if (!IsFileNameSafe(location.file.c_str())) continue;
    std::string path = folder + "/" + location.file;
    std::string smil;
    if (!ReadWholeFile(path.c_str(), &smil)) continue;
    // A part in which nothing was replaced is not written again.
    if (ReplaceSmilCidReferences(&smil, mappings) > 0 && !WriteFileAtomic(path.c_str(), smil.data(), smil.size()))
      DebugLogFormat(kTag, "Error %d writing %s", errno, path.c_str());
  }
}

}  // namespace

void ParseMMSMessageToFile(const uint8_t* pdu, size_t size, const char* vasp_account, const char* sender,
                           const char* const* recipients, size_t recipient_count, const char* header_path) {
  if (!header_path || !header_path[0]) return;
  std::string folder = MmsPartFolderOf(header_path);
  // For a folder "/in/ab" the name is "ab"; without a slash the whole path is the name.
  size_t slash = folder.rfind('/');
  std::string folder_name = slash == std::string::npos ? folder : folder.substr(slash + 1);
  MmsDecodeCaller caller{vasp_account, sender, recipients, recipient_count};
  FolderSink sink(folder);
  std::string text;
  std::vector<CidMapping> mappings;
  DecodeMMSMessage(pdu, size, caller, folder_name, sink, &text, &mappings);
  sink.SyncPartFolder();
  if (!WriteFileAtomic(header_path, text.data(), text.size())) {
    DebugLogFormat(kTag, "Error %d writing %s", errno, header_path);
    return;
  }
  if (!mappings.empty()) RewriteSmilParts(text, folder, mappings);
}
