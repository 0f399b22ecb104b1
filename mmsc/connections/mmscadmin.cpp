// The MMSC administration site.

#include "mmsc/connections/mmscadmin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/collate.h"
#include "common/contenttypes.h"
#include "common/debuglog.h"
#include "common/pagelines.h"
#include "common/text.h"
#include "http/request.h"
#include "http/response.h"
#include "mmsc/connections/mmscadminlogin.h"
#include "mmsc/connections/mmscadminpages.h"
#include "mmsc/connections/mmscforms.h"
#include "mmsc/connections/mmscprovision.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/clock.h"
#include "platform/core/oxelcore.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/mmscuserdir.h"
#include "store/userkeys.h"
#include "store/userstats.h"

namespace {

// Answers requests for the administration pages: ProcessAdminRequest admits the request, then
// picks the users list, the index page or a plain file by its path. A POST goes on to PostUsers or
// PostIndex, which choose the action by which button field is filled in, and the action ends by
// sending one page or a refusal. An AdminContext carries the request, the reply and the login's
// password through these calls. No state is kept here between requests, so the group on view and
// the number being edited come back as form fields. Templates and plain files are opened through
// the same name check in OpenMmscSiteFile.
constexpr char kTag[] = "ProcessAdminRequest";
constexpr char kPostUsersTag[] = "ProcessAdminRequestPostUsers";
constexpr char kPostIndexTag[] = "ProcessAdminRequestPostIndex";
// Form values are read up to 250 characters; record fields are shorter.
constexpr size_t kFieldSize = 251;
// Room for 1000 characters and the terminator; used for buttons and for the entries chosen in a
// users list.
constexpr size_t kButtonSize = 1001;

// Closes the descriptor at the end of the scope. A negative one is held but not closed, so the
// result of a failed open can go straight in and on to a page builder. Copying is barred because
// two owners would close the same descriptor twice.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// What one request of the site works with.
struct AdminContext {
  // Both references must outlive the context, which exists only while ProcessAdminRequest runs.
  MmscPageRequest& page;
  HttpResponse& reply;
  std::string password;  // the login's
  const HttpRequest& request() const { return *page.Request; }
};

// Reads at most size - 1 characters. The buffer starts as zeros, so a field for which nothing is
// written comes back empty, and callers cannot tell an absent field from an empty one.
std::string Field(const AdminContext& c, const char* name, size_t size = kFieldSize) {
  std::string value(size, '\0');
  ParsePostValue(c.request(), name, value.data(), size);
  // Drops the zero padding; with it left in, the empty() tests of the callers would be false for a
  // blank field.
  value.resize(std::strlen(value.c_str()));
  return value;
}

// Reads the n-th field of the same name, counted from 1. The loops over chosen users stop at the
// first empty result, so an empty entry ends the list.
std::string FieldN(const AdminContext& c, const char* name, uint32_t n) {
  std::string value(kButtonSize, '\0');
  ParsePostValueMulti(c.request(), name, n, value.data(), kButtonSize);
  value.resize(std::strlen(value.c_str()));
  return value;
}

// An image button is sent by browsers as its click position, NAME.x and NAME.y, and may come
// without a plain NAME field, so either form counts as pressed.
bool Button(const AdminContext& c, const char* name) {
  return !Field(c, name, kButtonSize).empty() || !Field(c, (std::string(name) + ".x").c_str(), kButtonSize).empty();
}

// A decimal number of the form (digits from the start; anything else 0).
uint32_t Decimal(const std::string& text) {
  // Since v is cut to 0x7FFFFFFF after each digit, v * 10 + 9 fits easily in 64 bits, and the
  // result can later be stored as a non-negative int32_t. "12a3" gives 12, "-5" gives 0 and
  // "3000000000" gives 2147483647.
  uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') break;
    v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(ch - '0'), 0x7FFFFFFF);
  }
  return static_cast<uint32_t>(v);
}

void Send(HttpResponse& reply, const std::string& text) { reply.WriteBytes(text.data(), text.size()); }

int OpenTemplate(const char* name) { return OpenMmscAdminFile(name); }

std::string UsersRoot() { return GetMMSCUsersRoot(); }

