// The connection loop and its reconnect back-off.

#include "gateway/links/linkloop.h"

#include <algorithm>

#include "gateway/links/retryrules.h"
#include "store/queuescan.h"
#include "platform/clock.h"

void RunConnectionLoop(const char* link, LinkStateMachine& machine, LinkWake& wake, ConnectionSteps& steps,
                       int32_t* failures) {
  int32_t own = 0;
  int32_t& count = failures ? *failures : own;
  count = 0;
  while (steps.KeepGoing()) {
    char error[600] = "";
    machine.Move(LinkState::Connecting, "connection attempt");
    if (!steps.Connect(error, sizeof error)) {
      machine.Move(LinkState::Disconnected, error);
      ++count;
      if (steps.Failed) steps.Failed(error, count);
    } else {
      machine.Move(LinkState::Bound, "logged in");
      count = 0;
      steps.Run();
      machine.Move(LinkState::Draining, steps.EndCause ? steps.EndCause() : "connection ended");
      if (steps.Close) steps.Close();
      machine.Move(LinkState::Disconnected, "connection closed");
    }
    if (count == 0) count = 1;
    const time_t next = GetLinkReconnectTime(static_cast<uint32_t>(count), link);
    if (steps.BeforeBackOff) steps.BeforeBackOff(count);
    // The settings are looked at again every second (a change of them ends
    // the wait); a stop request wakes it at once.
    while (steps.KeepGoing() && ClockNowSeconds() < next) {
      if (steps.DuringBackOff) steps.DuringBackOff();
      if (steps.KeepGoing()) wake.Wait(-1, static_cast<int>(std::min<time_t>(next - ClockNowSeconds(), 1) * 1000));
    }
    if (steps.DuringBackOff) steps.DuringBackOff();
  }
}
