// The command channel to a GSM modem: AT commands, message texts and PDUs
// written to an open modem, and the modem's answers read until a final
// result code. While it reads, the channel takes the unsolicited "+CMT:"
// and "+CDS:" results out of every answer, acknowledges them and hands them
// on (PDU form to ProcessReceivedModemPdu, text-form messages to the inbound
// store); it answers the telnet negotiation of a terminal server in front of
// an IP modem while it waits for its login prompts; and it sets the read
// time-outs of a serial port.
//
// Opening the device, the modem tests and the recovery are the devices'
// part; the link that drives the modem calls these routines from its one
// thread. The process-wide settings (ModemSendDelay, ModemMaxBytesPerSend,
// IPModemMaxBytes, OldModemHandler) come from the start record; time-outs
// run on the system's replaceable clock.
//
// Receive context, passed through unchanged to the filter of unsolicited
// results: link (the receiving link's name), own_number (the recipient of
// received messages), acknowledge (every "+CMT:"/"+CDS:" must be answered
// "AT+CNMA"), acknowledge_pending (may be null: when given the filter sets it
// instead of sending "AT+CNMA" itself), last_receive (may be null, for the
// PDU decoder), new_message (may be null: set to 1 when an answer holds
// "+CMTI:" or "+CDSI:").
//
// Response buffers belong to the caller: a reader zeroes it, appends what
// arrives (each NUL received as a blank), keeps it NUL-terminated (at most
// size - 1 bytes) and removes the unsolicited results it processed. A full
// buffer ends the read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gateway/links/modem/modemhandle.h"
#include "gateway/links/modem/modemtext.h"

// Writes text unchanged (callers add "\r" or Ctrl-Z) in chunks of
// ModemMaxBytesPerSend bytes (0: 16), or of IPModemMaxBytes (0: 1) to an IP
// modem, after ModemSendDelay milliseconds; each chunk waits at most 11 s and
// a write that makes no progress for 11 s ends it. 1 when the whole text was
// written, 0 otherwise ("Wrote %u bytes, expected %u bytes", the text with
// its secrets masked).
int SendModemCommand(ModemHandle* handle, const char* text);
// The same for an IP modem's socket (called by SendModemCommand).
int SendModemCommandIPModem(ModemHandle* handle, const char* text);

// Reads and discards what has arrived (at most 1024 bytes, waiting up to
// 100 ms). Returns the count.
uint32_t FlushInput(ModemHandle* handle);

// Reads until a final result (IsFinalModemResponse of modemtext.h: ERROR
// with a line end behind it; ">" in prompt mode; else "OK" at or behind
// pattern), the time-out (seconds) or shutdown. An incomplete unsolicited
// result extends the time-out once, to at least 5 s from then. extra_cr:
// each read waits at most 1 s and a CR is sent after each read without a
// final result. Returns the bytes in the buffer (also after a time-out); 0
// when nothing arrived or on a read error.
uint32_t ReceiveModemCommand(ModemHandle* handle, char* buffer, uint32_t size, int prompt_mode,
                             int32_t* acknowledge_pending, const char* pattern, uint32_t timeout_seconds,
                             const char* link, const char* own_number, int32_t acknowledge, int extra_cr,
                             int32_t* last_receive, int32_t* new_message);

// The simple reader: up to three reads, each waiting up to the time-out,
// until one brings bytes; no final result and no filtering. Returns the
// bytes of the last read.
uint32_t ReceiveModemCommandOld(ModemHandle* handle, char* buffer, uint32_t size, uint32_t timeout_seconds);

// The reader of command responses: the simple reader with OldModemHandler,
// else ReceiveModemCommand without prompt mode.
uint32_t ReceiveModemResponse(ModemHandle* handle, char* buffer, uint32_t size, int32_t* acknowledge_pending,
                              const char* pattern, uint32_t timeout_seconds, const char* link,
                              const char* own_number, int32_t acknowledge, int extra_cr,
                              int32_t* last_receive, int32_t* new_message);
// The reader of the ">" prompt of a submission: the simple reader with
// OldModemHandler, else ReceiveModemCommand in prompt mode.
uint32_t ReceiveModemPrompt(ModemHandle* handle, char* buffer, uint32_t size, uint32_t timeout_seconds,
                            int32_t* acknowledge_pending, const char* link, const char* own_number,
                            int32_t acknowledge, int32_t* last_receive, int32_t* new_message);

// Takes the complete unsolicited results out of buffer (*length bytes) and
// hands them on; 0 when an incomplete one is in it, 1 otherwise.
int FilterCMTandCDS(ModemHandle* handle, char* buffer, uint32_t* length, int32_t* acknowledge_pending,
                    const char* link, const char* own_number, int32_t acknowledge, int32_t* last_receive);

// Reads the login dialogue of an IP modem until one of the prompts arrives:
// prompts are alternatives separated by "+++" ("Username+++Login"). Telnet
// commands at the start of what arrived are answered and removed;
// unsolicited results are filtered. Returns the bytes in the buffer when a
// prompt arrived, 0 otherwise. secrets (may be null; ends with a null
// pointer): texts written "****" wherever what arrived is logged or dumped
// (a terminal server echoes the user name it is given).
uint32_t ReceiveModemCommandWaitForPrompt(ModemHandle* handle, char* buffer, uint32_t size,
                                          const char* prompts, uint32_t timeout_seconds, const char* link,
                                          const char* own_number, int32_t acknowledge,
                                          int32_t* last_receive, const char* const* secrets = nullptr);

// Sets a serial port's read time-outs from the link's OldPollingLogic and
// MinimumReadDelay: interval MinimumReadDelay, else 50 ms with
// OldPollingLogic and 10 ms without; total 250 ms; writes 10000 ms. A
// socket is left as it is.
void SetModemReadTimeouts(const char* link, ModemHandle* handle);
