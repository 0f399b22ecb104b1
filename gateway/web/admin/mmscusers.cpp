// The MMSC user pages.

#include "gateway/web/admin/mmscusers.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/collate.h"
#include "common/debuglog.h"
#include "common/fileutil.h"
#include "common/pagetemplate.h"
#include "common/templates.h"
#include "common/text.h"
#include "gateway/core/settings.h"
#include "gateway/web/admin/admin.h"
#include "gateway/web/admin/adminforms.h"
#include "gateway/web/admin/provisionmap.h"
#include "gateway/web/replies.h"
#include "gateway/web/webserver.h"
#include "platform/acct/oxelacct.h"
#include "platform/core/oxelcore.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "store/binders.h"
#include "store/mmscuserdir.h"

namespace {

// Serves the MMSC user list, the edit form and the delete confirmation, and carries out the
// changes they post. The POST handler goes by the button pressed: a handler checks the input,
// changes the user record, its alias entry and its mailbox folder, and answers with the list or
// with the form and an error text. A UserForm carries the values between the two sides: FormOf
// fills it from a stored record, PostedForm from the request. The group start is read back from
// each POST, so the list can reopen at the same group.
constexpr char kListTag[] = "ProcessAdminRequestUsers";
constexpr char kPostTag[] = "ProcessAdminRequestPostUsers";
constexpr char kPostURL[] = "/ADMIN/USERS";
constexpr char kNotFound[] = "HTTP/1.0 404 Not Found\r\n\r\n";
// The entries selected in DefinedUsers fill the confirmation page; PostConfirmDelete reads the
// users to delete from the field UsersToDelete instead.
const DeleteConfirmation kDeletePage = {"DELUSER.HTM", "DefinedUsers", "@@UsersToDelete@@", "@@UserGroupTop@@",
                                        kPostURL};

// The values the edit form shows and posts. An empty OldNumber means a new user, and one that
// differs from NewNumber means a renumbering. A limit of 0 means the user has none of its own;
// SendEditForm then shows the defaults, provided MMSC.INI sets both.
struct UserForm {
  uint32_t GroupStart = 0;
  std::string OldNumber, NewNumber, Alias, FullName;
  uint32_t DayLimit = 0, MonthLimit = 0;
  std::string Message;
};

// Text that does not begin with a number gives 0, so a missing UserGroup field opens the list at
// its start.
uint32_t Number(const std::string& text) { return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10)); }

// A key of [MMSC] in MMSC.INI as the current configuration read it.
std::string MmscIni(const char* key) {
  std::string value;
  CurrentGatewayConfig()->Mmsc.ini.Find("MMSC", key, &value);
  return value.substr(0, 259);
}

// The mailbox folder of an acceptable number, without making it.
std::string UserFolder(const std::string& number) {
  if (!IsAcceptableUserKey(number.c_str())) return "";
  std::string root = GatewayMMSCUsersRoot();
  if (root.empty()) return "";
  return GetMMSCUserDirectory(root, number, false);
}

// The users one after the other, from the SQL store when it is bound (as the
// MMSC lists them), else from the user library.
class UserWalk {
 public:
  // The SQL store is chosen only when all three functions are bound; otherwise the user file is
  // opened. A failed open of the SQL store does not fall back to the file: open_ stays false and
  // At finds no user.
  UserWalk() {
    if (LoadSQLLibrary() && Oxeldb.sqlMMSCOpenUserDB && Oxeldb.sqlMMSCGetUserRecord && Oxeldb.sqlMMSCCloseUserDB) {
      sql_ = true;
      list_ = Oxeldb.sqlMMSCOpenUserDB();
      open_ = list_ != nullptr;
    } else {
      open_ = MMSCOpenUserFile(&file_, OXELCORE_READ) != 0;
    }
  }
  ~UserWalk() {
    if (!open_) return;
    if (sql_) Oxeldb.sqlMMSCCloseUserDB(list_);
    else MMSCCloseUserFile(file_);
  }
  bool Sql() const { return sql_; }
  bool At(uint32_t index, MmscUserRecord* record) {
    if (!open_) return false;
    int i = static_cast<int>(index);
    return (sql_ ? Oxeldb.sqlMMSCGetUserRecord(list_, i, record) : MMSCGetUserRecord(file_, i, record)) != 0;
  }

