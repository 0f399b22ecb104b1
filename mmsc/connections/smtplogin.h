// The steps of the MMSC's SMTP clients (the mail sender and MM4 routes):
// a reply waited for, a command and its reply, and the login on a
// connection that got its greeting (EHLO, STARTTLS whenever the peer offers
// it, then AUTH LOGIN). Every line goes to the debug log under the caller's
// tag, except the login data.
#pragma once

#include <cstdint>
#include <string>

#include "platform/tls/oxeltls.h"

// Waits up to seconds for one reply (WaitForResponseSMTP) and logs it under
// tag. True when it is positive.
bool SmtpWaitReply(int sock, TlsSession session, uint32_t seconds, std::string* reply, const char* tag);

// Sends one command line (logged under tag, or "(login data, not logged)"
// when secret) and waits up to seconds for its reply (logged too). True when
// the reply is positive.
bool SmtpCommand(int sock, TlsSession session, const std::string& line, uint32_t seconds, std::string* reply,
                 const char* tag, bool secret = false);

// True when a line of an EHLO reply names the extension (any case).
bool SmtpReplyOffers(const std::string& reply, const char* keyword);

// EHLO helo; when the reply offers STARTTLS and TLS is available, STARTTLS,
// the handshake with host's certificate and name checked (*session gets the
// TLS session) and EHLO again, else a warning that the login goes in clear;
// then AUTH LOGIN with the base64 user and password. False at the first step
// that fails (a failed handshake sends nothing more); *reply holds the last
// reply.
bool SmtpLogin(int sock, TlsSession* session, const std::string& host, const std::string& helo,
               const std::string& user, const std::string& password, uint32_t seconds, std::string* reply,
               const char* tag);
