// The link's states, their transition table and the debug line of each move.

#include "gateway/links/linkstate.h"

#include "common/debuglog.h"

namespace {

// Move asks LinkStateAllows before it touches the stored state and logs both outcomes with the
// names from LinkStateName. A refused move leaves the state as it was.
constexpr char kTag[] = "LinkState";

}  // namespace

const char* LinkStateName(LinkState state) {
  switch (state) {
    case LinkState::Disconnected:
      return "Disconnected";
    case LinkState::Connecting:
      return "Connecting";
    case LinkState::Bound:
      return "Bound";
    case LinkState::Draining:
      return "Draining";
    case LinkState::Stopped:
      return "Stopped";
  }
  return "?";
}

bool LinkStateAllows(LinkState from, LinkState to) {
  // Stopped is final, so this test must stay ahead of the next one, which allows a stop from the
  // other states. Move answers true for Stopped to Stopped before it asks here.
  if (from == LinkState::Stopped) return false;
  if (to == LinkState::Stopped) return true;
  switch (from) {
    case LinkState::Disconnected:
      return to == LinkState::Connecting;
    case LinkState::Connecting:
      return to == LinkState::Bound || to == LinkState::Disconnected;
    case LinkState::Bound:
      return to == LinkState::Draining || to == LinkState::Disconnected;
    case LinkState::Draining:
      return to == LinkState::Disconnected;
    case LinkState::Stopped:
      break;
  }
  return false;
}

bool LinkStateMachine::Move(LinkState to, std::string_view cause) {
  if (to == state_) return true;
  // A string_view need not end in a null character, which the %s of the debug lines needs, hence
  // the copy.
  const std::string why(cause);
  if (!LinkStateAllows(state_, to)) {
    DebugLogFormat(kTag, "%s: %s -> %s refused (%s)", link_.c_str(), LinkStateName(state_), LinkStateName(to),
                   why.c_str());
    return false;
  }
  DebugLogFormat(kTag, "%s: %s -> %s (%s)", link_.c_str(), LinkStateName(state_), LinkStateName(to), why.c_str());
  state_ = to;
  return true;
}
