// The request dispatch of the MMSC's web port (ThreadProcessConnection, on
// the web server of mmscweb.h): the client address restriction, the
// keep-alive rule per reply, MMS PDUs (authenticated first), the POST
// dispatch, the GET dispatch, short links, and the files of the message
// store with the reply text of a message page.
//
// Keep-alive: a connection stays open after a reply only when
// EnableKeepAlive is on, the request is HTTP/1.1 and does not say
// "Connection: Close", and the page served does not end it (the
// administration, password, sign-up, subscriber and provisioning pages, the
// "Unknown Request" page and the refusal of a client all do). Otherwise the
// reply says "Connection: close" and the connection closes after it.
//
// The pages of other parts of the MMSC are handlers set here; until one is
// set, its requests get "HTTP/1.1 501 Not Implemented" and a page naming
// it. A store path that names no servable file gets "404 Not Found".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "http/request.h"
#include "http/response.h"
#include "mmsc/connections/mmscauth.h"
#include "mmsc/connections/mmscweb.h"
#include "mmsc/core/mmscsettings.h"

enum class MmscPage {
  MmsPdu,     // ProcessMMSRequest: an MMS PDU with its message type
  Retrieve,   // RetrieveMessageFile: a file of the message store
  Admin,      // ProcessAdminRequest
  Password,   // ProcessPasswordRequest
  Signup,     // ProcessSignupRequest
  User,       // ProcessUserRequest
  Provision,  // ProcessProvisionRequest
  Mm7,        // ProcessMM7Request
  MmsSmsSite, // ThreadProcessConnectionMMSSMS: every request of the MMS-as-SMS site's port
};
// The handler's name as the 501 page and the debug log give it.
const char* MmscPageName(MmscPage page);

// What a page is handed besides the request.
struct MmscPageRequest {
  HttpRequest* Request = nullptr;
  MmscWebPort Port = MmscWebPort::Web;
  bool Http11 = false;
  bool KeepAlive = false;  // the page may switch it off; its reply says so
  bool Head = false;
  std::string Target;      // the request target, an absolute URL's host dropped
  // MMS PDUs.
  uint8_t MessageType = 0;
  uint8_t PduVersion = 0;
  MmscAuthResult Auth;
  // Retrieval: the path below the message store folder and the recipient id.
  std::string StorePath;
  std::string StoreFile;   // its full path, as the dispatch found it
  bool HasRecipientId = false;
  std::string RecipientId;
};

using MmscPageHandler = std::function<void(MmscPageRequest& page, HttpResponse& reply)>;
// Sets the handler of a page; null restores the 501 page.
void SetMmscPageHandler(MmscPage page, MmscPageHandler handler);

// The delivery engine's entry for a reply text written on a message page:
// the message's store path, the recipient id and the text; non-zero when
// the reply was accepted. Until one is set, a reply text gets the 501 page
// naming WriteReplyTextMessage.
using MmscReplyTextWriter = std::function<int(const char* path, const char* id, const char* text)>;
void SetReplyTextWriter(MmscReplyTextWriter writer);

// Answers one request of the web port.
void ThreadProcessConnection(HttpRequest& request, HttpResponse& reply, MmscWebPort port);

// Makes ThreadProcessConnection the web port's request handler.
void InstallMmscDispatch();

// The reply line of a store path that names no file: "%s 404 Not Found",
// "Content-Length: 0" and the connection line.
void WriteMmscNotFound(bool http11, bool keep_alive, HttpResponse* reply);

// The message store folder, ending in "/".
std::string MmscStoreFolder();
// The full path of the regular file a servable store path names: below the
// message store folder, else below the folder MMSCDATA beside the program
// (files shipped with it); links may not lead out of the folder. A name
// that is not there as written is looked up without regard to case (a
// compact name's ".mms" finds a stored ".MMS"); *relative becomes the name
// as found. Empty when there is none.
std::string FindMmscStoreFile(std::string* relative);
// True when id is listed with a non-empty value in "[Recipient Status]" of
// the status file beside the stored message (its extension replaced by
// ".INI", in either case).
bool IsRecipientOfMessage(const std::string& store, const std::string& relative, const std::string& id);
// With MSISDNHeaderRequiredForReceive on, a trusted gateway's number header
// must name the recipient too (the number made international; the last 6
// characters of both, any case). True when the setting is off.
bool NumberHeaderNamesRecipient(const HttpRequest& request, const MmscSettingsRecord& settings, const std::string& id);

// The WML page after a reply text (target without its query, recipient id,
// both escaped).
std::string ReplyTextPage(bool accepted, const std::string& target, const std::string& id);