// The users one after another, as they were when the walk began.
class UserWalk {
 public:
  // A failed open is only remembered: At then returns false for each index and the list comes out
  // empty.
  UserWalk() { open_ = MMSCOpenUserFile(&file_, OXELCORE_READ) != 0; }
  ~UserWalk() {
    if (open_) MMSCCloseUserFile(file_);
  }
  UserWalk(const UserWalk&) = delete;
  UserWalk& operator=(const UserWalk&) = delete;
  // False means that no record can be read at this index, which the loops take as the end of the
  // users. An index above INT_MAX is refused before the cast, which could otherwise make it
  // negative.
  bool At(uint32_t index, MmscUserRecord* record) {
    return open_ && index <= INT_MAX && MMSCGetUserRecord(file_, static_cast<int>(index), record) != 0;
  }

 private:
  bool open_ = false;
  MmscUserFileHandle file_ = nullptr;
};

// Shows one group of users. The count and the walk are taken one after the other and may disagree
// when users change in between, so the loops also stop at a record that cannot be read.
void SendUsers(AdminContext& c, uint32_t group_start, const std::string& selected, const std::string& error) {
  FdCloser fd(OpenTemplate("USERS.HTM"));
  if (fd.get() < 0) {
    Send(c.reply, BuildMmscUsersPage(-1, {}));
    return;
  }
  const int raw_count = MMSCGetUserCount();
  // A negative count is taken as no users.
  const uint32_t count = raw_count > 0 ? static_cast<uint32_t>(raw_count) : 0;
  MmscUsersPage data;
  data.Selected = selected;
  data.Error = error;
  data.Shown = group_start;
  UserWalk walk;
  if (count < kMmscAdminGroupThreshold) {
    data.Groups.push_back({0, "All Users"});
  } else {
    // The group is searched for only when the caller names a user and leaves the group at 0, as
    // after saving a user from the first group; a later group given by the form is kept.
    const bool pick = group_start == 0 && !selected.empty();
    // With 2500 users the groups start at 0, 1000 and 2000, and the last one ends at index 2499.
    for (uint32_t g = 0; g < count; g += kMmscAdminGroupSize) {
      MmscUserRecord first{}, last{};
      if (!walk.At(g, &first)) break;
      // The planned last index of the group; the loop below steps back from it to a record that
      // can be read. If it gets down to g, the first record also serves as the last.
      uint32_t end = std::min(g + kMmscAdminGroupSize - 1, count - 1);
      while (end > g && !walk.At(end, &last)) --end;
      if (end == g) last = first;
      // The user lies in this group when its number is between the first and last ones, both
      // included. This relies on the records running in the order of CompareStringsLocale.
      if (pick && CompareStringsLocale(selected.c_str(), first.PhoneNumber) >= 0 &&
          CompareStringsLocale(selected.c_str(), last.PhoneNumber) <= 0) {
        data.Shown = g;
      }
      data.Groups.push_back({g, std::string("User ") + first.PhoneNumber + " - " + last.PhoneNumber});
    }
  }
  // The start may come from the form, but Decimal limits it to 2147483647, so adding 1000 does not
  // wrap in 32 bits. A start past the last user gives an empty list.
  for (uint32_t i = data.Shown; i < data.Shown + kMmscAdminGroupSize; ++i) {
    MmscUserRecord record{};
    if (!walk.At(i, &record)) break;
    data.Users.push_back({record.PhoneNumber, record.FullName});
  }
  Send(c.reply, BuildMmscUsersPage(fd.get(), data));
}

// The user's quota files: any year from 2000 on.
bool HasQuotaFile(const std::string& folder, const std::string& number) {
  // Tries one name per year up to the current one and stops at the first hit; number 100 in 2003
  // gives "100-2003.QTA", looked up without regard to case.
  const unsigned this_year = GetLocalTimeNow().Year;
  for (unsigned year = 2000; year <= this_year; ++year) {
    char name[160];
    std::snprintf(name, sizeof name, "%s-%u.QTA", number.c_str(), year);
    char real[256];
    if (FindNameNoCase(folder.c_str(), name, real, sizeof real)) return true;
  }
  return false;
}

