// The provisioning API.

#include "gateway/web/admin/provision.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/debuglog.h"
#include "common/fileutil.h"
#include "common/text.h"
#include "gateway/core/settings.h"
#include "gateway/web/admin/admin.h"
#include "gateway/web/admin/mmscusers.h"
#include "gateway/web/admin/provisionmap.h"
#include "gateway/web/params.h"
#include "gateway/web/replies.h"
#include "gateway/web/webserver.h"
#include "platform/acct/oxelacct.h"
#include "platform/core/oxelcore.h"
#include "platform/ini.h"
#include "store/credits.h"
#include "store/queuedirs.h"

namespace {

// Answers plain-text requests that add, change or delete SDK links, MMSC users and SMS accounts,
// or ask for an account's credits. ProcessProvisionRequest reads the parameters into a
// ProvisionRequest, picks the operation by its type and writes the reply from the Outcome it gets
// back. An operation that had to send a 401 sets Answered, and then nothing more is written. SDK
// links and routing entries are keys of SMSGW.INI, so the gateway settings are reloaded after
// these are written.
constexpr char kTag[] = "ProcessProvisionRequest";
constexpr char kRoutingSection[] = "Inbound SMS Routing";
constexpr char kSdkSection[] = "SDKLink";

// What an operation ends with: an error, or OK with an optional extra line;
// Answered when a 401 reply has been written instead.
struct Outcome {
  // An Error hides Extra in the reply; an Outcome left as it is made gives a plain OK.
  std::string Error;
  std::string Extra;
  bool Answered = false;
};

Outcome Fail(const char* format, const std::string& value = "") {
  // An echoed value never breaks the answer's lines.
  std::string shown = value;
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  char text[256];
  std::snprintf(text, sizeof text, format, shown.c_str());
  Outcome o;
  o.Error = text;
  return o;
}

std::string SmsgwIniPath() {
  char path[OXELACCT_PATH_SIZE] = "";
  SMSIniGetFilename(path);
  return path;
}

void CopyField(char* field, size_t size, const std::string& value) { CopyBounded(field, value.c_str(), size); }

bool Yes(const std::string& value) { return ParseYesNo(value.c_str()) != 0; }

// The host of an "address:port" entry.
std::string HostOf(const std::string& entry) {
  size_t colon = entry.rfind(':');
  return colon == std::string::npos ? entry : entry.substr(0, colon);
}

// ---- SDK links --------------------------------------------------------------

Outcome SdkLink(WebRequest* request, const ProvisionRequest& r) {
  // Holding the configuration for the whole call makes the existing entry below come from the same
  // settings as this switch.
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  if (!config->Values.SDKLinkEnabled) {
    return Fail("SDKLink not enabled.  Add SDKLinkEnabled=Yes under [SMSGW] header of SMSGW.INI");
  }
  // Add and Modify do the same here: both write the target under the number, whether or not an
  // entry exists.
  const bool add = CompareTextNoCase(r.Action.c_str(), "Add") == 0 || CompareTextNoCase(r.Action.c_str(), "Modify") == 0;
  const bool del = CompareTextNoCase(r.Action.c_str(), "Delete") == 0;
  if (!add && !del) return Fail("Unsupported request (invalid or missing Action)");
  std::string target;
  if (add) {
    if (const char* error = BuildSdkTarget(r, request->ClientAddress, request->ClientPort, &target)) return Fail(error);
  } else if (r.PhoneNumber.empty()) {
    return Fail("Missing PhoneNumber in request");
  }
  // Only numbers and targets that cannot add a key or a section reach the
  // file.
  if (!IsAcceptableSdkNumber(r.PhoneNumber.c_str())) return Fail("Invalid PhoneNumber %s", r.PhoneNumber);
  // Filled for an add only, and compared with the client's address below.
  std::string host;
  if (add && !IsAcceptableSdkTarget(target, &host)) return Fail("Invalid IP address or port %s", target);

  // Without the administrator's login a client may only point a number at
  // its own address, and only change or delete entries that point there.
  const std::string existing = ConfigText(*config, kSdkSection, r.PhoneNumber.c_str());
  if (!HasAdminLogin(request)) {
    bool own_target = !add || host == request->ClientAddress;
    bool own_entry = existing.empty() || HostOf(existing) == request->ClientAddress;
    if (!own_target || !own_entry || (del && existing.empty())) {
      // There is nothing to remove, so the answer is OK and the file is not touched.
      if (del && existing.empty()) return Outcome{};
      SendAdminAuthRequired(request->Reply, kAdminRealm);
      Outcome o;
      o.Answered = true;
      return o;
    }
  }
  const std::string ini = SmsgwIniPath();
  // A null value removes the key, which is how a delete is done.
  if (!IniWriteString(kSdkSection, r.PhoneNumber.c_str(), add ? target.c_str() : nullptr, ini.c_str())) {
    return Fail(add ? "Error adding user" : "Error deleting user");
  }
  // The next request reads the existing entry from the loaded settings and not from the file, so
  // it would miss this change without the reload.
  ReloadGatewaySettings();
  DebugLogFormat(kTag, "SDKLink %s %s %s", add ? "set" : "removed", r.PhoneNumber.c_str(), target.c_str());
  return Outcome{};
}

// ---- MMSC users -------------------------------------------------------------

Outcome MmsAdd(const ProvisionRequest& r) {
  // Name is the user's alias and may be left out. The checks all come before MMSCAddUser, so a
  // request they refuse stores nothing.
  if (r.PhoneNumber.empty()) return Fail("No PhoneNumber specified");
  if (!IsAcceptableUserKey(r.PhoneNumber.c_str())) return Fail("Invalid PhoneNumber %s", r.PhoneNumber);
  if (!r.Name.empty() && !IsAcceptableUserKey(r.Name.c_str())) return Fail("Invalid Name %s", r.Name);
  MmscUserRecord record{};
  if (MMSCFindUserRecord(r.PhoneNumber.c_str(), &record)) return Fail("PhoneNumber %s already defined", r.PhoneNumber);
  char owner[64] = "";
  if (!r.Name.empty() && MMSCFindAlias(r.Name.c_str(), owner)) return Fail("Name %s already defined", r.Name);
  // Starts again from a blank record, whatever the lookup above may have left in it.
  record = MmscUserRecord{};
  CopyField(record.PhoneNumber, sizeof record.PhoneNumber, r.PhoneNumber);
  CopyField(record.Alias, sizeof record.Alias, r.Name);
  CopyField(record.Password, sizeof record.Password, r.Password);
  CopyField(record.FullName, sizeof record.FullName, r.FullName);
  // The limits count only as a pair: when one is missing both stay 0, and when one cannot be
  // parsed the request is refused.
  if (!r.MessageLimitPerDay.empty() && !r.MessageLimitPerMonth.empty()) {
    int32_t day = 0, month = 0;
    if (!ParseProvisionLimit(r.MessageLimitPerDay, &day) || !ParseProvisionLimit(r.MessageLimitPerMonth, &month)) {
      return Fail("Error adding user");
    }
    record.MessageLimitPerDay = day;
    record.MessageLimitPerMonth = month;
  }
  if (!MMSCAddUser(&record)) return Fail("Error adding user");
  if (!r.Name.empty() && !MMSCAddAlias(r.Name.c_str(), record.PhoneNumber)) return Fail("Error adding user");
  return Outcome{};
}

// An unknown number is not refused but stored as a new user, starting from a blank record. For a
// known one, empty parameters keep the stored values.
Outcome MmsModify(WebRequest* request, const ProvisionRequest& r) {
  if (r.PhoneNumber.empty()) return Fail("No PhoneNumber specified");
  if (!AdminPasswordCheck(request, 0)) {
    Outcome o;
    o.Answered = true;
    return o;
  }
  if (!IsAcceptableUserKey(r.PhoneNumber.c_str())) return Fail("Invalid PhoneNumber %s", r.PhoneNumber);
  if (!r.Name.empty() && !IsAcceptableUserKey(r.Name.c_str())) return Fail("Invalid Name %s", r.Name);
  char owner[64] = "";
  // An alias that already points at this number is no clash, so a request may repeat the user's
  // present name.
  if (!r.Name.empty() && MMSCFindAlias(r.Name.c_str(), owner) && std::strcmp(owner, r.PhoneNumber.c_str()) != 0) {
    return Fail("Name %s already defined", r.Name);
  }
  MmscUserRecord record{};
  const bool existed = MMSCFindUserRecord(r.PhoneNumber.c_str(), &record) != 0;
  if (!existed) record = MmscUserRecord{};
  // Copied before Alias is overwritten below, because the old alias entry can only be deleted by
  // its old name.
  const std::string old_alias = record.Alias;
  int32_t day = record.MessageLimitPerDay, month = record.MessageLimitPerMonth;
  // The default switch wins over given limits and stores 0 for both. With 50 and 1000 stored, a
  // request that gives only a daily 20 changes neither, since both must be given.
  if (Yes(r.MessageLimitDefault)) {
    day = month = 0;
  } else if (!r.MessageLimitPerDay.empty() && !r.MessageLimitPerMonth.empty()) {
    if (!ParseProvisionLimit(r.MessageLimitPerDay, &day) || !ParseProvisionLimit(r.MessageLimitPerMonth, &month)) {
      return Fail("Error modifying user");
    }
  }
  CopyField(record.PhoneNumber, sizeof record.PhoneNumber, r.PhoneNumber);
  if (!r.Name.empty()) CopyField(record.Alias, sizeof record.Alias, r.Name);
  if (!r.Password.empty()) CopyField(record.Password, sizeof record.Password, r.Password);
  if (!r.FullName.empty()) CopyField(record.FullName, sizeof record.FullName, r.FullName);
  record.MessageLimitPerDay = day;
  record.MessageLimitPerMonth = month;
  if (!MMSCAddUser(&record)) return Fail("Error modifying user");
  // The old alias goes once the new record is stored, so a failure loses
  // nothing.
  if (existed && !r.Name.empty() && !old_alias.empty() && CompareTextNoCase(old_alias.c_str(), r.Name.c_str()) != 0) {
    MMSCDeleteAlias(old_alias.c_str());
  }
  if (!r.Name.empty() && !MMSCAddAlias(r.Name.c_str(), record.PhoneNumber)) return Fail("Error modifying user");
  return Outcome{};
}

Outcome MmsDelete(WebRequest* request, const ProvisionRequest& r) {
  // This comes before the lookup, so a client that fails it is not told whether the number exists.
  if (!AdminPasswordCheck(request, 1)) {
    Outcome o;
    o.Answered = true;
    return o;
  }
  if (r.PhoneNumber.empty()) return Fail("No PhoneNumber specified");
  MmscUserRecord record{};
  if (!IsAcceptableUserKey(r.PhoneNumber.c_str()) || !MMSCFindUserRecord(r.PhoneNumber.c_str(), &record)) {
    return Fail("User %s not found", r.PhoneNumber);
  }
  // The record was read above because its alias is needed once the user is gone. When the delete
  // fails, the alias and the folder stay.
  if (!MMSCDeleteUser(r.PhoneNumber.c_str())) return Fail("Error deleting user");
  if (record.Alias[0]) MMSCDeleteAlias(record.Alias);
  DeleteMMSCUserFolder(r.PhoneNumber.c_str());
  return Outcome{};
}

// Keys are cut to their record fields first, so the record, its alias, its
// INI key and its folders all name the same entry.
std::string CutToField(const std::string& text, size_t field_size) { return text.substr(0, field_size - 1); }

Outcome Mms(WebRequest* request, ProvisionRequest r) {
  // One place is left for the closing zero: a field of 16 bytes keeps 15 characters. The request
  // is this function's own copy, so the caller's is not changed.
  r.PhoneNumber = CutToField(r.PhoneNumber, sizeof MmscUserRecord::PhoneNumber);
  r.Name = CutToField(r.Name, sizeof MmscUserRecord::Alias);
  if (CompareTextNoCase(r.AdminAction.c_str(), "Add") == 0) return MmsAdd(r);
  if (CompareTextNoCase(r.AdminAction.c_str(), "Modify") == 0) return MmsModify(request, r);
  if (CompareTextNoCase(r.AdminAction.c_str(), "Delete") == 0) return MmsDelete(request, r);
  return Fail("Unsupported request (invalid or missing AdminAction)");
}

// ---- SMS accounts -----------------------------------------------------------

std::string CreditText(const std::string& name, int check_only, int64_t amount) {
  // One call both changes and reads the balance: check_only 1 with amount 0 asks for it, and a
  // negative amount adds to it.
  char text[64];
  FormatCredits(ChargeSMSCredits(name.c_str(), nullptr, 0, amount, check_only), text, sizeof text);
  return text;
}

// The credit file's existence, then the credits to add.
void ApplyCredits(const ProvisionRequest& r, bool switch_given, int log_number) {
  // Acts only when the file's existence differs from what is asked, so a repeated Yes does not
  // create the file anew over an existing balance.
  if (switch_given && (SMSCreditFileExists(r.Name.c_str()) != 0) != Yes(r.EnableCreditBalance)) {
    if (Yes(r.EnableCreditBalance)) CreateSMSCreditFile(r.Name.c_str());
    else DeleteSMSCreditFile(r.Name.c_str());
  }
  if (r.CreditsToAdd.empty()) return;
  // Credits need a file, so one is created even when the switch did not ask for it. A CreditsToAdd
  // of 10 is charged as -10, which raises the balance by 10.
  if (!SMSCreditFileExists(r.Name.c_str())) CreateSMSCreditFile(r.Name.c_str());
  std::string balance = CreditText(r.Name, 0, -ParseCredits(r.CreditsToAdd.c_str()));
  DebugLogFormat(kTag, "AdjustUserCreditBalance #%d %s", log_number, balance.c_str());
}

bool WriteRouting(const ProvisionRequest& r) {
  const std::string ini = SmsgwIniPath();
  // An empty recipient list removes the user's key instead of writing an empty one.
  int ok = IniWriteString(kRoutingSection, r.Name.c_str(),
                          r.RecipientAddresses.empty() ? nullptr : r.RecipientAddresses.c_str(), ini.c_str());
  ReloadGatewaySettings();
  return ok != 0;
}

Outcome SmsAdd(SMSUserFileHandle db, const ProvisionRequest& r) {
  SMSAccountRecord record{};
  if (SMSFindUserRecord(db, r.Name.c_str(), &record)) return Fail("UserName %s already defined", r.Name);
  record = SMSAccountRecord{};
  int32_t day = 0, month = 0;
  // Unlike in MmsAdd, both limits go to the parser even when they are empty, and a failure in
  // either refuses the account before it is stored.
  if (!ParseProvisionLimit(r.MessageLimitPerDay, &day) || !ParseProvisionLimit(r.MessageLimitPerMonth, &month)) {
    return Fail("Error adding user");
  }
  CopyField(record.UserName, sizeof record.UserName, r.Name);
  CopyField(record.FullName, sizeof record.FullName, r.FullName);
  CopyField(record.Password, sizeof record.Password, r.Password);
  record.MessageLimitPerDay = day;
  record.MessageLimitPerMonth = month;
  // The record holds the opposite of the parameter: Yes gives 0, while No or a missing parameter
  // gives 1, so a new account has no web login unless the request asks for it.
  record.WebLoginDisabled = r.EnableWebLogin.empty() ? 1 : (Yes(r.EnableWebLogin) ? 0 : 1);
  record.WebOptions = r.WebOptionsByte;
  record.EnableSmppLogin = Yes(r.EnableSmppLogin) ? 1 : 0;
  record.EnableSmtpLogin = Yes(r.EnableSmtpLogin) ? 1 : 0;
  CopyField(record.ForcedSenderAddress, sizeof record.ForcedSenderAddress, r.ForcedSenderAddress);
  CopyField(record.RestrictIPAddress, sizeof record.RestrictIPAddress, r.RestrictIPAddress);
  CopyField(record.ThrottleSpeed, sizeof record.ThrottleSpeed, r.ThrottleSpeed);
  if (!SMSAddUser(db, &record)) return Fail("Error adding user");
  // Routing and credits follow once the account is stored; when the routing cannot be written, the
  // credits are not touched.
  if (!WriteRouting(r)) return Fail("Error adding user");
  ApplyCredits(r, true, 3);
  return Outcome{};
}

Outcome SmsModify(SMSUserFileHandle db, const ProvisionRequest& r) {
  SMSAccountRecord record{};
  // An unknown name is stored as a new account from a blank record, as in MmsModify.
  if (!SMSFindUserRecord(db, r.Name.c_str(), &record)) record = SMSAccountRecord{};
  int32_t day = record.MessageLimitPerDay, month = record.MessageLimitPerMonth;
  if (Yes(r.MessageLimitDefault)) {
    day = month = 0;
  } else if (!r.MessageLimitPerDay.empty() && !r.MessageLimitPerMonth.empty()) {
    if (!ParseProvisionLimit(r.MessageLimitPerDay, &day) || !ParseProvisionLimit(r.MessageLimitPerMonth, &month)) {
      return Fail("Error modifying user");
    }
  }
  CopyField(record.UserName, sizeof record.UserName, r.Name);
  if (!r.FullName.empty()) CopyField(record.FullName, sizeof record.FullName, r.FullName);
  if (!r.Password.empty()) CopyField(record.Password, sizeof record.Password, r.Password);
  record.MessageLimitPerDay = day;
  record.MessageLimitPerMonth = month;
  if (!r.EnableWebLogin.empty()) record.WebLoginDisabled = Yes(r.EnableWebLogin) ? 0 : 1;
  if (!r.EnableSmppLogin.empty()) record.EnableSmppLogin = Yes(r.EnableSmppLogin) ? 1 : 0;
  if (!r.EnableSmtpLogin.empty()) record.EnableSmtpLogin = Yes(r.EnableSmtpLogin) ? 1 : 0;
  // These three go by their flags and not by their text, so an empty value can clear the field; in
  // the fields above, empty means keep.
  if (r.HasForcedSender) CopyField(record.ForcedSenderAddress, sizeof record.ForcedSenderAddress, r.ForcedSenderAddress);
  if (r.HasRestrict) CopyField(record.RestrictIPAddress, sizeof record.RestrictIPAddress, r.RestrictIPAddress);
  if (r.HasThrottle) CopyField(record.ThrottleSpeed, sizeof record.ThrottleSpeed, r.ThrottleSpeed);
  if (r.WebOptionsByte) record.WebOptions = r.WebOptionsByte;
  if (!SMSAddUser(db, &record)) return Fail("Error modifying user");
  if (r.HasRecipients && !WriteRouting(r)) return Fail("Error modifying user");
  ApplyCredits(r, !r.EnableCreditBalance.empty(), 4);
  Outcome o;
  // Read after ApplyCredits, so the balance reported includes the credits this request added.
  if (SMSCreditFileExists(r.Name.c_str())) {
    std::string balance = CreditText(r.Name, 1, 0);
    DebugLogFormat(kTag, "AdjustUserCreditBalance #5 %s", balance.c_str());
    o.Extra = "Credits=" + balance;
  }
  return o;
}

Outcome SmsDelete(SMSUserFileHandle db, const ProvisionRequest& r) {
  SMSAccountRecord record{};
  // An account that is not there counts as deleted and gives OK, whereas MmsDelete answers that
  // the user was not found.
  if (!SMSFindUserRecord(db, r.Name.c_str(), &record)) return Outcome{};
  if (!SMSDeleteUser(db, r.Name.c_str())) return Fail("Error deleting user");
  IniWriteString(kRoutingSection, r.Name.c_str(), nullptr, SmsgwIniPath().c_str());
  ReloadGatewaySettings();
  char folder[kQueueFolderSize] = "";
  char users[kQueueFolderSize] = "";
  GetUsersDir(folder, r.Name.c_str());
  GetUsersDir(users, nullptr);
  // The second path is the one given for no user name. If the name led to that same folder, the
  // delete would take more than this account's files, so an equal or empty path is skipped.
  if (folder[0] && std::strcmp(folder, users) != 0) DeleteDirectoryTree(folder);
  return Outcome{};
}

Outcome Sms(WebRequest* request, ProvisionRequest r) {
  r.Name = CutToField(r.Name, sizeof SMSAccountRecord::UserName);
  SMSUserFileHandle db = nullptr;
  // The file is open from here on, so the branches below set o and run on to SMSCloseUserFile; a
  // return among them would leave it open.
  if (!SMSOpenUserFile(&db, SMS_GENERIC_READ | SMS_GENERIC_WRITE)) return Fail("Unable to access user database");
  Outcome o;
  const bool modify = CompareTextNoCase(r.AdminAction.c_str(), "Modify") == 0;
  const bool del = CompareTextNoCase(r.AdminAction.c_str(), "Delete") == 0;
  if (r.Name.empty()) {
    o = Fail("No UserName specified");
  } else if (!IsAcceptableUserKey(r.Name.c_str()) || std::strpbrk(r.Name.c_str(), "=[]")) {
    o = Fail("Invalid UserName %s", r.Name);
  } else if ((modify || del) && !AdminPasswordCheck(request, del ? 1 : 0)) {
    o.Answered = true;
  } else if (CompareTextNoCase(r.AdminAction.c_str(), "Add") == 0) {
    o = SmsAdd(db, r);
  } else if (modify) {
    o = SmsModify(db, r);
  } else if (del) {
    o = SmsDelete(db, r);
  } else if (CompareTextNoCase(r.AdminAction.c_str(), "CreditCheck") == 0) {
    // Both cases give OK; without a credit file the extra line says so in place of a balance.
    if (SMSCreditFileExists(r.Name.c_str())) {
      std::string balance = CreditText(r.Name, 1, 0);
      DebugLogFormat(kTag, "AdjustUserCreditBalance #6 %s", balance.c_str());
      o.Extra = "Credits=" + balance;
    } else {
      o.Extra = "Credit Balance not Enabled";
    }
  } else {
    o = Fail("Unsupported request (invalid or missing AdminAction)");
  }
  SMSCloseUserFile(db);
  return o;
}

}  // namespace