 private:
  bool sql_ = false;
  bool open_ = false;
  MmscUserListHandle list_ = nullptr;
  MmscUserFileHandle file_ = nullptr;
};

// Shows a new user, a stored one, or a rejected post with its values and f.Message. The password
// tag is filled with nothing, and for a stored user SaveUser takes an empty password as "keep the
// old one".
void SendEditForm(WebRequest* request, const UserForm& f) {
  int fd = OpenAdminTemplate("NEWUSER.HTM");
  if (fd < 0) {
    SendReplyBytes(request->Reply, kNotFound, sizeof kNotFound - 1);
    return;
  }
  const long def_day_raw = std::strtol(MmscIni("DefaultMsgLimitPerDay").c_str(), nullptr, 10);
  const long def_month_raw = std::strtol(MmscIni("DefaultMsgLimitPerMonth").c_str(), nullptr, 10);
  const uint32_t def_day = def_day_raw > 0 ? static_cast<uint32_t>(def_day_raw) : 0;
  const uint32_t def_month = def_month_raw > 0 ? static_cast<uint32_t>(def_month_raw) : 0;
  const bool limits = def_day && def_month;
  // One limit of 0 is enough to show the defaults. With defaults of 50 and 1000, a stored 20 and 0
  // is shown as 50 and 1000 with the box checked, and so is a stored 50 and 1000; 20 and 400 keep
  // their own numbers.
  const bool use_default =
      limits && (f.DayLimit == 0 || f.MonthLimit == 0 || (f.DayLimit == def_day && f.MonthLimit == def_month));
  const uint32_t day = use_default ? def_day : f.DayLimit;
  const uint32_t month = use_default ? def_month : f.MonthLimit;
  const std::string folder = f.OldNumber.empty() ? "" : UserFolder(f.OldNumber);
  const bool stats =
      !folder.empty() && !ListFolder(folder.c_str(), (f.OldNumber + "-*.QTA").c_str(), EntryKind::Files).empty();

  OutputBuffer out;
  AppendOutputBuffer(&out, kAdminPageHead, -1);
  PageTemplate page(&out);
  page.AddTag("@@PostURL@@", kPostURL);
  page.AddTag("@@QuitURL@@", kPostURL);
  page.SetError(f.Message.c_str());
  page.SetBlock("MessageLimitEnabled", limits);
  page.SetBlock("UserStats", stats);
  page.AddTag("@@OldPhoneNumber@@", f.OldNumber);
  page.AddTag("@@NewPhoneNumber@@", f.NewNumber);
  page.AddTag("@@Alias@@", f.Alias);
  page.AddTag("@@FullName@@", f.FullName);
  page.AddTag("@@Password@@", "");
  page.AddTag("@@UserGroupTop@@", std::to_string(f.GroupStart));
  page.AddTag("@@DefaultMessageLimitPerDay@@", std::to_string(def_day));
  page.AddTag("@@DefaultMessageLimitPerMonth@@", std::to_string(def_month));
  page.AddTag("@@MessageLimitPerDay@@", std::to_string(day));
  page.AddTag("@@MessageLimitPerMonth@@", std::to_string(month));
  page.AddTag("@@CheckedIfMessageLimitDefault@@", use_default ? "CHECKED" : "");
  // Returning true tells Render that the line has been dealt with; false leaves it to the ordinary
  // tags.
  page.Render(fd, [&](PageTemplate& p, const char* line) {
    if (!FindNoCase(line, "@@UserStatsEntry@@")) return false;
    EmitDayStatistics(p, line, folder, f.OldNumber + "-");
    return true;
  });
  close(fd);
  SendOutputBuffer(request->Reply, &out);
}

UserForm PostedForm(WebRequest* request, uint32_t group_start) {
  UserForm f;
  f.GroupStart = group_start;
  f.OldNumber = FormText(request, "OldPhoneNumber", 249);
  f.NewNumber = FormText(request, "NewPhoneNumber", 249);
  f.Alias = FormText(request, "Alias", 249);
  f.FullName = FormText(request, "FullName", 249);
  // With the default box checked both limits stay 0, whatever numbers were posted. The user is
  // thus stored without limits of its own, not with a copy of the present defaults.
  if (FormText(request, "MessageLimitDefault", 1023).empty()) {
    f.DayLimit = Number(FormText(request, "MessageLimitPerDay", 1023));
    f.MonthLimit = Number(FormText(request, "MessageLimitPerMonth", 1023));
  }
  return f;
}

