// Who posted an MMS PDU to the web port: the internal account localsystem
// (the gateway posting from this machine), a phone named by the number
// header of a trusted WAP gateway (created as a user on first sight when
// auto-provisioning is on), a service provider (VASP) account by name or by
// client address, or an MMSC user with password (or alias and password).
// The first of these that matches wins; an unauthenticated request gets the
// MMSC log line "MMSIN,<client>,<user>,,User Not Defined,FAILED".
//
// Credentials come from Basic authorization, else from the path
// ("/[mm1/|eaif/]user=password[?query]"). Passwords compare without regard
// to case and in constant time; an empty stored password never matches, and
// a user created from a number header ("**NoLoginMarker**") cannot log in
// with a password at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/request.h"

// The password of a user created from a number header.
inline constexpr char kMmscNoLoginMarker[] = "**NoLoginMarker**";
// The record's version marker saying its MMS version byte is valid.
inline constexpr uint8_t kMmscUserVersionMarker = 0xCE;

struct MmscAuthResult {
  bool Authenticated = false;
  bool LocalSystem = false;   // exempt from quota and pre-authorisation
  bool Vasp = false;
  bool Mm1Path = false;       // "mm1/" route word
  bool EaifPath = false;      // "eaif/" route word
  std::string UserName;       // the user's number, "VASP:" + account or address, empty for localsystem
  std::string FullName;
  std::string DisplayName;    // "LocalSystem", "MMS user %s (%s)", "VASP user %s"
  std::string VaspSenderAddress;
  bool VaspForceSenderAddress = false;
  std::string Imsi;           // when all digits
  std::vector<std::string> QueryParameters;
};

// Which checks apply: a submission (m-send-req, m-forward-req,
// m-read-rec-ind) tries all; a delivery report (m-delivery-ind) only the
// service-provider checks, on an EAIF path.
enum class MmscAuthSteps { Submission, DeliveryReport };

// Authenticates the client of a request whose PDU has that version byte.
// Writes the debug lines of each step and, when it ends unauthenticated, the
// MMSC log line.
void AuthenticateMmscClient(const HttpRequest& request, uint8_t pdu_version, MmscAuthSteps steps,
                            MmscAuthResult* result);

// ---- The same rules on the current configuration ----------------------------

// The number of the request's phone-number header (names: MSISDNHeader,
// forms and prefix conversion of the configuration). True when found.
bool ParseMsisdnHeader(const HttpRequest& request, char* number, size_t size);
// The national prefix for that country code (a leading "+" ignored):
// [MMSC] MSISDNHeaderLocalPrefix<code>, else MSISDNHeaderLocalPrefix
// (default "0"). True when the result is not empty.
bool GetMSISDNLocalPrefix(const char* country_code, char* out, size_t size);
// The number made international with MSISDNHeaderDefaultCountryCode and its
// national prefix (mmsc/connections/mmsccredentials.h).
void MakeInternationalNumber(char* number, size_t size);
