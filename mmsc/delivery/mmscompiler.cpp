#include "mmsc/delivery/mmscompiler.h"

#include <cstdint>

#include "platform/acct/oxelacct.h"
#include "platform/process.h"

namespace {

constexpr uint32_t kCompilerLimitMs = 300000;

std::string Quoted(const std::string& s) { return s.find(' ') != std::string::npos ? "\"" + s + "\"" : s; }

}  // namespace

MmsCompilerRun RunMmsCompiler(const std::string& header_path, int* exit_status, std::string* command_line) {
  char dir[OXELACCT_PATH_SIZE] = "";
  GetRealProgramDirectory(dir);
  std::string program = std::string(dir) + "oxelpack";
  if (command_line) *command_line = Quoted(program) + " " + Quoted(header_path);
  int status = -1;
  if (!dir[0]) return MmsCompilerRun::NotStarted;
  const char* argv[] = {program.c_str(), header_path.c_str(), nullptr};
  ProcessSpec spec;
  spec.argv = argv;
  spec.stdin_null = true;
  spec.stdout_path = "/dev/null";
  spec.stderr_path = "/dev/null";
  ChildProcess child;
  if (!StartProcess(spec, &child)) return MmsCompilerRun::NotStarted;
  ProcessWaitResult waited = WaitProcess(&child, kCompilerLimitMs, &status);
  if (exit_status) *exit_status = status;
  if (waited == ProcessExited) return MmsCompilerRun::Exited;
  return waited == ProcessTimedOut ? MmsCompilerRun::TimedOut : MmsCompilerRun::WaitFailed;
}