void CopyField(char* field, size_t size, const std::string& value) { CopyBounded(field, value.c_str(), size); }

// Stores the posted user. Returns the error text, empty on success.
std::string SaveUser(const UserForm& f, const std::string& password) {
  // A change of case alone is no renumbering: the old record is not deleted and the mailbox stays
  // where it is.
  const bool renumbering = !f.OldNumber.empty() && CompareTextNoCase(f.OldNumber.c_str(), f.NewNumber.c_str()) != 0;
  MmscUserRecord old{};
  const bool existed = !f.OldNumber.empty() && MMSCFindUserRecord(f.OldNumber.c_str(), &old) != 0;
  std::string from, to;
  if (renumbering && existed) {
    // The mailbox moves to the new number's place; one that is there
    // already is never overwritten.
    from = UserFolder(f.OldNumber);
    // Checked before anything is stored, so a clash leaves the user store as it was. When the old
    // number has no folder there is nothing to move, and a folder at the new number is no
    // obstacle.
    to = UserFolder(f.NewNumber);
    if (to.empty()) return "Error modifying user";
    if (!from.empty() && PathIsFolder(from.c_str()) && PathIsFolder(to.c_str())) {
      return "Mailbox folder of " + f.NewNumber + " already exists";
    }
  }
  MmscUserRecord record{};
  CopyField(record.PhoneNumber, sizeof record.PhoneNumber, f.NewNumber);
  CopyField(record.Alias, sizeof record.Alias, f.Alias);
  CopyField(record.FullName, sizeof record.FullName, f.FullName);
  if (password.empty() && existed) CopyField(record.Password, sizeof record.Password, old.Password);
  else CopyField(record.Password, sizeof record.Password, password);
  // The record's limits are signed. Without the cap a posted 3000000000 would turn negative and
  // FormOf would read it back as 0; with it, 2147483647 is stored.
  record.MessageLimitPerDay = static_cast<int32_t>(std::min<uint32_t>(f.DayLimit, 0x7FFFFFFF));
  record.MessageLimitPerMonth = static_cast<int32_t>(std::min<uint32_t>(f.MonthLimit, 0x7FFFFFFF));
  if (existed) {
    // The form has no fields for these three, so they come from the old record; otherwise an edit
    // would blank them.
    record.VersionMarker = old.VersionMarker;
    record.MMSVersion = old.MMSVersion;
    std::memcpy(record.IMSI, old.IMSI, sizeof record.IMSI);
  }
  // The new record first: a failure loses nothing.
  if (!MMSCAddUser(&record)) return existed ? "Error modifying user" : "Error adding user";
  if (!MMSCAddAlias(f.Alias.c_str(), record.PhoneNumber)) return existed ? "Error modifying user" : "Error adding user";
  // The old alias goes only after the new one is stored. One that differs in case alone counts as
  // the same name and is not deleted.
  if (existed && old.Alias[0] && CompareTextNoCase(old.Alias, f.Alias.c_str()) != 0) MMSCDeleteAlias(old.Alias);
  if (renumbering && existed) {
    MMSCDeleteUser(f.OldNumber.c_str());
    if (!from.empty() && PathIsFolder(from.c_str())) {
      // The new place's parents are made; the number's own folder is the
      // moved one.
      GetMMSCUserDirectory(GatewayMMSCUsersRoot(), f.NewNumber, true);
      // The move needs a free target, so the folder just made is taken away again. rmdir removes
      // only an empty folder: a mailbox that has content there stays, and the move then fails
      // instead of replacing it.
      rmdir(to.c_str());
      std::string src = from.substr(0, from.size() - 1);
      std::string dst = to.substr(0, to.size() - 1);
      if (!MoveFileNoReplace(src.c_str(), dst.c_str())) {
        DebugLogFormat(kPostTag, "Cannot move the mailbox of %s to %s", f.OldNumber.c_str(), f.NewNumber.c_str());
      }
    }
  }
  return "";
}

