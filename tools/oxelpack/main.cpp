// The oxelpack program: the MMS compiler. It reads an MMS header file (header
// lines, then one "X-QorMMS-Content-Location:" group per body part) and
// leaves the MMS PDU beside it, in the file of the header file's name with
// ".MMS" in place of its extension. The PDU is written under a temporary
// name and renamed into place, so a reader never sees half of one; on any
// error one line goes to standard error, the exit status is not 0 and no
// ".MMS" file is left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/encoders/mmspack.h"
#include "gateway/media/mmsfiles.h"
#include "platform/files.h"

namespace {

constexpr char kUsage[] =
    "Usage: oxelpack HEADER-FILE\n"
    "Compiles the MMS header file into an MMS PDU, written beside it with the\n"
    "extension .MMS. Part locations are read relative to the header file's\n"
    "folder and must stay inside it.\n"
    "  --help  this text\n";

// The header file and every part together stay below these sizes.
constexpr size_t kMaxHeaderFile = 1u << 20;
constexpr size_t kMaxMessage = 64u << 20;

int Fail(const std::string& why) {
  std::fprintf(stderr, "oxelpack: %s\n", why.c_str());
  return 1;
}

// The header file's path with ".MMS" in place of its extension (the text
// from the last "." of its name).
std::string OutputPath(const std::string& header) {
  size_t slash = header.rfind('/');
  size_t dot = header.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) return header.substr(0, dot) + ".MMS";
  return header + ".MMS";
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The part's file, read whole: its location, with "/" or "\" between
// names, must name a regular file inside the header file's folder (no
// absolute path, no "..", no link that leads out).
bool ReadPart(const std::string& folder_real, const std::string& location, size_t room, std::string* data,
              std::string* error) {
  std::string relative = location;
  for (char& c : relative)
    if (c == '\\') c = '/';
  if (relative.empty() || relative[0] == '/' || (relative.size() > 1 && relative[1] == ':')) {
    *error = "part location " + location + " is not inside the header file's folder";
    return false;
  }
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (relative.compare(start, end - start, "..") == 0) {
      *error = "part location " + location + " is not inside the header file's folder";
      return false;
    }
    start = end + 1;
  }
  std::string path = folder_real + "/" + relative;
  char real[PATH_MAX];
  if (!realpath(path.c_str(), real)) {
    *error = "part " + location + " cannot be found";
    return false;
  }
  std::string inside = folder_real == "/" ? "/" : folder_real + "/";
  if (std::strncmp(real, inside.c_str(), inside.size()) != 0) {
    *error = "part location " + location + " is not inside the header file's folder";
    return false;
  }
  int fd = open(real, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *error = "part " + location + " cannot be opened";
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = "part " + location + " is not a file";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > room) {
    close(fd);
    *error = "the parts are larger than " + std::to_string(kMaxMessage) + " octets";
    return false;
  }
  data->resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < data->size()) {
    ssize_t n = read(fd, data->data() + got, data->size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got != data->size()) {
    *error = "part " + location + " cannot be read";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The options as every program of the system reads them; the one
  // argument that is no option names the header file.
  const char* header_arg = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg[0] == '-' || header_arg) {
      std::fprintf(stderr, "%s: %s\n%s", arg[0] == '-' ? "unknown option" : "unexpected argument", arg, kUsage);
      return 2;
    }
    header_arg = arg;
  }
  if (!header_arg || !header_arg[0]) {
    std::fprintf(stderr, "missing the header file\n%s", kUsage);
    return 2;
  }
  std::string header = header_arg;

  std::string text;
  struct stat st {};
  if (stat(header.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail("cannot read " + header);
  if (static_cast<uint64_t>(st.st_size) > kMaxHeaderFile) return Fail(header + " is too large for a header file");
  if (!ReadWholeFile(header.c_str(), &text)) return Fail("cannot read " + header);

  MmsPackFile file;
  std::string error;
  if (!ReadMmsPackFile(text, &file, &error)) return Fail(header + ": " + error);

  char folder_real[PATH_MAX];
  if (!realpath(FolderOf(header).c_str(), folder_real)) return Fail("cannot find the folder of " + header);
  std::vector<std::string> data(file.parts.size());
  size_t room = kMaxMessage;
  for (size_t i = 0; i < file.parts.size(); ++i) {
    MmsPackPart& part = file.parts[i];
    if (!ReadPart(folder_real, part.location, room, &data[i], &error)) return Fail(error);
    room -= data[i].size();
    if (part.content_type.empty()) {
      char type[500];
      GetMimeTypeFromFileName(MmsPackPartName(part).c_str(), type, sizeof type);
      part.content_type = type;
    }
  }

  std::vector<uint8_t> pdu;
  if (!EncodeMmsPack(file, data, &pdu, &error, kMaxMessage + kMaxHeaderFile)) return Fail(header + ": " + error);

  std::string output = OutputPath(header);
  PendingFile pending;
  if (!PendingFileCreate(&pending, output.c_str())) return Fail("cannot create " + output);
  if (!WriteAll(pending.fd, pdu.data(), pdu.size())) {
    PendingFileAbort(&pending);
    return Fail("cannot write " + output);
  }
  if (!PendingFileCommit(&pending, true)) return Fail("cannot write " + output);
  return 0;
}