void ProcessProvisionRequest(WebRequest* request) {
  if (RefuseAdminClient(request)) return;
  ProvisionRequest r = ReadProvisionRequest([request](const char* name, char* value, size_t size) {
    return GetRequestParameter(request->Request, name, value, size);
  });
  const ProvisionKind kind = ProvisionKindOf(r.Type);
  // SDK links skip this check because SdkLink makes its own, which lets a client without a login
  // manage entries for its own address. The other kinds, a missing type included, must be admitted
  // first.
  if (kind != ProvisionKind::SdkLink && !AdmitAdminRequest(request)) return;

  Outcome o;
  switch (kind) {
    case ProvisionKind::SdkLink: o = SdkLink(request, r); break;
    case ProvisionKind::Mms: o = Mms(request, r); break;
    case ProvisionKind::Sms: o = Sms(request, r); break;
    case ProvisionKind::None: o = Fail("Unsupported request (no Type parameter)"); break;
  }
  // No part of the normal reply has been sent up to here, so an operation's 401 stands as the
  // whole answer.
  if (o.Answered) return;
  HttpResponse* reply = request->Reply;
  // The status is 200 for failed operations too; the first line of the body, OK or ERROR, tells
  // the client the result.
  SendLine(reply, "HTTP/1.0 200 OK");
  SendLine(reply, "Content-Type: text/plain");
  // Two header lines go out in this one call; the empty line after them ends the headers.
  SendLine(reply, "Expires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache");
  SendLine(reply, "");
  if (!o.Error.empty()) {
    DebugLogFormat(kTag, "ERROR %s", o.Error.c_str());
    SendLine(reply, "ERROR");
    SendLine(reply, o.Error.c_str());
  } else {
    SendLine(reply, "OK");
    if (!o.Extra.empty()) SendLine(reply, o.Extra.c_str());
  }
}
