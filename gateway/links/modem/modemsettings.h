// The settings of a GSM or IP modem link: one table of rows of the
// settings mechanism (common/settingstable.h), read from the gateway's
// current configuration snapshot, never from the file itself. Keys live in
// the link's section (LinkNameToSection of its name), a few in [SMSGW].
//
// Each row says when a change takes effect: Live rows are taken over by
// the re-check while the link runs, NextConnection rows make the link start
// over (CheckReloadModemSet returns 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/settingstable.h"

struct GatewayConfig;

struct ModemLinkSettings {
  char PhoneNumber[250];       // cut at its first ','
  char SMSC[50];               // cleaned like a phone number
  char PIN[20];
  char ReceiveTo[20];          // "Direct" is cleared and sets DirectReceive
  char Validity[50];
  int32_t DisableDeliveryReceipt;
  int32_t DirectReceive;
  int32_t ModemTextMode;
  int32_t AllowPhase2Plus;
  // Empty: on for a link whose name holds both "Multitech" and "CDMA".
  int32_t ModemSendWorkaround;
  int32_t ModemSendResponseSimple;
  int32_t DelayAfterError;     // ms
  int32_t ExcludeSMSC;
  char RouteName[100];
  int32_t MMSModeSwitchTimeout;  // seconds, [SMSGW]
  char SMSAccess[20];
  int32_t ReceiveSMS;          // the link's key, or [SMSGW] when it is empty
  int32_t ReceiveMMS;
  int32_t ModemSendExtraCR;
  int32_t DelayAfterSend;      // ms
  // On only when [SMSGW] and the link's section both say so (both default Yes).
  int32_t ModemHardResetAfterError;
  // Milliseconds between receive polls: the key is in seconds; 0 gives 1000,
  // empty 3000 with direct receive and 2000 without.
  int32_t ReceivePoll;
  // Set by the modem's initialisation: the storages it offers.
  int32_t StorageSM;
  int32_t StorageME;
  int32_t StorageSR;
  int32_t RebootOnModemError;
  int32_t ResetUSBDevices;     // empty: RebootOnModemError
  // The tty of a "COMn:" link (a character device under /dev, e.g. a
  // /dev/serial/by-id name); empty: /dev/ttyS<n-1>.
  char SerialDevice[256];

  // As read, before the rules above combine them.
  int32_t HardResetGlobal;
  int32_t ReceivePollSeconds;  // -1 when the key is empty
};

// The table, in the order the keys are read.
std::span<const SettingRow<ModemLinkSettings>> ModemLinkSettingRows();

// Fills settings from config for the link; bad values go to reports (may be
// null).
void ReadModemLinkSettings(const GatewayConfig& config, const char* link, ModemLinkSettings* settings,
                           SettingReports* reports);

// Fills settings from the current configuration; bad values are written to
// the debug log. n (the link's ModemN number) is not used.
void LoadModemSet(int32_t n, const char* link, ModemLinkSettings* settings);

// 1 when the link must start over: its ModemN line (n > 0) names another
// link now, or a NextConnection key changed. Live keys are taken over into
// settings. The storage flags are kept.
int CheckReloadModemSet(int32_t n, const char* link, ModemLinkSettings* settings);

// The read time-outs of a serial modem (SetModemReadTimeouts).
struct ModemPortSettings {
  int32_t OldPollingLogic = 0;
  int32_t MinimumReadDelay = 0;  // ms; 0: 10, or 50 with OldPollingLogic
};
void LoadModemPortSettings(const char* link, ModemPortSettings* settings);
