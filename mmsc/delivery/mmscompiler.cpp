/*
 * Runs oxelpack on one header file, waits for it within a time limit, and reports how the run
 * ended, with the first line of its error output on request.
 */
#include "mmsc/delivery/mmscompiler.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

constexpr uint32_t kCompilerLimitMs = 300000;

std::string Quoted(const std::string& s) { return s.find(' ') != std::string::npos ? "\"" + s + "\"" : s; }

}  // namespace

MmsCompilerRun RunMmsCompiler(const std::string& header_path, int* exit_status, std::string* command_line,
                              std::string* complaint) {
  char dir[OXELACCT_PATH_SIZE] = "";
  GetRealProgramDirectory(dir);
  std::string program = std::string(dir) + "oxelpack";
  // Filled before anything can fail, so the caller can log the command even when the result is
  // NotStarted.
  if (command_line) *command_line = Quoted(program) + " " + Quoted(header_path);
  int status = -1;
  if (!dir[0]) return MmsCompilerRun::NotStarted;
  const char* argv[] = {program.c_str(), header_path.c_str(), nullptr};
  ProcessSpec launch;
  launch.argv = argv;
  launch.stdin_null = true;
  launch.stdout_path = "/dev/null";
  // Must stay alive until the start, because the launch settings keep only a pointer to its text.
  std::string errors = header_path + ".err";
  launch.stderr_path = complaint ? errors.c_str() : "/dev/null";
  ChildProcess child;
  if (!StartProcess(launch, &child)) return MmsCompilerRun::NotStarted;
  ProcessWaitResult waited = WaitProcess(&child, kCompilerLimitMs, &status);
  if (complaint) {
    complaint->clear();
    ReadWholeFile(errors.c_str(), complaint);
    // Cuts at the first line end or 500 bytes, whichever comes first. Without a line end the
    // search gives the largest size_t, so the other limit decides.
    complaint->resize(std::min(complaint->find_first_of("\r\n"), std::min<size_t>(complaint->size(), 500)));
    unlink(errors.c_str());
  }
  if (exit_status) *exit_status = status;
  if (waited == ProcessExited) return MmsCompilerRun::Exited;
  return waited == ProcessTimedOut ? MmsCompilerRun::TimedOut : MmsCompilerRun::WaitFailed;
}
