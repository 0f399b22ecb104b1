// /PROVISION: other systems create, change and delete SMS accounts, MMSC
// users and SDK link entries with one HTTP request each, parameters in the
// query or the form body, and read a short plain-text answer whose first
// body line is "OK" or "ERROR".
#pragma once

struct WebRequest;

// Answers one request whose path begins with /PROVISION.
void ProcessProvisionRequest(WebRequest* request);
