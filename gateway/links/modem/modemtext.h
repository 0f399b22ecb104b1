// What the command channel of a GSM modem reads in the modem's answers,
// written as pure routines over a buffer so that the receive loops and the
// tests share them: the final result codes, the unsolicited "+CMT:" and
// "+CDS:" results that a modem sends between commands (their ends and the
// filter that takes them out of a response), the telnet commands of a
// terminal server in front of an IP modem, and the masking of secrets in
// what is logged of a command.
//
// Nothing here touches a handle, a file, the clock or a setting: what the
// filter and the telnet loop do to the world goes through a sink the caller
// gives. Every routine works within the length it is given and never reads
// past it, NULs included.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 when the text contains "OK\n" or "OK\r".
int ModemResponseOK(const char* text);

// Whether a response read so far is complete:
//   - "ERROR" with a CR or LF somewhere behind it (the "+CMS ERROR: n" and
//     "+CME ERROR: n" codes included);
//   - in prompt mode, a ">" anywhere;
//   - otherwise "OK\r" or "OK\n" at or behind the first occurrence of
//     pattern (anywhere when pattern is null or empty); while the pattern is
//     absent no "OK" counts.
bool IsFinalModemResponse(const char* buffer, size_t length, int prompt_mode, const char* pattern);

// The position of the first "+CMT:" or "+CDS:" (any case; the earlier of
// the two) within the first length bytes, or null.
const char* FindUnsolicitedMessage(const char* text, size_t length);

// The position right behind the complete unsolicited result that starts at
// position, looking no further than limit; null while it is incomplete or
// not recognised. PDU form ("+CMT: [alpha],L" then the hex line): complete
// after the SMSC length octet, the SMSC octets it announces and L octets of
// hex digits; text form: after the header line and one data line, each
// ended by CR or LF; "+CDS: L" then a hex line, or a text-form "+CDS: n,..."
// line. The octets of a PDU are counted, never buffered: a length no buffer
// can hold simply never completes.
const char* FindUnsolicitedMessageEnd(const char* position, const char* limit);

// What the filter does with the results it takes out.
class UnsolicitedSink {
 public:
  virtual ~UnsolicitedSink() = default;
  // A debug line of the filter's (tag, text).
  virtual void Log(const char* tag, const char* text) = 0;
  // The modem wants the result acknowledged (the caller knows whether and how).
  virtual void Acknowledge() = 0;
  // A PDU-form result: its data line (hex digits, without the line end).
  virtual void Pdu(const char* hex_line) = 0;
  // A text-form "+CMT:": the sender (at most 49 characters) and the text of
  // the data line up to its first control character (at most 499).
  virtual void TextMessage(const char* sender, const char* text) = 0;
};

// Takes every complete "+CMT:" and "+CDS:" result out of buffer (length
// bytes, kept NUL-terminated; buffer holds at least length + 1 bytes):
// PDU-form results are acknowledged and handed to sink.Pdu, text-form
// "+CMT:" to sink.TextMessage, text-form "+CDS:" are acknowledged and
// dropped. Returns 0 when an incomplete result is in the buffer (left as it
// is), 1 otherwise. A PDU-form result whose data line does not start with a
// hex digit ends the filtering with 1 and stays in the buffer.
int FilterUnsolicitedResults(char* buffer, size_t* length, UnsolicitedSink& sink);

// ---- Telnet (RFC 854, 855) --------------------------------------------------

inline constexpr uint8_t kTelnetIAC = 255;
inline constexpr uint8_t kTelnetDONT = 254;
inline constexpr uint8_t kTelnetDO = 253;
inline constexpr uint8_t kTelnetWONT = 252;
inline constexpr uint8_t kTelnetWILL = 251;
inline constexpr uint8_t kTelnetSB = 250;
inline constexpr uint8_t kTelnetSE = 240;
inline constexpr uint8_t kTelnetSuppressGoAhead = 3;

// The option's name as the debug log shows it ("Suppress Go Ahead"), or
// "Unknown Option %u (0x%02X)". out gets at most out_size - 1 characters.
void TelnetOptionName(uint32_t option, char* out, size_t out_size);

class TelnetSink {
 public:
  virtual ~TelnetSink() = default;
  virtual void Log(const char* text) = 0;
  virtual void Dump(const uint8_t* bytes, size_t count) = 0;
  // Writes the three bytes of an answer (IAC, verb, option).
  virtual void Send(const uint8_t* bytes, size_t count) = 0;
};

// Handles the telnet commands at the start of buffer (length bytes, kept
// NUL-terminated) and removes them: the first DO of a dialogue is answered
// with DO and WILL Suppress Go Ahead before its own answer; DO is answered
// WILL for Suppress Go Ahead and WONT for any other option, DONT with WONT;
// WILL and WONT are noted; a sub-negotiation is removed through its IAC SE.
// A command whose option byte has not arrived yet stays for the next read;
// an IAC IAC pair (an escaped data byte 255) leaves one byte 255 as data and
// ends the loop. first_do_answered is the dialogue's state. Returns the
// bytes at the start that are data now (1 after an escaped 255, else 0): the
// caller looks for commands behind them at its next read.
size_t TakeTelnetCommands(uint8_t* buffer, size_t* length, bool* first_do_answered, TelnetSink& sink);

// ---- Secrets ------------------------------------------------------------------

// A copy of a modem command fit for a log: the values of "+CPIN=" (the PIN,
// or PUK and new PIN) are written "****", quotes kept
// ("AT+CPIN=\"****\"\r"). out gets at most out_size - 1 characters.
void MaskModemSecrets(const char* text, char* out, size_t out_size);
