// The SMS account pages.

#include "gateway/web/admin/smsusers.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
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
#include "gateway/web/replies.h"
#include "gateway/web/webserver.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "store/credits.h"
#include "store/queuedirs.h"
#include "store/queuescan.h"

namespace {

// Serves the list of SMS accounts, the form that edits one, and the buttons posted from both.
// ProcessAdminRequestPostSMSUsers picks a handler by the button in the request, and the handler
// normally ends by sending the edit form or the list. AccountForm carries an account between
// posted fields, stored record and page. Nothing is kept here between requests: the pages carry
// the group and the old name back. An account lives in three places, the user file, the routing
// section of the INI file and its own folder, and SaveAccount has to keep them in step in a fixed
// order.
constexpr char kPostTag[] = "ProcessAdminRequestPostSMSUsers";
constexpr char kPostURL[] = "/ADMIN/SMSUSERS";
constexpr char kRoutingSection[] = "Inbound SMS Routing";
constexpr char kNotFound[] = "HTTP/1.0 404 Not Found\r\n\r\n";
const DeleteConfirmation kDeletePage = {"DELSMSUSER.HTM", "DefinedSMSUsers", "@@SMSUsersToDelete@@",
                                        "@@SMSUserGroupTop@@", kPostURL};

// Everything the edit form shows.
struct AccountForm {
  // Index of the first account in the list block the user came from, passed through the form so
  // that the list can reopen there.
  uint32_t GroupStart = 0;
  // An empty OldName means a new account; one that differs from NewName, letter case aside, means
  // a rename.
  std::string OldName, NewName, FullName, ForcedSender, Restrict, Recipients, Throttle;
  bool WebLogin = false, SmppLogin = false, SmtpLogin = false, CreditBalance = false;
  uint8_t WebOptions = 0;
  // 0 means that the account has no limit of its own.
  uint32_t DayLimit = 0, MonthLimit = 0;
  std::string Message;  // error or notice
};

// Text that does not start with a number gives 0, so a missing field reads as 0 and not as an
// error.
uint32_t Number(const std::string& text) { return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10)); }

std::string SmsgwIniPath() {
  char path[OXELACCT_PATH_SIZE];
  SMSIniGetFilename(path);
  return path;
}

std::string UsersDir(const char* account) {
  char dir[kQueueFolderSize];
  GetUsersDir(dir, account);
  return dir;
}

