/*
 * Splits a stop request in two: the signal handler stores 1 in the flag and writes the signal
 * number to a pipe, and a detached thread reads it and calls the registered function. Setup runs
 * once and makes the pipe, the thread and the signal actions in that order, so OnStopSignal has a
 * pipe to write to from the start.
 */
#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set in a signal handler");

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<std::atomic<int>*> g_flag{nullptr};
std::atomic<StopSignalHandler> g_handler{nullptr};
int g_pipe[2] = {-1, -1};
std::once_flag g_once;
bool g_ready = false;

void OnStopSignal(int signal_number) {
  // The write below may change errno under the code the signal interrupted.
  int saved = errno;
  std::atomic<int>* flag = g_flag.load();
  if (flag) flag->store(1);
  unsigned char b = static_cast<unsigned char>(signal_number);
  ssize_t n = write(g_pipe[1], &b, 1);
  (void)n;
  errno = saved;
}

// Not a thread of the thread convention: it lives as long as the process
// and is never counted, so a shutdown waiting for the count does not wait
// for it.
void WatchStopSignals() {
  for (;;) {
    unsigned char b;
    ssize_t n = read(g_pipe[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    StopSignalHandler h = g_handler.load();
    if (h) h(b);
  }
}

void Setup() {
  if (pipe2(g_pipe, O_CLOEXEC) != 0) return;
  // A full pipe must not block the signal handler; the byte is then lost, but the flag is already
  // set.
  fcntl(g_pipe[1], F_SETFL, fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
  try {
    std::thread(WatchStopSignals).detach();
  } catch (const std::exception&) {
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    return;
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStopSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int s : kStopSignals) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  g_ready = true;
}

}  // namespace

int InstallStopSignals(std::atomic<int>* stop_flag, StopSignalHandler handler) {
  g_flag.store(stop_flag);
  g_handler.store(handler);
  // The pointers are stored first, so the first signal finds them; a failed Setup is not tried
  // again, and later calls return 0 too.
  std::call_once(g_once, Setup);
  return g_ready ? 1 : 0;
}
