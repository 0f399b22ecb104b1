// The gateway's settings as the push and provisioning encoders take them:
// the keys are read from the current configuration at every call, never
// from the INI file.
#pragma once

#include "gateway/core/settings.h"
#include "gateway/encoders/omaprov.h"
#include "gateway/encoders/wappush.h"

// The provisioning compiler's settings: UseOMAProvCont12,
// DisableOMACodePageSwitch and OTAUseWBXMLStringTable from the current
// record, OMAProvisioningContentDisableLiterals from the start record.
OmaProvSettings OmaProvSettingsOf(const GatewaySettings& current, const GatewaySettings& start);
// The same from CurrentGatewayConfig() and Settings.
OmaProvSettings CurrentOmaProvSettings();

// The push header block's settings; the texts point into current, which
// must outlive the result (hold the configuration while it is used).
WapPushHeaderSettings WapPushHeaderSettingsOf(const GatewaySettings& current);

// Makes OTAOMACompile (the family member the request processor and the OTA
// pages call) take CurrentOmaProvSettings() at every call. Main calls it
// once at start, after the settings are loaded.
void InstallProvisioningSettingsSource();
