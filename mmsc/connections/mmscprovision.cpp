// The user provisioning API.

#include "mmsc/connections/mmscprovision.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/debuglog.h"
#include "common/text.h"
#include "http/request.h"
#include "http/response.h"
#include "mmsc/connections/mmscadminlogin.h"
#include "mmsc/connections/mmscforms.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/core/oxelcore.h"
#include "store/mmscuserdir.h"
#include "store/userkeys.h"

namespace {

// Carries out one add, modify or delete of a user and answers in plain text. A request first
// passes the administration login, then its parameters are gathered into one Params, and the
// chosen action returns an Outcome that decides the reply. Modify and Delete also check the login
// password again through MmscAdminPasswordCheck, which Add does not. The user record and its alias
// are stored by separate calls, so the order of the steps within each action matters.
constexpr char kTag[] = "ProcessAdminRequest";
constexpr size_t kTextMax = 100;
constexpr size_t kLimitMax = 1023;

// Has three states: an empty Error with Answered false means success, a filled Error becomes the
// ERROR answer, and Answered means that nothing more may be written to the reply.
struct Outcome {
  std::string Error;      // empty: OK
  bool Answered = false;  // a 401 reply was written instead
};

// The format may hold at most one %s, for the echoed value; a format without it ignores the
// argument. Text beyond 399 characters is cut off.
Outcome Fail(const char* format, const std::string& value = "") {
  // An echoed value never breaks the answer's lines.
  std::string shown = value;
  for (char& ch : shown) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  }
  char text[400];
  std::snprintf(text, sizeof text, format, shown.c_str());
  return Outcome{text, false};
}

Outcome Answered() { return Outcome{"", true}; }

struct Params {
  std::string Action, PhoneNumber, Name, Password, FullName, Day, Month;
};

// Reads leading digits only: "12abc" gives 12, while "" and "-5" give 0. Clamping at every digit
// keeps the 64-bit product from overflowing, however long the text is, and "9999999999" ends as
// 2147483647.
int32_t Limit(const std::string& text) {
  int64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') break;
    v = v * 10 + (ch - '0');
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
  }
  return static_cast<int32_t>(v);
}

void CopyField(char* field, size_t size, const std::string& value) { CopyBounded(field, value.c_str(), size); }

// The field size counts the closing NUL, so one character less is kept. Cutting the keys before
// use makes the lookups search for the same text that RecordOf stores.
std::string Cut(const std::string& text, size_t field_size) { return text.substr(0, field_size - 1); }

MmscUserRecord RecordOf(const Params& p) {
  MmscUserRecord record{};
  CopyField(record.PhoneNumber, sizeof record.PhoneNumber, p.PhoneNumber);
  CopyField(record.Alias, sizeof record.Alias, p.Name);
  CopyField(record.Password, sizeof record.Password, p.Password);
  CopyField(record.FullName, sizeof record.FullName, p.FullName);
  record.MessageLimitPerDay = Limit(p.Day);
  record.MessageLimitPerMonth = Limit(p.Month);
  return record;
}

// The number and the alias as the record holds them, checked before they
// reach the store or a folder name.
Outcome CheckKeys(const Params& p) {
  if (!IsAcceptableUserKey(p.PhoneNumber.c_str())) return Fail("Invalid PhoneNumber %s", p.PhoneNumber);
  if (!p.Name.empty() && !IsAcceptableUserKey(p.Name.c_str())) return Fail("Invalid Name %s", p.Name);
  return Outcome{};
}

// Every refusal comes before the first write, so a number or name already taken changes nothing.
// The alias is added last, once the record it points to has been stored.
Outcome Add(const Params& p) {
  if (p.PhoneNumber.empty()) return Fail("No PhoneNumber specified");
  Outcome keys = CheckKeys(p);
  if (!keys.Error.empty()) return keys;
  MmscUserRecord existing{};
  if (MMSCFindUserRecord(p.PhoneNumber.c_str(), &existing)) return Fail("PhoneNumber %s already defined", p.PhoneNumber);
  char owner[64] = "";
  if (!p.Name.empty() && MMSCFindAlias(p.Name.c_str(), owner)) return Fail("Name %s already defined", p.Name);
  MmscUserRecord record = RecordOf(p);
  if (!MMSCAddUser(&record)) return Fail("Error adding user");
  if (!p.Name.empty()) MMSCAddAlias(p.Name.c_str(), record.PhoneNumber);
  return Outcome{};
}

