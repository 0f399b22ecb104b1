#include "mmsc/delivery/uaprof.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "http/httpclient.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "store/queuedirs.h"
#include "store/queuescan.h"

namespace {

constexpr size_t kMaxListItem = 2047;
constexpr size_t kMaxAcceptItem = 500;
constexpr uint32_t kFetchSeconds = 120;
constexpr size_t kMaxProfileName = 100;

bool IsWhite(unsigned char c) { return c >= 1 && c <= 32; }

// The UAPROF folder of the program-data folder, ending with "/", created
// when missing; empty when there is no data folder.
std::string ProfileFolder() {
  char dir[OXELACCT_PATH_SIZE] = "";
  if (!GetProgramDataDirectory(dir) || !dir[0]) return std::string();
  std::string folder = std::string(dir) + "UAPROF";
  mkdir(folder.c_str(), 0770);
  return folder + "/";
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A name that stays inside the folder and is not one of its two INI files:
// letters, digits, ".", "-", "_", not starting with ".".
bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name.size() > kMaxProfileName || name[0] == '.') return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return false;
  return strcasecmp(name.c_str(), "UAPROF.INI") != 0 && strcasecmp(name.c_str(), "UAMAP.INI") != 0;
}

size_t FindNoCase(const std::string& text, const std::string& what, size_t from = 0) {
  if (what.empty() || text.size() < what.size()) return std::string::npos;
  for (size_t i = from; i + what.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, what.data(), what.size()) == 0) return i;
  return std::string::npos;
}

uint32_t ReadDigits(const std::string& text, size_t* pos) {
  uint64_t value = 0;
  while (*pos < text.size() && std::isdigit(static_cast<unsigned char>(text[*pos]))) {
    value = std::min<uint64_t>(value * 10 + static_cast<unsigned>(text[*pos] - '0'), 0xFFFFFFFFu);
    ++*pos;
  }
  return static_cast<uint32_t>(value);
}

void ReadResolution(const std::string& profile, const char* name, uint32_t* width, uint32_t* height) {
  *width = *height = 0;
  size_t pos = ProfileValueStart(profile, name);
  if (pos == std::string::npos) return;
  size_t start = pos;
  *width = ReadDigits(profile, &pos);
  if (pos > start && pos < profile.size() && (profile[pos] == 'x' || profile[pos] == 'X')) {
    ++pos;
    *height = ReadDigits(profile, &pos);
  }
}

bool HasHttpScheme(const char* url) {
  return strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0;
}

// The status code of a response's first line; 0 when it has none.
int StatusCode(const char* response) {
  const char* blank = std::strchr(response, ' ');
  if (std::strncmp(response, "HTTP/", 5) != 0 || !blank) return 0;
  int code = 0;
  for (const char* p = blank + 1; p < blank + 4 && std::isdigit(static_cast<unsigned char>(*p)); ++p)
    code = code * 10 + (*p - '0');
  return code;
}

// The URL's last path piece (query and fragment left off).
std::string LastPathPiece(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

}  // namespace

std::string EscapeProfileKey(const std::string& url) {
  std::string key;
  for (char c : url) {
    if (c == '=')
      key += "\\x3D";
    else
      key += c;
  }
  return key;
}