void SendEditForm(WebRequest* request, const AccountForm& f) {
  int fd = OpenAdminTemplate("NEWSMSUSER.HTM");
  if (fd < 0) {
    SendReplyBytes(request->Reply, kNotFound, sizeof kNotFound - 1);
    return;
  }
  const GatewaySettings& s = CurrentGatewayConfig()->Values;
  // 0 in the file is kept as -1: no limit.
  const uint32_t def_day = s.DefaultMsgLimitPerDay > 0 ? static_cast<uint32_t>(s.DefaultMsgLimitPerDay) : 0;
  const uint32_t def_month = s.DefaultMsgLimitPerMonth > 0 ? static_cast<uint32_t>(s.DefaultMsgLimitPerMonth) : 0;
  // Default limits are offered only when both the daily and the monthly one are set.
  const bool limits = def_day && def_month;
  // One missing limit is enough to fall back to both defaults. With defaults of 100 and 1000, an
  // account with 50 and 0 shows 100 and 1000 with the box checked, while 50 and 500 shows its own
  // values.
  const bool use_default =
      limits && (f.DayLimit == 0 || f.MonthLimit == 0 || (f.DayLimit == def_day && f.MonthLimit == def_month));
  const uint32_t day = use_default ? def_day : f.DayLimit;
  const uint32_t month = use_default ? def_month : f.MonthLimit;

  std::string credits = "unlimited";
  if (f.CreditBalance) {
    // The old name comes first because the stored data is still under it when a rename was refused
    // and the form is shown again.
    const std::string& account = f.OldName.empty() ? f.NewName : f.OldName;
    char text[64];
    // A charge of 0 takes nothing; the call is made for the balance it returns.
    FormatCredits(ChargeSMSCredits(account.c_str(), nullptr, 0, 0, 1), text, sizeof text);
    credits = text;
    DebugLogFormat(kPostTag, "AdjustUserCreditBalance #1 %s", text);
  }
  const std::string stats_folder = UsersDir(f.OldName.empty() ? nullptr : f.OldName.c_str());
  const bool stats = !ListFolder(stats_folder.c_str(), "*.QTA", EntryKind::Files).empty();

  OutputBuffer out;
  AppendOutputBuffer(&out, kAdminPageHead, -1);
  PageTemplate page(&out);
  page.AddTag("@@PostURL@@", kPostURL);
  page.AddTag("@@QuitURL@@", kPostURL);
  page.SetError(f.Message.c_str());
  page.SetBlock("MessageLimitEnabled", limits);
  page.SetBlock("UserStats", stats);
  auto add = [&](const char* tag, const std::string& value) { page.AddTag(tag, value); };
  auto num = [](uint32_t v) { return std::to_string(v); };
  auto checked = [](bool on) { return std::string(on ? "CHECKED" : ""); };
  auto selected = [&](bool on) { return std::string(on ? "SELECTED" : ""); };
  add("@@OldUserName@@", f.OldName);
  add("@@NewUserName@@", f.NewName);
  add("@@FullName@@", f.FullName);
  add("@@ForcedSenderAddress@@", f.ForcedSender);
  add("@@RestrictIPAddress@@", f.Restrict);
  add("@@RecipientAddresses@@", f.Recipients);
  add("@@ThrottleSpeed@@", f.Throttle);
  // The stored password is not sent to the browser. The field comes back empty unless a new one is
  // typed, and SaveAccount takes empty as "keep the old one".
  add("@@Password@@", "");
  add("@@SMSUserGroupTop@@", num(f.GroupStart));
  add("@@DefaultMessageLimitPerDay@@", num(def_day));
  add("@@DefaultMessageLimitPerMonth@@", num(def_month));
  add("@@MessageLimitPerDay@@", num(day));
  add("@@MessageLimitPerMonth@@", num(month));
  add("@@CheckedIfMessageLimitDefault@@", checked(use_default));
  add("@@CheckedIfEnableWebLogin@@", checked(f.WebLogin));
  add("@@CheckedIfEnableSmppLogin@@", checked(f.SmppLogin));
  add("@@CheckedIfEnableSmtpLogin@@", checked(f.SmtpLogin));
  add("@@CheckedIfEnableCreditBalance@@", checked(f.CreditBalance));
  // 0, as in a new account, is shown as Advanced, so saving the form then stores the value posted
  // for that choice.
  add("@@SelectedIfSMSWebOptionsAdvanced@@", selected(f.WebOptions == 0 || f.WebOptions == 0xB0));
  add("@@SelectedIfSMSWebOptionsTextOnly@@", selected(f.WebOptions == 0xB1));
  add("@@SelectedIfSMSWebOptionsSMSMMS@@", selected(f.WebOptions == 0xB2));
  add("@@SelectedIfSMSWebOptionsSMSWAPMM@@", selected(f.WebOptions == 0xB3));
  add("@@SelectedIfSMSWebOptionsSMSMMSWAPMM@@", selected(f.WebOptions == 0xB4));
  add("@@CreditBalance@@", credits);
  const std::string account_folder = f.OldName.empty() ? "" : UsersDir(f.OldName.c_str());
  // The callback returns true for a line it has written itself. The statistics line is a pattern
  // for EmitDayStatistics to fill; other lines get the tags added above.
  page.Render(fd, [&](PageTemplate& p, const char* line) {
    if (!FindNoCase(line, "@@UserStatsEntry@@")) return false;
    EmitDayStatistics(p, line, account_folder, "");
    return true;
  });
  close(fd);
  SendOutputBuffer(request->Reply, &out);
}

