// The request-to-operation mapping of /PROVISION, without any store: the
// parameters read with their length limits, the kind of entry, the
// WebOptions names, and the checks that keep names, numbers and SDK targets
// from reaching a folder path or an INI line they could break out of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "store/userkeys.h"

// Reads one parameter into value (size bytes with the NUL); returns 1 when
// the parameter is in the request at all (its value may be empty).
using ProvisionParamReader = std::function<int(const char* name, char* value, size_t size)>;

struct ProvisionRequest {
  std::string Type, AdminAction, Action, PhoneNumber, Name, Password, FullName;
  std::string EnableWebLogin, EnableSmppLogin, EnableSmtpLogin, EnableCreditBalance;
  // These four count as given when present, so that an empty value clears.
  std::string ForcedSenderAddress, RestrictIPAddress, ThrottleSpeed, RecipientAddresses;
  bool HasForcedSender = false, HasRestrict = false, HasThrottle = false, HasRecipients = false;
  std::string CreditsToAdd, MessageLimitPerDay, MessageLimitPerMonth, MessageLimitDefault;
  std::string WebOptions, IPAddress, IPPort;
  uint8_t WebOptionsByte = 0;  // 0 for a missing or unknown name
};

enum class ProvisionKind { None, Sms, Mms, SdkLink };

ProvisionRequest ReadProvisionRequest(const ProvisionParamReader& read);

// "SDKLink" by its first seven characters, "SMS" and "MMS" by their first
// three, any case.
ProvisionKind ProvisionKindOf(const std::string& type);

// "Advanced"/"All" 0xB0, "TextOnly"/"Text" 0xB1, "SMSMMS" 0xB2, "SMSWAPMM"
// 0xB3, "SMSMMSWAPMM" 0xB4 (any case); 0 for anything else.
uint8_t MapWebOptionsName(const char* name);

// A decimal limit of 0 to 2^31 - 1 (blanks around allowed); 0 when empty.
// Returns 0 for anything else.
int ParseProvisionLimit(const std::string& text, int32_t* value);

// IsAcceptableUserKey: an MMSC phone number or alias, or an account name,
// that may name a folder.

// An SDK phone number: "+" and digits (1 to 20 digits).
int IsAcceptableSdkNumber(const char* number);
// An SDK target: a dotted IPv4 address or a host name, ":", a port 1-65535.
// host and port are filled when given.
int IsAcceptableSdkTarget(const std::string& target, std::string* host = nullptr, int* port = nullptr);

// The target of an SDK Add or Modify: IPAddress (the caller's address when
// empty, then the caller's port when IPPort is empty too) and IPPort. Returns
// null with target set, or the error text.
const char* BuildSdkTarget(const ProvisionRequest& request, const char* client_address, uint16_t client_port,
                           std::string* target);
