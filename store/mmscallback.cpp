/*
 * Tells an outside application that a received MMS has been stored. One pass takes the setting
 * from the current configuration, reduces the header path to its bare file name and puts that name
 * into the setting. The setting's start then decides the route: a web address is fetched, anything
 * else is run as a program. Both routes block the caller until they end or reach their time limit,
 * and the outcome reaches no caller.
 */
#include "store/mmscallback.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/cmdline.h"
#include "common/debuglog.h"
#include "common/heap.h"
#include "common/templates.h"
#include "common/text.h"
#include "http/httpclient.h"
#include "platform/process.h"
#include "store/storesettings.h"

namespace {

constexpr char kTag[] = "ExecReceiveMMSCallback";
constexpr char kFileNameTag[] = "@@Filename@@";

// Every occurrence of the tag (any case) replaced by value.
std::string ReplaceAllNoCase(const std::string& text, const char* tag, const std::string& value) {
  std::string out;
  size_t tag_length = std::strlen(tag);
  size_t pos = 0;
  while (pos < text.size()) {
    const char* hit = FindNoCase(text.c_str() + pos, tag);
    if (!hit) break;
    size_t at = static_cast<size_t>(hit - text.c_str());
    out.append(text, pos, at - pos);
    out += value;
    // The search goes on behind the inserted value, so a value that itself holds the tag is not
    // expanded again and the loop ends.
    pos = at + tag_length;
  }
  if (pos < text.size()) out.append(text, pos, std::string::npos);
  return out;
}

}  // namespace

void ExecReceiveMMSCallback(const char* header_path) {
  // This pointer keeps the configuration alive while setting points into it, so it must be held
  // until the function returns.
  std::shared_ptr<const StoreConfig> config = CurrentStoreConfig();
  const char* setting = config->Values.ReceiveMMSCallback;
  if (!header_path || !setting[0]) return;
  const char* slash = std::strrchr(header_path, '/');
  std::string file_name = slash ? slash + 1 : header_path;

  if (TextStartsWithNoCase(setting, "http://") || TextStartsWithNoCase(setting, "https://")) {
    char url[sizeof config->Values.ReceiveMMSCallback];
    CopyBounded(url, setting, sizeof url);
    ReplaceTagURLEncoded(url, kFileNameTag, file_name.c_str(), sizeof url);
    DebugLogFormat(kTag, "Callback URL: %s", url);
    char* response = nullptr;
    RetrieveURL(url, nullptr, &response, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr,
                kReceiveMMSCallbackUrlSeconds);
    if (response) GWfree(response);
    return;
  }

  // A command line: its arguments are split first, so the name fills one
  // argument and can never add another.
  std::vector<std::string> args = SplitCommandLine(setting);
  if (args.empty()) return;
  std::string logged;
  std::vector<const char*> argv;
  for (std::string& arg : args) {
    arg = ReplaceAllNoCase(arg, kFileNameTag, file_name);
    if (!logged.empty()) logged += ' ';
    logged += arg;
  }
  // The pointers are taken only after every argument has its final text, since changing a string
  // can move its characters.
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  DebugLogFormat(kTag, "Callback command: %s", logged.c_str());
  ProcessSpec child;
  child.argv = argv.data();
  int status = 0;
  // The limit of 300000 ms is the 300 seconds of the log line below; the program's exit status is
  // not evaluated.
  ProcessWaitResult result = RunProcess(child, kReceiveMMSCallbackProgramMs, &status);
  if (result == ProcessWaitFailed)
    DebugLogFormat(kTag, "Error %d starting %s", errno, args[0].c_str());
  else if (result == ProcessTimedOut)
    DebugLogFormat(kTag, "%s still ran after %u seconds and was stopped", args[0].c_str(),
                   kReceiveMMSCallbackProgramMs / 1000);
}
