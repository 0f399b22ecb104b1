// The GSM modem link: the branch of the link sender thread for every link
// whose name no other link kind claims ("COM7:", "IPModem - host:port").
// Each try allocates the modem (shared with the MMS retrieval of the same
// modem through oxelwsp), opens its device, initialises it with AT commands
// (modeminit.h), then runs the skeleton's queue passes, which send each
// queued message with "AT+CMGS" (modemsubmit.h), poll the modem's storages
// for received messages and status reports and keep the modem healthy
// (quick test, hard reset, the periodic test, a liveness probe). A try that
// cannot open or initialise the modem leads to a back-off of at most 6000 s
// and, with RebootOnModemError, after 600 s of failed tries, to the USB
// device switched off and the machine restarted (RestartLocalServer).
//
// Everything here runs on the link's one thread; every wait of the modem
// dialogue runs on the replaceable clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "gateway/links/linksender.h"
#include "gateway/links/modem/modemhandle.h"
#include "gateway/links/modem/modemsettings.h"

inline constexpr uint32_t kModemReplySize = 8192;
inline constexpr uint32_t kModemPollBufferSize = 65552;
inline constexpr uint32_t kModemPollReadSize = 65536;

// The branch's state for one run of the link (from its start until its
// settings change or the gateway stops).
struct ModemLinkState {
  ModemHandle Handle{};
  char Link[kLinkNameSize] = "";
  ModemLinkSettings Settings{};

  // Working copies taken at the branch's start; the initialisation may
  // change them (the storage, a learnt service centre, text mode, Nokia).
  char ReceiveTo[20] = "";
  char SMSC[50] = "";
  int32_t TextMode = 0;
  int32_t ExtraCR = 0;
  int32_t DelayAfterSend = 0;

  int32_t Acknowledge = 0;   // unsolicited results are answered "AT+CNMA"
  int32_t Wavecom = 0;       // "ATI0" named WAVECOM
  int32_t ModemError = 0;    // ends the passes and reopens the modem
  char ModemOwnNumber[51] = "";  // from "AT+CNUM"
  char RestoreCommand[64] = "";  // sent when the modem is closed
  int32_t ReceiveActive = 0;
  int32_t ModemOK = 0;       // the first test's result, its storage check later
  int32_t NewMessage = 0;    // "+CMTI:"/"+CDSI:" seen
  uint32_t PollCount = 0;
  uint32_t LastPollTick = 0;
  int32_t LastReceive = 0;   // set by the PDU decoder
  time_t LastSuccess = 0;
  time_t LastTest = 0;
  time_t FirstFailure = 0;
  int32_t ErrorCount = 0;
  int32_t HardResetDone = 0;
  // A PIN the SIM refused: never sent again until the setting changes, so
  // a wrong PIN cannot lock the SIM.
  std::string RefusedPin;
  // The error text of the last failed submission (for the service centre
  // learnt after CMS error 330).
  char LastError[600] = "";

  void* Allocation = nullptr;  // oxelwsp's modem handle
  std::unique_ptr<char[]> PollBuffer;
  char Reply[kModemReplySize] = "";
};

// The own number used everywhere after the initialisation: PhoneNumber
// when set, else the modem's.
const char* ModemOwnNumberOf(const ModemLinkState& s);

// Step 1: settings and working copies.
void BeginModemLinkState(ModemLinkState* s, const char* link);

// ---- Pure readers ----------------------------------------------------------------

// The own number in an "AT+CNUM" reply: behind "+CNUM:", the field after the
// first ',' (its quotes removed). A leading '+' is kept; digits get a '+'
// in front only when the number's type (the next field) is 145, so a
// national number stays national. At most 50 characters. 1 when found.
int ParseModemOwnNumber(const char* reply, char* out, size_t out_size);
// The service centre in an "AT+CSCA?" reply: behind "+CSCA:" (any case),
// blanks and an opening quote, a '+' and the digits that follow (at most 49
// characters), taken when more than 5 characters were copied and a quote,
// ',', a blank or the end follows. 1 when taken (out then holds it), else
// out is empty.
int ParseServiceCentre(const char* reply, char* out, size_t out_size);
// prefix followed by the reply with every character below 0x20 written as
// a blank, the whole cut to 499 characters.
void ModemErrorText(const char* prefix, const char* reply, char* out, size_t out_size);

// ---- The modem dialogue -------------------------------------------------------------

// Sends text (masked in the log when logged) and reads the reply into
// s.Reply for seconds. Returns 1 when the text was sent; *answered tells
// whether anything came. new_message: pass the state's flag (in passes).
int ModemCommand(ModemLinkState& s, const char* text, uint32_t seconds, bool log, bool* answered = nullptr,
                 bool pass_new_message = false);

// The poll point: a new-message indication polls at once, else the poll
// runs every ReceivePoll. A failed poll sets the modem error and, when
// count is set, adds to the error count.
void ModemPollPoint(ModemLinkState& s, bool count);
// After each file: the service centre learnt after CMS error 330, the poll,
// the error cap, the quick test, the hard reset, the poll again, and the
// modem given up when the MMS side asks for it.
void ModemAfterFile(ModemLinkState& s);
// At the end of a pass: the periodic test, the cap, quick test and hard
// reset, the MMS side's request, the liveness probe. Returns with
// s.ModemError deciding whether the passes go on.
void ModemEndOfPass(ModemLinkState& s);
// The closing of an open modem (restore command, close, release).
void CloseModem(ModemLinkState& s);

// ---- Back-off and the last resorts -----------------------------------------------------

// The next try after failures failed tries in a row: the link's reconnect
// rule, at most 6000 s from now.
time_t ModemNextTryTime(int32_t failures, const char* link, time_t now);

// What the last resorts call (tests record them).
struct ModemLastResortCalls {
  std::function<int32_t(const char* link, int32_t enable)> SetUsbEnabled;
  std::function<int32_t()> Restart;
};
// With RebootOnModemError: after 600 s of failed tries, the USB device
// switched off (ResetUSBDevices), USBReEnable=Yes written into the link's
// section of SMSGW.INI when that worked, and the machine restarted; before
// that, the USB device switched on again (ResetUSBDevices). Returns 1 when a
// restart was asked for.
int ModemLastResort(const char* link, const ModemLinkSettings& settings, time_t first_failure, time_t now,
                    const ModemLastResortCalls& calls);
// At the start of a try: when the link's section holds USBReEnable=Yes, the
// key is deleted and the device switched on (twice, 15 s apart, when the
// first worked). Returns 1 when the key was there.
int ModemReEnableUsb(const char* link, const ModemLastResortCalls& calls);
// The calls of a running gateway.
ModemLastResortCalls DefaultModemLastResortCalls();

// The branch of a GSM modem link.
std::unique_ptr<LinkBranch> MakeModemBranch();