// The old number is posted too, and it ends up in a folder path and a file pattern, so it must
// pass the same check. It may be empty, which means a new user.
bool Acceptable(const UserForm& f) {
  return IsAcceptableUserKey(f.NewNumber.c_str()) && IsAcceptableUserKey(f.Alias.c_str()) &&
         (f.OldNumber.empty() || IsAcceptableUserKey(f.OldNumber.c_str()));
}

// Each failed check sends the form again with the posted values and a message, then stops;
// SaveUser runs only after all of them have passed.
void PostSave(WebRequest* request, uint32_t group_start) {
  UserForm f = PostedForm(request, group_start);
  std::string password = FormText(request, "Password", 249);
  std::string confirm = FormText(request, "ConfirmPassword", 249);
  if (f.NewNumber.empty() || f.Alias.empty()) {
    f.Message = "Phone number and alias names are required";
    SendEditForm(request, f);
    return;
  }
  if (!Acceptable(f)) {
    f.Message = "Phone number or alias name is not valid";
    SendEditForm(request, f);
    return;
  }
  if (CompareTextNoCase(password.c_str(), confirm.c_str()) != 0) {
    f.Message = "Password fields do not match";
    SendEditForm(request, f);
    return;
  }
  MmscUserRecord record{};
  // With an unchanged number the lookup would find the user itself, so it is skipped. Renumbering
  // 100 to 200 looks for 200 and stops when it is taken. The alias check below makes the same
  // exception for the user's present alias.
  if ((f.OldNumber.empty() || CompareTextNoCase(f.OldNumber.c_str(), f.NewNumber.c_str()) != 0) &&
      MMSCFindUserRecord(f.NewNumber.c_str(), &record)) {
    f.Message = "Phone number already defined";
    SendEditForm(request, f);
    return;
  }
  char owner[64] = "";
  bool check_alias = true;
  if (!f.OldNumber.empty()) {
    MmscUserRecord old{};
    if (MMSCFindUserRecord(f.OldNumber.c_str(), &old) && CompareTextNoCase(old.Alias, f.Alias.c_str()) == 0) {
      check_alias = false;
    }
  }
  if (check_alias && MMSCFindAlias(f.Alias.c_str(), owner)) {
    char text[256];
    std::snprintf(text, sizeof text, "Alias %s already in use by %s", f.Alias.c_str(), owner);
    f.Message = text;
    SendEditForm(request, f);
    return;
  }
  // A failed password check has already sent its own reply, so nothing more is written here.
  if (!f.OldNumber.empty() && !AdminPasswordCheck(request, 0)) return;
  std::string error = SaveUser(f, password);
  if (!error.empty()) {
    f.Message = error;
    SendEditForm(request, f);
    return;
  }
  ProcessAdminRequestUsers(request, group_start, f.NewNumber.c_str(), nullptr);
}

// Both numbers start out equal, so saving without touching the number is no renumbering. Negative
// stored limits become 0, which counts as not set.
UserForm FormOf(const MmscUserRecord& record, uint32_t group_start) {
  UserForm f;
  f.GroupStart = group_start;
  f.OldNumber = record.PhoneNumber;
  f.NewNumber = record.PhoneNumber;
  f.Alias = record.Alias;
  f.FullName = record.FullName;
  int32_t day = record.MessageLimitPerDay, month = record.MessageLimitPerMonth;
  f.DayLimit = day > 0 ? static_cast<uint32_t>(day) : 0;
  f.MonthLimit = month > 0 ? static_cast<uint32_t>(month) : 0;
  return f;
}

// True means a reply has been sent, a refused password included. False lets
// ProcessAdminRequestPostUsers go on to its next test.
bool PostEdit(WebRequest* request, uint32_t group_start) {
  std::string selection = CutAtDash(FormText(request, "DefinedUsers", 1023));
  if (selection.empty()) return false;
  if (!AdminPasswordCheck(request, 0)) return true;
  MmscUserRecord record{};
  if (!IsAcceptableUserKey(selection.c_str()) || !MMSCFindUserRecord(selection.c_str(), &record)) return false;
  SendEditForm(request, FormOf(record, group_start));
  return true;
}

