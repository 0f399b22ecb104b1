// The initialisation of an opened GSM modem.

#include "gateway/links/modem/modeminit.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/text.h"
#include "gateway/core/settings.h"
#include "gateway/links/failures.h"
#include "gateway/links/modem/modemchannel.h"
#include "gateway/links/modem/modemlink.h"
#include "gateway/links/modem/modemrecovery.h"
#include "gateway/links/modem/modemtext.h"
#include "platform/clock.h"
#include "store/alerts.h"

namespace {

constexpr char kTag[] = "ThreadProcessModem";

bool Stopping() { return Runtime.ShutdownRequested.load() != 0; }

// Judges the reply of the latest command, so it must be asked before the next command replaces
// s.Reply.
bool Ok(const ModemLinkState& s) { return ModemResponseOK(s.Reply) != 0; }

void LogReply(const ModemLinkState& s) { DebugLog(kTag, s.Reply); }

// Returns false so that a step can store its failure text and leave in one statement.
bool Fail(char* failure, size_t size, const char* text) {
  CopyBounded(failure, text, size);
  return false;
}

// A command of the sequence whose failure to be sent or answered ends the
// initialisation; *ok tells whether the reply was OK.
bool Required(ModemLinkState& s, const char* command, uint32_t seconds, const char* not_sent,
              const char* not_answered, char* failure, size_t size, bool* ok) {
  // True means only that a reply came, even if it was an error; *ok is set in that case alone. The
  // failure text tells a command that could not be sent from one that was not answered.
  bool answered = false;
  if (!ModemCommand(s, command, seconds, false, &answered)) return Fail(failure, size, not_sent);
  if (!answered) return Fail(failure, size, not_answered);
  *ok = Ok(s);
  return true;
}

// A command that is only logged: its name, then its reply.
void Logged(ModemLinkState& s, const char* command, uint32_t seconds) {
  char text[300];
  // Adds the carriage return itself, so callers pass the bare command, unlike those of
  // ModemCommand and Required.
  std::snprintf(text, sizeof text, "%s\r", command);
  ModemCommand(s, text, seconds, true);
  LogReply(s);
}

void PowerUp(ModemLinkState& s) {
  // The wait for the modem to come up follows only when ModemPowerUp reports success.
  if (ModemPowerUp(&s.Handle, s.Link, ModemOwnNumberOf(s))) {
    ModemWaitForPowerUp(&s.Handle, s.Link, ModemOwnNumberOf(s));
  }
}

// Step 6. A PIN the SIM refuses is remembered and not sent again until the
// setting changes: a SIM locks itself after three wrong PINs.
bool EnterPin(ModemLinkState& s, char* failure, size_t size) {
  // Without a configured PIN the step is passed over and the SIM is not even asked.
  const char* pin = s.Settings.PIN;
  if (!pin[0]) return true;
  // Compares with the PIN now configured: the same one fails at once without reaching the SIM, a
  // changed one clears the memory and is tried.
  if (s.RefusedPin == pin) return Fail(failure, size, "Modem Failure -- SIM PIN refused");
  s.RefusedPin.clear();
  ModemCommand(s, "AT+CPIN?\r", 5, true);
  // READY means the SIM wants no PIN, so none is sent and no attempt is used up.
  if (!FindNoCase(s.Reply, "READY")) {
    char command[64];
    std::snprintf(command, sizeof command, "AT+CPIN=\"%s\"\r", pin);
    bool answered = false;
    // Error 16 is the standard code for an incorrect password. Only this answer marks the PIN as
    // refused; after any other the initialisation goes on.
    if (ModemCommand(s, command, 30, true, &answered) && answered && FindNoCase(s.Reply, "+CME ERROR: 16")) {
      s.RefusedPin = pin;
      char alert[kLinkNameSize + 100];
      std::snprintf(alert, sizeof alert, "The SIM of modem %s refused its PIN; change the PIN setting", s.Link);
      RaiseAlert(AlertError, alert);
      return Fail(failure, size, "Modem Failure -- SIM PIN refused");
    }
    // Asked again after the PIN was sent; the reply is not examined here.
    ModemCommand(s, "AT+CPIN?\r", 25, true);
  }
  return true;
}

// Step 12: the SMS service level (phase 2+ with acknowledgements when
// allowed).
bool SelectServiceLevel(ModemLinkState& s, char* failure, size_t size) {
  s.Acknowledge = 0;
  bool ok = false;
  // A refusal of service 1 is no failure; the plain services below are tried next.
  if (s.Settings.AllowPhase2Plus) {
    ModemCommand(s, "AT+CSMS=1\r", 30, false);
    if (Ok(s)) s.Acknowledge = 1;
  }
  if (s.Acknowledge) return true;
  const char* not_sent = "Modem Failure -- Unable to send SMS initialization command to modem";
  const char* not_answered = "Modem Failure -- Error waiting for SMS initialization response from modem";
  // Service 0 comes first, then 128. No answer at all ends the initialisation, while an answer
  // other than OK moves on to the next attempt.
  if (!Required(s, "AT+CSMS=0\r", 30, not_sent, not_answered, failure, size, &ok)) return false;
  if (ok) return true;
  if (!Required(s, "AT+CSMS=128\r", 30, not_sent, not_answered, failure, size, &ok)) return false;
  if (ok) return true;
  // The modem took no setting, so it is asked which service it uses. Any "+CSMS:" line is accepted
  // as proof that it knows SMS.
  ModemCommand(s, "AT+CSMS?\r", 30, false);
  if (Ok(s)) {
    if (char* p = FindNoCase(s.Reply, "+CSMS:")) {
      // Skips the six characters of "+CSMS:". A reply such as "+CSMS: 1,1,1,1" then starts with
      // "1,", which means service 1 is in use.
      p = SkipBlanks(p + 6);
      if (std::strncmp(p, "1,", 2) == 0 && s.Settings.AllowPhase2Plus) s.Acknowledge = 1;
      return true;
    }
  }
  PowerUp(s);
  // The last resort after another power-up: up to eight rounds, each starting with a pause of 5 s,
  // so at least 40 s pass before the modem is given up. A stop of the gateway ends the rounds
  // early with the same failure text.
  for (int round = 0; round < 8 && !Stopping(); ++round) {
    SleepMs(5000);
    if (s.Settings.AllowPhase2Plus) {
      ModemCommand(s, "AT+CSMS=1\r", 30, false);
      if (Ok(s)) {
        s.Acknowledge = 1;
        return true;
      }
    }
    ModemCommand(s, "AT+CSMS=0\r", 30, false);
    if (Ok(s)) return true;
    ModemCommand(s, "AT+CSMS=128\r", 30, false);
    if (Ok(s)) return true;
  }
  return Fail(failure, size, "Modem Failure -- Modem does not support SMS");
}

// Step 13: PDU mode, else text mode.
bool SelectMessageFormat(ModemLinkState& s, char* failure, size_t size) {
  bool ok = false;
  const char* not_answered = "Modem Failure -- Error waiting for SMS PDU mode initialization response from modem";
  // TextMode may already be set when this is called; PDU mode is then not tried at all.
  if (!s.TextMode) {
    if (!Required(s, "AT+CMGF=0\r", 30, "Modem Failure -- Unable to send SMS PDU mode initialization command to modem",
                  not_answered, failure, size, &ok)) {
      return false;
    }
    if (ok) return true;
    DebugLogFormat(kTag, "%s does not take PDU mode; text mode is used", s.Link);
  }
  if (!Required(s, "AT+CMGF=1\r", 30, "Modem Failure -- Unable to send SMS text mode initialization command to modem",
                not_answered, failure, size, &ok)) {
    return false;
  }
  if (ok) {
    s.TextMode = 1;
    return true;
  }
  // Neither format got an OK. A modem that still answers the service query is used in text mode.
  ModemCommand(s, "AT+CSMS?\r", 30, false);
  if (Ok(s)) {
    if (char* p = FindNoCase(s.Reply, "+CSMS:")) {
      p = SkipBlanks(p + 6);
      if (std::strncmp(p, "1,", 2) == 0) s.Acknowledge = 1;
      s.TextMode = 1;
      return true;
    }
  }
  return Fail(failure, size, "Modem Failure -- modem does not support text or PDU mode for SMS");
}

// The value of "+CNMI:" in the reply, copied, and the position of the
// character behind its n-th ','; -1 when there is none.
int CnmiFieldAfterComma(const char* reply, int commas, std::string* value) {
  // For "+CNMI: 2,0,0,0,0" the value is "2,0,0,0,0"; one comma gives position 2 and three commas
  // give position 6.
  const char* p = FindNoCase(reply, "+CNMI:");
  if (!p) return -1;
  p = SkipBlanks(p + 6);
  size_t end = 0;
  while (p[end] && p[end] != '\r' && p[end] != '\n') ++end;
  *value = std::string(p, end);
  size_t at = 0;
  for (int i = 0; i < commas; ++i) {
    at = value->find(',', at);
    if (at == std::string::npos) return -1;
    ++at;
  }
  // A comma at the very end has no character behind it and gives -1, so callers may index value
  // with any result that is not negative.
  return at < value->size() ? static_cast<int>(at) : -1;
}

// Step 15: receiving set up: indications, status reports, storages.
void SetUpReceiving(ModemLinkState& s) {
  s.ReceiveActive = 1;
  Logged(s, "AT+CPMS?", 30);
  CopyBounded(s.RestoreCommand, "AT+CNMI=2,0", sizeof s.RestoreCommand);
  if (s.Settings.DirectReceive) {
    bool done = false;
    // The full form is tried first, then the short one for modems that refuse the extra fields;
    // the first OK ends the loop.
    for (const char* c : {"AT+CNMI=2,2,2,1,0", "AT+CNMI=2,2"}) {
      Logged(s, c, 5);
      if (Ok(s)) {
        done = true;
        break;
      }
    }
    if (!done) Logged(s, "AT+CNMI=2", 5);
  } else {
    Logged(s, "AT+CNMI=2,0", 5);
  }

  std::string value;
  Logged(s, "AT+CNMI?", 5);
  // The second field says how new messages are announced. If it is neither 1 nor 2 it becomes 1
  // and the rest is cut off: "2,0,0,0,0" is sent as "2,1".
  int at = CnmiFieldAfterComma(s.Reply, 1, &value);
  if (at >= 0 && value[at] != '1' && value[at] != '2') {
    value[at] = '1';
    value.resize(at + 1);
    Logged(s, ("AT+CNMI=" + value).c_str(), 5);
  }
  // Read again because the command above may have changed the settings and has replaced the reply.
  Logged(s, "AT+CNMI?", 5);
  // The fourth field controls status reports: "2,1,0,0,0" is sent as "2,1,0,1", and if that is
  // refused as "2,1,0,2".
  at = CnmiFieldAfterComma(s.Reply, 3, &value);
  if (at >= 0 && value[at] != '1') {
    value[at] = '1';
    value.resize(at + 1);
    Logged(s, ("AT+CNMI=" + value).c_str(), 5);
    if (!Ok(s)) {
      value[at] = '2';
      Logged(s, ("AT+CNMI=" + value).c_str(), 5);
    }
  }

  // These values stand when the modem does not list its storages: SIM and modem memory are
  // assumed, status report storage is not.
  s.Settings.StorageSR = 0;
  s.Settings.StorageSM = 1;
  s.Settings.StorageME = 1;
  Logged(s, "AT+CPMS=?", 10);
  if (std::strstr(s.Reply, "+CPMS:")) {
    s.Settings.StorageSR = std::strstr(s.Reply, "\"SR\"") ? 1 : 0;
    s.Settings.StorageME = std::strstr(s.Reply, "\"ME\"") ? 1 : 0;
    s.Settings.StorageSM = std::strstr(s.Reply, "\"SM\"") ? 1 : 0;
    // With no storage configured the SIM is preferred, then the modem's memory. A configured ME
    // that the modem does not list is replaced by SM, or by nothing if that is missing too.
    if (!s.ReceiveTo[0]) {
      CopyBounded(s.ReceiveTo, s.Settings.StorageSM ? "SM" : s.Settings.StorageME ? "ME" : "", sizeof s.ReceiveTo);
    } else if (CompareTextNoCase(s.ReceiveTo, "ME") == 0 && !s.Settings.StorageME) {
      CopyBounded(s.ReceiveTo, s.Settings.StorageSM ? "SM" : "", sizeof s.ReceiveTo);
    }
  }
  // A listed status report storage is used only if the link's PollMemorySR also says yes.
  if (s.Settings.StorageSR) {
    s.Settings.StorageSR = ParseYesNo(LinkConfigText(*CurrentGatewayConfig(), s.Link, "PollMemorySR").c_str());
  }
  if (s.ReceiveTo[0]) {
    // Only a storage name: the value goes into a command.
    char name[20];
    size_t n = 0;
    for (const char* p = s.ReceiveTo; *p && n + 1 < sizeof name; ++p) {
      // Quotes, commas and line ends are dropped, so the value cannot close the quoted name or
      // start another command. At most 19 characters are kept.
      if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9')) name[n++] = *p;
    }
    name[n] = '\0';
    char command[100];
    // Names the storage for all three uses first, then for two, then for one, since modems differ
    // in how many they accept.
    std::snprintf(command, sizeof command, "AT+CPMS=\"%s\",\"%s\",\"%s\"", name, name, name);
    Logged(s, command, 10);
    if (!Ok(s)) {
      std::snprintf(command, sizeof command, "AT+CPMS=\"%s\",\"%s\"", name, name);
      Logged(s, command, 10);
      if (!Ok(s)) {
        std::snprintf(command, sizeof command, "AT+CPMS=\"%s\"", name);
        Logged(s, command, 10);
      }
    }
    Logged(s, "AT+CPMS?", 10);
  }
}

}  // namespace