Outcome Modify(const Params& p, const std::string& login_password, HttpResponse& reply) {
  if (p.PhoneNumber.empty()) return Fail("No PhoneNumber specified");
  // Checked before any lookup or change. On failure the reply has already been written, hence
  // Answered instead of an error text.
  if (!MmscAdminPasswordCheck(login_password, false, reply)) return Answered();
  Outcome keys = CheckKeys(p);
  if (!keys.Error.empty()) return keys;
  char owner[64] = "";
  // A name owned by this same number is no conflict, so a user can be modified while keeping the
  // alias.
  if (!p.Name.empty() && MMSCFindAlias(p.Name.c_str(), owner) && p.PhoneNumber != owner) {
    return Fail("Name %s already defined", p.Name);
  }
  MmscUserRecord old{};
  const bool existed = MMSCFindUserRecord(p.PhoneNumber.c_str(), &old) != 0;
  // The record from the parameters alone; a Modify without a Password
  // keeps the stored one, so that no user is left with an empty password.
  MmscUserRecord record = RecordOf(p);
  if (p.Password.empty() && existed) CopyField(record.Password, sizeof record.Password, old.Password);
  if (!MMSCAddUser(&record)) return Fail("Error modifying user");
  // The old alias goes once the new record is stored.
  if (existed && old.Alias[0] && CompareTextNoCase(old.Alias, p.Name.c_str()) != 0) MMSCDeleteAlias(old.Alias);
  if (!p.Name.empty()) MMSCAddAlias(p.Name.c_str(), record.PhoneNumber);
  return Outcome{};
}

Outcome Delete(const Params& p, const std::string& login_password, HttpResponse& reply) {
  if (!MmscAdminPasswordCheck(login_password, true, reply)) return Answered();
  if (p.PhoneNumber.empty()) return Fail("No PhoneNumber specified");
  MmscUserRecord record{};
  // The record is read before the user is deleted, because its alias is needed afterwards and
  // could no longer be looked up by number.
  if (!IsAcceptableUserKey(p.PhoneNumber.c_str()) || !MMSCFindUserRecord(p.PhoneNumber.c_str(), &record)) {
    return Fail("User %s not found", p.PhoneNumber);
  }
  if (!MMSCDeleteUser(p.PhoneNumber.c_str())) return Fail("Error deleting user");
  if (record.Alias[0]) MMSCDeleteAlias(record.Alias);
  std::string root = GetMMSCUsersRoot();
  // The folder goes last, after the record has been deleted, so a failed deletion leaves the
  // user's files in place.
  if (!root.empty()) DeleteMMSCUserDirectory(root, p.PhoneNumber.c_str());
  return Outcome{};
}

}  // namespace

std::string GetProvisionParameter(const HttpRequest& request, const char* name, size_t max) {
  std::string value(max + 1, '\0');
  // An empty query value counts as not found, so "Name=" in the query still lets a Name in the
  // body through. The failed read leaves an empty text in the buffer, which is the result when the
  // body has none either.
  if (!ReadFormField(request.Query, name, 1, value.data(), value.size())) {
    ReadFormField(request.Body, name, 1, value.data(), value.size());
  }
  // Drops the NUL filler behind the value; without this the string would keep its full max + 1
  // length and compare unequal to the same text.
  value.resize(std::strlen(value.c_str()));
  return value;
}

void ProcessProvisionRequest(MmscPageRequest& page, HttpResponse& reply) {
  // Set before the login test so that a refusal ends the connection too.
  page.KeepAlive = false;
  const HttpRequest& request = *page.Request;
  std::string login_password;
  // Calls from another site's page (riding on a browser's saved login) are
  // refused like the site's own forms.
  if (!AdmitMmscAdminRequest(request, reply, true, &login_password)) return;
  Params p;
  p.Action = GetProvisionParameter(request, "AdminAction", kTextMax);
  p.PhoneNumber = Cut(GetProvisionParameter(request, "PhoneNumber", kTextMax), sizeof MmscUserRecord::PhoneNumber);
  p.Name = Cut(GetProvisionParameter(request, "Name", kTextMax), sizeof MmscUserRecord::Alias);
  p.Password = GetProvisionParameter(request, "Password", kTextMax);
  p.FullName = GetProvisionParameter(request, "FullName", kTextMax);
  p.Day = GetProvisionParameter(request, "MaxMsgsPerDay", kLimitMax);
  p.Month = GetProvisionParameter(request, "MaxMsgsPerMonth", kLimitMax);
  // Only the action and the number are logged; the password stays out of the debug log.
  DebugLogFormat(kTag, "Provision %s %s", p.Action.c_str(), p.PhoneNumber.c_str());
  Outcome outcome;
  if (CompareTextNoCase(p.Action.c_str(), "Add") == 0) outcome = Add(p);
  else if (CompareTextNoCase(p.Action.c_str(), "Modify") == 0) outcome = Modify(p, login_password, reply);
  else if (CompareTextNoCase(p.Action.c_str(), "Delete") == 0) outcome = Delete(p, login_password, reply);
  else outcome = Fail("Unsupported request");
  // A second status line after the 401 would corrupt the reply.
  if (outcome.Answered) return;
  reply.WriteLine("HTTP/1.0 200 OK");
  reply.WriteLine("Content-Type: text/plain");
  reply.WriteLine("Expires: Tue, 01 Jan 1980 1:00:00 GMT");
  reply.WriteLine("Cache-Control: no-cache");
  reply.WriteLine("");
  if (outcome.Error.empty()) {
    reply.WriteLine("OK");
  } else {
    DebugLogFormat(kTag, "ERROR %s", outcome.Error.c_str());
    reply.WriteLine("ERROR");
    reply.WriteLine(outcome.Error);
  }
}
