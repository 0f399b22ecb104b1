/*
 * Decides who sent an MMS request and fills an MmscAuthResult for the caller.
 * AuthenticateMmscClient collects the login from the Basic header or the path, then runs the steps
 * in a fixed order, each ending in TakeUser or TakeVasp when it succeeds. The text parsing is done
 * in mmsccredentials, and the settings come from the current configuration snapshot. The account
 * stores are read on each request and written when a user is provisioned or the PDU version
 * changes. The last three functions offer the number rules to other callers.
 */
#include "mmsc/connections/mmscauth.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/debuglog.h"
#include "common/text.h"
#include "mmsc/connections/clientlists.h"
#include "mmsc/connections/httpheaders.h"
#include "mmsc/connections/mmsccredentials.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/core/oxelcore.h"
#include "store/addresses.h"

namespace {

constexpr char kTag[] = "AuthenticateMmscClient";

// Folds ASCII letters only, so the locale has no influence. The last comparison is true only when
// both texts ended together: "local" does not equal "localsystem".
bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

MsisdnHeaderRules RulesOf(const MmscSettingsRecord& s) {
  MsisdnHeaderRules rules;
  rules.Names = s.MSISDNHeader;
  rules.NokiaFormat = s.MSISDNHeaderNokiaFormat;
  rules.EricssonFormat = s.MSISDNHeaderEricssonFormat;
  rules.PrefixConvert = s.MSISDNHeaderPrefixConvert;
  return rules;
}

void LocalPrefixFor(const MmscConfig& config, const char* country_code, char* out, size_t size) {
  while (country_code && *country_code == '+') ++country_code;
  // Holds the 23 characters of the name, up to 17 of the country code and the terminator; snprintf
  // cuts a longer code. For "+44" the key is MSISDNHeaderLocalPrefix44, and for a null code the
  // plain name.
  char key[41];
  std::snprintf(key, sizeof key, "MSISDNHeaderLocalPrefix%s", country_code ? country_code : "");
  std::string value;
  // A key that is found decides even when its value is empty, which gives a country no national
  // prefix at all instead of the general one.
  if (config.Mmsc.ini.Find("MMSC", key, &value)) {
    std::snprintf(out, size, "%s", value.c_str());
  } else {
    std::snprintf(out, size, "%s", config.Values.MSISDNHeaderLocalPrefix);
  }
}

// Works in place. The prefix is looked up for the same default country code that is put before the
// number, so the two belong together.
void Internationalize(const MmscConfig& config, char* number, size_t size) {
  const char* code = config.Values.MSISDNHeaderDefaultCountryCode;
  char prefix[kMmscShortTextSize];
  LocalPrefixFor(config, code, prefix, sizeof prefix);
  MakeInternationalNumberWith(number, size, code, prefix);
}

// Takes over what an authenticated MMSC user brings, and stores the PDU's
// version byte in the record when it changed.
void TakeUser(MmscUserRecord* user, uint8_t pdu_version, MmscAuthResult* result) {
  result->Authenticated = true;
  result->UserName = user->PhoneNumber;
  result->FullName = user->FullName;
  char display[256];
  std::snprintf(display, sizeof display, "MMS user %s (%s)", user->PhoneNumber, user->Alias);
  result->DisplayName = display;
  // The record's IMSI is copied by its full field size and terminated here, so it may fill the
  // field without a terminator of its own.
  char imsi[sizeof user->IMSI + 1];
  std::memcpy(imsi, user->IMSI, sizeof user->IMSI);
  imsi[sizeof user->IMSI] = '\0';
  if (IsAllDigits(imsi)) result->Imsi = imsi;
  // The store is written only when the marker or the version differs, so repeated requests from
  // the same phone cost no write. The whole record is passed on, so user must be one read from the
  // store and not a partly filled one.
  if (user->VersionMarker != kMmscUserVersionMarker || user->MMSVersion != pdu_version) {
    user->VersionMarker = kMmscUserVersionMarker;
    user->MMSVersion = pdu_version;
    MMSCAddUser(user);
  }
}

// The name is the account name or, for a login by address, the client address. The "VASP:" prefix
// keeps it apart from a user's number in UserName.
void TakeVasp(const VASPAccountRecord& vasp, const char* name, MmscAuthResult* result) {
  result->Authenticated = true;
  result->Vasp = true;
  result->UserName = std::string("VASP:") + name;
  result->FullName = vasp.FullName;
  result->DisplayName = std::string("VASP user ") + name;
  result->VaspSenderAddress = vasp.SenderAddress;
  result->VaspForceSenderAddress = vasp.ForceSenderAddress != 0;
}

// Step 2: the number header of a trusted gateway decides, found or not.
void AuthenticateByNumberHeader(char* number, size_t size, const MmscConfig& config, uint8_t pdu_version,
                                MmscAuthResult* result) {
  // Comes first because the international form is the key for the lookup and for a new record. The
  // caller's buffer is changed, so its failure line also shows this form.
  Internationalize(config, number, size);
  MmscUserRecord user;
  std::memset(&user, 0, sizeof user);
  if (MMSCFindUserRecord(number, &user)) {
    DebugLogFormat(kTag, "msisdnHeader auth for user %s", number);
    TakeUser(&user, pdu_version, result);
    return;
  }
  if (!config.Values.MSISDNHeaderAutoProvision) {
    DebugLogFormat(kTag, "msisdnHeader user %s not provisioned", number);
    return;
  }
  // Cleared again so that nothing from the failed lookup can end up in the new record.
  std::memset(&user, 0, sizeof user);
  CopyBounded(user.PhoneNumber, number, sizeof user.PhoneNumber);
  std::snprintf(user.Password, sizeof user.Password, "%s", kMmscNoLoginMarker);
  user.VersionMarker = kMmscUserVersionMarker;
  user.MMSVersion = pdu_version;
  MMSCAddUser(&user);
  std::memset(&user, 0, sizeof user);
  // The new record is read back, and the user counts as authenticated only when the store really
  // returns it.
  if (MMSCFindUserRecord(number, &user)) {
    DebugLogFormat(kTag, "msisdnHeader auth (auto provision) for user %s", number);
    TakeUser(&user, pdu_version, result);
  } else {
    DebugLogFormat(kTag, "msisdnHeader unable to provision user %s", number);
  }
}

void AuthenticateVaspByName(const char* name, const char* password, const char* client, MmscAuthResult* result) {
  VASPAccountRecord vasp;
  std::memset(&vasp, 0, sizeof vasp);
  if (!VASPFindUserRecord(name, &vasp)) return;
  DebugLogFormat(kTag, "Found VASP user definition %s", name);
  // SecretEqualsNoCase refuses an empty stored password, so an account without one cannot be
  // opened by name; AuthenticateVaspByAddress serves those.
  if (!SecretEqualsNoCase(vasp.Password, password) || !vasp.AllowMM1) return;
  DebugLogFormat(kTag, "VASP password ok for %s", name);
  // An empty list means no limit on the address. The check follows the password, so this debug
  // line appears only for a client that knew it.
  if (vasp.AllowedAddresses[0] != '\0' && !AddressInMaskList(client, vasp.AllowedAddresses)) {
    DebugLogFormat(kTag, "VASP %s not allowed from this IP address", name);
    return;
  }
  TakeVasp(vasp, name, result);
}

// The marker is an ordinary text in the password field. It is tested before the comparison, since
// a client sending that same text would otherwise match it.
bool PasswordOpens(const MmscUserRecord& user, const char* password) {
  if (std::strcmp(user.Password, kMmscNoLoginMarker) == 0) return false;
  return SecretEqualsNoCase(user.Password, password);
}

void AuthenticateUser(const char* name, const char* password, uint8_t pdu_version, MmscAuthResult* result) {
  MmscUserRecord user;
  std::memset(&user, 0, sizeof user);
  std::string number = name;
  // The name is tried as a number first and as an alias only when that fails, so a number wins
  // over an alias with the same text. The password checked is that of the record finally found.
  if (!MMSCFindUserRecord(name, &user)) {
    char aliased[64] = "";
    if (!MMSCFindAlias(name, aliased)) {
      DebugLogFormat(kTag, "no find alias for %s", name);
      return;
    }
    DebugLogFormat(kTag, "got alias %s for %s", name, aliased);
    number = aliased;
    std::memset(&user, 0, sizeof user);
    if (!MMSCFindUserRecord(aliased, &user)) {
      DebugLogFormat(kTag, "no find user for user %s", aliased);
      return;
    }
  }
  if (!PasswordOpens(user, password)) {
    DebugLogFormat(kTag, "no auth for user %s", number.c_str());
    return;
  }
  DebugLogFormat(kTag, "got auth for user %s", number.c_str());
  TakeUser(&user, pdu_version, result);
}

void AuthenticateVaspByAddress(const char* client, MmscAuthResult* result) {
  char name[51];
  std::snprintf(name, sizeof name, "%s", client);
  VASPAccountRecord vasp;
  std::memset(&vasp, 0, sizeof vasp);
  if (!VASPFindUserRecord(name, &vasp)) return;
  // Only an account with an empty password may be known by address alone. One with a password has
  // to name itself and give it.
  if (vasp.Password[0] != '\0' || !vasp.AllowMM1) return;
  TakeVasp(vasp, name, result);
}

}  // namespace

