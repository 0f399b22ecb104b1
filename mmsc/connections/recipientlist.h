// What the route workers read from a queued MMS PDU and from the recipient
// values of its queue entry: the PDU's To, Cc and Bcc lists, its message
// type, and which recipients a route may carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Longest entry of GetMMSRecipientList, kind prefix included.
inline constexpr size_t kMmsRecipientEntryMax = 500;

// Appends the To (0x97), Cc (0x82) and Bcc (0x81) addresses of the PDU's
// header (up to Content-Type) to list, each as "TO:", "CC:" or "BCC:" and
// the address, at most 500 characters in all and cut before "/TYPE=" (any
// case). Values that begin with an octet of 0 or with the high bit set are
// skipped; an Encoded-string-value gives its text after the charset.
void GetMMSRecipientList(const uint8_t* pdu, const uint8_t* end, std::vector<std::string>* list);

// The value octet of the PDU's first X-Mms-Message-Type field, 0x80
// (m-send-req) when there is none.
uint8_t GetMMSMessageType(const uint8_t* pdu, size_t size);

// True when a [Recipients] value is for route: its "/TYPE=VASP:" suffix
// (any case) names the route among its ":"-separated names (any case).
// Values without that suffix go by the routing table and give false here.
bool RecipientNamesRoute(std::string_view value, std::string_view route);
// True when the value carries a "/TYPE=VASP:" suffix at all.
bool RecipientHasVaspRoute(std::string_view value);
// The address of a [Recipients] value: the text before "/TYPE=" (any case).
std::string RecipientAddress(std::string_view value);
