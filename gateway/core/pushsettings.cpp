/*
 * Copies single fields from the gateway's settings records into the small structures that the push
 * and provisioning encoders take.
 */
#include "gateway/core/pushsettings.h"

OmaProvSettings OmaProvSettingsOf(const GatewaySettings& current, const GatewaySettings& start) {
  OmaProvSettings s;
  s.UseOMAProvCont12 = current.UseOMAProvCont12;
  s.DisableOMACodePageSwitch = current.DisableOMACodePageSwitch;
  s.OTAUseWBXMLStringTable = current.OTAUseWBXMLStringTable;
  s.OMAProvisioningContentDisableLiterals = start.OMAProvisioningContentDisableLiterals;
  return s;
}

OmaProvSettings CurrentOmaProvSettings() {
  // Keeps the snapshot alive while its fields are copied.
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  return OmaProvSettingsOf(config->Values, Settings);
}

WapPushHeaderSettings WapPushHeaderSettingsOf(const GatewaySettings& current) {
  WapPushHeaderSettings s;
  s.WAPPushInitiatorURI = current.WAPPushInitiatorURI;
  s.WAPPushFlag = current.WAPPushFlag;
  s.WAPPushIncludeDate = current.WAPPushIncludeDate;
  return s;
}

// Registers the function, not its result, so later configuration changes reach the compiler.
void InstallProvisioningSettingsSource() { SetOmaProvSettingsSource(CurrentOmaProvSettings); }