// The form is taken by value because the default limits and the statistics are filled in here, for
// an empty form, a stored record or a rejected save alike.
void SendUserForm(AdminContext& c, MmscUserFormPage form) {
  FdCloser fd(OpenTemplate("NEWUSER.HTM"));
  if (fd.get() < 0) {
    Send(c.reply, BuildMmscUserFormPage(-1, form));
    return;
  }
  // Holding this pointer keeps the settings alive while they are read, even if another request
  // puts newer ones in their place.
  std::shared_ptr<const MmscAdminSettings> settings = CurrentMmscAdminSettings();
  form.DefaultDay = settings->DefaultMsgLimitPerDay;
  form.DefaultMonth = settings->DefaultMsgLimitPerMonth;
  // The old number may come straight from a posted form, so it is checked before it becomes part
  // of a folder name. A form for a new user has none and shows no statistics.
  if (!form.OldPhoneNumber.empty() && IsAcceptableUserKey(form.OldPhoneNumber.c_str())) {
    std::string root = UsersRoot();
    std::string folder = root.empty() ? "" : GetMMSCUserDirectory(root, form.OldPhoneNumber, false);
    if (!folder.empty() && HasQuotaFile(folder, form.OldPhoneNumber)) {
      form.ShowStats = true;
      form.Stats = DayStatisticsLines(folder, form.OldPhoneNumber + "-", GetLocalTimeNow().Year);
    }
  }
  Send(c.reply, BuildMmscUserFormPage(fd.get(), form));
}

// The number goes into both the old and the new field; PostSave compares the two to see whether
// the administrator changed it.
MmscUserFormPage FormOf(const MmscUserRecord& record, uint32_t group) {
  MmscUserFormPage f;
  f.Group = group;
  f.OldPhoneNumber = record.PhoneNumber;
  f.NewPhoneNumber = record.PhoneNumber;
  f.Alias = record.Alias;
  f.FullName = record.FullName;
  // The form's limits are unsigned, so a negative stored limit is shown as 0 instead of a huge
  // number.
  int32_t day = record.MessageLimitPerDay, month = record.MessageLimitPerMonth;
  f.DayLimit = day > 0 ? static_cast<uint32_t>(day) : 0;
  f.MonthLimit = month > 0 ? static_cast<uint32_t>(month) : 0;
  return f;
}

// The key check stands first so that text unfit as a key does not reach the store.
bool FindUser(const std::string& number, MmscUserRecord* record) {
  return IsAcceptableUserKey(number.c_str()) && MMSCFindUserRecord(number.c_str(), record) != 0;
}

// Deletes a user with its alias and mailbox.
void DeleteUserWithMailbox(const std::string& number, const MmscUserRecord& record) {
  // The record goes first: if that fails, the alias and the mailbox folder stay, and the user
  // remains whole.
  if (!MMSCDeleteUser(number.c_str())) {
    DebugLogFormat(kPostUsersTag, "Cannot delete user %s", number.c_str());
    return;
  }
  // A record with an empty alias skips this step, which PostSave uses to keep an alias it has just
  // moved to a new number.
  if (record.Alias[0]) MMSCDeleteAlias(record.Alias);
  std::string root = UsersRoot();
  // Without a users' root there is no folder path to build, so only the record and the alias go.
  if (!root.empty()) DeleteMMSCUserDirectory(root, number.c_str());
}

// The second step of a deletion. When the password check fails it has already written the reply,
// so nothing may be sent after it.
void PostConfirmDelete(AdminContext& c, uint32_t group) {
  if (!MmscAdminPasswordCheck(c.password, true, c.reply)) return;
  for (uint32_t n = 1;; ++n) {
    std::string entry = FieldN(c, "UsersToDelete", n);
    if (entry.empty()) break;
    std::string number = CutAtDash(entry);
    MmscUserRecord record{};
    // Only a user that is there loses its folder.
    if (number.empty() || !FindUser(number, &record)) continue;
    DeleteUserWithMailbox(number, record);
  }
  DebugLog(kPostUsersTag, "Deleted users");
  SendUsers(c, group, "", "");
}

