// OMA client provisioning from request parameters: the OTAOMA_ values of a
// send request become a wap-provisioningdoc (bootstrap, one network access
// point, one proxy, and browser, MMS, IMPS, data synchronisation and e-mail
// applications) that goes out through the OTA push pipeline
// (gateway/web/otapush.h) as application/vnd.wap.connectivity-wbxml.
//
//   OmaProvValues v;                 // read from the request, cut at widths
//   ApplyOmaProvDefaults(&v);
//   std::string doc = BuildOmaProvDocument(v);
#pragma once

#include <cstddef>
#include <string>

#include "gateway/web/sendparams.h"

// The parameters, in the order they are read.
enum OmaProvKey {
  kOmaBootstrapName,
  kOmaNapdefName,
  kOmaNapid,
  kOmaBearer,
  kOmaNapAddress,
  kOmaNapAddrType,
  kOmaCallType,
  kOmaLinkSpeed,
  kOmaAuthType,
  kOmaAuthName,
  kOmaAuthSecret,
  kOmaPxlogicalName,
  kOmaProxyId,
  kOmaStartPage,
  kOmaPhysicalProxyId,
  kOmaPxAddr,
  kOmaPxAddrType,
  kOmaPxToNapid,
  kOmaPortNbr,
  kOmaService,
  kOmaPxAuthType,
  kOmaPxAuthId,
  kOmaPxAuthPw,
  kOmaMmscUrl,
  kOmaImpsHostAddr,
  kOmaImpsUserName,
  kOmaImpsPassword,
  kOmaSyncHostAddr,
  kOmaSyncAuthName,
  kOmaSyncAuthSecret,
  kOmaContactsUri,
  kOmaContactsName,
  kOmaContactsAccept,
  kOmaCalendarUri,
  kOmaCalendarName,
  kOmaCalendarAccept,
  kOmaNotesUri,
  kOmaNotesName,
  kOmaNotesAccept,
  kOmaEmailAppId,
  kOmaEmailAuthName,
  kOmaEmailAuthSecret,
  kOmaEmailFrom,
  kOmaEmailInAddr,
  kOmaEmailInPort,
  kOmaEmailOutAddr,
  kOmaEmailOutPort,
  kOmaEmailSmtpAuth,
  kOmaEmailStartTls,
  kOmaEmailDisplayName,
  kOmaEmailInEncrypt,
  kOmaEmailOutEncrypt,
  kOmaEmailInAuth,
  kOmaEmailOutAuth,
  kOmaKeyCount
};

// One parameter: its name in the request and the most characters kept.
struct OmaProvParameter {
  const char* Name;
  size_t Width;
};
extern const OmaProvParameter kOmaProvParameters[kOmaKeyCount];

// The values as the request gave them (absent: empty), then as the defaults
// leave them.
struct OmaProvValues {
  std::string v[kOmaKeyCount];
  std::string& operator[](OmaProvKey k) { return v[k]; }
  const std::string& operator[](OmaProvKey k) const { return v[k]; }
};

// Reads every parameter of the table from the request, each cut at its width.
void ReadOmaProvValues(SendContext* ctx, OmaProvValues* values);

// The defaults, in their order: STARTTLS and LOGIN from the yes-values, the
// NAPDEF and PXLOGICAL names, NAPID (blanks as '_', then "_NAPID"), PXADDRTYPE
// ("ALPHA" for any character but digits and '.', else "IPV4"), NAP-ADDRTYPE
// from the bearer, "(blank)" proxies, SERVICE from the WSP ports, the
// PXPHYSICAL's TO-NAPID, "_Proxy" and "_PhProxy" ids.
void ApplyOmaProvDefaults(OmaProvValues* values);

// The document, one element a line, each ending with CR LF, no XML
// declaration. Every value is written XML-escaped (& < > " ') with '$'
// doubled (the compilers' literal dollar) and control characters removed, so
// no value adds an element or becomes a variable.
std::string BuildOmaProvDocument(const OmaProvValues& values);

// The send API's branch: reads the pipeline's start and the parameters,
// builds the document and pushes it (or shows it in view mode).
void SubmitOmaProvisioning(SendContext* ctx);
