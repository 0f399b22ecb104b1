/*
 * Finds the local file that describes a handset, starting either from the profile URL it sent or
 * from its User-Agent. The URL way looks in UAPROF.INI first; only on a miss does it fetch over
 * HTTP, store the body in the same folder and record the file's name, so that a later call for the
 * same URL can end at the lookup. The User-Agent way reads UAMAP.INI and never fetches. Both
 * report failure as an empty string, and both use a name from an INI file only after the
 * plain-name test and a check that the file exists.
 */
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

constexpr uint32_t kFetchSeconds = 120;
constexpr size_t kMaxProfileName = 100;

// The UAPROF folder of the program-data folder, ending with "/", created
// when missing; empty when there is no data folder.
std::string ProfileFolder() {
  char dir[OXELACCT_PATH_SIZE] = "";
  if (!GetProgramDataDirectory(dir) || !dir[0]) return std::string();
  std::string folder = std::string(dir) + "UAPROF";
  // The result is not looked at, because mkdir also fails when the folder is already there.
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
  // The leading dot test rejects "." and "..", which the character test alone would let through;
  // "/" fails the character test.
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

bool HasHttpScheme(const char* url) {
  return strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0;
}

// The status code of a response's first line; 0 when it has none.
int StatusCode(const char* response) {
  const char* blank = std::strchr(response, ' ');
  if (std::strncmp(response, "HTTP/", 5) != 0 || !blank) return 0;
  int code = 0;
  // Takes at most three digits: "HTTP/1.1 404 Not Found" gives 404. A shorter number such as 20 is
  // returned as it is and fails the caller's 2xx test.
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
  // An entry whose file has been deleted falls through to a new fetch.
  if (kept[0] && IsPlainFileName(kept) && IsRegularFile(folder + kept)) return folder + kept;
  // Tested after the lookup, so an entry already in UAPROF.INI is served whatever the scheme of
  // its URL.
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
    // fd is still -1 both when the name is not plain and when its file could not be created;
    // either way the body goes to a unique name.
    if (fd < 0) {
      char unique[kQueueFolderSize] = "";
      std::string bare = folder.substr(0, folder.size() - 1);
      if (CreateUniqueFileNoPrefix(unique, bare.c_str(), "xml", response + header_length, body_length)) {
        path = unique;
        result = path;
      }
    } else {
      // A failed write removes the file and leaves result empty, so a partial profile is neither
      // recorded nor returned.
      if (WriteAll(fd, response + header_length, body_length))
        result = path;
      else
        unlink(path.c_str());
      close(fd);
    }
    if (!result.empty()) {
      // Only the name is recorded: the lookup puts the folder before it and would refuse a value
      // containing "/".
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
  // The first pass looks for keys inside the User-Agent, the second takes the "*" keys. With
  // "*=any.xml" listed before "Abc=abc.xml", the agent "abc/1.0" still gets abc.xml if that file
  // exists.
  for (int fallback = 0; fallback < 2; ++fallback) {
    for (const auto& [key, value] : entries) {
      if (key.empty() || !IsPlainFileName(value)) continue;
      bool hit = fallback ? key[0] == '*' : FindNoCase(agent, key) != std::string::npos;
      if (hit && IsRegularFile(folder + value)) return folder + value;
    }
  }
  return std::string();
}

