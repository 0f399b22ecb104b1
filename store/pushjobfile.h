// The push proxy job: one file per recipient in OUTPPGQ of the program-data
// folder that the MMSC's push proxy sender takes, pushes and deletes.
//
//   [WAPPUSH]
//   PhoneNumber=<recipient>
//   ContentType=<content type of the body>
//   XWapApplicationId=<application id>      (only when one is given)
//   Data=<the push body as upper-case hex>
//
// Every value loses its CR, LF and NUL, so no value can add a line.
#pragma once

#include <cstddef>
#include <string>

// The text of one job (lines end CR LF); a null or empty application id
// writes no XWapApplicationId line.
std::string FormatWapPushJob(const char* recipient, const char* content_type, const char* application_id,
                             const char* data_hex);

// The body of a push PDU given as hex text: what follows the transaction id,
// the PDU type, the headers length (a uintvar) and the headers. Returns false
// for a text too short to hold what its headers length promises.
bool PushPduBodyHex(const std::string& pdu_hex, std::string* body_hex);

// Writes the job under a fresh unique name (MessageIDPrefix, eight hex
// digits, ".req") in <data>/OUTPPGQ, creating the folder when missing.
// path_out (kQueueFolderSize bytes) gets its path. Returns false when it
// cannot be written (logged).
bool WriteWapPushJob(const std::string& text, char* path_out);