// The first step of a deletion: it removes nothing and only lists the chosen numbers on a
// confirmation page. The delete password is asked for here as well as in PostConfirmDelete.
void PostDelete(AdminContext& c, uint32_t group) {
  if (!MmscAdminPasswordCheck(c.password, true, c.reply)) return;
  std::vector<std::string> numbers;
  for (uint32_t n = 1;; ++n) {
    std::string entry = FieldN(c, "DefinedUsers", n);
    if (entry.empty()) break;
    std::string number = CutAtDash(entry);
    if (!number.empty()) numbers.push_back(number);
  }
  FdCloser fd(OpenTemplate("DELUSER.HTM"));
  Send(c.reply, BuildMmscDeleteUsersPage(fd.get(), numbers, group));
}

// The field size includes the terminator, so a field of 16 bytes keeps 15 characters, the same
// part that the record can hold.
std::string Cut(const std::string& text, size_t field_size) { return text.substr(0, field_size - 1); }

void CopyField(char* field, size_t size, const std::string& value) { CopyBounded(field, value.c_str(), size); }

// Saves a new user (OldPhoneNumber empty) or a changed one. All checks come before the first write
// to the store, so a rejected form changes nothing. The new record is then stored, the alias
// moved, and a replaced number removed last.
void PostSave(AdminContext& c, uint32_t group) {
  MmscUserFormPage f;
  f.Group = group;
  f.OldPhoneNumber = Field(c, "OldPhoneNumber");
  f.NewPhoneNumber = Field(c, "NewPhoneNumber");
  f.Alias = Field(c, "Alias");
  f.FullName = Field(c, "FullName");
  std::string password = Field(c, "Password");
  std::string confirm = Field(c, "ConfirmPassword");
  // The two limits are read only when MessageLimitDefault is empty; otherwise they keep the values
  // a fresh MmscUserFormPage starts with.
  if (Field(c, "MessageLimitDefault").empty()) {
    f.DayLimit = Decimal(Field(c, "MessageLimitPerDay"));
    f.MonthLimit = Decimal(Field(c, "MessageLimitPerMonth"));
  }
  // Shows the form again with the entries as typed and the reason. The passwords are kept outside
  // f, so they are not sent back.
  auto fail = [&](const std::string& message) {
    f.Error = message;
    SendUserForm(c, f);
  };
  if (f.NewPhoneNumber.empty() || f.Alias.empty()) return fail("Phone number and alias names are required");
  // The keys as the record holds them, checked before they reach the store
  // or a folder name.
  const std::string number = Cut(f.NewPhoneNumber, sizeof MmscUserRecord::PhoneNumber);
  const std::string alias = Cut(f.Alias, sizeof MmscUserRecord::Alias);
  // The old number is checked too, since it comes from the browser and names the record and folder
  // that a renumbering deletes.
  if (!IsAcceptableUserKey(number.c_str()) || !IsAcceptableUserKey(alias.c_str()) ||
      (!f.OldPhoneNumber.empty() && !IsAcceptableUserKey(f.OldPhoneNumber.c_str()))) {
    return fail("Phone number or alias name is not valid");
  }
  // Compares without regard to case. Two empty fields match, which lets an edit leave the password
  // alone.
  if (CompareTextNoCase(password.c_str(), confirm.c_str()) != 0) return fail("Password fields do not match");
  MmscUserRecord old{};
  // An old number that is no longer in the store leaves existed false, and the save then goes on
  // as for a new user.
  const bool existed = !f.OldPhoneNumber.empty() && MMSCFindUserRecord(f.OldPhoneNumber.c_str(), &old) != 0;
  const bool renumbering = !f.OldPhoneNumber.empty() && f.OldPhoneNumber != number;
  MmscUserRecord other{};
  // An edit that keeps its number skips this test, because it would find the user's own record.
  if ((f.OldPhoneNumber.empty() || renumbering) && MMSCFindUserRecord(number.c_str(), &other)) {
    return fail("Phone number already defined");
  }
  // An alias unchanged but for case needs no test. Any other may be free or already name this same
  // user, but not someone else.
  if (!existed || CompareTextNoCase(old.Alias, alias.c_str()) != 0) {
    char owner[64] = "";
    if (MMSCFindAlias(alias.c_str(), owner) && !(existed && f.OldPhoneNumber == owner)) {
      char text[400];
      std::snprintf(text, sizeof text, "Alias %s already in use by %s", f.Alias.c_str(), owner);
      return fail(text);
    }
  }
  // Only a change to an existing user needs the modify password. The check stands before the first
  // write and has sent the reply itself when it fails.
  if (!f.OldPhoneNumber.empty() && !MmscAdminPasswordCheck(c.password, false, c.reply)) return;
  // A new record from zero: a changed user starts without its IMSI and
  // remembered MMS version. An empty password field keeps the stored one.
  MmscUserRecord record{};
  CopyField(record.PhoneNumber, sizeof record.PhoneNumber, number);
  CopyField(record.Alias, sizeof record.Alias, alias);
  CopyField(record.FullName, sizeof record.FullName, f.FullName);
  // Only an existing user has a password to keep; a new user with an empty field is stored with an
  // empty password.
  CopyField(record.Password, sizeof record.Password, password.empty() && existed ? std::string(old.Password) : password);
  record.MessageLimitPerDay = static_cast<int32_t>(f.DayLimit);
  record.MessageLimitPerMonth = static_cast<int32_t>(f.MonthLimit);
  // The new record first, so that a failure loses nothing.
  if (!MMSCAddUser(&record)) return fail(existed ? "Error modifying user" : "Error adding user");
  // An old alias that differs is removed before the new one is entered. One that is the same but
  // for case stays and is entered again below, so that it points at the number just saved.
  if (existed && old.Alias[0] && CompareTextNoCase(old.Alias, alias.c_str()) != 0) MMSCDeleteAlias(old.Alias);
  MMSCAddAlias(alias.c_str(), record.PhoneNumber);
  if (renumbering && existed) {
    MmscUserRecord without_alias = old;
    without_alias.Alias[0] = '\0';  // the alias now names the new number
    DeleteUserWithMailbox(f.OldPhoneNumber, without_alias);
  }
  // The saved number is passed as the selected one, so a list starting at group 0 opens at the
  // group that holds it.
  SendUsers(c, group, number, "");
}

