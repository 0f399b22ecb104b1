// The MMSC's subscriber settings pages under /USER: a user logs in (Basic
// login, realm "MMSC User Settings") with the phone number or the alias and
// the password, and can change the alias, password and full name, read how
// to set up the phone for MMS (per operator, from MMSCUSER/Operators.ini),
// have those settings sent to the own phone over the air, and send a test
// SMS or a test MMS to the own phone, all through the gateway's send API as
// the internal account.
//
// The phone number is not changed here (the administration site and the
// provisioning API can): a number is what the MMSC knows a phone's
// messages by. An over-the-air request is rebuilt for the user's own
// number (mmscoperators.h). Test messages go out once per user in 10
// minutes (selfservicelimits.h). Failed logins are held back as on the
// administration site.
//
// Pages come from the template folder MMSCUSER beside the program
// (INDEX.HTM, EDITACCOUNT.HTM, PHONESETTINGS.HTM, PHONESETTINGSMANUAL.HTM,
// PHONESETTINGSOTA.HTM); any other file of the folder is served as it is.
#pragma once

#include "mmsc/connections/mmscdispatch.h"

inline constexpr char kMmscUserFolder[] = "MMSCUSER";
inline constexpr char kMmscUserRealm[] = "MMSC User Settings";

void ProcessUserRequest(MmscPageRequest& page, HttpResponse& reply);

// Sets the /SIGNUP, /PASSWORD and /USER handlers of the web port.
void InstallMmscSelfServicePages();
