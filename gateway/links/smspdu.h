// SMS-SUBMIT PDUs for GSM modems in PDU mode, and the user data header
// reader that the inbound store and the SMPP server use to recognise parts of
// long messages and MMS notifications.
//
// A modem takes an outbound message as the hexadecimal text of an SMS-SUBMIT
// TPDU, optionally preceded by the service-centre address field, and its
// "AT+CMGS=%u\r" command needs the TPDU's length in octets. Hexadecimal text
// here is always two upper-case digits per octet, high half first.
//
// The builder only ever produces a PDU that a modem can send as one message:
// user data over 160 septets or 140 octets, a relative validity beyond what
// one octet can hold, an address that is not a phone number of at most 20
// digits, or user data that is not hexadecimal text in hex mode are refused
// with a text that says why, and the caller fails the message permanently.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for the longest PDU text the builder writes (170 octets) and its NUL.
inline constexpr size_t kSubmitPduTextSize = 400;
// Room for an error text of the builder.
inline constexpr size_t kSubmitPduErrorSize = 160;

// The upper-case hex digit of the high half (half 0) or the low half (half
// not 0) of the value's low octet.
char HexNibbleChar(int half, unsigned value);

// Writes an address field as hexadecimal text: the number of digits, the type
// of address ("91" for a number starting with "+", else "81"; none for an
// empty address) and the digits as swapped semi-octets, the last one padded
// with "F": "+441234567890" gives "0C91442143658709", "12345" gives
// "05812143F5", "" gives "00". The characters are taken as they are;
// BuildSubmitPdu checks them first. Returns the characters written, 0 when
// the field does not fit into out_size (out is then empty).
size_t EncodeSemiOctetAddress(const char* address, char* out, size_t out_size);

// Builds an SMS-SUBMIT for one message.
//  pdu, pdu_size     the PDU text (kSubmitPduTextSize is always enough)
//  tpdu_length       the TPDU's length in octets (without the SMSC field)
//  recipient, smsc   numbers as cleaned by CleanPhoneNumber; an empty SMSC
//                    number gives "00" (the modem's stored service centre)
//  pid, dcs          TP-PID and TP-DCS
//  user_data         text mode: the message text in UTF-8, converted to GSM
//                    septets for a GSM 7-bit DCS, else sent octet by octet;
//                    hex mode: the user data as hex text, the header first
//  header_present    sets TP-UDHI (in hex mode the header is in user_data)
//  flags             SMSMessageFlags: 0x02 asks for a receipt (TP-SRR),
//                    0x01 for a reply path (TP-RP)
//  text_mode         1 text, 0 hex
//  validity          "2d", "12h", "30m" ... gives a relative TP-VP; anything
//                    else none
//  without_smsc      leave out the SMSC field (the link's ExcludeSMSC)
// The message reference is 00 while [SMSGW] TestZeroMR is on (read at every
// call), else the next value of one counter for the whole process, 1 to 255.
// Returns 1 when built; 0 when the message cannot go as one SMS-SUBMIT (the
// reason in error, pdu empty, no reference used).
int BuildSubmitPdu(char* pdu, size_t pdu_size, int32_t* tpdu_length, const char* recipient,
                   const char* smsc, uint8_t pid, uint8_t dcs, const char* user_data,
                   int32_t header_present, int32_t flags, int32_t text_mode, const char* validity,
                   int32_t without_smsc, char* error, size_t error_size);

// Reads the concatenation and port elements of a user data header given as
// hex text (its first octet the header length). Concatenation with an 8-bit
// reference (element 00) or a 16-bit one (element 08, of which only the low
// octet is kept) fills reference, part count and part number; the 16-bit
// application ports (element 05) fill the destination and, when present, the
// source port. Other elements are passed over; a header length above 149
// counts as 149, and values beyond the octets present are not taken. Every
// output is 0 when absent. Returns 1 when part count and part number are both
// non-zero. Any output pointer may be null.
int ParseUDH(const char* udh, uint8_t* reference, uint8_t* part_count, uint8_t* part_number,
             uint16_t* destination_port, uint16_t* source_port);
