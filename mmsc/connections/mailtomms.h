// The steps of the inbound mail router for mail with MMS or SMS
// recipients: the header-file step (mailtommsheader.h), the SMS step
// (mailtosms.h) reading that header file, and, for MMS recipients, the
// compile-and-deliver step (mailtommsdeliver.h). The router removes the
// header file and the part folder of mail for SMS alone.
#pragma once

// Plugs the steps into the router (SetInboundMailSteps). Call before the
// router starts.
void InstallInboundMailSteps();
