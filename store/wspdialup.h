// The data connection of a user of the WAP library (oxelwsp) whose WAP
// gateway is reached over a dial-up entry, optionally on a modem shared by
// name with the library's other users (the gateway's modem links and MMS
// retrieval, the MMSC's MM1 route). Each step is written to the caller's
// debug log under its tag with the "Before ..." and "After ..." lines.
//
// On Linux the library dials nothing (the network is up as it is), so a
// dial answers "up" at once; the modem is still allocated and given back
// through the library, so the route and the modem links take turns.
#pragma once

#include <cstdint>
#include <string>

// What a thread keeps between requests: the modem it holds and the entry it
// dialled.
struct WspDataConnection {
  void* Modem = nullptr;       // from ModemAllocate; null: none held
  std::string HeldModem;       // the held modem's name
  std::string DialledProfile;  // the dial-up entry that is up
};

struct WspDialSettings {
  std::string DialUpProfile;  // the entry to dial (not empty)
  std::string UseModem;       // the modem to allocate first; empty: none
  std::string Apn, ApnLogin, ApnPass, Gateway;
  uint32_t ModemWaitSeconds = 60;
};

enum class WspDialResult : uint8_t {
  Up,
  NoLibrary,           // the library cannot be bound
  ModemBusy,           // the modem stayed allocated by another user
  GatewayUnreachable,  // the network is up but the gateway cannot be reached
  Failed,              // the dial failed; *code holds the library's code
};

// Allocates s.UseModem when one is named and none is held (a held modem of
// another name, or one whose entry differs, is given back first; the wait
// gives up at the process stop), hangs up another entry that is up, and
// dials s.DialUpProfile.
WspDialResult WspDialUp(const char* tag, WspDataConnection* c, const WspDialSettings& s, int* code);
// The detail of a failed dial: " -- RAS Error <code> -- " and the library's
// text for codes 600 to 799, else empty.
std::string WspDialErrorDetail(int code);
// Hangs up the entry ("Before WSPRasHangUp<which> - %s", "After ...").
void WspHangUp(const char* tag, const std::string& profile, const char* which);
// Gives the modem back (its entry hung up first) and clears c.
void WspReleaseModem(const char* tag, WspDataConnection* c, const char* which, bool log_release);
// True when a modem is held and another user waits for it.
bool WspModemWanted(const WspDataConnection& c);
// At the end of a thread: the modem given back ("#4") and an entry still
// up hung up.
void WspCloseDataConnection(const char* tag, WspDataConnection* c);
// Resets the modem when the library offers it.
void WspResetModem(const char* modem_name);
