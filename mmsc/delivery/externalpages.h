// External push users: recipients routed "/TYPE=WAPP" (a WAP push of a
// service indication) or "/TYPE=SMSP" (a text SMS) get a link to message
// pages that the delivery phase writes once beside the stored message
// ("<store name>.WML" or the named template's extension, "<store name>.HTM")
// and the web port serves. The push leaves like a phone notification (push
// proxy gateway job, IP push job or binary SMS in the gateway queue); the
// text SMS carries the page address, shortened where the SQL store can.
//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mmsc/delivery/externaltexts.h"

struct MmsDeliveryCall;

// Every "MMWAPTemplate-<name>=<value>" option of the list (NUL-separated,
// ended by an empty text) applied to a template read from a file: each
// "@@<name>@@" replaced by the value as it is. The options and tags go to
// the debug log.
std::string ApplyTemplateOptions(std::string text, const char* options);

// The whole push PDU: transaction id, "06", the push headers of content type
// "application/vnd.wap.sic", the document.
std::string ServiceIndicationPushHex(uint8_t transaction_id, const std::string& document_hex);

// The phase (SetMmsDeliveryPhase, kind ExternalPush) and its installer.
int ExternalPushPhase(MmsDeliveryCall* call);
void UseExternalPushPhase();
