// Settings documents built from send request parameters and sent over the
// air: browser connection settings (CHARACTERISTIC-LIST, the OTA_ values),
// data-synchronisation settings (SyncSettings, or an OMA client provisioning
// w5 application, the OTASYNCML_ values) and instant-messaging settings
// (WVSettings, the OTAIMPS_ values). Each branch reads its values, checks
// them, builds its document and hands it to the OTA push pipeline
// (gateway/web/otapush.h).
//
// Every value goes into a document XML-escaped (& < > " ') with '$' doubled
// (the compilers' literal dollar) and control characters removed, so no
// value adds an element or becomes a variable.
#pragma once

#include <map>
#include <string>

#include "gateway/web/sendparams.h"

// The values of a branch by parameter name, as read (absent: empty), each
// cut at its width.
using OtaSettingValues = std::map<std::string, std::string>;

// Browser settings: the check, in its order; empty when the values pass,
// else the message of the "Invalid Parameter" page.
std::string CheckBrowserSettings(const OtaSettingValues& values);
// The defaults: ISP_NAME from NAME; with a URL that differs from the MMS URL
// (any case) the bookmark's name and URL from NAME and URL.
void ApplyBrowserSettingsDefaults(OtaSettingValues* values);
// The CHARACTERISTIC-LIST document, lines ending with CR LF.
std::string BuildBrowserSettingsDocument(const OtaSettingValues& values);

// SyncML settings: the check ("" when the values pass), the defaults (names,
// auth schemes BASIC 1 and DIGEST 2, content types and versions, "http://"),
// and the two documents.
std::string CheckSyncSettings(const OtaSettingValues& values);
void ApplySyncSettingsDefaults(OtaSettingValues* values);
std::string BuildSyncSettingsDocument(const OtaSettingValues& values);
std::string BuildSyncSettingsOmaDocument(const OtaSettingValues& values);

// IMPS settings: the default name, the check and the WVSettings document.
std::string CheckImpsSettings(const OtaSettingValues& values);
void ApplyImpsSettingsDefaults(OtaSettingValues* values);
std::string BuildImpsSettingsDocument(const OtaSettingValues& values);

// The send API's branches.
void SubmitBrowserSettings(SendContext* ctx);
void SubmitSyncSettings(SendContext* ctx);
void SubmitImpsSettings(SendContext* ctx);
