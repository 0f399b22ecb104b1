// The 15 entries of the WAP library.

#include <cstdio>

#include "common/text.h"
#include "platform/wsp/modemshare.h"
#include "platform/wsp/oxelwsp.h"
#include "platform/wsp/wsplog.h"
#include "platform/wsp/wspsession.h"

namespace {
constexpr char kTag[] = "OXELWSP";

// Passing a null pointer to %s is undefined, so missing names are logged as empty text.
const char* Text(const char* s) { return s ? s : ""; }
}  // namespace

extern "C" {

// The data connection: Linux has no dial-up networking here, the network is
// up as it is.
OXEL_EXPORT int WSPRasDial(const char* profile, const char* apn, const char* /*apn_user*/,
                           const char* /*apn_password*/, const char* wap_gateway) {
  // The user name and password are left out of the log; their parameters are not even named.
  WspLogFormat(kTag, "WSPRasDial - %s (APN %s, gateway %s) - the network is up as it is", Text(profile),
               Text(apn), Text(wap_gateway));
  return 0;
}

OXEL_EXPORT void WSPRasHangUp(const char* profile) {
  WspLogFormat(kTag, "WSPRasHangUp - %s - nothing to hang up", Text(profile));
}

// Returns 1 once the text is written, cut to the capacity if need be and still ended with a zero
// byte; 0 when there is no room at all. Each code gets the same sentence with its number, so 5
// gives "Dial-up error 5 (...)".
OXEL_EXPORT int WSPRasGetErrorString(uint32_t code, char* buffer, uint32_t capacity) {
  if (!buffer || capacity == 0) return 0;
  std::snprintf(buffer, capacity, "Dial-up error %u (no dial-up networking on this system)", code);
  return 1;
}

// The profile plays no part in this call or in WSPRequest and WSPDisconnect; the other arguments
// and the result pass through unchanged.
OXEL_EXPORT int WSPConnect(int socket, const char* wap_gateway, const char* extra_headers,
                           void* session, const char* /*profile*/) {
  return WspConnect(socket, wap_gateway, extra_headers, session);
}

OXEL_EXPORT int WSPRequest(int socket, const char* wap_gateway, void* session, const char* request,
                           uint32_t request_length, char** response, uint32_t* response_length,
                           const char* /*profile*/) {
  return WspRequest(socket, wap_gateway, session, request, request_length, response,
                    response_length);
}

OXEL_EXPORT void WSPDisconnect(int socket, const char* wap_gateway, void* session,
                               const char* /*profile*/) {
  WspDisconnect(socket, wap_gateway, session);
}

OXEL_EXPORT ModemHandle ModemAllocate(const char* modem_name, uint32_t seconds,
                                      volatile int32_t* stop_flag) {
  return AllocateModem(modem_name, seconds, stop_flag);
}

// The handle must come from ModemAllocate: the cast back to ModemAllocation checks nothing. The
// same holds for ModemRelease.
OXEL_EXPORT int ModemRequested(ModemHandle handle) {
  return ModemIsRequested(static_cast<ModemAllocation*>(handle)) ? 1 : 0;
}

OXEL_EXPORT void ModemRelease(ModemHandle handle) { ReleaseModem(static_cast<ModemAllocation*>(handle)); }

// Neither argument is touched, so a list keeps the content it had.
OXEL_EXPORT int RasLoadListOrComboBox(void* /*list*/, const char* /*selected*/) { return 0; }

OXEL_EXPORT int RasGetUserAndPassword(const char* /*profile*/, char* user, uint32_t user_size,
                                      char* password, uint32_t password_size) {
  // Both buffers are emptied, so a caller that ignores the result reads empty strings and not
  // stale memory. A size of 0 leaves no room even for the end mark, so nothing is written then.
  if (user && user_size) user[0] = '\0';
  if (password && password_size) password[0] = '\0';
  return 0;
}

OXEL_EXPORT int RasGetModemName(const char* /*profile*/, char* modem_name, uint32_t size) {
  // Emptied for the same reason as the buffers in RasGetUserAndPassword.
  if (modem_name && size) modem_name[0] = '\0';
  return 0;
}

OXEL_EXPORT int ModemGetCIDForAPN(const char* modem_name, const char* apn) {
  WspLogFormat(kTag, "ModemGetCIDForAPN - %s, %s - modem drivers do not exist on this system",
               Text(modem_name), Text(apn));
  return 0;
}

// The strings are neither used nor logged; only the modem name is.
OXEL_EXPORT int ModemDriverUpdateInitStrings(const char* modem_name, const char* /*init_strings*/) {
  WspLogFormat(kTag, "ModemDriverUpdateInitStrings - %s - modem drivers do not exist on this system",
               Text(modem_name));
  return 0;
}

OXEL_EXPORT void ModemReset(const char* modem_name) {
  WspLogFormat(kTag, "ModemReset - %s - a modem cannot be reset from this library on this system",
               Text(modem_name));
}

}  // extern "C"
