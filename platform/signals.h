// Stop requests by signal. SIGINT, SIGTERM and SIGHUP set the caller's stop
// flag in the signal context (a lock-free atomic store) and wake a watcher
// thread through a pipe; the watcher then calls the handler outside the
// signal context, where it may log. SIGPIPE is ignored: a write to a closed
// socket fails with EPIPE, which the callers handle as a send error.
#pragma once

#include <atomic>

// Called on the watcher thread with the signal number.
using StopSignalHandler = int (*)(int signal_number);

// Installs the handling once per process (a second call only replaces the
// flag and the handler). Returns 1 on success.
int InstallStopSignals(std::atomic<int>* stop_flag, StopSignalHandler handler);
