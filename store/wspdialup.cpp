/*
 * Brings up, reuses and takes down a caller's dial-up connection through the oxelwsp library. The
 * state between calls lives in the caller's WspDataConnection; each call that needs the library
 * binds its entries afresh. WspDialUp drops what doesn't match the request, allocates a modem if
 * one is named and dials, recording each success at once. The release and close calls rely on
 * those records to know what to undo, so an entry is hung up before its modem is given back.
 */
#include "store/wspdialup.h"

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/text.h"
#include "platform/wsp/oxelwsp.h"
#include "store/binders.h"

namespace {

// The entries of oxelwsp the data connection calls.
struct DialEntries {
  decltype(&::WSPRasDial) RasDial = nullptr;
  decltype(&::WSPRasHangUp) RasHangUp = nullptr;
  decltype(&::WSPRasGetErrorString) RasGetErrorString = nullptr;  // optional
  decltype(&::ModemAllocate) Allocate = nullptr;
  decltype(&::ModemRequested) Requested = nullptr;
  decltype(&::ModemRelease) Release = nullptr;
  decltype(&::ModemReset) Reset = nullptr;  // optional
};

// T is deduced from the field, so the cast has the type the field was declared with.
template <typename T>
void Take(T* out, OxelwspEntry entry) {
  *out = reinterpret_cast<T>(OxelwspEntryAddress(entry));
}

// False when a required entry is null. The two optional ones aren't tested, so their callers check
// them before use.
bool Bind(DialEntries* w) {
  if (!LoadWSPLibrary()) return false;
  Take(&w->RasDial, kWSPRasDial);
  Take(&w->RasHangUp, kWSPRasHangUp);
  Take(&w->RasGetErrorString, kWSPRasGetErrorString);
  Take(&w->Allocate, kModemAllocate);
  Take(&w->Requested, kModemRequested);
  Take(&w->Release, kModemRelease);
  Take(&w->Reset, kModemReset);
  return w->RasDial && w->RasHangUp && w->Allocate && w->Requested && w->Release;
}

bool SameNoCase(const std::string& a, const std::string& b) { return CompareTextNoCase(a.c_str(), b.c_str()) == 0; }

}  // namespace

void WspHangUp(const char* tag, const std::string& profile, const char* which) {
  DialEntries w;
  if (!Bind(&w)) return;
  DebugLogFormat(tag, "Before WSPRasHangUp%s - %s", which, profile.c_str());
  w.RasHangUp(profile.c_str());
  DebugLogFormat(tag, "After WSPRasHangUp%s - %s", which, profile.c_str());
}

void WspReleaseModem(const char* tag, WspDataConnection* c, const char* which, bool log_release) {
  DialEntries w;
  if (!c->Modem || !Bind(&w)) return;
  if (!c->DialledProfile.empty()) WspHangUp(tag, c->DialledProfile, which);
  if (log_release) DebugLogFormat(tag, "Before ModemRelease - %s", c->HeldModem.c_str());
  w.Release(c->Modem);
  if (log_release) DebugLogFormat(tag, "After ModemRelease - %s", c->HeldModem.c_str());
  // Cleared only now, since the log lines above still need the modem's name.
  c->Modem = nullptr;
  c->HeldModem.clear();
  c->DialledProfile.clear();
}

std::string WspDialErrorDetail(int code) {
  if (code < 600 || code > 799) return std::string();
  std::string detail = " -- RAS Error " + std::to_string(code) + " -- ";
  DialEntries w;
  // Without the optional entry the detail stops after the number, as in " -- RAS Error 678 -- ".
  if (Bind(&w) && w.RasGetErrorString) {
    char text[512] = "";
    w.RasGetErrorString(static_cast<uint32_t>(code), text, sizeof text);
    detail += text;
  }
  return detail;
}

WspDialResult WspDialUp(const char* tag, WspDataConnection* c, const WspDialSettings& s, int* code) {
  *code = 0;
  DialEntries w;
  if (!Bind(&w)) return WspDialResult::NoLibrary;
  if (!s.UseModem.empty()) {
    // Names differing only in case count as the same. If the first dial on a new modem fails,
    // DialledProfile stays empty, so the next request gives the modem back and waits for it again.
    if (c->Modem && (!SameNoCase(s.DialUpProfile, c->DialledProfile) || !SameNoCase(s.UseModem, c->HeldModem))) {
      WspReleaseModem(tag, c, " (#1)", true);
    }
    if (!c->Modem) {
      DebugLogFormat(tag, "Before ModemAllocate - %s", s.UseModem.c_str());
      // The library gets the address of the stop flag, not its value, so a stop during the wait
      // can be noticed.
      c->Modem = w.Allocate(s.UseModem.c_str(), s.ModemWaitSeconds,
                            reinterpret_cast<volatile int32_t*>(&Runtime.ShutdownRequested));
      DebugLogFormat(tag, "After ModemAllocate - %s - %s", s.UseModem.c_str(), c->Modem ? "OK" : "Failed");
      if (!c->Modem) return WspDialResult::ModemBusy;
      c->HeldModem = s.UseModem;
    }
  }
  // Reached only for an entry dialled without a modem: the release above has already cleared
  // DialledProfile.
  if (!c->DialledProfile.empty() && !SameNoCase(c->DialledProfile, s.DialUpProfile)) {
    WspHangUp(tag, c->DialledProfile, " (#2)");
    c->DialledProfile.clear();
  }
  DebugLogFormat(tag, "Before WSPRasDial - %s", s.DialUpProfile.c_str());
  *code = w.RasDial(s.DialUpProfile.c_str(), s.Apn.c_str(), s.ApnLogin.c_str(), s.ApnPass.c_str(), s.Gateway.c_str());
  if (*code == 0) {
    DebugLog(tag, "After WSPRasDial - OK");
    c->DialledProfile = s.DialUpProfile;
    return WspDialResult::Up;
  }
  if (*code == 1) {
    DebugLog(tag, "After WSPRasDial - failed to connect to WAP gateway");
    return WspDialResult::GatewayUnreachable;
  }
  std::string line = "After WSPRasDial - failed" + WspDialErrorDetail(*code);
  DebugLog(tag, line.substr(0, 2047).c_str());
  return WspDialResult::Failed;
}

bool WspModemWanted(const WspDataConnection& c) {
  DialEntries w;
  // The held modem is tested first, so a caller without one never loads the library.
  return c.Modem && Bind(&w) && w.Requested(c.Modem) != 0;
}

void WspCloseDataConnection(const char* tag, WspDataConnection* c) {
  // A thread that never dialled does not load the library to end.
  if (!c->Modem && c->DialledProfile.empty()) return;
  DialEntries w;
  if (!Bind(&w)) return;
  if (c->Modem) WspReleaseModem(tag, c, " (#4)", false);
  // Still set only when no modem was held, as WspReleaseModem clears it.
  if (!c->DialledProfile.empty()) {
    WspHangUp(tag, c->DialledProfile, "");
    c->DialledProfile.clear();
  }
}

void WspResetModem(const char* modem_name) {
  DialEntries w;
  if (Bind(&w) && w.Reset) w.Reset(modem_name);
}
