/*
 * Each conversion finds the SoX program, makes its paths absolute and hands RunTool an argument
 * list, then waits for that process to end. RunTool is the one place that starts the tool; it logs
 * a failure and deletes the output of a failed run. WAV to AMR normally takes two runs through a
 * temporary file, AMR to WAV takes one. The test folder is shared state behind a mutex, while the
 * time limit is an atomic that RunTool reads without the lock.
 */
#include "mmsc/delivery/audiotools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "mmsc/core/convertertools.h"
#include "platform/acct/oxelacct.h"
#include "platform/process.h"
#include "store/queuedirs.h"
#include "store/queuescan.h"

namespace {

constexpr uint32_t kToolLimitMs = 300000;

std::mutex g_test_mutex;
std::string g_test_folder;
std::atomic<uint32_t> g_limit_ms{kToolLimitMs};

// With a test folder set, a tool that is missing there or not executable gives an empty path. The
// normal lookup is not tried then, so a test can act out a machine without a converter.
std::string SoxPath() {
  {
    std::lock_guard<std::mutex> lock(g_test_mutex);
    if (!g_test_folder.empty()) {
      std::string path = g_test_folder + "/" + kAudioConverterTool;
      struct stat st;
      return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0
                 ? path
                 : std::string();
    }
  }
  return FindConverterTool("AudioBin", kAudioConverterTool);
}

uint64_t FileSize(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

// Text for the log alone: the tool gets its arguments as separate argv entries, so the quotes
// added here never reach it.
std::string CommandText(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) {
    if (!text.empty()) text += ' ';
    text += arg.find(' ') != std::string::npos ? "\"" + arg + "\"" : arg;
  }
  return text;
}

// Runs the tool; true when it ended with status 0. Otherwise the output it
// may have left is deleted, so that only a finished conversion leaves a file.
bool RunTool(const char* tag, const std::vector<std::string>& args, const char* output) {
  DebugLog(tag, CommandText(args).c_str());
  std::vector<const char*> argv;
  // argv borrows the strings' own buffers, so args must stay unchanged until RunProcess returns.
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  ProcessSpec child;
  child.argv = argv.data();
  child.stdin_null = true;
  child.stdout_path = "/dev/null";
  child.stderr_path = "/dev/null";
  int status = -1;
  ProcessWaitResult result = RunProcess(child, g_limit_ms.load(), &status);
  bool done = result == ProcessExited && status == 0;
  if (result == ProcessWaitFailed) {
    DebugLogFormat(tag, "Cannot start %s: %s", args[0].c_str(), std::strerror(errno));
  } else if (result == ProcessTimedOut) {
    DebugLogFormat(tag, "%s still ran after %u ms: stopped", args[0].c_str(), g_limit_ms.load());
  } else if (status != 0) {
    DebugLogFormat(tag, "%s ended with status %d", args[0].c_str(), status);
  }
  if (!done) unlink(output);
  return done;
}

// Paths handed to the tool start with "/" so that no name reads as an option.
std::string Absolute(const char* path) {
  if (!path || path[0] == '/') return path ? path : "";
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

}  // namespace

void SetAudioToolsForTest(const std::string& folder, uint32_t limit_ms) {
  std::lock_guard<std::mutex> lock(g_test_mutex);
  g_test_folder = folder;
  g_limit_ms = limit_ms ? limit_ms : kToolLimitMs;
}

void ConvertWAVtoAMR(const char* wav_path, const char* amr_path) {
  constexpr char kTag[] = "ConvertWAVtoAMR";
  if (!wav_path || !amr_path || !*wav_path || !*amr_path) return;
  std::string sox = SoxPath();
  if (sox.empty()) {
    DebugLog(kTag, "No audio converter");
    return;
  }
  std::string input = Absolute(wav_path), output = Absolute(amr_path);
  // A unique intermediate name in TEMP of the private data folder: made,
  // then deleted so the tool can create it.
  char dir[OXELACCT_PATH_SIZE] = "";
  char intermediate[kQueueFolderSize] = "";
  bool have_intermediate = false;
  if (GetPrivateDataDirectory(dir) && dir[0]) {
    // No separator is added, so the folder name has to end with a slash. The result of mkdir is
    // ignored because it also fails when the folder already exists.
    std::string temp = std::string(dir) + "TEMP";
    mkdir(temp.c_str(), 0770);
    if (CreateUniqueFileNoPrefix(intermediate, temp.c_str(), "wav", "", 0)) {
      unlink(intermediate);
      have_intermediate = true;
    }
  }
  if (have_intermediate) {
    RunTool(kTag, {sox, input, "-e", "signed-integer", "-b", "16", "-r", "8000", "-c", "1", intermediate},
            intermediate);
    // A failed run has already lost its file, and a run that ended with status 0 but wrote nothing
    // counts as failed too. Either way the next run reads the input itself.
    if (FileSize(intermediate) == 0) {
      unlink(intermediate);
      have_intermediate = false;
    }
  }
  // The rate and channel options are repeated because the input may come here directly, for
  // example a 44100 Hz stereo file when no intermediate was made.
  RunTool(kTag,
          {sox, have_intermediate ? std::string(intermediate) : input, "-r", "8000", "-c", "1", "-C", "6", "-t",
           "amr-nb", output},
          output.c_str());
  if (have_intermediate) unlink(intermediate);
}

void ConvertAMRtoWAV(const char* amr_path, const char* wav_path) {
  constexpr char kTag[] = "ConvertAMRtoWAV";
  if (!amr_path || !wav_path || !*amr_path || !*wav_path) return;
  std::string sox = SoxPath();
  if (sox.empty()) {
    DebugLog(kTag, "No audio converter");
    return;
  }
  std::string output = Absolute(wav_path);
  // The input type is stated so that SoX does not go by the file's name. The output has no such
  // option, so SoX takes its format from the extension of wav_path.
  RunTool(kTag, {sox, "-t", "amr-nb", Absolute(amr_path), output}, output.c_str());
}
