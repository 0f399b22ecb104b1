// Ports, the one-second loop and the shutdown order of the MMSC.

#include "mmsc/core/mmscservice.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/threads.h"
#include "common/text.h"
#include "http/keepalivepool.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/preferredsenders.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/core/oxelcore.h"
#include "platform/ini.h"
#include "store/alerts.h"
#include "store/binders.h"
#include "store/counters.h"
#include "store/trafficlog.h"

namespace {

constexpr char kTag[] = "main";
constexpr char kDynamicPortKey[] = "WebPortDynamic";

// An unusable number becomes 0, which means no port. Without the range test, 70000 would be cut to
// 16 bits and become port 4464.
uint16_t PortOrZero(int32_t value) { return value > 0 && value <= 65535 ? static_cast<uint16_t>(value) : 0; }

// Digits only, at least one; the value without its leading zeros.
bool WholeNumber(const std::string& text, std::string* digits) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // "007" gives "7", while "000" gives an empty string, which counts as the smallest number when
  // lengths are compared.
  size_t first = text.find_first_not_of('0');
  *digits = first == std::string::npos ? "" : text.substr(first);
  return true;
}

void HourlyJobs(MmscLoopState* state) {
  ++state->HourlyRuns;
  if (state->HourlyHousekeeping) state->HourlyHousekeeping();
  // Expired short links leave the SQL store when the library has the entry.
  if (LoadSQLLibrary() && Oxeldb.sqlShortURLCleanUp) Oxeldb.sqlShortURLCleanUp();
}

void MinuteJobs(MmscLoopState* state) {
  ++state->MinuteRuns;
  if (state->MinuteHousekeeping) state->MinuteHousekeeping();
  state->UserCount = MMSCGetUserCount();
}

}  // namespace

MmscPorts SettleMmscPorts(const MmscSettingsRecord& settings, bool server_certificate_ready,
                          const char* mmsc_ini) {
  MmscPorts ports;
  // Without a server certificate the TLS port is off, whatever the settings say.
  ports.WebPortSSL = server_certificate_ready ? PortOrZero(settings.WebPortSSL) : 0;
  if (mmsc_ini && *mmsc_ini) IniWriteString("MMSC", kDynamicPortKey, nullptr, mmsc_ini);
  ports.WebPort = PortOrZero(settings.WebPort);
  // The fallback looks at the settled TLS port, not the configured one. With no WebPort and a TLS
  // port that lacks its certificate, 8080 is used; with a working TLS port, plain HTTP stays off.
  if (ports.WebPort == 0 && ports.WebPortSSL == 0) ports.WebPort = 8080;
  return ports;
}

void ApplyMmscDebugSettings(const MmscSettingsRecord& settings) {
  Runtime.Debug = settings.Debug;
  Runtime.DebugMaxSize = settings.DebugMaxSize;
}

void FormatMmscStartMessage(uint16_t web, uint16_t web_ssl, uint16_t smtp, char* out, size_t out_size) {
  std::string text = std::string(kMmscProductTitle) + " service started.";
  char part[64];
  // A port of 0 is not in use, and its sentence is left out.
  if (web) {
    std::snprintf(part, sizeof part, "  Using web port %u.", static_cast<unsigned>(web));
    text += part;
  }
  if (web_ssl) {
    std::snprintf(part, sizeof part, "  Using SSL web port %u.", static_cast<unsigned>(web_ssl));
    text += part;
  }
  if (smtp) {
    std::snprintf(part, sizeof part, "  Using SMTP port %u.", static_cast<unsigned>(smtp));
    text += part;
  }
  CopyBounded(out, text.c_str(), out_size);
}

void ReadMmscRestartTrigger(char* out, size_t out_size) {
  char value[kMmscShortTextSize] = "";
  SMSIniGetProfileString("SMSGW", "ConfigurationUpdateTriggerRestart", "", value, sizeof value);
  CopyBounded(out, value, out_size);
}

bool MmscTriggerIncreased(const char* at_start, const char* current) {
  std::string a = std::string(at_start ? at_start : "").substr(0, kMmscTriggerLength);
  std::string b = std::string(current ? current : "").substr(0, kMmscTriggerLength);
  std::string da, db;
  if (WholeNumber(a, &da) && WholeNumber(b, &db)) {
    // The numbers are compared as text, so their length cannot overflow anything. Without leading
    // zeros the longer one is larger: from "9" to "010" compares "9" with "10" and counts as an
    // increase.
    if (da.size() != db.size()) return db.size() > da.size();
    return db > da;
  }
  // Reached when either value is not a whole number, an empty one included. A trigger that was
  // empty at the start and is now "5" counts as increased; one that was removed does not.
  return CompareTextNoCase(b.c_str(), a.c_str()) > 0;
}

int MmscLoopPass(MmscLoopState* state, volatile uint8_t* shm) {
  // Either the flag or the first byte of the shared memory ends the loop, before any job of this
  // pass begins.
  if (Runtime.ShutdownRequested.load() != 0 || shm[0] != 0) return 0;
  LocalTime now = GetLocalTimeNow();
  // The hour's value is compared, not the time elapsed, so the jobs follow the clock: a pass at
  // 14:59:59 and the next at 15:00:00 run them. At a full hour the hourly jobs come before the
  // minute jobs.
  if (static_cast<int>(now.Hour) != state->LastHour) {
    state->LastHour = now.Hour;
    HourlyJobs(state);
  }
  if (static_cast<int>(now.Minute) != state->LastMinute) {
    state->LastMinute = now.Minute;
    MinuteJobs(state);
  }
  // A changed MMSC.INI or SMSGW.INI becomes the next configuration.
  PollMmscSettings();
  char current[kMmscShortTextSize];
  ReadMmscRestartTrigger(current, sizeof current);
  int go_on = 1;
  // The comparison is with the value at program start, not with the last pass, so lowering the
  // trigger below that value does not cause a restart.
  if (MmscTriggerIncreased(state->TriggerAtStart, current)) {
    Runtime.ShutdownRequested.store(1);
    shm[0] = 1;
    DebugLog(kTag, "Restarting for configuration update");
    go_on = 0;
  }
  // Also runs in the pass that found the trigger raised, so the route counters are flushed before
  // the loop ends.
  FlushRouteCounters();
  return go_on;
}

void RunMmscLoop(MmscLoopState* state, volatile uint8_t* shm) {
  while (MmscLoopPass(state, shm)) SleepMs(1000);
}

void ShutdownMmsc(const char* mmsc_ini) {
  // The flag must be up before the wait below, because loops such as the store walk end on it.
  Runtime.ShutdownRequested.store(1);
  // A thread cut off in the middle of its work could leave a message half
  // handled, so there is no time limit.
  WaitForAllThreadsToEnd();
  // Shared data is emptied after the wait, when the threads that might use it have ended.
  SetPreferredSenders({});
  // The routing and accounting services' kept-alive connections.
  EmptyAllKeepAlivePools();

  char text[256];
  std::snprintf(text, sizeof text, "%s service stopped.", kMmscProductTitle);
  DebugLog(kTag, text);
  RaiseAlert(AlertInformation, text);

  DebugLog(kTag, "Shutdown:  Closing log files");
  CloseMMSCLog();
  CloseUserSMSLog();
  // The debug log closes after the others because the steps above still write their lines to it.
  CloseDebugLog();
  if (mmsc_ini && *mmsc_ini) IniWriteString("MMSC", kDynamicPortKey, nullptr, mmsc_ini);
}
