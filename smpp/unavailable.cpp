// Entries of the library whose protocol code is not in this build yet. Each
// says so in a debug line (which always reaches standard error) and gives
// its failure result, so a caller never takes a message for sent or a
// connection for open. Each entry leaves this file when its code arrives.

#include <atomic>

#include "smpp/inbound.h"
#include "smpp/oxellink.h"
#include "smpp/smppdebug.h"
#include "smpp/transport.h"

namespace {

void ReportUnavailable(const char* entry) {
  SmppDebugLog(entry, "Not available in this build of the SMPP library");
}

void SetLinkError(int* link_error) {
  if (link_error) *link_error = 1;
}

}  // namespace

// Without the decoders the reader cannot hand a message to the gateway, so
// it refuses the PDU and the peer keeps the message.
int DecodeInboundDeliver(const char*, const uint8_t*, uint32_t, char* message_id,
                         size_t message_id_size) {
  ReportUnavailable("DecodeInboundDeliver");
  if (message_id && message_id_size) message_id[0] = '\0';
  return kSmppNotDecoded;
}

int DecodeInboundSubmit(const uint8_t*, uint32_t, const char*, const char*, char* message_id,
                        size_t message_id_size) {
  ReportUnavailable("DecodeInboundSubmit");
  if (message_id && message_id_size) message_id[0] = '\0';
  return kSmppNotDecoded;
}

extern "C" {

OXEL_EXPORT int SMPPSubmitMessage(SmppSocket, SmppTlsSession, const char*, int, const char*,
                                  const char*, int, int, const char*, char*, int, int, char*,
                                  const char*, const char*) {
  ReportUnavailable("SMPPSubmitMessage");
  return SMPP_RESULT_SEND_ERROR;
}

OXEL_EXPORT int SMPPSubmitMessageAsync(SmppSocket, SmppTlsSession, const char*, int, const char*,
                                       const char*, int, int, const char*, char*, int, int, char*,
                                       const char*, const char*, AsyncSubmitRecord* record) {
  ReportUnavailable("SMPPSubmitMessageAsync");
  // Completed at once, as after a failed send: status first, done last.
  if (record) {
    record->Status = SMPP_RESULT_SEND_ERROR;
    std::atomic_ref<int32_t>(record->Done).store(1, std::memory_order_release);
  }
  return SMPP_RESULT_SEND_ERROR;
}

OXEL_EXPORT int SMPPServerWaitForLogin(SmppSocket, SmppTlsSession, int, char*, char*, uint32_t*,
                                       uint32_t*, int*) {
  ReportUnavailable("SMPPServerWaitForLogin");
  return 0;
}

OXEL_EXPORT int SMPPServerAcceptLogin(SmppSocket, SmppTlsSession, uint32_t, uint32_t, int) {
  ReportUnavailable("SMPPServerAcceptLogin");
  return -1;
}

OXEL_EXPORT int SMPPServerRejectLogin(SmppSocket, SmppTlsSession, uint32_t, uint32_t) {
  ReportUnavailable("SMPPServerRejectLogin");
  return -1;
}

OXEL_EXPORT void SMPPServerYield(SmppSocket, SmppTlsSession, int, const char*, int* link_error) {
  ReportUnavailable("SMPPServerYield");
  SetLinkError(link_error);
}

OXEL_EXPORT int SMPPServerEnquireLink(SmppSocket, SmppTlsSession, const char*) {
  ReportUnavailable("SMPPServerEnquireLink");
  return SMPP_RESULT_SEND_ERROR;
}

OXEL_EXPORT int SMPPServerSubmitMessage(SmppSocket, SmppTlsSession, const char*, const char*,
                                        const char*, int, int, const char*, char*, int, int,
                                        const char*, const char*, const char*) {
  ReportUnavailable("SMPPServerSubmitMessage");
  return SMPP_RESULT_SEND_ERROR;
}

}  // extern "C"