std::string GetLocalUaProfFile(const char* url) {
  constexpr char kTag[] = "GetLocalUaProfFile";
  if (!url || !*url) return std::string();
  DebugLogFormat(kTag, "Profile: %s", url);
  std::string folder = ProfileFolder();
  if (folder.empty()) return std::string();
  std::string ini = folder + "UAPROF.INI";
  std::string key = EscapeProfileKey(url);
  char kept[260] = "";
  IniGetString("LocalProfile", key.c_str(), "", kept, sizeof kept, ini.c_str());
  if (kept[0] && IsPlainFileName(kept) && IsRegularFile(folder + kept)) return folder + kept;
  if (!HasHttpScheme(url)) {
    DebugLog(kTag, "Only http and https profiles are fetched");
    return std::string();
  }
  char proxy[251] = "";
  MMSCIniGetProfileString("MMSC", "UAProfProxy", "", proxy, sizeof proxy);
  char* response = nullptr;
  uint32_t header_length = 0, body_length = 0;
  int ok = RetrieveURL(url, proxy, &response, nullptr, &header_length, &body_length, 0, 0, nullptr, nullptr,
                       kFetchSeconds);
  std::string result;
  int status = response ? StatusCode(response) : 0;
  if (!ok || !response) {
    DebugLog(kTag, "Profile fetch failed");
  } else if (status < 200 || status > 299) {
    DebugLogFormat(kTag, "Profile answer %d: not kept", status);
  } else if (body_length == 0) {
    DebugLog(kTag, "Profile empty: not kept");
  } else if (body_length > kMaxProfileSize) {
    DebugLogFormat(kTag, "Profile of %u octets is too large: not kept", body_length);
  } else {
    std::string name = LastPathPiece(url);
    std::string path;
    int fd = -1;
    if (IsPlainFileName(name)) {
      path = folder + name;
      fd = CreateNewFile(path.c_str());
    }
    if (fd < 0) {
      char unique[kQueueFolderSize] = "";
      std::string bare = folder.substr(0, folder.size() - 1);
      if (CreateUniqueFileNoPrefix(unique, bare.c_str(), "xml", response + header_length, body_length)) {
        path = unique;
        result = path;
      }
    } else {
      if (WriteAll(fd, response + header_length, body_length))
        result = path;
      else
        unlink(path.c_str());
      close(fd);
    }
    if (!result.empty()) {
      std::string file = result.substr(result.rfind('/') + 1);
      IniWriteString("LocalProfile", key.c_str(), file.c_str(), ini.c_str());
      DebugLogFormat(kTag, "Profile kept as %s", file.c_str());
    }
  }
  if (response) GWfree(response);
  return result;
}

std::string FindUaMapProfile(const char* user_agent) {
  std::string folder = ProfileFolder();
  if (folder.empty()) return std::string();
  std::string agent = user_agent ? user_agent : "";
  auto entries = IniReadSection("UAMap", (folder + "UAMAP.INI").c_str());
  for (int fallback = 0; fallback < 2; ++fallback) {
    for (const auto& [key, value] : entries) {
      if (key.empty() || !IsPlainFileName(value)) continue;
      bool hit = fallback ? key[0] == '*' : FindNoCase(agent, key) != std::string::npos;
      if (hit && IsRegularFile(folder + value)) return folder + value;
    }
  }
  return std::string();
}

size_t ProfileValueStart(const std::string& profile, const char* name) {
  size_t pos = FindNoCase(profile, std::string(name) + ">");
  if (pos == std::string::npos) return pos;
  pos += std::strlen(name) + 1;
  while (pos < profile.size() && IsWhite(static_cast<unsigned char>(profile[pos]))) ++pos;
  return pos;
}

void GetProfileImageResolution(const std::string& profile, bool scale_to_screen, uint32_t* width,
                               uint32_t* height) {
  const char* first = scale_to_screen ? "ScreenSize" : "MmsMaxImageResolution";
  const char* second = scale_to_screen ? "MmsMaxImageResolution" : "ScreenSize";
  ReadResolution(profile, first, width, height);
  if (*width && *height) return;
  ReadResolution(profile, second, width, height);
}

uint32_t ProfileNumber(const std::string& profile, const char* name) {
  size_t pos = ProfileValueStart(profile, name);
  return pos == std::string::npos ? 0 : ReadDigits(profile, &pos);
}

bool ProfileColourCapable(const std::string& profile) {
  size_t pos = ProfileValueStart(profile, "ColorCapable");
  return pos == std::string::npos || pos >= profile.size() || (profile[pos] != 'N' && profile[pos] != 'n');
}

