// The gateway's own address routines: the web client check, the expansion of a recipient text
// through distribution list files, and the keys under which a GSM modem's
// message references are stored so that its status reports find their
// message again. The mask, local-address, dotted-address and phone-number
// routines that the MMSC shares are in store/addresses.h.
//
// Distribution list files lie in the folder DLists of the program-data
// folder: <data>/DLists/<account>/<name>.TXT for an account's lists, else
// <data>/DLists/<name>.TXT. An optional UTF-8 byte-order mark starts the
// file; one member per line (CR LF or LF, at most 249 characters), and only
// the text before the first blank counts, so a line may carry a comment or
// a name after a blank. A member is a phone number or a dotted IPv4
// address. Account folders and list names are found without regard to case.
#pragma once

#include <cstddef>
#include <cstdint>

#include <string>

#include "common/lists.h"

// 1 when a web client may use the gateway, by the [IPRestrictions] lists read
// at start (a change takes effect at the next start): 127.0.0.1 always,
// unless a Blocked mask names it exactly; any other address is refused by a
// matching Blocked mask, and allowed when there are no Allowed masks or one
// matches.
int IsClientAllowed(const char* address);

// Longest element of a recipient text that is kept; the rest of a longer
// element is dropped.
inline constexpr size_t kRecipientElementMax = 100;

// 1 when an element may name a distribution list: it holds no "\", "/" or
// ":", no two dots in a row, does not begin with a dot, and holds nothing a
// recipient text is split at (",", ";", blanks, control characters), so every
// name the list pages accept is one a send can expand (and is not empty).
int IsDistributionListName(const char* element);

// The folder that holds the lists of the account (the common folder when
// account is null or empty), found without regard to case, with a "/" at its
// end. With create, the folders that are missing are made. Returns 1 when the
// folder is there.
int GetDistributionListFolder(const char* account, bool create, std::string* folder);

// Appends the recipients of text to *list (created when null). The text is
// split at ",", ";", spaces and control characters; each element that names
// an existing list of the account (of the common folder when account is
// null or empty; there is no fall-back from an account's folder to the
// common one) is replaced by the list's members, any other element stands
// for itself. Each member or element is kept as it is when it is a dotted
// IPv4 address, else cleaned with CleanPhoneNumber (suffix, of suffix_size,
// receives the first ":" suffix met); what cleans to nothing is dropped.
// Duplicates and order are kept. Returns 1, or 0 when memory failed (*list
// is then null).
int ExpandRecipientList(const char* account, const char* text, StringList** list, char* suffix,
                        size_t suffix_size);

// The key of a status report's service-centre time stamp: the seven fields
// (year, month, day, hour, minute, second, zone; each the two-digit decimal
// value of its semi-octets, 0 to 99) as "%02X" each. out holds at least 15
// bytes.
void FormatModemTimestampKey(const uint8_t fields[7], char* out, size_t out_size);

// After a modem submission: finds "+CMGS:" in the modem's response (any
// case), skips spaces and reads the decimal reference; for a reference from
// 1 to 255 stores the key "%02X-<tail>" (tail: the last eight characters of
// the recipient) in the SMSC message-id store under the link, with the
// gateway message id up to its first "." (at most 249 characters), the
// submitting account, the sender and the recipient. Returns the store's
// result, 0 when nothing was stored.
int StoreModemMessageReference(const char* link, const char* modem_response, const char* gateway_id,
                               const char* account, const char* sender, const char* recipient);

// For a status report: looks up "<timestamp key>-<tail>" when the time-stamp
// key is not empty, then, when that finds nothing and the reference is not
// 0, "%02X-<tail>". The outputs are those of SMSCMessageIdGet (gateway id
// SMSC_GATEWAY_ID_SIZE, account SMSC_ACCOUNT_SIZE, sender and recipient
// SMSC_ADDRESS_SIZE; the recipient is also the input the tail is taken
// from). Returns 1 when the stored submission was found.
int FindModemMessageReference(const char* link, const char* timestamp_key, int reference,
                              char* gateway_id, char* account, char* sender, char* recipient);
