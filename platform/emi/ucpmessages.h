// What the UCP/EMI messages mean to the gateway: the records the library
// sends, made from the entries' arguments, and what the SMSC's deliveries
// and notifications hand to the receive callback. Pure functions of their
// arguments; the message-id store is consulted by the caller.
#pragma once

#include <cstdint>
#include <string>

#include "platform/emi/ucpcodec.h"

// Message flags of the submit entries and of the receive callback.
inline constexpr int kUcpFlagReceiptRequested = 0x02;
inline constexpr int kUcpFlagIsReceipt = 0x04;
inline constexpr int kUcpFlagReceiptDelivered = 0x08;
inline constexpr int kUcpFlagReceiptEnroute = 0x10;
inline constexpr int kUcpFlagReceiptFailed = 0x20;
inline constexpr int kUcpFlagFailureReceipt = 0x40;

// OTOA of an alphanumeric originator; of an international number.
inline constexpr char kUcpOtoaAlphanumeric[] = "5039";
inline constexpr char kUcpOtoaInternational[] = "1139";

// The arguments of a submit, as the gateway gives them.
struct UcpSubmitArgs {
  std::string Sender;
  std::string Recipient;
  int Pid = 0;
  int Dcs = 0;
  std::string Udh;   // hex, with its length octet
  std::string Data;  // UTF-8 text, or hex when Binary
  int Flags = 0;
  int Binary = 0;
};

// The login (operation 60): OAdC the user, OTON 6, ONPI 5, STYP 1, PWD the
// password as IRA hex, VERS 0100.
UcpSession60 MakeUcpLogin(const std::string& user, const std::string& password);
// The enquire link (operation 31): AdC the user, PID 0539.
UcpAlert31 MakeUcpAlert(const std::string& user);

// The submit (operation 51). False with *error set when the message cannot
// be expressed (bad hex, a recipient that is no number, a field too long).
bool MakeUcpSubmit(const UcpSubmitArgs& args, UcpMessage5x* out, std::string* error);

// Text to IRA hex: UTF-8 to the GSM alphabet's characters (what a handset
// can show), written as Windows-1252 octets in hex; and back.
std::string Utf8ToIraHex(const std::string& text);
std::string IraHexToUtf8(const std::string& hex);

// An alphanumeric originator: its GSM septets packed, in hex, after two hex
// digits that count the useful semi-octets; and back.
std::string EncodeUcpAlphanumericAddress(const std::string& text);
std::string DecodeUcpAlphanumericAddress(const std::string& field);

// What a delivery (52) or notification (53) means.
struct UcpInbound {
  std::string Sender;
  std::string Recipient;
  int Pid = 0;
  int Dcs = 0;
  std::string Udh;   // hex
  std::string Data;  // UTF-8 text, or hex when Binary
  int Flags = 0;
  int Binary = 0;
  std::string SmscId;  // "AdC:SCTS", the key of the message-id store
};
// ot: 52 or 53. For a notification (sent to the original submitter: AdC
// the original sender, OAdC the original recipient): the receipt flags of
// Dst (0 delivered, 1 buffered, 2 not delivered; anything else counts as not
// delivered), sender the original recipient, the key "OAdC:SCTS" of the
// original submit. False when the record lacks what it must have (a 52's
// AdC, a 53's OAdC, a known MT, well-formed hex): the SMSC is answered with a
// syntax NACK.
bool InterpretUcpDelivery(const UcpMessage5x& record, int ot, UcpInbound* out);

// The store key of an accepted submit, from its positive result's system
// message "AdC:SCTS" (empty when it has none). A result without a usable
// system message gets the AdC and nothing else: no receipt can match it.
std::string UcpSubmitKey(const std::string& system_message);
