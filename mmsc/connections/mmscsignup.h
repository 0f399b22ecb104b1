// The MMSC's sign-up site under /SIGNUP and its password recovery under
// /PASSWORD, served without a login on the web ports.
//
// Sign-up: the visitor gives a phone number in international form, gets a
// code by SMS (a queue file of the gateway in its queue folder), types the
// code, chooses an e-mail account name (the user's alias) and a password,
// and the MMSC creates the user; the last page leads to the subscriber
// pages (/USER). A number that is already registered is refused at every
// step, and creating the account never replaces a user. Password recovery
// sends a registered user's login by SMS through the gateway's send API.
// The limits of selfservicelimits.h hold the SMS back.
//
// Pages come from the template folder MMSCSIGNUP beside the program
// (INDEX.HTM, AUTHCODE.HTM, ACCOUNT.HTM, SUCCESS.HTM, PASSWORD.HTM,
// PASSWORDSENT.HTM); any other file of the folder is served as it is.
#pragma once

#include "mmsc/connections/mmscdispatch.h"

inline constexpr char kMmscSignupFolder[] = "MMSCSIGNUP";

void ProcessSignupRequest(MmscPageRequest& page, HttpResponse& reply);
void ProcessPasswordRequest(MmscPageRequest& page, HttpResponse& reply);
