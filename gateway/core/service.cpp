// Service threads, the one-second main loop and the shutdown order.

#include "gateway/core/service.h"

#include <unistd.h>

#include <cstdio>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/threads.h"
#include "gateway/core/accounting.h"
#include "store/binders.h"
#include "gateway/core/bulkqueue.h"
#include "gateway/core/configtables.h"
#include "gateway/core/delayqueue.h"
#include "gateway/core/housekeeping.h"
#include "gateway/core/queuealert.h"
#include "store/alerts.h"
#include "store/counters.h"
#include "store/queuedirs.h"
#include "store/trafficlog.h"
#include "gateway/links/inboundsms.h"
#include "gateway/links/linksender.h"
#include "gateway/links/linkwake.h"
#include "gateway/links/mmsretrieve.h"
#include "gateway/links/pushudp.h"
#include "gateway/links/sarlocks.h"
#include "gateway/links/smppserver.h"
#include "gateway/web/frontend.h"
#include "gateway/web/webserver.h"
#include "platform/clock.h"

namespace {

constexpr char kTag[] = "main";

// Starts the web accept loop of an open socket. When its thread cannot be
// started the socket is closed and the result is 0.
bool StartAcceptLoopOrClose(int* sock, bool tls) {
  if (*sock < 0 || StartWebAcceptLoop(*sock, tls)) return true;
  DebugLog(kTag, "Error starting thread");
  CloseSocketGracefully(*sock);
  *sock = -1;
  return false;
}

}  // namespace

int StartServiceThreads(GatewaySettings* settings, GatewaySockets* sockets) {
  // The accept loops of the web, SSL web, SMPP and SMPP-over-TLS sockets
  // start first, each only when its socket is open; a loop that cannot be
  // started ends the program. The request front end answers what they read.
  SetWebRequestHandler(ProcessWebRequest);
  if (!StartAcceptLoopOrClose(&sockets->Web, false) || !StartAcceptLoopOrClose(&sockets->WebSSL, true)) return 0;
  // The SMPP server's callbacks go to the library before its accept loops
  // take the first client.
  InstallSmppServer();
  if (!StartSmppServer(*settings, sockets)) return 0;
  OpenSMSOutLog();
  // Then the virtual link and one sender per configured link, the listener
  // for MMS notifications sent straight over UDP, the inbound SMS and receipt
  // workers, and the retrieval threads of the MMS retrieval queue.
  StartLinkSenderThreads(settings->SDKLinkEnabled);
  if (!StartMMSNotificationListener()) DebugLog(kTag, "The MMS notification listener is not running");
  StartInboundThreads(settings->EnableReceiptProcessing, settings->TwoWaySMSThreadCount);
  StartInboundMMSThreads();
  // The queue-size alert scanner, the three bulk-queue threads and the delay
  // queue. Only the accept loops' starts are checked.
  StartThread("ThreadScanAlerts", [] { ThreadScanAlerts(1); });
  for (int i = 0; i < 3; ++i) StartThread("ThreadProcessBulkQ", [] { ThreadProcessBulkQ(1); });
  StartThread("ThreadProcessDelayQ", [] { ThreadProcessDelayQ(1); });
  ReadConfigurationRestartValue(settings->ConfigurationRestartValue,
                                sizeof settings->ConfigurationRestartValue);
  return 1;
}

int MainLoopPass(GatewaySettings* settings, volatile uint8_t* shm, int* last_hour) {
  if (Runtime.ShutdownRequested.load() != 0 || shm[kShmStopRequest] != 0) return 0;

  LocalTime now = GetLocalTimeNow();
  if (static_cast<int>(now.Hour) != *last_hour) {
    *last_hour = now.Hour;
    PurgeLogs();
    PurgeDataFiles();
  }
  FlushStatsCounters();
  CleanupSARLocks(0);
  // A changed SMSGW.INI or MMSC.INI becomes the next configuration.
  PollGatewaySettings();

  // Only as much of the current value as was kept at start is compared, so a
  // value longer than that cannot restart the gateway at every start.
  char current[kConfigurationRestartValueSize];
  ReadConfigurationRestartValue(current, sizeof current);
  if (RestartTriggerIncreased(settings->ConfigurationRestartValue, current)) {
    Runtime.ShutdownRequested.store(1);
    shm[kShmStopRequest] = 1;
    DebugLog(kTag, "Restarting for configuration update");
    return 0;
  }
  return 1;
}

void RunMainLoop(GatewaySettings* settings, volatile uint8_t* shm) {
  int last_hour = -1;
  while (MainLoopPass(settings, shm, &last_hour)) SleepMs(1000);
}

void ShutdownGateway(GatewaySettings* settings, GatewaySockets* sockets) {
  Runtime.ShutdownRequested.store(1);
  // The web server lets go of its connections and its threads end before
  // the listening sockets close.
  StopWebServer();
  // The SMPP accept loops end and the sessions' sockets are shut down, so
  // their threads end within their current call.
  StopSmppServer();
  WakeAllLinks();
  WakeInboundMMSThreads();
  StopMMSNotificationListener();
  CloseGatewayListeners(sockets);

  // Every thread sees the stop flag within its own wait; a thread cut off
  // in the middle of its work could leave a claimed message half handled,
  // so there is no time limit here.
  WaitForAllThreadsToEnd();

  CleanupSARLocks(1);
  FlushStatsCounters();
  SaveUniqueId();
  // The emptied files kept for new ones are no longer wanted.
  DropSpareFiles();
  FreeConfigurationTables();

  char text[256];
  std::snprintf(text, sizeof text, "%s service stopped.", settings->ProductTitle);
  DebugLog(kTag, text);
  RaiseAlert(AlertInformation, text);

  DebugLog(kTag, "Shutdown:  Closing log files");
  CloseSMSOutLog();
  CloseSMSInLog();
  CloseSMSWebLog();
  CloseUserSMSLog();
  CloseDebugLog();

  // The kept-alive connections to the accounting server.
  int sock = -1;
  TlsSession session = 0;
  while (GetAccountingKeepAlive(&sock, &session)) {
    if (session && settings->TlsReady && Oxeltls.sslFreeSession) Oxeltls.sslFreeSession(session);
    close(sock);
  }

  CloseSQLMessageIds();
  CloseStatsCounters();
}
