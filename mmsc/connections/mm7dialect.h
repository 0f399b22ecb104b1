// The requests of the MM7 dialect routes: EricssonMM7 (an RPC-encoded
// MultiMediaSubmit or MultiMediaDeliver), AnnyWay (an early submitRequest
// form), LogicaCMG (a PAP push-message beside the message as MIME mail) and
// PHPMultipartPost (an HTML form upload). Memory only: the route's settings and the
// queued message come in, text goes out; the sending is the route worker's
// (mm7dialectroute.cpp). The SOAP dialects carry the message as the MM7
// client does (BuildMm7Body).
//
// Every text taken from a message, an entry or a setting is XML-escaped
// where it goes into the SOAP text and loses its control characters, so no
// subject, address or id can add an element of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mmsc/connections/mm7dialectanswer.h"
#include "mmsc/connections/mm7request.h"

struct VASPRouteSettings;

// EricssonMM7: MultiMediaDeliver only with mm7DeliverReq, else
// MultiMediaSubmit. birth_utc: the message file's creation time (Date of a
// Deliver); content_type: the converted message's (the Content-Type element
// of a Deliver). wants_report receives whether the message asked for a
// delivery report.
std::string BuildEricssonMm7Soap(const VASPRouteSettings& route, const Mm7Message& message,
                                 const LocalTime& birth_utc, const std::string& content_type, bool* wants_report);
// AnnyWay: the submitRequest SOAP text.
std::string BuildAnnyWaySoap(const VASPRouteSettings& route, const Mm7Message& message, bool* wants_report);

// LogicaCMG: the whole multipart/related body (the push-message control
// entity, then the message as a MIME mail with X-Mms headers). push_id and
// mail_transaction_id as made by MakeMm7TransactionId. False when the
// message cannot be converted.
bool BuildLogicaCmgBody(const VASPRouteSettings& route, const Mm7Message& message, const std::string& push_id,
                        const std::string& mail_transaction_id, const std::string& boundary, bool qp_ok,
                        std::string* body, bool* wants_report);
// PHPMultipartPost: the multipart/form-data body (MMSFrom, PhoneNumber,
// MMSSubject, then each part of the message as a file field "MMSFile[]").
// Field values lose their control characters. False when the message cannot
// be converted.
bool BuildPhpFormBody(const Mm7Message& message, const std::string& boundary, std::string* body);

struct Mm7DialectHeaderInput {
  Mm7DialectKind Kind = Mm7DialectKind::EricssonMM7;
  std::string Path;
  std::string HostPort;
  std::string UserName;       // Basic authorization when set
  std::string Password;
  std::string SoapAction;     // EricssonMM7, AnnyWay: the quoted value's text ("" gives SOAPAction: "")
  size_t ContentLength = 0;
  std::string Boundary;
  std::string ExtraHeader;    // escapes already turned into CR LF
};
// The header block: request line, Basic authorization, Host, SOAPAction (the
// SOAP dialects), Content-Length, the dialect's multipart Content-Type
// (related with a text/xml or application/xml start, or form-data), "Connection: close",
// the extra lines, the blank line. CR, LF and NUL are removed from values.
std::string BuildMm7DialectHeaderBlock(const Mm7DialectHeaderInput& in);
