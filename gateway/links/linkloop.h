// The one connection loop of every link connection (a link thread's sending
// connection and a separate receiver connection alike): connect, run the
// connection's work until it ends, close, then wait for the reconnect
// back-off of the failure count and go again, until a stop. Each step of the
// connection moves the link's state machine with its cause; the back-off
// wait wakes at once at a stop request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "gateway/links/linkstate.h"
#include "gateway/links/linkwake.h"

struct ConnectionSteps {
  // Whether the loop goes on (no stop request, no restart for new settings).
  std::function<bool()> KeepGoing;
  // Connects and logs in: true when connected; otherwise the text of the
  // failure is in error.
  std::function<bool(char* error, size_t error_size)> Connect;
  // After a failed attempt (failures counts it).
  std::function<void(const char* error, int32_t failures)> Failed;
  // The connection's work, from the login until the connection ends.
  std::function<void()> Run;
  // The end of a connection: the cause for the log, then the logout and
  // close.
  std::function<const char*()> EndCause;
  std::function<void()> Close;
  // Before the back-off wait of failures (at least 1) and once per second
  // of it: the settings look.
  std::function<void(int32_t failures)> BeforeBackOff;
  std::function<void()> DuringBackOff;
};

// Runs the loop until KeepGoing is false; the machine ends Stopped.
// failures, when given, is the caller's own count (kept across calls).
void RunConnectionLoop(const char* link, LinkStateMachine& machine, LinkWake& wake, ConnectionSteps& steps,
                       int32_t* failures = nullptr);