void AuthenticateMmscClient(const HttpRequest& request, uint8_t pdu_version, MmscAuthSteps steps,
                            MmscAuthResult* result) {
  *result = MmscAuthResult{};
  // The snapshot is held until the function returns, which keeps the reference s valid even if a
  // new configuration is loaded meanwhile.
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const MmscSettingsRecord& s = config->Values;
  const char* client = request.ClientAddress;
  std::string_view target = DropAbsoluteUrl(request.Target);

  MmscPathCredentials path;
  ParseCredentialPath(target, &path);
  result->Mm1Path = path.Mm1;
  result->EaifPath = path.Eaif;
  char user[kMmscAuthUserSize];
  char password[kMmscAuthPasswordSize];
  // User and password come from the same source. When the header gives no usable login, both are
  // replaced by the path's, so a name from one is never paired with a password from the other.
  if (!ParseBasicAuth(request.Head, user, sizeof user, password, sizeof password)) {
    std::snprintf(user, sizeof user, "%s", path.User);
    std::snprintf(password, sizeof password, "%s", path.Password);
  }
  result->QueryParameters = ParseMmscQueryParameters(target);
  for (const std::string& p : result->QueryParameters) DebugLog(kTag, MaskedQueryParameter(p).c_str());
  const bool vasp_path = path.Mm1 || path.Eaif;
  // A delivery report is a service provider's, on its EAIF path only.
  if (steps == MmscAuthSteps::DeliveryReport && !path.Eaif) return;

  if (steps == MmscAuthSteps::Submission) {
    // 1. The gateway on this machine.
    if (EqualsNoCase(user, "localsystem") && SecretEqualsNoCase(s.LocalSystemPassword, password) &&
        IsLocalAddress(client)) {
      result->Authenticated = true;
      result->LocalSystem = true;
      result->DisplayName = "LocalSystem";
      return;
    }
    // 2. A phone named by a trusted gateway; found or not, no later step.
    char number[kMmscMsisdnSize];
    // The header is parsed only for a client on the gateway list; from another client it is
    // ignored and the named account below decides.
    if (s.MSISDNHeader[0] != '\0' && IsMSISDNGatewayAllowed(client) &&
        ParseMsisdnHeader(request, number, sizeof number)) {
      AuthenticateByNumberHeader(number, sizeof number, *config, pdu_version, result);
      if (!result->Authenticated) WriteMMSCLog("MMSIN", client, number, "", "User Not Defined", "FAILED", 0);
      return;
    }
  }
  // The path selects the store: with a route word the name is looked up among the service
  // providers, without one among the users, and neither falls back to the other.
  if (user[0] != '\0') {
    // 3. A named account.
    if (vasp_path) {
      AuthenticateVaspByName(user, password, client, result);
    } else if (steps == MmscAuthSteps::Submission) {
      AuthenticateUser(user, password, pdu_version, result);
    }
  } else if (vasp_path) {
    // 4. A service provider known by its address.
    AuthenticateVaspByAddress(client, result);
  }
  if (!result->Authenticated) WriteMMSCLog("MMSIN", client, user, "", "User Not Defined", "FAILED", 0);
}

// The parser does no logging itself. It collects notes, and they are written to the debug log
// here, whether or not a number was found.
bool ParseMsisdnHeader(const HttpRequest& request, char* number, size_t size) {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  std::vector<std::string> notes;
  bool found = ParseMsisdnHeaderWith(request.Head, RulesOf(config->Values), number, size, &notes);
  for (const std::string& note : notes) DebugLog(kTag, note.c_str());
  return found;
}

// A null country code is accepted and leads to the general prefix; a missing or zero-size buffer
// returns false before anything is written.
bool GetMSISDNLocalPrefix(const char* country_code, char* out, size_t size) {
  if (!out || size == 0) return false;
  LocalPrefixFor(*CurrentMmscConfig(), country_code, out, size);
  return out[0] != '\0';
}

void MakeInternationalNumber(char* number, size_t size) { Internationalize(*CurrentMmscConfig(), number, size); }