// Returns true once a reply has been written, a refused password included, and false when
// PostUsers should go on to its next choice. Returning false after a refusal would put a second
// page behind the first.
bool PostEdit(AdminContext& c, uint32_t group) {
  std::string number = CutAtDash(Field(c, "DefinedUsers", kButtonSize));
  if (number.empty()) return false;
  if (!MmscAdminPasswordCheck(c.password, false, c.reply)) return true;
  MmscUserRecord record{};
  if (!FindUser(number, &record)) return false;
  SendUserForm(c, FormOf(record, group));
  return true;
}

bool PostFind(AdminContext& c, uint32_t group) {
  std::string text = Field(c, "FindUserText");
  if (text.empty()) return false;
  MmscUserRecord record{};
  // The text is tried as a phone number first and then as an alias, whose owner's number leads to
  // the record. A number thus wins over an equal alias.
  bool found = FindUser(text, &record);
  if (!found && IsAcceptableUserKey(text.c_str())) {
    char owner[64] = "";
    found = MMSCFindAlias(text.c_str(), owner) && MMSCFindUserRecord(owner, &record);
  }
  if (!found) {
    char message[400];
    std::snprintf(message, sizeof message, "User %s not found", text.c_str());
    SendUsers(c, group, "", message);
    return true;
  }
  SendUserForm(c, FormOf(record, group));
  return true;
}

// The first button that is filled in decides, in the order of the tests. EditUser and FindUser may
// decline, for instance with nothing selected or no search text, and the plain list is the last
// resort.
void PostUsers(AdminContext& c) {
  DebugLog(kPostUsersTag, "Debug");
  const uint32_t group = Decimal(Field(c, "UserGroup"));
  if (Button(c, "ConfirmDeleteUser")) return PostConfirmDelete(c, group);
  if (Button(c, "DeleteUser")) return PostDelete(c, group);
  if (Button(c, "EditUserCancel")) return SendUsers(c, group, Field(c, "OldPhoneNumber"), "");
  if (Button(c, "SaveUser")) return PostSave(c, group);
  if (!Field(c, "EditUser", kButtonSize).empty() && PostEdit(c, group)) return;
  if (!Field(c, "FindUser", kButtonSize).empty() && PostFind(c, group)) return;
  if (!Field(c, "CreateUser", kButtonSize).empty()) {
    // The old number stays empty, which is how PostSave later knows that a user is being added.
    MmscUserFormPage f;
    f.Group = group;
    return SendUserForm(c, f);
  }
  SendUsers(c, group, "", "");
}