// Tries the text as a number first and then as an alias, so a number wins over an equal alias. An
// alias whose owner has no record counts as not found. False is returned only for an empty text; a
// miss is answered with the list and a message.
bool PostFind(WebRequest* request, uint32_t group_start) {
  std::string text = FormText(request, "FindUserText", 249);
  if (text.empty()) return false;
  MmscUserRecord record{};
  bool found = IsAcceptableUserKey(text.c_str()) && MMSCFindUserRecord(text.c_str(), &record);
  if (!found && IsAcceptableUserKey(text.c_str())) {
    char owner[64] = "";
    found = MMSCFindAlias(text.c_str(), owner) && MMSCFindUserRecord(owner, &record);
  }
  if (!found) {
    char message[400];
    std::snprintf(message, sizeof message, "User %s not found", text.c_str());
    ProcessAdminRequestUsers(request, group_start, nullptr, message);
    return true;
  }
  SendEditForm(request, FormOf(record, group_start));
  return true;
}

// Reads the repeated field until an occurrence is empty. An entry that fails a step is skipped and
// the next one is tried. The record is read before the delete because its alias is needed
// afterwards, and a user the store fails to delete keeps its alias and folder.
void PostConfirmDelete(WebRequest* request, uint32_t group_start) {
  if (!AdminPasswordCheck(request, 1)) return;
  for (uint32_t n = 1;; ++n) {
    std::string entry = FormTextN(request, "UsersToDelete", n, 1023);
    if (entry.empty()) break;
    std::string number = CutAtDash(entry);
    // Only a user that was there loses its folder.
    if (!IsAcceptableUserKey(number.c_str())) continue;
    MmscUserRecord record{};
    if (!MMSCFindUserRecord(number.c_str(), &record)) continue;
    if (!MMSCDeleteUser(number.c_str())) continue;
    if (record.Alias[0]) MMSCDeleteAlias(record.Alias);
    DeleteMMSCUserFolder(number.c_str());
  }
  DebugLog(kPostTag, "Deleted users");
  ProcessAdminRequestUsers(request, group_start, nullptr, nullptr);
}

}  // namespace

std::string GatewayMMSCUsersRoot() { return GetMMSCUsersRoot(MmscIni("MMSCUsersDir")); }

void DeleteMMSCUserFolder(const char* number) { DeleteMMSCUserDirectory(GatewayMMSCUsersRoot(), number); }

