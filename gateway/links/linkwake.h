// The wake-up of a link thread: one eventfd that a completion, a new queue
// file and a stop request all signal, so the thread waits on events and
// never sleeps in steps. A wait also returns when a driver's descriptor (its
// socket) becomes readable.
#pragma once

#include <atomic>
#include <cstdint>

class LinkWake {
 public:
  LinkWake();   // registered for WakeAllLinks until destroyed
  ~LinkWake();
  LinkWake(const LinkWake&) = delete;
  LinkWake& operator=(const LinkWake&) = delete;

  // Wakes the thread waiting (or the next wait). Any thread, any number of
  // times; signals before a wait are kept until it.
  void Signal();
  // Waits until signalled, fd (when >= 0) is readable, or timeout_ms passes
  // (-1: no limit). Takes the signal. Returns true when woken by the signal
  // or the descriptor, false at the time limit.
  bool Wait(int fd, int timeout_ms);
  // The same, telling what ended the wait.
  enum class Woken { TimeLimit, Signal, Descriptor };
  Woken WaitFor(int fd, int timeout_ms);

 private:
  int event_ = -1;
  // A signal not yet taken by a wait: a further signal meanwhile has nothing
  // to add (the woken thread looks at what changed after it wakes), so the
  // writers of many queue files at once do not each write the event.
  std::atomic<bool> pending_{false};
};

// Signals every link thread's wake-up (a stop request, a new queue file).
void WakeAllLinks();
// Wakes the link threads when path is an outbound queue file (".req").
void WakeLinksForQueueFile(const char* path);
