// The state of one link connection as a small state machine. Every change
// goes through Move, which checks it against the transition table and
// writes one debug line with the link, the two states and the cause.
//
//   Disconnected -> Connecting            (a connection attempt starts)
//   Connecting   -> Bound | Disconnected  (logged in | the attempt failed)
//   Bound        -> Draining              (link down, new settings, stop:
//                                          outstanding answers are read)
//   Bound        -> Disconnected          (the connection is gone at once)
//   Draining     -> Disconnected          (every request answered or given up)
//   any          -> Stopped               (the link thread ends)
#pragma once

#include <string>
#include <string_view>

enum class LinkState { Disconnected, Connecting, Bound, Draining, Stopped };

const char* LinkStateName(LinkState state);
// Whether the table allows the change (staying in a state is not a change).
bool LinkStateAllows(LinkState from, LinkState to);

class LinkStateMachine {
 public:
  explicit LinkStateMachine(std::string link) : link_(std::move(link)) {}
  LinkState State() const { return state_; }
  // Changes the state when the table allows it, with one debug line; a
  // change the table forbids is logged and refused. Returns whether the
  // state is now to.
  bool Move(LinkState to, std::string_view cause);

 private:
  std::string link_;
  LinkState state_ = LinkState::Disconnected;
};
