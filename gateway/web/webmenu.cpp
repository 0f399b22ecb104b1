// The web menu pages and their blocks.

#include "gateway/web/webmenu.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/sockets.h"
#include "common/text.h"
#include "store/queuedirs.h"
#include "gateway/web/replies.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/names.h"

namespace {

// The folder of the web menu's pages, below the program folder and below
// each account's folder.
constexpr char kWebMenuFolder[] = "html";
// Tried in the same folders once the requested page has opened in none of them.
constexpr char kDefaultPage[] = "default.htm";
// A page larger than this is not read into memory.
constexpr off_t kMaxPageSize = 64 * 1024 * 1024;

struct BlockKind {
  const char* Start;
  const char* End;
};

// The options are compared as whole values and not as bits, so a value missing from the list hides
// the block.
bool OptionIn(uint8_t options, std::initializer_list<uint8_t> shown) {
  for (uint8_t o : shown) {
    if (o == options) return true;
  }
  return false;
}

// The position of needle in page from `from` on, without regard to case;
// npos when absent.
size_t FindFrom(const std::string& page, const char* needle, size_t from) {
  // An offset equal to the size is allowed, as it points at the terminating NUL and finds nothing;
  // a larger one would start the search outside the string.
  if (from > page.size()) return std::string::npos;
  const char* found = FindNoCase(page.c_str() + from, needle);
  return found ? static_cast<size_t>(found - page.c_str()) : std::string::npos;
}

// Handles every block of one kind. Each round removes at least a start marker, which is what ends
// the loop, and the search resumes at the same offset because the following text has moved up to
// it. A non-null credits also fills in the balance.
void ApplyBlocks(std::string* page, const BlockKind& kind, bool shown, const char* credits) {
  const size_t start_length = std::strlen(kind.Start);
  const size_t end_length = std::strlen(kind.End);
  size_t at = 0;
  while ((at = FindFrom(*page, kind.Start, at)) != std::string::npos) {
    size_t end = FindFrom(*page, kind.End, at + start_length);
    if (end == std::string::npos) {
      page->erase(at, start_length);
      continue;
    }
    if (!shown) {
      page->erase(at, end + end_length - at);
      continue;
    }
    // The end marker goes first: erasing the start marker would shift the text and make the end
    // position wrong.
    page->erase(end, end_length);
    page->erase(at, start_length);
    if (credits) {
      size_t tag = FindFrom(*page, "@@AvailableCredits@@", at);
      // Where the block ends now that the start marker is gone: with a marker of 20 characters at
      // 100 and the end found at 300, it is 280. A credits tag at or after that position belongs
      // to other text and stays. Only the first tag in a block is replaced.
      size_t block_end = end - start_length;
      if (tag != std::string::npos && tag < block_end) page->replace(tag, std::strlen("@@AvailableCredits@@"), credits);
    }
  }
}

// The real path of relative (components separated by "/") below base,
// each component found without regard to case; empty when one is missing.
std::string ResolveBelow(const std::string& base, const std::string& relative) {
  std::string path = base;
  size_t at = 0;
  // Equality is allowed so that the last component is handled by the same loop. For "/a/b" the
  // rounds see an empty component, "a" and "b", and then at is 5 and the loop stops.
  while (at <= relative.size()) {
    size_t slash = relative.find('/', at);
    if (slash == std::string::npos) slash = relative.size();
    std::string component = relative.substr(at, slash - at);
    at = slash + 1;
    // Skipping empty components lets a leading or doubled "/" pass without effect. A path of only
    // "/" therefore yields the base folder itself.
    if (component.empty() || component == ".") continue;
    char real[512];
    if (path.size() > 1 && path.back() != '/') path += '/';
    if (!FindNameNoCase(path.c_str(), component.c_str(), real, sizeof real)) return "";
    // The name as spelled on disk is appended, since the file system may tell cases apart.
    path += real;
  }
  return path;
}

// Opens a regular file (a folder does not count); -1 when there is none.
int OpenPage(const std::string& path) {
  if (path.empty()) return -1;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  // A folder can be opened read-only too, so the type is checked, on the open descriptor and thus
  // on the very file that will be read. The caller has to close a descriptor that is returned.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The page folders in the order they are tried: the account's, then the
// program's.
std::vector<std::string> PageFolders(const char* account) {
  std::vector<std::string> folders;
  char dir[kQueueFolderSize];
  // Without an account only the program's folder is searched.
  if (account && *account) {
    GetUsersDir(dir, account);
    if (dir[0]) {
      char real[256];
      if (FindNameNoCase(dir, kWebMenuFolder, real, sizeof real)) folders.push_back(std::string(dir) + real + "/");
    }
  }
  char program[OXELACCT_PATH_SIZE];
  if (GetRealProgramDirectory(program)) {
    char real[256];
    if (FindNameNoCase(program, kWebMenuFolder, real, sizeof real)) {
      folders.push_back(std::string(program) + real + "/");
    }
  }
  return folders;
}

// The first folder that has the page wins, so an account's copy hides the program's. The name is
// set only on success, and the content type is later chosen from it.
int OpenFirstPage(const std::vector<std::string>& folders, const std::string& relative, std::string* name) {
  for (const std::string& folder : folders) {
    int fd = OpenPage(ResolveBelow(folder, relative));
    if (fd >= 0) {
      *name = relative;
      return fd;
    }
  }
  return -1;
}

}  // namespace

void ApplyWebMenuBlocks(std::string* page, const WebMenuView& view) {
  const uint8_t o = view.WebOptions;
  ApplyBlocks(page, {"<!@@StartBlockTextSMS@@>", "<!@@EndBlockTextSMS@@>"}, true, nullptr);
  // 0x00 and 0xB0 show all three optional blocks. 0xB2 shows MMS alone, 0xB3 WAPMM alone, and 0xB4
  // both without Advanced; any other value hides all three.
  ApplyBlocks(page, {"<!@@StartBlockMMS@@>", "<!@@EndBlockMMS@@>"}, OptionIn(o, {0x00, 0xB0, 0xB2, 0xB4}), nullptr);
  ApplyBlocks(page, {"<!@@StartBlockWAPMM@@>", "<!@@EndBlockWAPMM@@>"}, OptionIn(o, {0x00, 0xB0, 0xB3, 0xB4}),
              nullptr);
  ApplyBlocks(page, {"<!@@StartBlockAdvanced@@>", "<!@@EndBlockAdvanced@@>"}, OptionIn(o, {0x00, 0xB0}), nullptr);
  ApplyBlocks(page, {"<!@@StartBlockHeavy@@>", "<!@@EndBlockHeavy@@>"}, true, nullptr);
  // A null balance becomes an empty string, because null would tell ApplyBlocks to leave the
  // credits tag in the page.
  ApplyBlocks(page, {"<!@@StartBlockAvailableCredits@@>", "<!@@EndBlockAvailableCredits@@>"}, view.ShowCredits,
              view.CreditsText ? view.CreditsText : "");
}

std::string WebMenuFilePath(const char* request_path) {
  std::string raw(request_path ? request_path : "");
  // The query is cut before decoding, so a "?" written as "%3F" stays part of the file name.
  raw = raw.substr(0, raw.find('?'));
  std::string path;
  for (size_t i = 0; i < raw.size(); ++i) {
    // "%41" becomes 4 * 16 + 1 = 65, "A". A "%" without two hex digits after it is kept as it
    // stands. Decoding is done once: "%2541" gives "%41".
    if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      char c = static_cast<char>(HexDigitValue(raw[i + 1]) * 16 + HexDigitValue(raw[i + 2]));
      i += 2;
      if (c == '\0') break;  // a file name ends there
      path += c;
    } else {
      path += raw[i];
    }
  }
  // Removing one sequence can join its neighbours into another, so passes repeat until one removes
  // nothing. In "....\/" the first pass takes out "..\" and leaves "../", which the second pass
  // finds. This has to follow the decoding, or encoded dots would be missed.
  for (bool removed = true; removed;) {
    removed = false;
    for (const char* climb : {"../", "..\\"}) {
      size_t at;
      while ((at = path.find(climb)) != std::string::npos) {
        path.erase(at, 3);
        removed = true;
      }
    }
  }
  // Names that came from a client may use either separator.
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

void SendWebMenuPage(int sock, TlsSession session, const char* request_path, const char* account,
                     const WebMenuView& view) {
  std::vector<std::string> folders = PageFolders(account);
  std::string relative = WebMenuFilePath(request_path);
  std::string name;
  int fd = OpenFirstPage(folders, relative, &name);
  // A request for a folder also ends up here, as OpenPage accepts regular files only. The default
  // page is then sent with status 200.
  if (fd < 0) fd = OpenFirstPage(folders, kDefaultPage, &name);
  if (fd < 0) {
    SendLine(sock, session, "HTTP/1.0 404 Not Found");
    SendLine(sock, session, "");
    return;
  }
  SendLine(sock, session, "HTTP/1.0 200 OK");
  if (FindNoCase(name.c_str(), ".gif")) {
    SendLine(sock, session, "Content-type: image/gif");
  } else if (FindNoCase(name.c_str(), ".jpg")) {
    SendLine(sock, session, "Content-type: image/jpeg");
  } else {
    SendLine(sock, session, "Content-type: text/html");
  }
  // The headers are complete before the file is measured, so a page over the size limit is
  // answered with headers and no body.
  SendLine(sock, session, "");
  struct stat st;
  std::string page;
  if (fstat(fd, &st) == 0 && st.st_size <= kMaxPageSize) {
    page.resize(static_cast<size_t>(st.st_size));
    ssize_t got = 0;
    size_t total = 0;
    while (total < page.size() && (got = read(fd, page.data() + total, page.size() - total)) > 0) total += got;
    // Cuts the buffer to what was really read, in case the file became shorter or a read failed.
    page.resize(total);
    ApplyWebMenuBlocks(&page, view);
    SendData(sock, session, page.data(), static_cast<uint32_t>(page.size()));
  }
  close(fd);
}

void SendMenuDisabledPage(int sock, TlsSession session, bool browser) {
  // Only the status line depends on the browser; the page that follows is the same for both.
  SendLine(sock, session, browser ? "HTTP/1.0 200 OK" : "HTTP/1.0 400 Bad Request");
  SendLine(sock, session, "Content-type: text/html");
  SendLine(sock, session, kNoCacheLines);
  SendLine(sock, session, "");
  SendLine(sock, session, "<HTML><HEAD><TITLE>");
  SendLine(sock, session, "Unknown Request");
  SendLine(sock, session, "</TITLE></HEAD><BODY><H1>");
  SendLine(sock, session, "Error: No valid parameters specified, menu not enabled");
  SendLine(sock, session, "</H1></BODY></HTML>");
}
