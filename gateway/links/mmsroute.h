// Received MMS that have a route: a VASP of the local MMSC (an entry of its
// VASP queue) or an e-mail address (an m-send-req posted to the local MMSC
// as the internal account, which mails it). A marker "(FM:address)" in the
// subject may choose an e-mail route.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the routing takes from the configuration.
struct InboundMMSRouteSettings {
  bool EmbedSenderAddressEnabled = false;
  std::string EmbedSenderDefaultDomain;
  std::string DomainName;                // [MMSC] DomainName
  std::string MmscIPAddress = "127.0.0.1";
  uint16_t MmscWebPort = 8080;
  std::string LocalSystemPassword;       // of the internal account localsystem
};

// The settings of the current configuration.
InboundMMSRouteSettings CurrentInboundMMSRouteSettings();

// The longest address a subject's marker gives.
inline constexpr size_t kEmbeddedAddressMax = 149;

// With EmbedSenderAddressEnabled, a subject holding "(FM:" (any case), then
// blanks and an address up to ")" or a blank, replaces the route (a buffer of
// route_size) by that address; an address without "@" gets "@" and
// EmbedSenderDefaultDomain, else DomainName. Without either domain, or
// without a marker or an address, the route stays as it was.
void CheckEmbedSenderAddress(const InboundMMSRouteSettings& settings, const uint8_t* message_buffer,
                             uint32_t message_offset, uint32_t message_length, char* route, size_t route_size);

// Hands the message on along the route: a route with "@" goes by e-mail
// (RouteInboundMMSToEMail); any other route names a VASP, and the message
// (an m-retrieve-conf, or a report when its type is missing or
// m-delivery-ind) becomes an entry of the MMSC's VASP queue
// (store/vaspqueue.h). Returns 1 when handed on, 0 when not.
int RouteInboundMMSToVASP(const InboundMMSRouteSettings& settings, const char* route, const char* recipient,
                          const uint8_t* notification, uint32_t notification_length,
                          const uint8_t* message_buffer, uint32_t message_offset, uint32_t message_length);

// Posts a retrieved message (m-retrieve-conf) to the local MMSC as an
// m-send-req to the address, its Cc and Bcc fields left out so that the MMSC
// sends it to the address alone. The internal account's password goes only
// to an address of this machine. Returns 1 when the MMSC answered with
// status 200.
int RouteInboundMMSToEMail(const InboundMMSRouteSettings& settings, const char* address,
                           const uint8_t* notification, uint32_t notification_length,
                           const uint8_t* message_buffer, uint32_t message_offset, uint32_t message_length);

// The m-send-req that RouteInboundMMSToEMail posts (header block and body).
// Empty when the message is not an m-retrieve-conf.
std::string BuildEMailRouteRequest(const char* address, const uint8_t* notification, uint32_t notification_length,
                                   const uint8_t* message, uint32_t message_length);
