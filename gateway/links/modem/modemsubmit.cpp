// One queued message sent through an initialised GSM modem.

#include "gateway/links/modem/modemsubmit.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/debuglog.h"
#include "common/text.h"
#include "gateway/core/addresses.h"
#include "gateway/links/modem/modemchannel.h"
#include "gateway/links/modem/modeminit.h"
#include "gateway/links/modem/modemlink.h"
#include "gateway/links/modem/modemtext.h"
#include "gateway/links/smspdu.h"
#include "platform/clock.h"
#include "store/queuefile.h"

namespace {

constexpr char kTag[] = "ThreadProcessModem";
constexpr char kEscape[] = "\x1b";
// An unsolicited result may come during each prompt wait; after this many
// the modem is taken as misbehaving instead of trying for ever.
constexpr int kMostAcknowledgeRetries = 10;
// Counts attempts, not repeats: the first submission and at most nine more.
constexpr int kWavecomTries = 10;

void Out(const char* text) { DebugLogFormat(kTag, "OUT: %s", text); }

// Reads what the modem still says, up to 10 reads of 1 s, until one brings
// nothing.
void DrainReplies(ModemLinkState& s) {
  // Each read passes LastReceive and NewMessage along, so what arrives while draining still
  // reaches the link's state. A modem that keeps talking holds this up for ten reads at most.
  for (int i = 0; i < 10; ++i) {
    if (!ReceiveModemResponse(&s.Handle, s.Reply, sizeof s.Reply, nullptr, nullptr, 1, s.Link, ModemOwnNumberOf(s),
                              s.Acknowledge, 0, &s.LastReceive, &s.NewMessage)) {
      break;
    }
    DebugLogFormat(kTag, "IN: %s", s.Reply);
  }
}

// ESC cancels a half-entered "AT+CMGS"; then a bare line and then, to
// acknowledge an unsolicited result, "AT+CNMA" (else "AT").
void Escape(ModemLinkState& s, bool acknowledge) {
  // The results of these sends are not checked. The drain at the end overwrites s.Reply, so an
  // error text has to be taken from the reply before this is called.
  Out(kEscape);
  SendModemCommand(&s.Handle, kEscape);
  SleepMs(100);
  Out("\\r");
  SendModemCommand(&s.Handle, "\r");
  Out(acknowledge ? "AT+CNMA" : "AT");
  SendModemCommand(&s.Handle, acknowledge ? "AT+CNMA\r" : "AT\r");
  DrainReplies(s);
}

// The text of a text-mode message: Ctrl-Z would end it early and ESC cancel
// it, so neither may reach the modem from a message.
std::string TextModeBody(const char* text) {
  std::string out;
  bool dropped = false;
  for (const char* p = text; *p; ++p) {
    if (*p == 0x1A || *p == 0x1B) {
      dropped = true;
      continue;
    }
    out += *p;
  }
  if (dropped) DebugLog(kTag, "Ctrl-Z and ESC characters were left out of the message text");
  return out;
}

// The recipient as it may stand between quotes in a command.
std::string QuotedRecipient(const char* number) {
  // A quote would close the string early and a CR would end the command, so both are dropped along
  // with the other control characters. Bytes from 0x80 up are kept.
  std::string out;
  for (const char* p = number; *p; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != 0x7F) out += *p;
  }
  return out;
}

// Looks in the finished error text and not in the reply, so it depends on ModemErrorText keeping
// the code. The code handed back only serves the log line.
bool WavecomRetryCode(const char* error, const char** code) {
  if (std::strstr(error, "+CMS ERROR: 512") || std::strstr(error, "ERROR 512")) {
    *code = "512";
    return true;
  }
  if (std::strstr(error, "+CMS ERROR: 513") || std::strstr(error, "ERROR 513")) {
    *code = "513";
    return true;
  }
  return false;
}

}  // namespace

