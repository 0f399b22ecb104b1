// The MMSC's life after its settings are read: the ports as start-up
// settles them, the one-second loop with its hourly and per-minute jobs and
// the restart trigger, and the shutdown in its fixed order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mmsc/core/mmscsettings.h"

inline constexpr char kMmscProductTitle[] = "Qor SMS/MMS Gateway v2010.01.06";
// The trigger is compared on this many characters, both at start and later.
inline constexpr size_t kMmscTriggerLength = kMmscShortTextSize - 1;

struct MmscPorts {
  uint16_t WebPort = 0;
  uint16_t WebPortSSL = 0;
};

// WebPortSSL only with a server certificate (else 0); WebPort as set; 8080
// when both are 0. A WebPortDynamic key left in MMSC.INI (mmsc_ini) by an
// earlier run is deleted. Values outside 1..65535 count as 0.
MmscPorts SettleMmscPorts(const MmscSettingsRecord& settings, bool server_certificate_ready,
                          const char* mmsc_ini);

// The debug switches of the run from the start record: Debug, and
// DebugMaxSize in bytes (0 rotates only at a day change).
void ApplyMmscDebugSettings(const MmscSettingsRecord& settings);

// The start message: "<title> service started." and, for each port given
// (not 0), "  Using web port %u." / "  Using SSL web port %u." /
// "  Using SMTP port %u.".
void FormatMmscStartMessage(uint16_t web, uint16_t web_ssl, uint16_t smtp, char* out, size_t out_size);

// [SMSGW] ConfigurationUpdateTriggerRestart of SMSGW.INI, cut to
// kMmscTriggerLength characters.
void ReadMmscRestartTrigger(char* out, size_t out_size);
// True when current is past at_start: compared as whole numbers when both
// are, else as texts without regard to case. Both are first cut to
// kMmscTriggerLength characters, so a long value that was cut at start does
// not count as raised at every pass.
bool MmscTriggerIncreased(const char* at_start, const char* current);

struct MmscLoopState {
  int LastHour = -1;    // -1: the first pass runs the hourly jobs
  int LastMinute = -1;  // -1: the first pass runs the per-minute jobs
  char TriggerAtStart[kMmscShortTextSize] = "";
  int UserCount = 0;
  // The housekeeping of the hourly and the per-minute jobs, run first in
  // each (null: none).
  void (*HourlyHousekeeping)() = nullptr;
  void (*MinuteHousekeeping)() = nullptr;
  // How often the jobs ran (for the tests of the loop).
  int HourlyRuns = 0;
  int MinuteRuns = 0;
};

// One pass of the loop without its pause: the hourly jobs when the local
// hour changed since the last pass, the per-minute jobs when the minute
// changed, the settings watcher, the restart trigger, the route counter
// flush. Returns 0 when the
// loop must end: the stop flag is set or byte 0 of shm is not 0 (a raised
// trigger sets both and logs "Restarting for configuration update").
int MmscLoopPass(MmscLoopState* state, volatile uint8_t* shm);

// MmscLoopPass once a second until it says to end.
void RunMmscLoop(MmscLoopState* state, volatile uint8_t* shm);

// The shutdown up to (not including) the release of the shared memory and
// the statistics: sets the stop flag, waits for every thread to end, frees
// the preferred senders, raises "<title> service stopped.", closes the logs
// and deletes the WebPortDynamic key of mmsc_ini.
void ShutdownMmsc(const char* mmsc_ini);
