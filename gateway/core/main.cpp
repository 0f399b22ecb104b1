// Entry point of the gateway program oxelhub: start-up, the one-second main
// loop and the orderly shutdown.
//
//   oxelhub [--data DIR]
//   oxelhub --help
//
// The data folder holds SMSGW.INI, MMSC.INI and every queue folder. Exit
// status: 0 after an orderly shutdown, 255 (-1) when the program cannot
// start, 177 after a crash in any thread, 2 for a command line it does not
// take.

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/commandline.h"
#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/singleinstance.h"
#include "common/threads.h"
#include "gateway/core/accounting.h"
#include "store/binders.h"
#include "gateway/core/configtables.h"
#include "gateway/core/housekeeping.h"
#include "gateway/core/listeners.h"
#include "gateway/core/pushsettings.h"
#include "gateway/core/service.h"
#include "gateway/core/settings.h"
#include "gateway/core/startup.h"
#include "store/alerts.h"
#include "store/counters.h"
#include "store/queuecounts.h"
#include "store/quota.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform/shmem.h"

namespace {

constexpr char kTag[] = "main";
constexpr char kUsage[] =
    "Usage: oxelhub [--data DIR]\n"
    "Runs the messaging gateway on the data folder DIR (default: OXEL_DATA,\n"
    "else ./data), which holds SMSGW.INI and the queue folders. SIGTERM or\n"
    "SIGINT stops it in order.\n"
    "  --data DIR  the data folder\n"
    "  --help      this text\n";
constexpr ProgramOption kOptions[] = {{"--data", true}};
// How long the program waits before it exits for a web port that cannot be
// opened, so whatever restarts it does not spin.
constexpr uint32_t kPortFailureWaitMs = 30000;

// With OXEL_DEBUG_CRASH_THREAD set, a thread of its own faults on a protected
// page half a second after the start, so the crash report and the exit code
// can be seen on the real program.
void StartCrashTestThreadWhenAsked() {
  const char* ask = std::getenv("OXEL_DEBUG_CRASH_THREAD");
  if (!ask || !*ask) return;
  StartThread("CrashTestThread", [] {
    SleepMs(500);
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  });
}

// Waits while no stop is requested.
void WaitUnlessStopped(uint32_t ms) {
  for (uint32_t waited = 0; waited < ms && Runtime.ShutdownRequested.load() == 0; waited += 100) {
    SleepMs(100);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int usage_status = CheckProgramOptions(argc, argv, kUsage, kOptions);
  if (usage_status >= 0) return usage_status;
  char error[512];
  if (!InitProgramPaths(argc, argv, error, sizeof error)) {
    std::fprintf(stderr, "%s\n", error);
    return -1;
  }
  if (!CheckDataFolderWritable(error, sizeof error)) {
    std::fprintf(stderr, "%s\n", error);
    return -1;
  }

  // Where the debug log, the crash report and the event log go.
  char folder[OXELACCT_PATH_SIZE];
  if (GetDebugLogDirectory(folder)) SetDebugLogFile(folder, kGatewayDebugLogFile);
  if (GetLogDirectory(folder)) SetEventLogFolder(folder);
  if (GetPrivateDataDirectory(folder)) {
    SetExceptionLogFile((std::string(folder) + kExceptionLogFile).c_str());
  }

  // The configuration files, created empty when missing.
  InitConfigurationFiles();

  // Process objects: stop signals, crash report, thread table.
  InstallProcessHandlers();
  ClearThreadTable();

  // The shared memory, which also keeps a second instance out.
  SetDefaultGatewaySettings(&Settings);
  SharedMemoryBlock shm;
  if (!OpenSingleInstance(kGatewaySharedMemoryName, kGatewayInstanceLockFile, Settings.ProductTitle, &shm)) return -1;

  // Hidden files that a killed writer left half written go now, before this
  // instance writes any: their writers are gone, so nothing will finish them.
  std::string data_folder = DataDirectory();
  while (data_folder.size() > 1 && data_folder.back() == '/') data_folder.pop_back();
  RemoveTemporaryFilesOfDeadWriters(data_folder.c_str());

  // The counters start from the queues' contents; only the instance that
  // runs may reset the queue-size files.
  InitStatsCounters();
  CountQueuedFiles();

  // Settings, read once.
  LoadGatewaySettings(&Settings);
  Runtime.Debug = Settings.Debug;
  Runtime.Debug2 = Settings.Debug2;
  Runtime.DebugMaxSize = Settings.DebugMaxSize;
  SetAccountingSettings(Settings.SMSAccountingURL, Settings.AccountingKeepAlive);
  SetSMSMessageLimitDefaults(static_cast<uint32_t>(Settings.DefaultMsgLimitPerDay),
                             static_cast<uint32_t>(Settings.DefaultMsgLimitPerMonth));
  // The provisioning compiler takes its keys from the current snapshot.
  InstallProvisioningSettingsSource();
  // Every value that was not taken as written, on the console and in the
  // debug log.
  ReportSettingProblems(CurrentGatewayConfig()->Reports);
  // The watcher starts from the files as they were loaded.
  PollGatewaySettings();

  // TLS and the web ports, then the SMSC libraries.
  const std::string ini_path = std::string(DataDirectory()) + kGatewayIniName;
  StartTlsLibrary(&Settings.TlsReady, &Settings.ServerCertificateReady);
  ListeningPorts ports;
  SettingReports port_reports;
  ReadWebPorts(ini_path.c_str(), Settings.ServerCertificateReady, &ports, &port_reports);
  BindSMSCLibraries(Settings.Debug, Settings.NoDebugProtocol);

  // Receive markers of the accounts.
  UpdateReceiveMarkers();

  // Listening sockets (the SMPP server only with the SMPP library) and the
  // start message.
  ReadSMPPServerPorts(ini_path.c_str(), Settings.ServerCertificateReady, &ports, &port_reports);
  ReportSettingProblems(port_reports);
  Settings.WebPort = ports.WebPort;
  Settings.WebPortSSL = ports.WebPortSSL;
  Settings.SSLRedirect = ports.SSLRedirect;
  Settings.SMPPPort = ports.SMPPPort;
  Settings.SMPPPortSSL = ports.SMPPPortSSL;
  GatewaySockets sockets;
  if (OpenGatewayListeners(Settings, shm.data, &sockets) == ListenersFatal) {
    WaitUnlessStopped(kPortFailureWaitMs);
    CloseGatewayListeners(&sockets);
    CloseSharedMemory(&shm, true);
    return -1;
  }
  char text[512];
  FormatStartMessage(Settings, sockets, text, sizeof text);
  DebugLog(kTag, text);
  RaiseAlert(AlertInformation, text);

  // Tables read by the threads.
  LoadIPRestrictionLists();
  LoadPreferredTables();

  if (!StartServiceThreads(&Settings, &sockets)) {
    CloseGatewayListeners(&sockets);
    CloseSharedMemory(&shm, true);
    return -1;
  }
  StartCrashTestThreadWhenAsked();

  RunMainLoop(&Settings, shm.data);

  ShutdownGateway(&Settings, &sockets);
  CloseSharedMemory(&shm, true);
  std::fprintf(stderr, "Shutdown complete!\n");
  return 0;
}
