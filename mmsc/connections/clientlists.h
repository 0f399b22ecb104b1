// The MMSC's client address lists, each read from the current
// configuration: a client is allowed when an entry of its list matches its
// dotted address (parts that may be "*"), or when the list is empty, except
// for the WAP gateways trusted with a phone-number header, where an empty
// list trusts no client. A list that was set but held no usable entry
// allows nobody (see mmsc/core/mmscsettings.h).
#pragma once

// AdminIPAddressList: the administration and provisioning pages.
bool IsAdminClientAllowed(const char* address);
// SMTPIPAddressList: the SMTP server.
bool IsSMTPClientAllowed(const char* address);
// MMSCIPRestrict: every web-port request.
bool IsMMSCClientAllowed(const char* address);
// MSISDNHeaderGateways: whose phone-number headers are believed.
bool IsMSISDNGatewayAllowed(const char* address);

// The rule itself on a list in the settings' list form.
bool IsAddressInMmscList(const char* list, const char* address, bool empty_allows);