void SendIndex(AdminContext& c) {
  FdCloser fd(OpenTemplate("INDEX.HTM"));
  Send(c.reply, BuildMmscIndexPage(fd.get()));
}

void PostIndex(AdminContext& c) {
  DebugLog(kPostIndexTag, "Debug");
  std::string select = Field(c, "AdminSelectOption", kButtonSize);
  // An image button sends its position under the ".x" name. Its value only shows that a button was
  // pressed; the choice itself is in AdminOption.
  if (select.empty()) select = Field(c, "AdminSelectOption.x", kButtonSize);
  if (!select.empty()) {
    DebugLogFormat(kPostIndexTag, "AdminSelectOption=%s", select.c_str());
    std::string option = Field(c, "AdminOption", kButtonSize);
    if (!option.empty()) {
      DebugLogFormat(kPostIndexTag, "AdminOption=%s", option.c_str());
      if (CompareTextNoCase(option.c_str(), "Users") == 0) return SendUsers(c, 0, "", "");
    }
  }
  // Every other choice, "ChgPass" included (the site has no page for it),
  // shows the index page again.
  SendIndex(c);
}

// The name goes to the debug log only; the reply is a bare head with an empty body.
void SendNotFound(HttpResponse& reply, const std::string& what, const char* tag) {
  DebugLogFormat(tag, "Not found:  %s", what.c_str());
  reply.WriteLine("HTTP/1.0 404 Not Found");
  reply.WriteLine("Content-Length: 0");
  reply.WriteLine("");
}

void SendFile(HttpResponse& reply, const char* folder, const std::string& name, const char* tag) {
  int fd = OpenMmscSiteFile(folder, name);
  if (fd < 0) {
    SendNotFound(reply, std::string(folder) + "/" + name, tag);
    return;
  }
  struct stat st;
  // Until the reply is given the descriptor, it belongs to this function and has to be closed on a
  // failure.
  if (fstat(fd, &st) != 0) {
    close(fd);
    SendNotFound(reply, std::string(folder) + "/" + name, tag);
    return;
  }
  char type[160] = "application/octet-stream";
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  // A dot counts only in the last segment: "img/logo.gif" is looked up as ".gif", while
  // "a.b/readme" keeps the general type.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    GetContentTypeForExtension(name.c_str() + dot, type, sizeof type);
  }
  char head[256];
  // The fixed text takes 53 characters, the type at most 159 and the length at most 20, so the
  // head of at most 232 fits and its closing blank line is not cut off.
  std::snprintf(head, sizeof head, "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nContent-Length: %llu\r\n\r\n", type,
                static_cast<unsigned long long>(st.st_size));
  DebugLogFormat(tag, "%s", head);
  reply.WriteBytes(head, std::strlen(head));
  // The head must already be written, as the file is its body. The descriptor is left to the reply
  // from here on and is not closed in this function.
  reply.SetFile(fd);
}

