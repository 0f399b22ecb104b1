// The distribution list and address book pages of the web interface:
// "/DLists" lists, creates, deletes, imports and edits the named lists of the
// request's account, "/AddrBook" edits and imports its address book. A send
// request may then name a list instead of phone numbers (ExpandRecipientList
// expands it).
//
// Both answer with HTML pages built from the templates "DList Index.htm",
// "DList Members.htm", "DList Import.htm", "Address Book.htm" and
// "Address Book Import.htm" of the HTML folder beside the program (names
// found without regard to case), values HTML-escaped, or with plain text for
// the "List" actions, so that a form and a script can both use them. When no
// template opens the answer is "HTTP/1.0 404 Not Found".
//
// Everything lies in the account's lists folder (gateway/core/addresses.h);
// the files are described in gateway/web/dlistfiles.h. A list name is reduced
// to its base name and must pass IsDistributionListName: a name a send could
// not expand, or one that would leave the folder, names no list here either.
#pragma once

struct WebRequest;

// "/DLists" for the account (empty: the common lists folder). The request's
// credentials have been checked.
void HandleDistributionListRequest(WebRequest* request, const char* account);

// "/AddrBook" for the account (empty: the common lists folder).
void HandleAddressBookRequest(WebRequest* request, const char* account);
