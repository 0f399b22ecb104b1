// The HTTP SMSC link ("HTTP - host:port") and the SDK client links
// ("SDKLink - ...", the virtual SMSC "SDKLINK - VirtualSMSC" among them):
// each queued message (or CDMA WAP segment) goes out as one HTTP GET built
// from the link's URL template, directly or through an HTTP proxy, plainly
// or over TLS, and the SMSC's reply decides its outcome.
//
// An HTTP link sends to the host and port of its name; an SDK link to the
// listener that the [SDKLink] section of SMSGW.INI names for the message's
// recipient ("<number>=<address>:<port>"), read when the message is sent.
//
// Settings: the link's own section of SMSGW.INI, as the current
// configuration holds it; the keys and defaults are the table in
// httplink.cpp. ParseFailure/ParseSuccess (and their numbered companions
// 1 to 199, up to the first empty one) and Charset are read at each use.
// The request and reply texts are gateway/links/httpprep.h.
#pragma once

#include <cstdint>

struct HttpLinkSettings {
  char UserName[150];
  char Password[150];
  char HTTPProxy[500];
  int32_t HTTPUseAuth;
  int32_t RemovePlus;
  int32_t SendLongMessage;
  char TemplateText[500];
  char TemplateBinary[500];
  char CDMATemplateWap[500];
  char BindIP[50];
  char SenderAddress[150];      // the first of the list
  char SenderAddressList[500];  // the key's whole value
  int32_t SenderAddressOverride;
  int32_t UseSSL;
  char RouteName[100];
  int32_t CDMASizeLimit;
  char MessageIDResponsePrefix[100];
  int32_t DisableDeliveryReceipt;
  int32_t TrackHTTPReceipts;
  int32_t UseKeepAlive;
  int32_t LongTextAsText;
  int32_t UnicodeAsText;
};

// Fills the record from the link's section of the current configuration
// (bad values are reported in the debug log).
void LoadHttpSet(const char* section, HttpLinkSettings* settings);
// Re-reads the section: 1 when a connection setting (UserName, Password,
// HTTPProxy, BindIP, HTTPUseAuth, UseKeepAlive) changed, which the record
// keeps until the reconnection; every other field is refreshed in place.
int CheckReloadHttpSet(const char* section, HttpLinkSettings* settings);
