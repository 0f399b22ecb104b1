/* A stand-in of the SMPP library for the binder tests. Built three times:
 * complete, WITHOUT_OPTIONAL (no SMPPSubmitMessageAsync and no
 * SMPPServerSetActivityCallback) and WITHOUT_REQUIRED (no
 * SMPPReceiveFromAsyncQ). The Fake... entries let a test see what the
 * gateway's start-up handed to it. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

static int32_t debug_mode = -1;
static void* receive_callback;
static void* activity_callback;

EXPORT int32_t SMPPSetDebugMode(int32_t flag) {
  debug_mode = flag;
  return flag;
}

EXPORT void* SMPPServerSetReceiveMessageCallback(void* callback) {
  void* previous = receive_callback;
  receive_callback = callback;
  return previous;
}

#ifndef WITHOUT_OPTIONAL
EXPORT void* SMPPServerSetActivityCallback(void* callback) {
  void* previous = activity_callback;
  activity_callback = callback;
  return previous;
}
#endif

EXPORT int32_t FakeLinkDebugMode(void) { return debug_mode; }
EXPORT void* FakeLinkReceiveCallback(void) { return receive_callback; }
EXPORT void* FakeLinkActivityCallback(void) { return activity_callback; }

EXPORT int SMPPBind(void) { return 0; }
EXPORT int SMPPSubmitMessage(void) { return 0; }
#ifndef WITHOUT_OPTIONAL
EXPORT int SMPPSubmitMessageAsync(void) { return 0; }
#endif
EXPORT int SMPPUnbind(void) { return 0; }
EXPORT int SMPPConnect(void) { return 0; }
EXPORT int SMPPErrorText(void) { return 0; }
EXPORT int SMPPEnquireLink(void) { return 0; }
EXPORT int SMPPSetReceiveMessageCallback(void) { return 0; }
EXPORT int SMPPYield(void) { return 0; }
EXPORT int SMPPServerYield(void) { return 0; }
EXPORT int SMPPServerWaitForLogin(void) { return 0; }
EXPORT int SMPPServerAcceptLogin(void) { return 0; }
EXPORT int SMPPServerRejectLogin(void) { return 0; }
EXPORT int SMPPServerEnquireLink(void) { return 0; }
EXPORT int SMPPServerSubmitMessage(void) { return 0; }
EXPORT int SMPPCheckLinkStatus(void) { return 0; }
#ifndef WITHOUT_REQUIRED
EXPORT int SMPPReceiveFromAsyncQ(void) { return 0; }
#endif
