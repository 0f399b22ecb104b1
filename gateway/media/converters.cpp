/*
 * Converts ring tones and images, and measures images, by running outside programs on files. Each
 * public function takes the current MediaConfig, locates its program, builds an argument vector
 * and hands it to Run, which waits for the end and reports how it went. Results come back through
 * files: the ring-tone output and the text of identify go through temporary files that are deleted
 * before returning, while convert writes straight to the caller's output path. When a program is
 * not found, the functions return before creating any file.
 */
#include "gateway/media/converters.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "gateway/media/mediasettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/process.h"
#include "store/queuedirs.h"
#include "store/queuescan.h"

namespace {

constexpr uint32_t kProgramTimeoutMs = 300000;
constexpr char kRingToneProgram[] = "oxelrun";
constexpr char kIdentifyTool[] = "identify";
constexpr char kConvertTool[] = "convert";
constexpr uint32_t kMaxFrameFiles = 9999;

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ImageBin of the program folder first, then the PATH (an empty PATH entry,
// the working folder, is not searched).
std::string FindImageTool(const MediaConfig& config, const char* tool) {
  std::string own = config.ProgramFolder + "ImageBin/" + tool;
  if (IsExecutableFile(own)) return own;
  const char* env = std::getenv("PATH");
  std::string search = env ? env : "";
  size_t start = 0;
  // The test is "<=" because start moves one past the end after the last entry. With
  // "/usr/bin:/bin" (13 characters) start goes 0, 9, 14, and 14 ends the loop; an unset PATH gives
  // one pass over an empty entry.
  while (start <= search.size()) {
    size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string folder = search.substr(start, end - start);
    // Relative entries are passed over as well, so which tool runs does not depend on the working
    // folder.
    if (!folder.empty() && folder[0] == '/') {
      std::string path = folder + "/" + tool;
      if (IsExecutableFile(path)) return path;
    }
    start = end + 1;
  }
  return std::string();
}

// Gives an empty string for a null path or when the working folder cannot be read. Only a prefix
// is added: "." and ".." inside the path stay as they are.
std::string AbsolutePath(const char* path) {
  if (!path) return std::string();
  if (path[0] == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return std::string();
  std::string out = cwd;
  if (out.back() != '/') out += '/';
  return out + path;
}

// An unknown folder stays empty instead of becoming "/", which would point the temporary files at
// the root.
std::string PrivateDataFolder() {
  char dir[OXELACCT_PATH_SIZE] = "";
  GetPrivateDataDirectory(dir);
  std::string folder = dir;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// For the debug log: the arguments with blanks between, each one that holds
// a blank in double quotes.
std::string CommandText(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) {
    if (!text.empty()) text += ' ';
    text += arg.find(' ') != std::string::npos ? "\"" + arg + "\"" : arg;
  }
  return text;
}

// Tells three endings apart: a program that could not be started leaves all defaults, one stopped
// at the time limit has started set but not exited and status still -1, and one that ended by
// itself has both flags set and its status.
struct RunOutcome {
  bool started = false;
  bool exited = false;
  int status = -1;
};

// Runs args with the ImageMagick policy of the program folder (when it is
// there); stdout_path (may be null) takes the standard output.
RunOutcome Run(const MediaConfig& config, const std::vector<std::string>& args, const char* stdout_path,
               const char* stderr_path, const char* tag) {
  // The vector borrows the strings of args and ends with the null pointer that an argv needs. args
  // must therefore stay unchanged until RunProcess has returned.
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  std::string policy_folder = config.ProgramFolder + "ImageMagick";
  std::string policy_env = "MAGICK_CONFIGURE_PATH=" + policy_folder;
  const char* env[] = {policy_env.c_str(), nullptr};
  ProcessSpec child;
  child.argv = argv.data();
  child.stdin_null = true;
  child.stdout_path = stdout_path;
  child.stderr_path = stderr_path;
  // The variable is set only when policy.xml is really there; otherwise ImageMagick searches its
  // usual configuration folders.
  if (IsRegularFile(policy_folder + "/policy.xml")) child.extra_env = env;
  RunOutcome outcome;
  int status = -1;
  ProcessWaitResult result = RunProcess(child, kProgramTimeoutMs, &status);
  if (result == ProcessWaitFailed) {
    // The log lines of this function name args[0] only. The ring-tone access word travels in
    // args[1], so it must not be added to them.
    DebugLogFormat(tag, "Cannot start %s: %s", args[0].c_str(), std::strerror(errno));
    return outcome;
  }
  outcome.started = true;
  if (result == ProcessTimedOut) {
    DebugLogFormat(tag, "%s still ran after %u seconds: stopped", args[0].c_str(), kProgramTimeoutMs / 1000);
    return outcome;
  }
  outcome.exited = true;
  outcome.status = status;
  if (status != 0) DebugLogFormat(tag, "%s ended with status %d", args[0].c_str(), status);
  return outcome;
}

// The frame files convert leaves for an output written one file per frame:
// "<output>.<n>", and ImageMagick 6's "<stem>-<n><extension>".
std::string FrameFileDotted(const std::string& output, uint32_t n) { return output + "." + std::to_string(n); }

// A dot before the last slash belongs to a folder, not to an extension. "/t/a.gif" with n 0 gives
// "/t/a-0.gif", while "/t.d/a" has no extension and gives "/t.d/a-0".
std::string FrameFileDashed(const std::string& output, uint32_t n) {
  size_t slash = output.rfind('/');
  size_t dot = output.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = output.size();
  return output.substr(0, dot) + "-" + std::to_string(n) + output.substr(dot);
}

}  // namespace

const char* RingToneInputExtension(int code) {
  switch (code) {
    case 1: return "rtl";
    case 2: return "imy";
    default: return "mid";
  }
}

const char* RingToneOutputExtension(int code) {
  switch (code) {
    case 2: return "imy";
    case 4:
    case 7: return "nok";
    default: return "mid";
  }
}

bool ConvertRingTone(char** data, uint32_t* length, int input_code, int output_code) {
  constexpr char kTag[] = "ConvertRingTone";
  // A null block is accepted only together with length 0, an empty tone.
  if (!data || !length || (!*data && *length)) return false;
  std::shared_ptr<const MediaConfig> config = CurrentMediaConfig();
  std::string program = config->ProgramFolder + kRingToneProgram;
  if (!IsExecutableFile(program)) return false;
  std::string temp = PrivateDataFolder() + "TEMP";
  char input[kQueueFolderSize] = "";
  char output[kQueueFolderSize] = "";
  if (!CreateUniqueFileNoPrefix(input, temp.c_str(), RingToneInputExtension(input_code), *data, *length)) {
    DebugLogFormat(kTag, "Cannot write the tone into %s", temp.c_str());
    return false;
  }
  // Creating the output empty reserves a unique name for the program to write to. The file
  // therefore exists even when the program wrote nothing, which is why an empty result is tested
  // for below.
  if (!CreateUniqueFileNoPrefix(output, temp.c_str(), RingToneOutputExtension(output_code), "", 0)) {
    DebugLogFormat(kTag, "Cannot reserve an output file in %s", temp.c_str());
    unlink(input);
    return false;
  }
  std::vector<std::string> args = {program, config->Values.RingToneAccessWord, input, output};
  RunOutcome outcome = Run(*config, args, nullptr, nullptr, kTag);
  bool converted = false;
  // A program stopped at the time limit may have left half an output, so the file is read only
  // after a regular end with status 0.
  if (outcome.exited && outcome.status == 0) {
    std::string result;
    if (!ReadWholeFile(output, &result)) {
      DebugLogFormat(kTag, "Cannot read %s", output);
    } else if (result.empty()) {
      DebugLog(kTag, "The ring-tone program wrote nothing");
    } else if (result.size() > 0xFFFFFFF0u) {
      DebugLog(kTag, "The ring-tone program's output is too large");
    } else if (char* block = static_cast<char*>(GWmalloc(result.size() + 16))) {
      // The new block is filled before the old one is freed, so a failed allocation leaves the
      // caller's tone as it was. The 16 zeroed octets after the data also end it for code that
      // reads it as a C string.
      std::memcpy(block, result.data(), result.size());
      std::memset(block + result.size(), 0, 16);
      GWfree(*data);
      *data = block;
      *length = static_cast<uint32_t>(result.size());
      converted = true;
    }
  }
  unlink(output);
  unlink(input);
  return converted;
}

void GetImageAttributes(const char* image_path, uint32_t* width, uint32_t* height) {
  constexpr char kTag[] = "GetImageAttributes";
  // Zeroed before the other checks, so an early return leaves 0 in whichever of the two was given.
  if (width) *width = 0;
  if (height) *height = 0;
  if (!image_path || !image_path[0] || !width || !height) return;
  std::shared_ptr<const MediaConfig> config = CurrentMediaConfig();
  std::string tool = FindImageTool(*config, kIdentifyTool);
  if (tool.empty()) return;
  // One line per frame: only the first frame's size is read.
  std::vector<std::string> args = {tool, "-format", "%wx%h\\n", AbsolutePath(image_path)};
  DebugLog(kTag, CommandText(args).c_str());
  char out_path[kQueueFolderSize] = "";
  if (!CreateUniqueFileNoPrefix(out_path, PrivateDataFolder().c_str(), "tmp", "", 0)) {
    DebugLog(kTag, "Cannot create a temporary file");
    return;
  }
  // Warnings on standard error would stand in front of the numbers.
  RunOutcome outcome = Run(*config, args, out_path, "/dev/null", kTag);
  std::string text;
  // The exit status is not asked for: what identify printed is parsed even if it ended with an
  // error or was stopped, and the checks on the numbers decide.
  if (outcome.started && ReadWholeFile(out_path, &text)) {
    if (text.size() > 2048) text.resize(2048);
    DebugLog(kTag, text.c_str());
    const char* p = text.c_str();
    while (*p == ' ') ++p;
    uint64_t w = 0, h = 0;
    bool w_digits = false, h_digits = false;
    while (*p >= '0' && *p <= '9') {
      // Digits stop counting once the value has reached 0xFFFFFFFF, so a long run of them cannot
      // overflow 64 bits. Eleven nines stop at 9999999999, which the range test below refuses.
      if (w < 0xFFFFFFFFu) w = w * 10 + static_cast<uint64_t>(*p - '0');
      w_digits = true;
      ++p;
    }
    if (*p == 'x' || *p == 'X') {
      ++p;
      while (*p >= '0' && *p <= '9') {
        if (h < 0xFFFFFFFFu) h = h * 10 + static_cast<uint64_t>(*p - '0');
        h_digits = true;
        ++p;
      }
    }
    // Both numbers are stored or neither is: "640x" and "0x480" leave width and height at 0.
    if (w_digits && h_digits && w && h && w <= 0xFFFFFFFFu && h <= 0xFFFFFFFFu) {
      *width = static_cast<uint32_t>(w);
      *height = static_cast<uint32_t>(h);
    }
  }
  unlink(out_path);
}

void ConvertImage(const char* input_path, const char* output_path, int keep_colour, uint32_t width,
                  uint32_t height) {
  constexpr char kTag[] = "ConvertImage";
  if (!input_path || !input_path[0] || !output_path || !output_path[0]) return;
  std::shared_ptr<const MediaConfig> config = CurrentMediaConfig();
  std::string tool = FindImageTool(*config, kConvertTool);
  if (tool.empty()) return;
  std::string output = AbsolutePath(output_path);
  std::vector<std::string> args = {tool, AbsolutePath(input_path)};
  // One size alone is not enough: 640 and 0 add no "-resize", and the image keeps its size.
  if (width && height) {
    args.push_back("-resize");
    args.push_back(std::to_string(width) + "x" + std::to_string(height));
  }
  if (!keep_colour) args.push_back("-monochrome");
  args.push_back(output);
  DebugLog(kTag, CommandText(args).c_str());
  // The outcome is not used, because the files left behind decide what happens next: an output
  // under its own name needs no folding.
  Run(*config, args, nullptr, nullptr, kTag);
  if (PathIsFile(output.c_str())) return;
  for (auto frame : {FrameFileDotted, FrameFileDashed}) {
    // Frame 0 shows which naming was used. For "/t/a.gif" that is "/t/a.gif.0" or else
    // "/t/a-0.gif"; when neither exists there is nothing to fold.
    if (!PathIsFile(frame(output, 0).c_str())) continue;
    if (rename(frame(output, 0).c_str(), output.c_str()) != 0) return;
    // Frame numbers run on without gaps, so the first name that cannot be deleted ends the
    // clean-up. The upper bound keeps the loop finite in any case.
    for (uint32_t n = 1; n <= kMaxFrameFiles; ++n) {
      if (unlink(frame(output, n).c_str()) != 0) break;
    }
    return;
  }
}