AccountForm PostedForm(WebRequest* request, uint32_t group_start) {
  AccountForm f;
  f.GroupStart = group_start;
  f.OldName = FormText(request, "OldUserName", 249);
  f.NewName = FormText(request, "NewUserName", 249);
  f.FullName = FormText(request, "FullName", 249);
  f.ForcedSender = FormText(request, "ForcedSenderAddress", 19);
  f.Restrict = FormText(request, "RestrictIPAddress", 49);
  f.Recipients = FormText(request, "RecipientAddresses", 32767);
  f.Throttle = FormText(request, "ThrottleSpeed", 9);
  f.WebLogin = ParseYesNo(FormText(request, "EnableWebLogin", 1023).c_str()) != 0;
  f.SmppLogin = ParseYesNo(FormText(request, "EnableSmppLogin", 1023).c_str()) != 0;
  f.SmtpLogin = ParseYesNo(FormText(request, "EnableSmtpLogin", 1023).c_str()) != 0;
  f.CreditBalance = ParseYesNo(FormText(request, "EnableCreditBalance", 1023).c_str()) != 0;
  // The field is read as a decimal number and cut to one byte: "177" becomes 0xB1.
  f.WebOptions = static_cast<uint8_t>(Number(FormText(request, "WebOptions", 1023)) & 0xFF);
  // With the default box checked both limits stay 0, whatever the number fields hold. The account
  // then stores no copy of the defaults and follows them when they change.
  if (FormText(request, "MessageLimitDefault", 1023).empty()) {
    f.DayLimit = Number(FormText(request, "MessageLimitPerDay", 1023));
    f.MonthLimit = Number(FormText(request, "MessageLimitPerMonth", 1023));
  }
  return f;
}

void CopyField(char* field, size_t size, const std::string& value) { CopyBounded(field, value.c_str(), size); }

// Stores the posted account. Returns the error text, empty on success.
std::string SaveAccount(const AccountForm& f, const std::string& password) {
  // A change of letter case alone, "bob" to "Bob", is no rename: the record is stored again, but
  // no old one is deleted and no folder is moved.
  const bool renaming = !f.OldName.empty() && CompareTextNoCase(f.OldName.c_str(), f.NewName.c_str()) != 0;
  SMSAccountRecord record{};
  SMSUserFileHandle db = nullptr;
  if (!SMSOpenUserFile(&db, SMS_GENERIC_READ | SMS_GENERIC_WRITE)) return "Unable to access user database";
  // The stored record is loaded first so that fields the form does not show keep their values.
  bool existed = !f.OldName.empty() && SMSFindUserRecord(db, f.OldName.c_str(), &record);
  // Clears whatever a failed lookup may have left in the record. An old name that is no longer in
  // the file is thus saved as a new account.
  if (!existed) record = SMSAccountRecord{};
  CopyField(record.UserName, sizeof record.UserName, f.NewName);
  CopyField(record.FullName, sizeof record.FullName, f.FullName);
  // An empty password keeps the stored one. A new account has none to keep and takes the posted
  // text as it is.
  if (!password.empty() || !existed) CopyField(record.Password, sizeof record.Password, password);
  record.MessageLimitPerDay = static_cast<int32_t>(f.DayLimit);
  record.MessageLimitPerMonth = static_cast<int32_t>(f.MonthLimit);
  // The record holds this flag the other way round, so a zeroed record means that web login is
  // allowed. PostEdit turns it back.
  record.WebLoginDisabled = f.WebLogin ? 0 : 1;
  record.EnableSmppLogin = f.SmppLogin ? 1 : 0;
  record.EnableSmtpLogin = f.SmtpLogin ? 1 : 0;
  record.WebOptions = f.WebOptions;
  CopyField(record.ForcedSenderAddress, sizeof record.ForcedSenderAddress, f.ForcedSender);
  CopyField(record.RestrictIPAddress, sizeof record.RestrictIPAddress, f.Restrict);
  CopyField(record.ThrottleSpeed, sizeof record.ThrottleSpeed, f.Throttle);
  // The new record first: a failure loses nothing.
  if (!SMSAddUser(db, &record)) {
    SMSCloseUserFile(db);
    return "Unable to access user database";
  }
  const std::string ini = SmsgwIniPath();
  // Reached only once the new record is stored. The old record and its routing entry go now, the
  // null value standing for no entry; the recipients are written under the new name further down.
  if (renaming && existed) {
    SMSDeleteUser(db, f.OldName.c_str());
    IniWriteString(kRoutingSection, f.OldName.c_str(), nullptr, ini.c_str());
  }
  SMSCloseUserFile(db);
  if (renaming && existed) {
    // The folder last: its credit file and statistics go with it.
    std::string from = UsersDir(f.OldName.c_str());
    std::string to = UsersDir(f.NewName.c_str());
    if (!from.empty() && !to.empty() && PathIsFolder(from.c_str())) {
      // Both paths lose a trailing slash so that the move gets plain folder names.
      if (from.back() == '/') from.pop_back();
      if (to.back() == '/') to.pop_back();
      // A failed move is only logged and the save goes on, because the records are already under
      // the new name by now.
      if (!MoveFileNoReplace(from.c_str(), to.c_str())) {
        DebugLogFormat(kPostTag, "Cannot move the folder of %s to %s", f.OldName.c_str(), f.NewName.c_str());
      }
    }
  }
  // Recipients are kept in the INI file, not in the record. An empty list passes null, so that no
  // entry stays behind with an empty value.
  IniWriteString(kRoutingSection, f.NewName.c_str(), f.Recipients.empty() ? nullptr : f.Recipients.c_str(),
                 ini.c_str());
  // Needed after the INI writes: PostEdit takes the recipients from the loaded configuration, not
  // from the file.
  ReloadGatewaySettings();
  // The credit file's existence is what marks an account as having a balance. The test comes after
  // the folder move, so a renamed account finds its file under the new name, and it acts only on a
  // difference, so an existing balance is not replaced by a new file.
  if ((SMSCreditFileExists(f.NewName.c_str()) != 0) != f.CreditBalance) {
    if (f.CreditBalance) CreateSMSCreditFile(f.NewName.c_str());
    else DeleteSMSCreditFile(f.NewName.c_str());
  }
  return "";
}

