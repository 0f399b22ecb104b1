// The hand-over of a composed MMS message: posted to the local MMSC as its
// internal account, or, when the MMSC routes nothing, announced to every
// recipient by an MMS notification that points at the stored file.
#pragma once

#include <string>

#include "gateway/core/settings.h"
#include "gateway/web/sendparams.h"

struct MmscSubmission {
  std::string StoredPath;  // the PDU in the MMSC data folder
  bool PushRoute = false;  // the account log says "MMSWAPPush", else "SendMMS"
  bool UrlOnly = false;    // answer with the message's retrieval URL only
};

// One HTTP/1.0 POST of the stored PDU to [MMSC] IPAddress and the port the
// MMSC published (WebPortDynamic), else WebPort, else 8080: "POST
// /localSystem=<password>" with SENDER, the ExtraHttpArgList parameters,
// MMWAPURLOnly and the MMWAPTemplate- parameters. Only a status 200 is an
// acceptance; the Message-ID of an m-send-conf in the answer goes to the
// reply page as "MMSMessageID=<id>" (cut at "@"). A refusal or a connection
// that fails sends the "unable to connect to MMSC" page.
void SubmitStoredMmsToMmsc(SendContext* ctx, const GatewayConfig& config, const MmscSubmission& submission);

// The request rewritten into an MMS notification for the stored message
// (stored_path in mmsc_folder), handed to SendMMSNotification.
void ComposedMmsViaSms(SendContext* ctx, const std::string& stored_path, const std::string& mmsc_folder);

// "%" and two upper-case hex digits for every byte but letters, digits and
// "-", ".", "_", "~".
std::string PercentEncoded(const std::string& text);
