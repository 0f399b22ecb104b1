// The window of outstanding requests of one link connection, for every link
// kind that keeps several requests open (a synchronous protocol is a window
// of one): request key (a sequence number or a transaction reference) to the
// sender's ticket, a count limit, a per-request answer deadline, a throttle
// pause, and the end of a connection.
//
// Answers are matched by key. An answer for a key that is not outstanding
// is one of: late (its deadline passed or the connection abandoned it; its
// ticket has been reported already), a duplicate (answered before), or
// unknown (never sent on this connection). Each of those is logged and
// changes nothing, so a ticket is answered exactly once.
//
// Deadlines run on the system clock's monotonic count (replaceable in
// tests). Every method locks, so a driver may answer from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gateway/links/linkdriver.h"

enum class WindowAnswer { Matched, Late, Duplicate, Unknown };

class Window {
 public:
  struct Entry {
    uint32_t key;
    LinkTicket ticket;
  };

  // name: the link, for the log lines. limit 0 counts as 1; timeout_ms 0
  // keeps no deadline (the protocol library keeps its own).
  Window(std::string name, size_t limit, uint32_t answer_timeout_ms);

  // A changed limit takes effect at the next Add; outstanding requests stay.
  void SetLimit(size_t limit);
  void SetAnswerTimeout(uint32_t ms);
  size_t Limit() const;

  // Room for one more request: fewer than the limit outstanding and no
  // throttle pause running.
  bool HasRoom() const;
  size_t Outstanding() const;

  // Records a request sent with key. False (nothing recorded) when the key
  // is outstanding already.
  bool Add(uint32_t key, LinkTicket ticket);
  // Matches an answer; the ticket only for Matched.
  std::optional<LinkTicket> Answer(uint32_t key, WindowAnswer* how = nullptr);

  // Removes and returns the requests whose deadline has passed, oldest
  // first; their later answers count as late.
  std::vector<Entry> TakeExpired();
  // Milliseconds until the next deadline or the end of the pause (whichever
  // is first), -1 when there is none.
  int MsUntilNextEvent() const;

  // The throttle pause: no room until ms have passed or Resume.
  void Pause(uint32_t ms);
  void Resume();
  bool Paused() const;

  // The connection's end: removes and returns every outstanding request in
  // the order sent; their later answers count as late.
  std::vector<Entry> Abandon();

 private:
  struct Open {
    LinkTicket ticket;
    uint64_t deadline;  // 0: none
    uint64_t order;
  };
  // Keys of past requests, most recent last, with a count of each.
  struct Past {
    std::deque<uint32_t> order;
    std::unordered_map<uint32_t, uint32_t> count;
    void Add(uint32_t key);
    bool Holds(uint32_t key) const { return count.count(key) != 0; }
  };
  bool PausedLocked(uint64_t now) const;

  mutable std::mutex lock_;
  std::string name_;
  size_t limit_;
  uint32_t timeout_ms_;
  uint64_t paused_until_ = 0;
  uint64_t next_order_ = 0;
  std::map<uint32_t, Open> open_;
  Past closed_;    // timed out or abandoned
  Past answered_;  // matched
};
