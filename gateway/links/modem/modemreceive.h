// The receive poll of a GSM modem link: selects the modem's message
// storages in turn ("SR", "SM", "ME" and the link's ReceiveTo), lists the
// messages in each ("AT+CMGL", PDU or text mode), hands each to the decoder
// or, in text mode, to the inbound store, and deletes it ("AT+CMGD") once it
// was stored. After the first poll of a (re)initialised modem, "AT+CPMS?"
// leaves out the storages that hold nothing, unless the link has
// OldPollingLogic.
//
// Runs on the modem link's thread; nothing survives a call but one
// process-wide counter that limits two kinds of log lines to 20 per run.
#pragma once

#include <cstddef>
#include <cstdint>

struct ModemHandle;
struct ModemLinkSettings;

// The settings the poll reads from the current configuration snapshot at
// every call: DebugModemPoll ([SMSGW]), and the link section's ReceiveTo,
// ProcessReadMessages, OldPollingLogic and AlphaSenderAddressBug.
struct ModemReceiveSettings {
  int32_t DebugModemPoll = 0;
  char ReceiveTo[20] = "";
  int32_t ProcessReadMessages = 1;
  int32_t OldPollingLogic = 0;
  int32_t AlphaSenderAddressBug = 0;
};
void LoadModemReceiveSettings(const char* link, ModemReceiveSettings* settings);
// The link's AlphaSenderAddressBug.
bool ModemAlphaSenderAddressBug(const char* link);

// poll_count: 0 on the first poll after the modem was (re)initialised;
// response (response_size bytes, the caller's) receives the replies to the
// selections and listings; text_mode: the link's ModemTextMode; acknowledge
// and last_receive go to the response reader (and the decoder);
// settings: the link's, for its storage flags. Returns 1 when the poll ran
// without a modem error, 0 when a command could not be sent or the modem's
// replies show an error (a modem that offers no storages at all is not an
// error).
int ModemReceiveMessages(ModemHandle* handle, const char* link, uint32_t poll_count, const char* own_number,
                         char* response, uint32_t response_size, int text_mode, int32_t acknowledge,
                         int32_t* last_receive, const ModemLinkSettings* settings);

// Sets the process-wide log counter back to 0 (tests).
void ResetModemReceiveLogCounter();