// Each pass of the loop is one whole submission, with the command and the PDU built anew. The two
// retry counters live outside the loop, so they limit the message as a whole, while the flags and
// the error text start fresh and nothing of an earlier attempt shows in the result.
int32_t SubmitModemMessage(ModemLinkState& s, const SMSMessageRecord& m, const char* file_name, bool first_in_folder,
                           char* error, size_t error_size, bool* refused) {
  *refused = false;
  error[0] = '\0';
  if (first_in_folder) {
    // The modem keeps its connection to the service centre between the
    // messages that follow.
    if (SendModemCommand(&s.Handle, "AT+CMMS=2\r")) {
      // The reply is read only to get it out of the way of the next command. A modem that refuses
      // the command can still send, so the result is ignored.
      ReceiveModemResponse(&s.Handle, s.Reply, sizeof s.Reply, nullptr, nullptr, 10, s.Link, ModemOwnNumberOf(s),
                           s.Acknowledge, 0, &s.LastReceive, nullptr);
    }
  }
  // A user data header is binary content in itself, so it makes the message binary even when
  // m.Binary is 0. The header digits go in front of the data.
  const bool binary = m.Binary != 0 || m.UDH[0] != '\0';
  std::string user_data = std::string(m.UDH) + m.Data;
  RunNumberedModemCommands(s, "CommandPreSend");

  int wavecom_tries = 0;
  int acknowledge_retries = 0;
  bool failed = false;
  for (;;) {
    failed = false;
    error[0] = '\0';
    int32_t acknowledge_pending = 0;
    bool escape = false;
    bool acknowledge_and_retry = false;
    std::string command, data;
    if (s.TextMode) {
      if (binary) {
        CopyBounded(error, "ERROR - binary messages not supported for this modem", error_size);
        failed = true;
      } else {
        command = "AT+CMGS=\"" + QuotedRecipient(m.PhoneNumber) + "\"\r";
        data = TextModeBody(m.Data);
      }
    } else {
      char pdu[kSubmitPduTextSize];
      char why[kSubmitPduErrorSize] = "";
      int32_t tpdu_length = 0;
      // A failure here lies in the message and not in the modem, hence refused is set and
      // ModemError is cleared. No ESC is needed, because this pass has not sent a command yet.
      if (!BuildSubmitPdu(pdu, sizeof pdu, &tpdu_length, m.PhoneNumber, s.SMSC, m.PID, m.DCS, user_data.c_str(),
                          m.UDH[0] ? 1 : 0, m.Flags, binary ? 0 : 1, m.Validity, s.Settings.ExcludeSMSC, why,
                          sizeof why)) {
        std::snprintf(error, error_size, "ERROR - %s", why);
        *refused = true;
        s.ModemError = 0;
        return kModemSubmitFailed;
      }
      // The number counts the octets of the TPDU, not the characters of the hex text, and by the
      // standard it leaves out the service centre address in front. A TPDU of 20 octets gives
      // "AT+CMGS=20" although its hex text alone has 40 digits.
      command = "AT+CMGS=" + std::to_string(tpdu_length) + "\r";
      data = pdu;
    }

    if (!failed) {
      Out(command.c_str());
      if (!SendModemCommand(&s.Handle, command.c_str())) {
        CopyBounded(error, "ERROR - Error communication with modem (1)", error_size);
        failed = true;
      }
    }
    bool at_data = !failed;
    if (at_data) {
      const bool workaround = s.Settings.ModemSendWorkaround != 0;
      // With the workaround the wait is short, as the data is sent whether or not a prompt came.
      uint32_t got = ReceiveModemPrompt(&s.Handle, s.Reply, sizeof s.Reply, workaround ? 2 : 15,
                                        &acknowledge_pending, s.Link, ModemOwnNumberOf(s), s.Acknowledge,
                                        &s.LastReceive, &s.NewMessage);
      const bool prompt = got != 0 && std::strchr(s.Reply, '>') != nullptr;
      at_data = false;
      // This case has to come before the two errors: an unsolicited result explains the missing
      // prompt, so the submission is repeated and not reported as failed.
      if (!workaround && (got == 0 || !prompt) && acknowledge_pending) {
        acknowledge_and_retry = true;
      } else if (!workaround && got == 0) {
        CopyBounded(error, "ERROR - Error waiting for response from modem (1)", error_size);
        failed = escape = true;
      } else if (!workaround && !prompt) {
        ModemErrorText("ERROR - Modem Response (1):  ", s.Reply, error, error_size);
        failed = escape = true;
      } else {
        // Reached with a prompt, or with the workaround whatever the modem said. A pending
        // acknowledgement still wins over sending the data.
        DebugLogFormat(kTag, "IN: %s", s.Reply);
        if (acknowledge_pending) {
          acknowledge_and_retry = true;
        } else {
          at_data = true;
        }
      }
    }
    if (acknowledge_and_retry) {
      Escape(s, true);
      // Ten repeats are allowed; the eleventh interruption falls through as a failure. The ESC has
      // been sent by then, so escape stays clear.
      if (++acknowledge_retries <= kMostAcknowledgeRetries) continue;
      CopyBounded(error, "ERROR - Error waiting for response from modem (1)", error_size);
      failed = true;
    }

    if (at_data) {
      Out(data.c_str());
      // Added after the log line, so the log shows the data without the control character.
      data += '\x1a';
      if (!SendModemCommand(&s.Handle, data.c_str())) {
        CopyBounded(error, "ERROR - Error communication with modem (2)", error_size);
        failed = true;
      } else {
        if (s.ExtraCR) {
          SleepMs(100);
          SendModemCommand(&s.Handle, "\r");
        }
        const bool simple = s.Settings.ModemSendResponseSimple != 0;
        // In simple mode a bare "OK" ends the wait; otherwise an "OK" counts only behind "+CMGS:".
        // The 120 s cover the delivery to the network.
        uint32_t got = ReceiveModemResponse(&s.Handle, s.Reply, sizeof s.Reply, nullptr, simple ? nullptr : "+CMGS:",
                                            120, s.Link, ModemOwnNumberOf(s), s.Acknowledge, s.ExtraCR,
                                            &s.LastReceive, &s.NewMessage);
        if (got == 0) {
          CopyBounded(error, "ERROR - Error waiting for response from modem (2)", error_size);
          failed = escape = true;
        } else if (FindNoCase(s.Reply, "+CMGS:") || (simple && ModemResponseOK(s.Reply))) {
          // The reference in the reply is what a later delivery receipt refers to, so it is stored
          // with the file name while s.Reply still holds it.
          if (m.Flags & SMSFlagReceiptRequested) {
            StoreModemMessageReference(s.Link, s.Reply, file_name, m.SubmitUser, m.Sender, m.PhoneNumber);
          }
          DebugLog(kTag, SkipWhiteSpace(s.Reply));
        } else {
          ModemErrorText("ERROR - Modem Response (2):  ", s.Reply, error, error_size);
          failed = escape = true;
        }
      }
    }
    // Frees a modem that may still be waiting for message data, which would otherwise take the
    // next command as text.
    if (escape) Escape(s, false);
    RunNumberedModemCommands(s, "CommandPostSend");

    if (failed) {
      ++wavecom_tries;
      const char* code = nullptr;
      // Only these two codes are repeated, and only for a Wavecom modem. The count is raised
      // before the test, so the tenth failure ends the loop.
      if (s.Wavecom && wavecom_tries < kWavecomTries && WavecomRetryCode(error, &code)) {
        DebugLogFormat(kTag, "Retry CMS ERROR %s for Wavecom modems", code);
        SleepMs(3000);
        continue;
      }
    }
    break;
  }
  s.ModemError = failed ? 1 : 0;
  return failed ? kModemSubmitFailed : 0;
}