// The groups are worked out before the page is rendered: finding the selected number's group can
// change group_start, on which both the group lines and the user lines depend.
void ProcessAdminRequestUsers(WebRequest* request, uint32_t group_start, const char* selected, const char* error) {
  int fd = OpenAdminTemplate("USERS.HTM");
  if (fd < 0) {
    SendReplyBytes(request->Reply, kNotFound, sizeof kNotFound - 1);
    return;
  }
  const int raw_count = MMSCGetUserCount();
  const uint32_t count = raw_count > 0 ? static_cast<uint32_t>(raw_count) : 0;
  UserWalk walk;
  struct Group {
    uint32_t top;
    std::string first, last;
  };
  std::vector<Group> groups;
  if (count >= kMmscUserGroupThreshold) {
    if (walk.Sql()) DebugLog(kListTag, "Begin processing @@UserGroupText@@");
    // A group start other than 0 is kept as asked; only from 0 is the group of the selected number
    // looked for.
    const bool pick = group_start == 0 && selected && *selected;
    for (uint32_t g = 0; g < count; g += kMmscUserGroupSize) {
      MmscUserRecord first{}, last{};
      // With 25000 users the groups start at 0, 10000 and 20000 and end at 9999, 19999 and 24999.
      // Just the first and last records of a group are read.
      uint32_t end = std::min(g + kMmscUserGroupSize - 1, count - 1);
      if (!walk.At(g, &first) || !walk.At(end, &last)) break;
      Group group{g, first.PhoneNumber, last.PhoneNumber};
      // This relies on the store listing its users in the order of CompareStringsLocale; in
      // another order a number could fall between the ends of a group that does not hold it.
      if (pick && CompareStringsLocale(selected, group.first.c_str()) >= 0 &&
          CompareStringsLocale(selected, group.last.c_str()) <= 0) {
        group_start = g;
      }
      groups.push_back(std::move(group));
    }
    if (walk.Sql()) DebugLog(kListTag, "Done processing @@UserGroupText@@");
  }
  OutputBuffer out;
  AppendOutputBuffer(&out, kAdminPageHead, -1);
  PageTemplate page(&out);
  page.AddTag("@@PostURL@@", kPostURL);
  page.AddTag("@@QuitURL@@", "/ADMIN");
  page.SetError(error);
  page.Render(fd, [&](PageTemplate& p, const char* line) {
    if (FindNoCase(line, "@@UserGroupText@@")) {
      if (count < kMmscUserGroupThreshold) {
        p.Emit(WithReplaced(line, "<OPTION VALUE=", "<OPTION SELECTED VALUE=").c_str(),
               {{"@@UserGroupTop@@", "0"}, {"@@UserGroupText@@", "All Users"}});
        return true;
      }
      for (const Group& g : groups) {
        std::string text = "User " + g.first + " - " + g.last;
        std::string top = std::to_string(g.top);
        std::string copy = g.top == group_start ? WithReplaced(line, "<OPTION VALUE=", "<OPTION SELECTED VALUE=")
                                                : std::string(line);
        p.Emit(copy.c_str(), {{"@@UserGroupTop@@", top.c_str()}, {"@@UserGroupText@@", text.c_str()}});
      }
      return true;
    }
    if (FindNoCase(line, "@@DefinedUsers@@")) {
      if (walk.Sql()) DebugLog(kListTag, "Begin processing @@DefinedUsers@@");
      // The first index without a record ends the list, so a last group may be shorter: with 25000
      // users a start of 20000 gives 5000 lines.
      for (uint32_t i = group_start; i < group_start + kMmscUserGroupSize; ++i) {
        MmscUserRecord record{};
        if (!walk.At(i, &record)) break;
        // PostEdit and PostConfirmDelete get the number back by cutting this text at " - ", so the
        // separator must stay the one CutAtDash looks for.
        std::string entry = record.FullName[0] ? std::string(record.PhoneNumber) + " - " + record.FullName
                                               : std::string(record.PhoneNumber);
        bool is_selected = selected && CompareTextNoCase(selected, record.PhoneNumber) == 0;
        std::string copy = is_selected ? WithReplaced(line, "<OPTION>", "<OPTION SELECTED>") : std::string(line);
        p.Emit(copy.c_str(), {{"@@DefinedUsers@@", entry.c_str()}});
      }
      if (walk.Sql()) DebugLog(kListTag, "Done processing @@DefinedUsers@@");
      return true;
    }
    return false;
  });
  close(fd);
  SendOutputBuffer(request->Reply, &out);
}

// The first button that applies decides. PostEdit and PostFind run inside the conditions, so their
// false moves on to the next test and, when no other button is set, ends at the plain list.
void ProcessAdminRequestPostUsers(WebRequest* request) {
  DebugLog(kPostTag, "Debug");
  const uint32_t group_start = Number(FormText(request, "UserGroup", 1023));
  if (FormButtonPressed(request, "ConfirmDeleteUser")) {
    PostConfirmDelete(request, group_start);
  } else if (FormButtonPressed(request, "DeleteUser")) {
    if (AdminPasswordCheck(request, 1)) SendDeleteConfirmationPage(request, kDeletePage, group_start);
  } else if (FormButtonPressed(request, "EditUserCancel")) {
    std::string old_number = FormText(request, "OldPhoneNumber", 249);
    ProcessAdminRequestUsers(request, group_start, old_number.c_str(), nullptr);
  } else if (FormButtonPressed(request, "SaveUser")) {
    PostSave(request, group_start);
  } else if (!FormText(request, "EditUser", 1023).empty() && PostEdit(request, group_start)) {
  } else if (!FormText(request, "FindUser", 1023).empty() && PostFind(request, group_start)) {
  } else if (!FormText(request, "CreateUser", 1023).empty()) {
    // OldNumber stays empty, which is what makes a later save add a user instead of changing one.
    UserForm f;
    f.GroupStart = group_start;
    SendEditForm(request, f);
  } else {
    ProcessAdminRequestUsers(request, group_start, nullptr, nullptr);
  }
}