// Checks the posted form from the cheapest test to the costliest and stores it only when all pass.
// A refused form is sent back with the typed values and a message, but without the password.
void PostSave(WebRequest* request, uint32_t group_start) {
  AccountForm f = PostedForm(request, group_start);
  std::string password = FormText(request, "Password", 249);
  std::string confirm = FormText(request, "ConfirmPassword", 249);
  if (f.NewName.empty()) {
    f.Message = "User name is required";
    SendEditForm(request, f);
    return;
  }
  // Both names are checked because both turn into folder paths and INI keys during a rename.
  if (!IsAcceptableAccountName(f.NewName.c_str()) ||
      (!f.OldName.empty() && !IsAcceptableAccountName(f.OldName.c_str()))) {
    f.Message = "User name is not valid";
    SendEditForm(request, f);
    return;
  }
  if (CompareTextNoCase(password.c_str(), confirm.c_str()) != 0) {
    f.Message = "Password fields do not match";
    SendEditForm(request, f);
    return;
  }
  // Looked up only for a new account or a rename; an ordinary save would find the account itself
  // and be refused.
  if (f.OldName.empty() || CompareTextNoCase(f.OldName.c_str(), f.NewName.c_str()) != 0) {
    SMSUserFileHandle db = nullptr;
    bool exists = false;
    // If the file cannot be opened, exists stays false and the save goes on. SaveAccount opens the
    // file again and reports the error if that fails too.
    if (SMSOpenUserFile(&db, SMS_GENERIC_READ)) {
      SMSAccountRecord record;
      exists = SMSFindUserRecord(db, f.NewName.c_str(), &record) != 0;
      SMSCloseUserFile(db);
    }
    if (exists) {
      f.Message = "User Name already defined";
      SendEditForm(request, f);
      return;
    }
  }
  // A failed check ends the request here, before anything is stored.
  if (!f.OldName.empty() && !AdminPasswordCheck(request, 0)) return;
  std::string error = SaveAccount(f, password);
  if (!error.empty()) {
    f.Message = error;
    SendEditForm(request, f);
    return;
  }
  std::string credits = FormText(request, "CreditsToAdd", 1023);
  int64_t amount = credits.empty() ? 0 : ParseCredits(credits.c_str());
  // Comes after SaveAccount, which has created the credit file under the new name if it was
  // missing. Without a credit balance the amount is ignored.
  if (f.CreditBalance && amount != 0) {
    char text[64];
    // Adding credits is a negative charge: an amount of 25 is charged as -25 and raises the
    // balance by 25.
    FormatCredits(ChargeSMSCredits(f.NewName.c_str(), nullptr, 0, -amount, 0), text, sizeof text);
    DebugLogFormat(kPostTag, "AdjustUserCreditBalance #2 %s", text);
    // The account exists from here on. With OldName still empty or old, the next save from this
    // page would count as new or renamed and be refused as already defined.
    f.OldName = f.NewName;
    f.Message = "Credits Updated";
    SendEditForm(request, f);
    return;
  }
  ProcessAdminRequestSmsAccounts(request, group_start, f.NewName.c_str(), nullptr);
}

