// The state of the whole installation on the administration site:
// /ADMIN/STATUS, an HTML page from the template STATUS.HTM, and
// /ADMIN/XMLSTATUS, a fixed XML document for monitoring tools. Both show the
// SMSC links (last error, messages today, in 7 and in 30 days), the MMSC's
// outbound routes, the queue sizes, the message counters of both programs and
// the SMPP clients bound now (gateway/web/admin/statusdata.h reads them).
// Neither page is cached by the browser; the request's method and
// parameters do not matter.
#pragma once

#include <string>

struct WebRequest;

// Markers of STATUS.HTM (any case); a line may carry several:
//   @@SMSCSTATUS@@       "<link> : <error><br/>" per link with an error, else
//                        "All Connections OK"
//   @@MMSCSTATUS@@       the MMSC's state: "ERROR:  Service is NOT Installed",
//                        "ERROR:  Service is NOT Active", "ERROR:  HTTP Port
//                        already in use", "ERROR:  SMTP Port already in use",
//                        "MMSC Route <route> : <error><br/>" per route with
//                        an error, else "OK"; empty when the MMSC core
//                        library cannot say
//   @@SMSQCOUNT@@        the outbound queue size, "Empty" at 0
//   @@<NAME>1@@, @@<NAME>7@@, @@<NAME>30@@  a counter today, in 7 and in 30
//                        days, empty at 0; NAME is SMSSUBMITTED, SMSSENT,
//                        SMSRECEIVED, SMSFAILED, SMSRETRIED, MMSINUSER,
//                        MMSINVASP, MMSOUTMMSC, MMSOUTVASP, MMSOUTSMTP or
//                        MMSRETRIEVED
//   @@SMPPCLIENTCOUNT@@  the live SMPP sessions while the SMPP server
//                        listens, else empty
//   @@SMPPCLIENTLIST@@   the line once per bound account: "<account> - 1
//                        connection" or "<account> - <n> connections"
//   @@PostURL@@, @@QuitURL@@  "/ADMIN"
void ProcessAdminRequestStatus(WebRequest* request);
void ProcessAdminRequestXMLStatus(WebRequest* request);

// The whole XML answer (header lines and document) as the request gets it.
std::string BuildXMLStatusReply();
