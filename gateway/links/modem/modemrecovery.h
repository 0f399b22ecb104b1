// Keeping a misbehaving GSM modem usable: whether it answers, its radio
// switched on, waiting until it is registered and its storage answers, a
// reset by the AT commands that modem makers provide, a USB modem switched
// off and on by the device program oxeldevctl, and the restart of the
// machine as the last resort (the command of OXEL_RESTART_COMMAND; without
// it an alert, and nothing is restarted).
//
// The modem routines talk through the command channel on the link's one
// thread; every wait runs on the system's replaceable clock.
#pragma once

#include <cstdint>
#include <string>

#include "gateway/links/modem/modemhandle.h"

// ---- Pure readers of the replies ----------------------------------------------

// "+CFUN:" then, after blanks, a parenthesised list followed (after blanks)
// by ',': the modem offers the reset parameter of "AT+CFUN=1,1".
bool CfunOffersReset(const char* reply);
// "+CFUN:" whose value (after blanks) does not start with '1': the radio is
// off or limited.
bool CfunRadioOff(const char* reply);
// "+COPS:" then blanks, the mode's digits, blanks and ',': an operator is
// named, so the modem is registered.
bool CopsRegistered(const char* reply);

// ---- The modem ------------------------------------------------------------------

// Resets the modem by the first technique it accepts (tag
// "ModemHardReset"): "AT+CFUN=1,1" when "AT+CFUN=?" offers it, "AT*E2RESET",
// "AT!RESET", "AT+CFUN=1,1" unasked, then the fall-back "AT+CFUN=1". 1 when
// one was accepted.
int32_t ModemHardReset(ModemHandle* handle, const char* link, const char* own_number);
// 1 when the radio was off and was switched on.
int32_t ModemPowerUp(ModemHandle* handle, const char* link, const char* own_number);
// Radio on, then up to 18 "AT+COPS?" 5 s apart until an operator is named,
// then up to 10 "AT+CPMS?" 2 s apart until the storage answers. 1 when the
// modem is ready.
int32_t ModemWaitForPowerUp(ModemHandle* handle, const char* link, const char* own_number);
// Whether the modem answers "ATE0V1" (after ESC, CR and "AT", then a DTR
// drop of a serial port), with its storages when check_storage is set; the
// radio is switched on when it was off. 1 when it passed.
int32_t ModemTest(ModemHandle* handle, const char* link, const char* own_number, int32_t acknowledge,
                  int32_t* last_receive, int32_t check_storage, int32_t* new_message);

// ---- The machine and the USB device ---------------------------------------------

// Runs OXEL_RESTART_COMMAND (split into arguments, never through a shell)
// and returns 1 when it exited 0 within 60 s. Unset: raises the alert and
// writes that a restart was wanted; nothing is restarted and the result is
// 0.
int32_t RestartLocalServer();

// The USB device of a tty in sysfs (sys_root stands for /sys): the device
// of the tty's major:minor, walked up to the USB device (not its
// interface). Returns 1 with its sysfs name ("1-4.2") in *id.
int FindUsbDeviceOfTty(const char* tty_path, const char* sys_root, std::string* id);

// Switches the USB modem of a "COMn:" link off or on: its USB device found
// from the link's tty, then "oxeldevctl ENABLE|DISABLE <id>" from the
// program folder, waited for at most 60 s. 1 when the program exited 0 or 1.
int32_t SetUSBModemEnabled(const char* friendly_name, int32_t enable);
// The same with the sysfs root and the program given (tests).
int32_t SetUSBModemEnabledWith(const char* friendly_name, int32_t enable, const char* sys_root,
                               const char* program);
