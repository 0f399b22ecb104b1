// Entry point of the MMSC program mmsc: start-up, the one-second loop and the
// orderly shutdown.
//
//   mmsc [--data DIR]
//
// It runs on the gateway's data folder (MMSC.INI and SMSGW.INI, created
// empty when missing). Exit status: 0 after an orderly shutdown, 255 (-1)
// when it cannot start or another instance runs, 177 after a crash in any
// thread.

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/commandline.h"
#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/singleinstance.h"
#include "common/threads.h"
#include "gateway/media/mmsclookups.h"
#include "mmsc/connections/listeners.h"
#include "mmsc/connections/mm1intake.h"
#include "mmsc/connections/mm7server.h"
#include "mmsc/connections/mmscadmin.h"
#include "mmsc/connections/mmscuserpages.h"
#include "mmsc/connections/mmscdispatch.h"
#include "mmsc/connections/sarrecombine.h"
#include "mmsc/connections/mmsretrieval.h"
#include "mmsc/connections/mmssmssite.h"
#include "mmsc/connections/smtpsender.h"
#include "mmsc/connections/mailrouter.h"
#include "mmsc/connections/mailtomms.h"
#include "mmsc/connections/vaspworkers.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscpurge.h"
#include "mmsc/core/mmscservice.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/core/preferredsenders.h"
#include "mmsc/core/usermigration.h"
#include "mmsc/delivery/mmsmail.h"
#include "mmsc/delivery/ipnotifyqueue.h"
#include "mmsc/delivery/notifyretry.h"
#include "mmsc/delivery/phonenotify.h"
#include "mmsc/delivery/mmssmspages.h"
#include "mmsc/delivery/externalpages.h"
#include "mmsc/delivery/ppgqueue.h"
#include "mmsc/delivery/statusfiles.h"
#include "mmsc/delivery/vaspentries.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/core/oxelcore.h"
#include "platform/eventlog.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform/shmem.h"
#include "store/alerts.h"
#include "store/binders.h"
#include "store/counters.h"

namespace {

constexpr char kTag[] = "main";
constexpr char kUsage[] =
    "Usage: mmsc [--data DIR]\n"
    "Runs the MMSC on the data folder DIR (default: OXEL_DATA, else ./data),\n"
    "the gateway's data folder, which holds MMSC.INI and SMSGW.INI. SIGTERM or\n"
    "SIGINT stops it in order.\n"
    "  --data DIR  the data folder\n"
    "  --help      this text\n";
constexpr ProgramOption kOptions[] = {{"--data", true}};

// Creates an empty file when none is there (0660).
void CreateEmptyFileIfMissing(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "a");
  if (f) std::fclose(f);
}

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

}  // namespace

