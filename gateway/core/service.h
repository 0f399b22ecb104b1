// The gateway's life after its settings are read: the service threads in
// their fixed order, the loop that wakes once a second until a stop is
// requested, and the shutdown in its fixed order.
#pragma once

#include <cstdint>

#include "gateway/core/listeners.h"
#include "gateway/core/settings.h"

// Starts the service threads in their order. Returns 0 when an accept loop
// could not be started (its socket is then closed and the program exits
// with -1), 1 otherwise. Reads ConfigurationRestartValue last.
int StartServiceThreads(GatewaySettings* settings, GatewaySockets* sockets);

// One pass of the main loop, without its sleep: the hourly clean-up when the
// hour has changed since *last_hour (-1 at start, so the first pass runs it),
// the per-second flushes and the restart trigger. Returns 0 when the loop
// must end: the stop flag is set or byte 0 of shm is not 0 (the restart
// trigger sets both).
int MainLoopPass(GatewaySettings* settings, volatile uint8_t* shm, int* last_hour);

// Runs MainLoopPass once a second until it says to end.
void RunMainLoop(GatewaySettings* settings, volatile uint8_t* shm);

// Shutdown up to (not including) the release of the shared memory: sets the
// stop flag, closes the listeners, waits for every thread to end, flushes
// and closes counters and logs and raises "%s service stopped.".
void ShutdownGateway(GatewaySettings* settings, GatewaySockets* sockets);
