/*
 * Starts a program with posix_spawn and waits for it by asking waitpid without blocking, sleeping
 * between the questions until the program ends or the deadline passes. StartProcess fills a
 * ChildProcess and a finished wait uses it up: reaping closes the pidfd and sets pid back to -1,
 * after which another wait answers ProcessWaitFailed. WaitProcess and WaitProcessOrLeave share one
 * loop and differ only at the deadline, where the first kills and reaps and the second leaves the
 * ChildProcess as it was.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>
#include <initializer_list>

extern char** environ;

namespace {

// Gives -1 when the headers or the kernel lack pidfd_open or the call fails; WaitFor then naps
// instead of polling, so a start does not fail for want of it.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

uint64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Exit code 3 gives 3 and death by SIGKILL gives 128 + 9 = 137, so a program that itself exits
// with 137 looks the same.
int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void ClosePidFd(ChildProcess* child) {
  if (child->pidfd >= 0) close(child->pidfd);
  child->pidfd = -1;
}

}  // namespace

int StartProcess(const ProcessSpec& run, ChildProcess* child) {
  child->pid = -1;
  child->pidfd = -1;
  if (!run.argv || !run.argv[0] || !run.argv[0][0]) {
    errno = EINVAL;
    return 0;
  }
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&fa) != 0) return 0;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return 0;
  }
  const int out_flags = O_WRONLY | O_CREAT | (run.append_output ? O_APPEND : O_TRUNC);
  if (run.stdin_path) {
    posix_spawn_file_actions_addopen(&fa, 0, run.stdin_path, O_RDONLY, 0);
  } else if (run.stdin_null) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (run.stdout_path) posix_spawn_file_actions_addopen(&fa, 1, run.stdout_path, out_flags, 0660);
  if (run.stderr_path) {
    if (run.stdout_path && std::strcmp(run.stderr_path, run.stdout_path) == 0) {
      // Opening the file twice would give each handle its own offset, and without O_APPEND the two
      // would write over each other.
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
    } else {
      posix_spawn_file_actions_addopen(&fa, 2, run.stderr_path, out_flags, 0660);
    }
  }
  // File actions run in the order they were added, so the redirect paths above still resolve in
  // the caller's folder, not in working_dir.
  if (run.working_dir) posix_spawn_file_actions_addchdir_np(&fa, run.working_dir);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors this process did not mark close-on-exec (a socket of another
  // thread, say) never leak into the program.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
  // The program gets default signal handling and an empty mask (this
  // process ignores SIGPIPE, which exec would pass on), and its own process
  // group, so a time-out kill reaches whatever it started too.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> env;
  if (run.extra_env) {
    for (char** e = environ; e && *e; ++e) {
      bool replaced = false;
      for (const char* const* x = run.extra_env; *x && !replaced; ++x) {
        const char* eq = std::strchr(*x, '=');
        // The length takes in the "=", so "PATH=/x" compares 5 characters and replaces PATH but
        // leaves PATHS alone.
        size_t n = eq ? static_cast<size_t>(eq - *x) + 1 : std::strlen(*x);
        replaced = std::strncmp(*e, *x, n) == 0;
      }
      if (!replaced) env.push_back(*e);
    }
    for (const char* const* x = run.extra_env; *x; ++x) env.push_back(const_cast<char*>(*x));
    env.push_back(nullptr);
  }
  // The list borrows its strings from environ and extra_env, so they must stay unchanged until the
  // spawn returns.
  char* const* envp = run.extra_env ? env.data() : environ;

  pid_t pid = -1;
  char* const* argv = const_cast<char* const*>(run.argv);
  int rc = std::strchr(run.argv[0], '/') ? posix_spawn(&pid, run.argv[0], &fa, &attr, argv, envp)
                                          : posix_spawnp(&pid, run.argv[0], &fa, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    errno = rc;
    return 0;
  }
  child->pid = pid;
  child->pidfd = OpenPidFd(pid);
  return 1;
}

namespace {

ProcessWaitResult WaitFor(ChildProcess* child, uint32_t timeout_ms, int* exit_status, bool kill_late) {
  if (exit_status) *exit_status = -1;
  if (child->pid <= 0) return ProcessWaitFailed;
  const uint64_t deadline = MonotonicMs() + timeout_ms;
  int status = 0;
  for (;;) {
    // Asked before the clock, so a program that has already ended is reported as exited even with
    // timeout_ms 0.
    pid_t r = waitpid(child->pid, &status, WNOHANG);
    if (r == child->pid) {
      if (exit_status) *exit_status = StatusOf(status);
      ClosePidFd(child);
      child->pid = -1;
      return ProcessExited;
    }
    if (r < 0 && errno != EINTR) {
      ClosePidFd(child);
      child->pid = -1;
      return ProcessWaitFailed;
    }
    uint64_t now = MonotonicMs();
    if (now >= deadline) break;
    uint64_t left = deadline - now;
    if (child->pidfd >= 0) {
      pollfd p{child->pidfd, POLLIN, 0};
      // The pidfd turns readable when the program ends; the 1000 ms cap also keeps a long time-out
      // within poll's int.
      poll(&p, 1, static_cast<int>(left < 1000 ? left : 1000));
    } else {
      timespec ts{0, static_cast<long>((left < 10 ? left : 10) * 1000000L)};
      nanosleep(&ts, nullptr);
    }
  }
  if (!kill_late) return ProcessTimedOut;
  // Time is up: the program and everything in its group go.
  kill(-child->pid, SIGKILL);
  // Reaches the program itself even if the group kill failed, for instance because it has moved to
  // another group.
  kill(child->pid, SIGKILL);
  while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Usually 137 here, though a program that ended just before the kill keeps its own status; the
  // result is still a time-out.
  if (exit_status) *exit_status = StatusOf(status);
  ClosePidFd(child);
  child->pid = -1;
  return ProcessTimedOut;
}

}  // namespace

ProcessWaitResult WaitProcess(ChildProcess* child, uint32_t timeout_ms, int* exit_status) {
  return WaitFor(child, timeout_ms, exit_status, true);
}

ProcessWaitResult WaitProcessOrLeave(ChildProcess* child, uint32_t timeout_ms, int* exit_status) {
  return WaitFor(child, timeout_ms, exit_status, false);
}

ProcessWaitResult RunProcess(const ProcessSpec& run, uint32_t timeout_ms, int* exit_status) {
  ChildProcess child;
  if (!StartProcess(run, &child)) {
    if (exit_status) *exit_status = -1;
    return ProcessWaitFailed;
  }
  return WaitProcess(&child, timeout_ms, exit_status);
}