// The path is the page's when it is prefix followed by its end or "?".
bool PathIs(const std::string& target, const char* prefix) {
  // "/ADMIN" matches "/admin" and "/Admin?x=1", but neither "/admin/users" nor "/ADMINX".
  size_t n = std::strlen(prefix);
  if (target.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (CharToUpper(static_cast<unsigned char>(target[i])) != CharToUpper(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return target.size() == n || target[n] == '?';
}

bool IsPost(const HttpRequest& request) { return CompareTextNoCase(request.Method.c_str(), "POST") == 0; }

}  // namespace

bool ParsePostValue(const HttpRequest& request, const char* name, char* value, size_t size) {
  return ParsePostValueMulti(request, name, 1, value, size);
}

bool ParsePostValueMulti(const HttpRequest& request, const char* name, uint32_t occurrence, char* value,
                         size_t size) {
  bool found = ReadFormField(request.Body, name, occurrence, value, size);
  if (found) {
    const char* tag = occurrence == 1 ? "ParsePostValue" : "ParsePostValueMulti";
    if (IsLoggableFormField(name)) DebugLogFormat(tag, "%s=%s", name, value);
    else DebugLogFormat(tag, "%s=", name);
  }
  return found;
}

int OpenMmscAdminFile(const std::string& name) { return OpenMmscSiteFile(kMmscAdminFolder, name); }

// Builds the path one segment at a time from the names found on disk, so a request in another case
// still opens the file. A segment that is refused or not found ends the search with -1.
int OpenMmscSiteFile(const char* folder, const std::string& name) {
  if (name.empty() || name.size() > 255 || name.front() == '/') return -1;
  char real[256];
  if (!FindNameNoCase(ProgramDirectory(), folder, real, sizeof real)) return -1;
  // The two parts are joined without a separator, so ProgramDirectory() has to end with one.
  std::string path = std::string(ProgramDirectory()) + real;
  size_t at = 0;
  // The bound includes name.size() so that a trailing "/" is seen: for "img/" the second round
  // starts at 4, finds an empty segment and refuses the name.
  while (at <= name.size()) {
    size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    std::string segment = name.substr(at, end - at);
    if (segment.empty() || segment == "." || segment == ".." || segment.find('\\') != std::string::npos ||
        segment.find(':') != std::string::npos) {
      return -1;
    }
    for (char ch : segment) {
      // The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative and being
      // refused with the control characters.
      if (static_cast<unsigned char>(ch) < 0x20) return -1;
    }
    if (!FindNameNoCase(path.c_str(), segment.c_str(), real, sizeof real)) return -1;
    path += "/";
    path += real;
    at = end + 1;
  }
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_CLOEXEC keeps the
  // descriptor out of programs started later.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st;
  // A directory can be opened for reading too, so the type is tested, and on the open descriptor
  // so that it is that of the very file returned.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

void ProcessAdminRequest(MmscPageRequest& page, HttpResponse& reply) {
  // The 401 and 403 replies carry no Content-Length, so the close of the connection has to mark
  // their end.
  page.KeepAlive = false;
  const HttpRequest& request = *page.Request;
  const bool post = IsPost(request);
  AdminContext c{page, reply, ""};
  // Has to come before any page is chosen. On false the refusal is already written; on true the
  // context holds the password that the delete and modify checks need. The origin is tested for a
  // POST only.
  if (!AdmitMmscAdminRequest(request, reply, post, &c.password)) return;
  const std::string& target = page.Target;
  if (PathIs(target, "/ADMIN/USERS")) {
    if (post) PostUsers(c);
    else SendUsers(c, 0, "", "");
    return;
  }
  if (PathIs(target, "/ADMIN")) {
    if (post) PostIndex(c);
    else SendIndex(c);
    return;
  }
  // Any other path is taken as a file of the template folder; "/ADMIN/" gives an empty name and so
  // "404 Not Found".
  SendMmscSiteFile(reply, kMmscAdminFolder, target, kTag);
}

void SendMmscSiteFile(HttpResponse& reply, const char* folder, const std::string& target, const char* tag) {
  // The first segment and its "/" skipped, the rest up to "?" or a blank.
  size_t from = target.empty() || target.front() != '/' ? 0 : 1;
  // In "/ADMIN/img/a.gif?x" the search starts at 1 and finds the slash at 6, which gives
  // "img/a.gif". A target without a second slash leaves the name empty, which OpenMmscSiteFile
  // refuses.
  size_t slash = target.find('/', from);
  std::string name;
  if (slash != std::string::npos) {
    size_t end = slash + 1;
    while (end < target.size() && target[end] != '?' && static_cast<unsigned char>(target[end]) > ' ') ++end;
    name = target.substr(slash + 1, end - slash - 1);
  }
  SendFile(reply, folder, name, tag);
}

void InstallMmscAdminPages() {
  SetMmscPageHandler(MmscPage::Admin, ProcessAdminRequest);
  SetMmscPageHandler(MmscPage::Provision, ProcessProvisionRequest);
}
