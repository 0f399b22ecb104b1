// Load and unload of the SMPP library, the debug switch and the callback
// slots.

#include "smpp/library.h"

#include <cstring>

#include "common/debuglog.h"
#include "common/gsm7.h"
#include "common/runtime.h"
#include "platform/acct/oxelacct.h"
#include "platform/names.h"
#include "smpp/oxellink.h"

constinit SmppLibraryState SmppLibrary;

namespace {

std::atomic<int> g_attached{0};

// The debug-log folder the log was last pointed at; under g_folder_lock.
std::mutex g_folder_lock;
char g_debug_folder[OXELACCT_PATH_SIZE] = "";

// Points the debug log at SMPPDEBUG.LOG in the account library's debug-log
// folder. The folder is looked up again when debug mode is set, since the
// gateway may settle its data folder only after loading the library; the log
// is re-pointed only when the folder changed, so a second call does not move
// a log that is already being written to its backup.
void UseDebugLogFolder() {
  char folder[OXELACCT_PATH_SIZE] = "";
  if (!GetDebugLogDirectory(folder) || folder[0] == '\0') return;
  std::lock_guard<std::mutex> lock(g_folder_lock);
  if (std::strcmp(folder, g_debug_folder) == 0) return;
  std::memcpy(g_debug_folder, folder, sizeof g_debug_folder);
  SetDebugLogFile(g_debug_folder, kSmppDebugLogFile);
}

void ProcessAttach() {
  if (g_attached.exchange(1) != 0) return;
  SmppLibrary.DebugMode.store(0);
  SmppLibrary.Smpp34ServerRead.store(0);
  // The library's own copy of the common routines: its debug lines carry no
  // thread number, it counts no heap blocks, and packed text ends with a
  // space in seven spare bits.
  Runtime.Debug = false;
  Runtime.DebugLineThreadNumber = false;
  Runtime.CountHeapBlocks = false;
  SetGsm7SpareBitsAsSpace(true);
  UseDebugLogFolder();
}

void ProcessDetach() {
  if (g_attached.exchange(0) == 0) return;
  // The locks live in static storage and need no deleting; the TLS library
  // stays loaded, since a session of the gateway may still use it.
  CloseDebugLog();
}

}  // namespace

SmppSubmitSlot& GetSocketQueueSlot(SmppSocket socket) {
  return SmppLibrary.SubmitSlots[static_cast<uint32_t>(socket) & 0xFF];
}

std::mutex& GetSocketQueueLock(SmppSocket socket) { return GetSocketQueueSlot(socket).Lock; }

extern "C" {

OXEL_EXPORT int DllEntryPoint(void* /*module*/, uint32_t reason, void* /*reserved*/) {
  if (reason == SMPP_PROCESS_ATTACH) ProcessAttach();
  if (reason == SMPP_PROCESS_DETACH) ProcessDetach();
  return 1;
}

OXEL_EXPORT int SMPPSetDebugMode(int flag) {
  if (flag) UseDebugLogFolder();
  SmppLibrary.DebugMode.store(flag);
  Runtime.Debug = flag != 0;
  return flag;
}

OXEL_EXPORT SmppReceiveCallbackArgs SMPPSetReceiveMessageCallback(SmppReceiveCallbackArgs callback) {
  return SmppLibrary.ReceiveCallback.exchange(callback);
}

OXEL_EXPORT SmppServerReceiveCallbackArgs
SMPPServerSetReceiveMessageCallback(SmppServerReceiveCallbackArgs callback) {
  return SmppLibrary.ServerReceiveCallback.exchange(callback);
}

OXEL_EXPORT SmppActivityCallback SMPPServerSetActivityCallback(SmppActivityCallback callback) {
  return SmppLibrary.ActivityCallback.exchange(callback);
}

OXEL_EXPORT SmppServerCommitCallback SMPPServerSetCommitCallback(SmppServerCommitCallback callback) {
  return SmppLibrary.CommitCallback.exchange(callback);
}

// Inbound deliver_sm and data_sm are decoded and answered by the reader as
// they arrive, so nothing is ever left queued for this call.
OXEL_EXPORT int SMPPReceiveFromAsyncQ(const char* /*link*/) { return 0; }

}  // extern "C"