int IsProfileEndTag(const char* pos, const char* end, const char* name) {
  size_t length = std::strlen(name);
  if (end - pos < 2 || pos[0] != '<' || pos[1] != '/') return 0;
  const char* p = pos + 2;
  if (static_cast<size_t>(end - p) >= length && strncasecmp(p, name, length) == 0) return 1;
  while (p < end && *p != ':' && *p != '>') ++p;
  if (p >= end || *p != ':') return 0;
  ++p;
  return static_cast<size_t>(end - p) >= length && strncasecmp(p, name, length) == 0 ? 1 : 0;
}

void ReadProfileListItems(const std::string& profile, const char* name, std::vector<std::string>* list,
                          const char* tag) {
  size_t start = FindNoCase(profile, std::string(name) + ">");
  if (start == std::string::npos) return;
  const char* p = profile.data() + start + std::strlen(name) + 1;
  const char* end = profile.data() + profile.size();
  while (true) {
    while (p < end && IsWhite(static_cast<unsigned char>(*p))) ++p;
    if (p >= end || IsProfileEndTag(p, end, name)) break;
    if (*p == '<') {
      int depth = 0;
      for (; p < end; ++p) {
        if (*p == '<') {
          ++depth;
        } else if (*p == '>' && --depth == 0) {
          ++p;
          break;
        }
      }
      continue;
    }
    const char* q = p;
    while (q < end && *q != '<' && static_cast<unsigned char>(*q) >= 32 &&
           static_cast<size_t>(q - p) < kMaxListItem)
      ++q;
    if (q == p) {
      ++p;  // a NUL or another character the item cannot hold
      continue;
    }
    std::string item(p, q);
    while (!item.empty() && static_cast<unsigned char>(item.back()) <= 32) item.pop_back();
    if (!item.empty() && list->size() < kMaxAcceptItems) {
      DebugLog(tag, item.c_str());
      list->push_back(std::move(item));
    }
    p = q;
  }
}

void ParseAcceptHeaderToArray(const char* request, size_t length, std::vector<std::string>* list,
                              size_t max_count) {
  constexpr char kTag[] = "ParseAcceptHeaderToArray";
  if (!request) return;
  // The header block: up to the first empty line.
  std::string head(request, length);
  size_t blank = head.find("\n\r\n");
  size_t blank2 = head.find("\n\n");
  size_t stop = std::min(blank == std::string::npos ? head.size() : blank + 1,
                         blank2 == std::string::npos ? head.size() : blank2 + 1);
  head.resize(stop);
  const char* end = head.data() + head.size();
  size_t from = 0;
  while (true) {
    size_t at = FindNoCase(head, "Accept:", from);
    if (at == std::string::npos) break;
    from = at + 7;
    const char* p = head.data() + from;
    while (p < end) {
      while (p < end && (*p == ' ' || *p == '\t')) ++p;
      if (p >= end) break;
      if (*p == '\r' || *p == '\n') {
        if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
        ++p;
        if (p < end && (*p == ' ' || *p == '\t')) continue;  // a folded line
        break;
      }
      const char* q = p;
      while (q < end && static_cast<unsigned char>(*q) > 32 && *q != ',' && *q != ';' &&
             static_cast<size_t>(q - p) < kMaxAcceptItem)
        ++q;
      if (q > p && list->size() < max_count) {
        std::string item(p, q);
        DebugLog(kTag, item.c_str());
        list->push_back(std::move(item));
      }
      // The rest of an over-long item, or a control character, is passed.
      while (q < end && static_cast<unsigned char>(*q) > 32 && *q != ',' && *q != ';') ++q;
      if (q < end && *q == ';')
        while (q < end && *q != ',' && *q != '\r' && *q != '\n') ++q;
      if (q < end && *q == ',') ++q;
      if (q == p) ++q;
      p = q;
    }
  }
}
