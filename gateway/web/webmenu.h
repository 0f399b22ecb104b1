// The web menu: static pages from the folder "html" of the account's own
// folder or of the program folder, served to a request that names no
// recipient, with blocks that are shown or hidden by the account's web
// options and credit file.
//
// A block lies between a start and an end marker such as
// "<!@@StartBlockMMS@@>" and "<!@@EndBlockMMS@@>" (found without regard to
// case). A shown block loses its markers, a hidden one is cut out whole; a
// start marker without its end marker is removed alone and its text stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "http/response.h"

// What decides which blocks a page shows.
struct WebMenuView {
  uint8_t WebOptions = 0;          // the account's SMSWebOptions, 0 without an account
  bool ShowCredits = false;        // an account with a credit file
  const char* CreditsText = "";    // its balance, for "@@AvailableCredits@@"
};

// Applies the blocks of every kind to the page text in place.
void ApplyWebMenuBlocks(std::string* page, const WebMenuView& view);

// The request path as a file path below "html": cut before "?", every "%"
// and two hex digits decoded, every "../" and "..\" removed until none is
// left. The leading "/" stays.
std::string WebMenuFilePath(const char* request_path);

// Sends the page for request_path: the account's copy (when account is not
// empty and has one) or the program's, else "default.htm" from the same two
// places, with its blocks applied; "HTTP/1.0 404 Not Found" when none opens.
void SendWebMenuPage(HttpResponse* reply, const char* request_path, const char* account,
                     const WebMenuView& view);

// The page of a request without recipients while the web menu is off:
// "Unknown Request" ("HTTP/1.0 200 OK" to a browser, else "HTTP/1.0 400 Bad
// Request").
void SendMenuDisabledPage(HttpResponse* reply, bool browser);
