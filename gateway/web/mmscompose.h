// The MMS branch of the send API (MMSText, MMSFile, MMSFile[], MMSImageFile):
// one MMS message for all recipients of a request, made of a text, files
// uploaded with the request and files fetched from URLs, or a ready-made
// ".mms" upload. The parts are laid in a folder of the request's own under
// TEMP, a header file lists them for the MMS compiler oxelpack (with a SMIL
// presentation when none is given, and OMA DRM packages when asked), the PDU
// is stored in the MMSC data folder and posted to the local MMSC as its
// internal account.
//
//   {{"MMSText", "MMSImageFile", "MMSFile[]", "MMSFile"}, true, &SubmitComposedMMS}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/web/sendparams.h"

// Handles the request: an error page, or nothing (the caller then sends the
// submission page, which shows "MMSMessageID=<id>" when the MMSC named it).
void SubmitComposedMMS(SendContext* ctx);

// A date constraint of a rights object: six runs of digits (year, month,
// day, hour, minute, second; a missing run is 0) give
// "YYYY-MM-DDThh:mm:ss"; without a year, month and day, an empty text.
std::string NormalizeDrmDate(const char* value);
// An interval constraint: "P" put in front when missing, "D" appended when
// it then ends in a digit ("7" gives "P7D", "PT5H" stays).
std::string NormalizeDrmInterval(const char* value);

// What the header file says of the message before its part lines.
struct MmsHeaderValues {
  bool SubmitViaMMSC = true;   // m-send-req, else m-retrieve-conf
  bool Bcc = false;
  bool WapPush = false;
  bool SmsPush = false;
  std::string Template;        // with a push route: ":<template>" after the type
  std::vector<std::string> Recipients;
  std::string ClientHeaders;   // MMSHeaders, one header per line
  std::string Subject;
  std::string From;
  int DeliveryReport = -1;     // -1: no line; 0 No; 1 Yes
  int ReadReport = -1;
  std::string Priority;        // "Normal", "Low", "High" or empty
  std::string MessageClass;    // "Personal", "Informational", "Advertisement" or empty
  std::string ApplicId;
  std::string ReplyApplicId;
  uint32_t TransactionId = 0;
};

// The header file's text up to its part lines, every line ended CR LF. The
// client's header lines come first and win over the gateway's lines of the
// same name; lines of the client's that start "X-QorMMS-" (part locations
// are the gateway's to write) or name the message type are dropped. Subject
// and From lose CR and LF and go Q-encoded as UTF-8 when they hold a byte
// from 0x80.
std::string ComposeHeaderText(const MmsHeaderValues& values);

// The hand-over of a media branch whose tone or picture goes by MMS: the
// request is rewritten as "GET /?PhoneNumber=<recipients>&MMSSUBJECT=
// <subject>&MMSWAPPUSH=Yes&MMSFILE=<file_name>" (with MMSTEXT when text is
// not empty, and SENDER, VALIDITY, ReplyRequested, ReceiptRequested and the
// ExtraHttpArgList parameters of the request), the data becomes an upload of
// this request under file_name, and SubmitComposedMMS runs on it.
void SubmitMediaByMMS(SendContext* ctx, const std::string& subject, const std::string& file_name,
                      const std::string& data, const std::string& text = "");