int main(int argc, char** argv) {
  int usage_status = CheckProgramOptions(argc, argv, kUsage, kOptions);
  if (usage_status >= 0) return usage_status;
  char error[512];
  if (!InitProgramPaths(argc, argv, error, sizeof error)) {
    std::fprintf(stderr, "%s\n", error);
    return -1;
  }

  // The MMSC's forms of the shared services: its debug log file, the thread
  // lines, no heap count, "Unknown" for an alert of no known type, and no
  // exception log file (the crash writes only its debug line).
  char folder[OXELACCT_PATH_SIZE];
  if (GetMMSCDebugLogDirectory(folder)) SetDebugLogFile(folder, kMmscDebugLogFile);
  if (GetLogDirectory(folder)) SetEventLogFolder(folder);
  Runtime.ThreadStartEndLines = true;
  Runtime.CountHeapBlocks = false;
  SetAlertOtherTypeWord("Unknown");
  SetExceptionLogFile("");

  // 1. The configuration files, created empty when missing.
  const std::string data = DataDirectory();
  const std::string mmsc_ini = data + kMmscIniName;
  const std::string smsgw_ini = data + kGatewayIniName;
  MMSCIniSetFilename(mmsc_ini.c_str());
  CreateEmptyFileIfMissing(mmsc_ini);
  SMSIniSetFilename(smsgw_ini.c_str());
  CreateEmptyFileIfMissing(smsgw_ini);

  // 2-3. Stop signals, crash report, thread table, counters.
  InstallProcessHandlers();
  ClearThreadTable();

  // 4. The shared memory, which also keeps a second instance out.
  SharedMemoryBlock shm;
  if (!OpenSingleInstance(kMmscSharedMemoryName, kMmscInstanceLockFile, kMmscProductTitle, &shm)) return -1;
  UseMMSCCounters();
  InitStatsCounters();

  // 6. The settings, read once.
  LoadMmscSettings(&MmscSettings);
  ApplyMmscDebugSettings(MmscSettings);
  // Messages to mail addresses leave as mail through MMSCOUT.
  UseMmsMailPhase();

  // 7. The preferred senders of the VASP routes.
  SetPreferredSenders(ReadPreferredSenders(GetVASPConfigDir()));

  // 8. TLS.
  bool tls_ready = false;
  bool certificate_ready = false;
  StartTlsLibrary(&tls_ready, &certificate_ready);

  // 10-12. The user store, the migration threads and the user count.
  MmscUserRecord probe;
  MMSCFindUserRecord("TestEntry", &probe);
  StartUserMigrationThreads();
  MmscLoopState loop;
  loop.UserCount = MMSCGetUserCount();
  loop.HourlyHousekeeping = RunMmscHourlyHousekeeping;
  loop.MinuteHousekeeping = RunMmscMinuteHousekeeping;

  // 13-15. The ports and their listeners; the start message names the
  // ports open once each listener made its first attempt (2 s at most).
  MmscPorts ports = SettleMmscPorts(MmscSettings, certificate_ready, mmsc_ini.c_str());
  UsePhoneNotificationPhase();
  UseLegacyPhonePhase();
  UseExternalPushPhase();
  UseVaspEntriesPhase();
  InstallMmscDispatch();
  SetReplyTextWriter(WriteReplyTextMessage);
  InstallMmscAdminPages();
  InstallMmscSelfServicePages();
  InstallMm1Intake();
  InstallMessageRetrieval();
  InstallMmsSmsSite();
  // A page the site sent marks its message retrieved in the store that
  // wrote it.
  static_assert(kMmsSmsTextSize >= kMmsSmsValueSize);
  SetMmsSmsRetrievalMarker(MarkMMSSMSMessageRetrieved);
  InstallMm7Server();
  StartMmscListeners(ports, shm.data, mmsc_ini.c_str());
  WaitForMmscListeners(2000);

  // 16. The start message.
  char text[512];
  FormatMmscStartMessage(MmscListeningPort(MmscListener::Web), MmscListeningPort(MmscListener::WebTls),
                         MmscListeningPort(MmscListener::Smtp), text, sizeof text);
  DebugLog(kTag, text);
  RaiseAlert(AlertInformation, text);
  StartCrashTestThreadWhenAsked();

  // The two mail senders (MMSCOUT and MMSCACK).
  StartMailSenders();
  // The inbound mail router (MMSCIN).
  InstallInboundMailSteps();
  StartInboundMailRouter();
  // The outbound routes' workers over the VASP queue.
  StartVaspRouteWorkers();
  // The IP push worker.
  StartIPNotifyWorker();
  // The push proxy sender, only when a push proxy gateway is configured.
  if (GetWAPPPGURL()[0]) StartPPGWorker();
  // The segments of long SMS in the mailbox accounts' queue folders.
  StartSarRecombiner();

  // 18-19. The transaction log and the restart trigger's start value.
  OpenMMSCLog(true);
  ReadMmscRestartTrigger(loop.TriggerAtStart, sizeof loop.TriggerAtStart);

  RunMmscLoop(&loop, shm.data);

  // The listening sockets close first, which also wakes their waits.
  Runtime.ShutdownRequested.store(1);
  StopMmscListeners();
  StopMailSenders();
  StopInboundMailRouter();
  StopVaspRouteWorkers();
  StopIPNotifyWorker();
  StopPPGWorker();
  StopSarRecombiner();

  ShutdownMmsc(mmsc_ini.c_str());
  CloseSharedMemory(&shm, true);
  CloseStatsCounters();
  std::fprintf(stderr, "Shutdown complete!\n");
  return 0;
}
