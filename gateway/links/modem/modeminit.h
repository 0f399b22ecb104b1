// The initialisation of an opened GSM modem: the PIN, the link's
// pre-initialisation commands, echo off and verbose results, the modem's
// maker ("ATI0"), the SMS service level ("AT+CSMS"), PDU or text mode
// ("AT+CMGF"), the new-message indications and storages for receiving, the
// packet-domain SMS choice, extended errors, diagnostics, the own number and
// the post-initialisation commands.
#pragma once

#include <cstddef>

struct ModemLinkState;

// Runs the initialisation on the open modem of s. Returns 1 when the modem
// is up; 0 with the failure text ("Modem Failure -- ...") in failure.
int InitializeModem(ModemLinkState& s, char* failure, size_t failure_size);

// The link's numbered commands prefix1, prefix2, ... ("CommandPreInit%u")
// while the key has a value: each sent with "\r" and its reply read (30 s)
// and logged under its key name (never its value, which may hold secrets).
void RunNumberedModemCommands(ModemLinkState& s, const char* prefix);
