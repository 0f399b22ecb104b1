// The MMS-as-SMS retrieval site (ThreadProcessConnectionMMSSMS): the web
// site of an SMS route's own port, where a phone that cannot receive MMS
// reads the message it was sent as an SMS with a link and a four-digit
// code. One request per connection, every reply HTTP/1.0:
//
// - "/<name>" (no "/", "\" or "?" after the leading slashes): a static file
//   of the store's top folder (GetMmsSmsDataDir), such as an image of the
//   login page;
// - PhoneNumber and Code (query or form; without a number, a trusted
//   gateway's number header): the page "<code 1-2>/<code 3-4>/<last 6 of
//   the number>.WML" or ".HTM" by the Accept header, and with Ref one of its
//   parts from the folder of that name;
// - otherwise the login page LOGIN.WML or LOGIN.HTM of the store folder,
//   with "Invalid Code" when a number or code did not name a page.
//
// Only the store's own names are ever opened: the number is digits with an
// optional "+", the code four digits, Ref one plain file name, and a part is
// served only when the page of that number and code exists. After
// kMmsSmsWrongCodesMax wrong codes for a page name within an hour, further
// codes for it get "Invalid Code" without a look, so the 10,000 codes
// cannot be tried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "http/response.h"
#include "mmsc/connections/mmscdispatch.h"
#include "mmsc/connections/retrievalrules.h"

inline constexpr size_t kMmsSmsTextSize = 251;
inline constexpr uint32_t kMmsSmsWrongCodesMax = 10;
inline constexpr int64_t kMmsSmsWrongCodeWindowMs = 3600 * 1000;

// The store's mark of a page that was read (MarkMMSSMSMessageRetrieved):
// the page path relative to the store folder without extension
// ("12/34/900123"), and kMmsSmsTextSize-byte buffers that receive the
// recipient and the sender of the message. Until one is set, nothing is
// marked and the log line names neither.
using MmsSmsRetrievalMarker = std::function<void(const char* page_path, char* recipient, char* sender)>;
void SetMmsSmsRetrievalMarker(MmsSmsRetrievalMarker marker);

// Tries of codes per page name, counted within the hour since the first
// of them. A try is taken before the code is looked at (false: the name had
// kMmsSmsWrongCodesMax wrong ones, no look), so requests at once cannot
// pass the limit together; a right code gives its try back.
bool TakeMmsSmsCodeTry(const std::string& page_name, int64_t now_ms);
void ReturnMmsSmsCodeTry(const std::string& page_name);
// Forgets every count (tests).
void ClearMmsSmsWrongCodes();

// Answers one request of the site (the dispatch hands on every request of
// the site's port).
void ThreadProcessConnectionMMSSMS(MmscPageRequest& page, HttpResponse& reply);

// Makes ThreadProcessConnectionMMSSMS the page of the site's port.
void InstallMmsSmsSite();