// Returns false when no page was sent, so that the caller can try its other branches, and true
// when the request is finished, which includes a failed password check.
bool PostEdit(WebRequest* request, uint32_t group_start) {
  // List entries look like "bob - Bob Smith", put together in ProcessAdminRequestSmsAccounts; the
  // part before the dash is the account name.
  std::string selection = CutAtDash(FormText(request, "DefinedSMSUsers", 1023));
  if (selection.empty()) return false;
  if (!AdminPasswordCheck(request, 0)) return true;
  SMSUserFileHandle db = nullptr;
  SMSAccountRecord record{};
  bool found = false;
  if (SMSOpenUserFile(&db, SMS_GENERIC_READ)) {
    found = SMSFindUserRecord(db, selection.c_str(), &record) != 0;
    SMSCloseUserFile(db);
  }
  if (!found) return false;
  AccountForm f;
  f.GroupStart = group_start;
  // Keeps the name the account was looked up by, which the posted form brings back as OldUserName
  // to tell a change from a new account.
  f.OldName = selection;
  f.NewName = record.UserName;
  f.FullName = record.FullName;
  f.ForcedSender = record.ForcedSenderAddress;
  f.Restrict = record.RestrictIPAddress;
  f.Throttle = record.ThrottleSpeed;
  // The routing entry is keyed by the account name, the same key SaveAccount writes.
  f.Recipients = ConfigText(*CurrentGatewayConfig(), kRoutingSection, record.UserName);
  f.WebLogin = record.WebLoginDisabled == 0;
  f.SmppLogin = record.EnableSmppLogin != 0;
  f.SmtpLogin = record.EnableSmtpLogin != 0;
  f.CreditBalance = SMSCreditFileExists(record.UserName) != 0;
  f.WebOptions = record.WebOptions;
  // Zero and negative limits both become 0, which the form treats as no limit of its own.
  f.DayLimit = record.MessageLimitPerDay > 0 ? static_cast<uint32_t>(record.MessageLimitPerDay) : 0;
  f.MonthLimit = record.MessageLimitPerMonth > 0 ? static_cast<uint32_t>(record.MessageLimitPerMonth) : 0;
  SendEditForm(request, f);
  return true;
}

