// The device behind a GSM modem link. A modem link's name is also its
// device name and says what the device is:
//   "IPModem - host:port"  a modem behind a TCP terminal server, reached
//                          with an optional login dialogue and the link's
//                          init pairs;
//   "COMn:"                a serial port: the tty the link's SerialDevice
//                          names (a character device under /dev, e.g. a
//                          /dev/serial/by-id name), else /dev/ttyS<n-1>,
//                          opened exclusively at the first speed the modem
//                          answers;
//   anything else          a telephony line of an installed modem, which
//                          this system does not have: every open fails with
//                          "Unable to initialize TAPI".
//
// Every wait runs on the system's replaceable clock; a dead serial port is
// hammered (reopened at every speed, reset, reopened) once per open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gateway/links/modem/modemhandle.h"

enum class ModemDeviceKind : uint8_t { IPModem, SerialPort, TapiLine };

// What the name says (pure): "IPModem - " (any case) starts an IP modem;
// "COM" (any case), decimal digits and ":" with nothing after is a port.
ModemDeviceKind ModemDeviceKindOf(const char* device);

// The tty of a port name ("COMn:" or "COMn") for the link: the link's
// SerialDevice when set, which must be a character device under /dev (its
// links followed), else /dev/ttyS<n-1>. Returns 1 with the path, or 0 with
// why in *why.
int ModemPortPath(const char* port_name, const char* link, std::string* path, std::string* why);

// Opens the device: returns the descriptor (also in *handle) or -1; each
// failure is a debug line tagged "OpenDevice". own_number goes to the
// readers of unsolicited results.
int32_t OpenDevice(const char* device, const char* link, const char* own_number, ModemHandle* handle);

// 1 when the modem answered "ATE0V1" with OK at baud (the port set to
// baud, 8 data bits, no parity, 1 stop bit).
int32_t TestModemSpeed(ModemHandle* handle, uint32_t baud, const char* link, const char* own_number);

// Reopens a port that answers at no speed: exclusively, at 460800 down to
// 9600 baud, then a hard reset and, when it was accepted, 15 s later once
// more. 1 when a speed test succeeded.
int32_t HammerNonResponsiveModem(const char* port_name, const char* link, const char* own_number);

// The port of an installed modem by its friendly name: this system keeps
// no register of installed modems, so the answer is always 0.
int32_t FindModemComPort(const char* friendly_name, char* port_name, size_t size);

// Tests only: the waiter every handle opened here gets (null: poll).
void SetModemDeviceWaiter(ModemWaiter* waiter);