void RunNumberedModemCommands(ModemLinkState& s, const char* prefix) {
  // One configuration is held for the whole loop, so a reload in between cannot mix two sets of
  // commands.
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  for (unsigned n = 1;; ++n) {
    char key[64];
    std::snprintf(key, sizeof key, "%s%u", prefix, n);
    std::string value = LinkConfigText(*config, s.Link, key);
    // The first empty key ends the run, so the numbers must follow each other without a gap,
    // starting at 1.
    if (value.empty()) break;
    if (value.size() > 2047) value.resize(2047);
    DebugLog(kTag, key);
    value += "\r";
    bool answered = false;
    // A command that fails is only logged and the next one still runs; these commands cannot fail
    // the initialisation.
    if (!ModemCommand(s, value.c_str(), 30, false, &answered)) {
      DebugLogFormat(kTag, "Error sending command: %s", key);
    } else if (!answered) {
      DebugLogFormat(kTag, "Error waiting for response to command: %s", key);
    } else {
      LogReply(s);
    }
  }
}

// Returns 1 when the modem is ready, or 0 with the reason in failure. The order matters: the PIN
// comes before the SMS commands, and service level and message format are settled before receiving
// is set up.
int InitializeModem(ModemLinkState& s, char* failure, size_t failure_size) {
  failure[0] = '\0';
  s.RestoreCommand[0] = '\0';
  SetModemReadTimeouts(s.Link, &s.Handle);
  PowerUp(s);

  if (!EnterPin(s, failure, failure_size)) return 0;
  RunNumberedModemCommands(s, "CommandPreInit");

  bool ok = false;
  // From here echo is off and results come as words, the form the later reply checks work on. The
  // command goes out twice, and both times must bring OK.
  if (!Required(s, "ATE0V1\r", 30, "Modem Failure -- Unable to send initialization command to modem",
                "Modem Failure -- Error waiting for initialization response from modem", failure, failure_size, &ok)) {
    return 0;
  }
  if (!ok) {
    Fail(failure, failure_size, "Modem Failure -- Error initializing modem");
    return 0;
  }
  if (!Required(s, "ATE0V1\r", 30, "Modem Failure -- Unable to send initial command to modem",
                "Modem Failure -- Error waiting for initial response from modem", failure, failure_size, &ok)) {
    return 0;
  }
  if (!ok) {
    Fail(failure, failure_size, "Modem Failure -- Error initializing modem");
    return 0;
  }

  bool answered = false;
  // The identification only adjusts the handling of certain makes; without an answer the defaults
  // stay.
  if (ModemCommand(s, "ATI0\r", 30, false, &answered) && answered) {
    if (FindNoCase(s.Reply, "WAVECOM")) s.Wavecom = 1;
    if (std::strstr(s.Reply, "Nokia")) {
      // Neither value overrides the configuration: the extra carriage return and the 7500 delay
      // are set only where the link has no setting of its own.
      if (!s.Settings.ModemSendExtraCR) s.ExtraCR = 1;
      if (s.Settings.DelayAfterSend == 0) s.DelayAfterSend = 7500;
    }
    DebugLog(kTag, "ATI0");
    LogReply(s);
  }
  PowerUp(s);

  if (!SelectServiceLevel(s, failure, failure_size)) return 0;
  if (!SelectMessageFormat(s, failure, failure_size)) return 0;

  // The modem is up.
  s.ReceiveActive = 0;
  s.LastTest = ClockNowSeconds();
  // The poll and error counters start afresh, so nothing from an earlier connection counts against
  // this one.
  s.LastPollTick = 0;
  s.PollCount = 0;
  s.NewMessage = 0;
  // The result is only stored in ModemOK; a failed test does not end the initialisation.
  s.ModemOK = ModemTest(&s.Handle, s.Link, ModemOwnNumberOf(s), s.Acknowledge, &s.LastReceive, 1, &s.NewMessage);
  s.ErrorCount = 0;
  s.LastSuccess = ClockNowSeconds();

  if (s.Settings.ReceiveSMS) SetUpReceiving(s);

  if (CompareTextNoCase(s.Settings.SMSAccess, "GPRS") == 0) {
    // Attaches to the packet network first. AT+CGSMS=2 then prefers packet service for SMS and 3
    // prefers circuit-switched; any other SMSAccess leaves the modem's choice alone.
    ModemCommand(s, "AT+CGATT=1\r", 10, false);
    Logged(s, "AT+CGSMS=2", 10);
  } else if (CompareTextNoCase(s.Settings.SMSAccess, "GSM") == 0) {
    Logged(s, "AT+CGSMS=3", 10);
  }

  // Asks for errors as "+CME ERROR:" with a number instead of a bare ERROR.
  ModemCommand(s, "AT+CMEE=1\r", 10, false);
  // AT+CNUM must stay last, because the own number is parsed from s.Reply right after the loop.
  for (const char* c : {"AT+CNMI?", "AT+CNMI=?", "AT+COPS?", "AT+CSQ", "AT+CNUM"}) Logged(s, c, 10);
  char own[51];
  if (ParseModemOwnNumber(s.Reply, own, sizeof own)) {
    CopyBounded(s.ModemOwnNumber, own, sizeof s.ModemOwnNumber);
    DebugLogFormat(kTag, "Modem phone number:  %s", own);
  }
  // Runs last, so the configured commands can override what was set above.
  RunNumberedModemCommands(s, "CommandPostInit");
  return 1;
}