void PostConfirmDelete(WebRequest* request, uint32_t group_start) {
  if (!AdminPasswordCheck(request, 1)) return;
  // The confirmation page numbers its entries from 1, and the first empty one ends the list, so a
  // gap would hide the entries after it.
  for (uint32_t n = 1;; ++n) {
    std::string entry = FormTextN(request, "SMSUsersToDelete", n, 1023);
    if (entry.empty()) break;
    std::string name = CutAtDash(entry);
    // A name that could name another folder is never looked at; only an
    // account that was there loses its folder.
    if (!IsAcceptableAccountName(name.c_str())) continue;
    // Opened and closed again for each name, so the user file is not held open while a folder tree
    // is being deleted.
    SMSUserFileHandle db = nullptr;
    if (!SMSOpenUserFile(&db, SMS_GENERIC_READ | SMS_GENERIC_WRITE)) continue;
    bool deleted = SMSDeleteUser(db, name.c_str()) != 0;
    SMSCloseUserFile(db);
    if (deleted) {
      std::string folder = UsersDir(name.c_str());
      // An account path equal to the one given for no account would be the folder shared by all,
      // and deleting it would take every account's data along.
      if (!folder.empty() && folder != UsersDir(nullptr)) DeleteDirectoryTree(folder.c_str());
    }
  }
  DebugLog(kPostTag, "Deleted users");
  ProcessAdminRequestSmsAccounts(request, group_start, nullptr, nullptr);
}

}  // namespace

// Decides whether a name may become a folder and an INI key. Slashes, colons and ".." could lead
// to another path; "=", brackets and control characters could break the INI line. Spaces and
// dashes pass.
int IsAcceptableAccountName(const char* name) {
  if (!name || !*name) return 0;
  // Refused anywhere in the name, so "a..b" fails as well.
  if (std::strstr(name, "..")) return 0;
  for (const char* p = name; *p; ++p) {
    // Without the cast, bytes above 0x7F could be negative where char is signed and be refused as
    // control characters.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || std::strchr("/\\:=[]", c)) return 0;
  }
  return 1;
}

// Sends the account list, one block at a time once there are enough accounts. selected marks an
// entry and, when group_start is 0, also picks the block to show; both it and error may be null.
void ProcessAdminRequestSmsAccounts(WebRequest* request, uint32_t group_start, const char* selected,
                                    const char* error) {
  int fd = OpenAdminTemplate("SMSUSERS.HTM");
  if (fd < 0) {
    SendReplyBytes(request->Reply, kNotFound, sizeof kNotFound - 1);
    return;
  }
  SMSUserFileHandle db = nullptr;
  const bool open = SMSOpenUserFile(&db, SMS_GENERIC_READ) != 0;
  // A user file that cannot be opened counts as empty, so the page still appears, with no accounts
  // in it.
  const uint32_t count = open ? static_cast<uint32_t>(SMSGetRecordCount(db)) : 0;
  // Returns false past the last record or without an open file, which is how the loops below find
  // their end. full may be null when only the name is wanted.
  auto name_at = [&](uint32_t index, std::string* name, std::string* full) {
    SMSAccountRecord record;
    if (!open || !SMSGetUserRecord(db, static_cast<int>(index), &record)) return false;
    *name = record.UserName;
    if (full) *full = record.FullName;
    return true;
  };
  // The groups: first and last name of each block of 1000.
  struct Group {
    uint32_t top;
    std::string first, last;
  };
  std::vector<Group> groups;
  if (count >= kSmsAccountGroupThreshold) {
    for (uint32_t g = 0; g < count; g += kSmsAccountGroupSize) {
      Group group{g, "", ""};
      // Clips the last block to the records there are: with 2500 accounts, the block at 2000 ends
      // at 2499, not 2999.
      uint32_t last = std::min(g + kSmsAccountGroupSize - 1, count - 1);
      if (!name_at(g, &group.first, nullptr) || !name_at(last, &group.last, nullptr)) break;
      // 0 stands for no block chosen, so the one whose first and last names enclose the selected
      // name is taken. This relies on the records being read in the same order that
      // CompareStringsLocale uses. A block the user did choose is left alone.
      if (group_start == 0 && selected && *selected && CompareStringsLocale(selected, group.first.c_str()) >= 0 &&
          CompareStringsLocale(selected, group.last.c_str()) <= 0) {
        group_start = g;
      }
      groups.push_back(std::move(group));
    }
  }
  OutputBuffer out;
  AppendOutputBuffer(&out, kAdminPageHead, -1);
  PageTemplate page(&out);
  page.AddTag("@@PostURL@@", kPostURL);
  page.AddTag("@@QuitURL@@", "/ADMIN");
  page.SetError(error);
  page.Render(fd, [&](PageTemplate& p, const char* line) {
    if (FindNoCase(line, "@@SMSUserGroupText@@")) {
      // Below the threshold the block list is a single entry starting at 0, and groups has stayed
      // empty.
      if (count < kSmsAccountGroupThreshold) {
        p.Emit(WithReplaced(line, "<OPTION VALUE=", "<OPTION SELECTED VALUE=").c_str(),
               {{"@@SMSUserGroupTop@@", "0"}, {"@@SMSUserGroupText@@", "All Users"}});
        return true;
      }
      for (const Group& g : groups) {
        std::string text = "User " + g.first + " - " + g.last;
        std::string top = std::to_string(g.top);
        // Marks the block being shown, so that the browser posts its start back as SMSUserGroup
        // with the next button.
        std::string copy = g.top == group_start ? WithReplaced(line, "<OPTION VALUE=", "<OPTION SELECTED VALUE=")
                                                : std::string(line);
        p.Emit(copy.c_str(), {{"@@SMSUserGroupTop@@", top.c_str()}, {"@@SMSUserGroupText@@", text.c_str()}});
      }
      return true;
    }
    if (FindNoCase(line, "@@DefinedSMSUsers@@")) {
      // The template's option line is written once per account; the last block is usually shorter
      // and ends through name_at.
      for (uint32_t i = group_start; i < group_start + kSmsAccountGroupSize; ++i) {
        std::string name, full;
        if (!name_at(i, &name, &full)) break;
        // PostEdit and PostConfirmDelete cut this text back to the name, so the separator has to
        // stay one that CutAtDash recognises.
        std::string entry = full.empty() ? name : name + " - " + full;
        bool is_selected = selected && CompareTextNoCase(selected, name.c_str()) == 0;
        std::string copy = is_selected ? WithReplaced(line, "<OPTION>", "<OPTION SELECTED>") : std::string(line);
        p.Emit(copy.c_str(), {{"@@DefinedSMSUsers@@", entry.c_str()}});
      }
      return true;
    }
    return false;
  });
  // Closed only now because the callback reads account names from the file during Render.
  if (open) SMSCloseUserFile(db);
  close(fd);
  SendOutputBuffer(request->Reply, &out);
}

// Takes the first button found in the request. Edit is the one branch that can fall through: when
// PostEdit returns false, for instance with nothing selected, Create is tried next and then the
// plain list.
void ProcessAdminRequestPostSMSUsers(WebRequest* request) {
  DebugLog(kPostTag, "Debug");
  const uint32_t group_start = Number(FormText(request, "SMSUserGroup", 1023));
  if (FormButtonPressed(request, "ConfirmDeleteSMSUser")) {
    PostConfirmDelete(request, group_start);
  } else if (FormButtonPressed(request, "DeleteSMSUser")) {
    // The first press only asks for confirmation. Nothing is deleted until ConfirmDeleteSMSUser
    // comes back, and PostConfirmDelete checks the password again.
    if (AdminPasswordCheck(request, 1)) SendDeleteConfirmationPage(request, kDeletePage, group_start);
  } else if (FormButtonPressed(request, "EditSMSUserCancel")) {
    std::string old_name = FormText(request, "OldUserName", 249);
    // Cancel stores nothing and returns to the list with the account still selected.
    ProcessAdminRequestSmsAccounts(request, group_start, old_name.c_str(), nullptr);
  } else if (FormButtonPressed(request, "SaveSMSUser")) {
    PostSave(request, group_start);
  } else if (!FormText(request, "EditSMSUser", 1023).empty() && PostEdit(request, group_start)) {
  } else if (!FormText(request, "CreateSMSUser", 1023).empty()) {
    AccountForm f;
    f.GroupStart = group_start;
    // A new account starts with web login and a credit balance switched on; the other switches
    // start off.
    f.WebLogin = true;
    f.CreditBalance = true;
    SendEditForm(request, f);
  } else {
    ProcessAdminRequestSmsAccounts(request, group_start, nullptr, nullptr);
  }
}
