// The MMSC administration site's pages.

#include "mmsc/connections/mmscadminpages.h"

#include <string>

#include "common/outputbuffer.h"
#include "common/pagelines.h"
#include "common/pagetemplate.h"
#include "common/text.h"

namespace {

// The collected page as text; the buffer is freed.
std::string Finish(OutputBuffer* out) {
  // The text is copied by its counted length, and before FreeOutputBuffer, because Data belongs to
  // the buffer. When Data is null the result is an empty string.
  std::string text = out->Data ? std::string(out->Data, out->Used) : std::string();
  FreeOutputBuffer(out);
  return text;
}

// Must run before Render, so that the status line and the blank line after the header stand ahead
// of the template's text in the same buffer.
void Start(OutputBuffer* out) { AppendOutputBuffer(out, kMmscAdminPageHead, -1); }

}  // namespace

// A negative fd ends here with the fixed 404 reply, before a buffer exists that would have to be
// freed.
std::string BuildMmscIndexPage(int fd) {
  if (fd < 0) return kMmscAdminNoIndex;
  OutputBuffer out;
  Start(&out);
  PageTemplate page(&out);
  page.AddTag("@@PostURL@@", kMmscAdminURL);
  page.AddTag("@@QuitURL@@", kMmscAdminURL);
  page.SetError(nullptr);
  page.Render(fd);
  return Finish(&out);
}

// Plain tags are registered first. The callback given to Render then handles the lines that hold a
// list, emitting such a line once for each group or user and returning true. With an empty list
// nothing is emitted for that line.
std::string BuildMmscUsersPage(int fd, const MmscUsersPage& data) {
  if (fd < 0) return kMmscAdminNoTemplate;
  OutputBuffer out;
  Start(&out);
  PageTemplate page(&out);
  page.AddTag("@@PostURL@@", kMmscAdminUsersURL);
  page.AddTag("@@QuitURL@@", kMmscAdminURL);
  page.SetError(data.Error.c_str());
  page.Render(fd, [&](PageTemplate& p, const char* line) {
    if (FindNoCase(line, "@@UserGroupText@@")) {
      for (const MmscUserGroup& g : data.Groups) {
        std::string top = std::to_string(g.Top);
        // The mark is set in the template's line before the label is filled in, so text inside a
        // label cannot be changed by it. With groups at 0 and 100 and Shown 100, only the second
        // option is selected.
        std::string copy =
            g.Top == data.Shown ? WithReplaced(line, "<OPTION VALUE=", "<OPTION SELECTED VALUE=") : std::string(line);
        p.Emit(copy.c_str(), {{"@@UserGroupTop@@", top.c_str()}, {"@@UserGroupText@@", g.Label.c_str()}});
      }
      return true;
    }
    if (FindNoCase(line, "@@DefinedUsers@@")) {
      for (const MmscUserEntry& u : data.Users) {
        std::string entry = u.FullName.empty() ? u.PhoneNumber : u.PhoneNumber + " - " + u.FullName;
        // The test for an empty selection keeps an entry without a phone number from being marked
        // when nothing is selected.
        bool selected = !data.Selected.empty() && CompareTextNoCase(data.Selected.c_str(), u.PhoneNumber.c_str()) == 0;
        std::string copy = selected ? WithReplaced(line, "<OPTION>", "<OPTION SELECTED>") : std::string(line);
        p.Emit(copy.c_str(), {{"@@DefinedUsers@@", entry.c_str()}});
      }
      return true;
    }
    return false;
  });
  return Finish(&out);
}

std::string BuildMmscUserFormPage(int fd, const MmscUserFormPage& data) {
  if (fd < 0) return kMmscAdminNoTemplate;
  const bool limits = data.DefaultDay != 0 && data.DefaultMonth != 0;
  // One missing limit brings in both defaults. With defaults 50 and 500, a user stored with 0 and
  // 300 shows 50 and 500 with the box checked, while 20 and 500 shows as stored and unchecked.
  // Without defaults the stored values stay as they are.
  const bool use_default = limits && (data.DayLimit == 0 || data.MonthLimit == 0 ||
                                      (data.DayLimit == data.DefaultDay && data.MonthLimit == data.DefaultMonth));
  const uint32_t day = use_default ? data.DefaultDay : data.DayLimit;
  const uint32_t month = use_default ? data.DefaultMonth : data.MonthLimit;
  OutputBuffer out;
  Start(&out);
  PageTemplate page(&out);
  page.AddTag("@@PostURL@@", kMmscAdminUsersURL);
  page.AddTag("@@QuitURL@@", kMmscAdminUsersURL);
  page.SetError(data.Error.c_str());
  page.SetBlock("MessageLimitEnabled", limits);
  page.SetBlock("UserStats", data.ShowStats);
  page.AddTag("@@OldPhoneNumber@@", data.OldPhoneNumber);
  page.AddTag("@@NewPhoneNumber@@", data.NewPhoneNumber);
  page.AddTag("@@Alias@@", data.Alias);
  // The tag still gets a value, an empty one, so the form's password field starts blank;
  // MmscUserFormPage carries no password to show.
  page.AddTag("@@Password@@", "");
  page.AddTag("@@FullName@@", data.FullName);
  page.AddTag("@@UserGroupTop@@", std::to_string(data.Group));
  page.AddTag("@@DefaultMessageLimitPerDay@@", std::to_string(data.DefaultDay));
  page.AddTag("@@DefaultMessageLimitPerMonth@@", std::to_string(data.DefaultMonth));
  page.AddTag("@@MessageLimitPerDay@@", std::to_string(day));
  page.AddTag("@@MessageLimitPerMonth@@", std::to_string(month));
  page.AddTag("@@CheckedIfMessageLimitDefault@@", use_default ? "CHECKED" : "");
  page.Render(fd, [&](PageTemplate& p, const char* line) {
    if (!FindNoCase(line, "@@UserStatsEntry@@")) return false;
    for (const std::string& entry : data.Stats) p.Emit(line, {{"@@UserStatsEntry@@", entry.c_str()}}, false);
    return true;
  });
  return Finish(&out);
}

std::string BuildMmscDeleteUsersPage(int fd, const std::vector<std::string>& numbers, uint32_t group) {
  if (fd < 0) return kMmscAdminNoTemplate;
  OutputBuffer out;
  Start(&out);
  PageTemplate page(&out);
  page.AddTag("@@PostURL@@", kMmscAdminUsersURL);
  page.AddTag("@@QuitURL@@", kMmscAdminUsersURL);
  page.AddTag("@@UserGroupTop@@", std::to_string(group));
  page.SetError(nullptr);
  page.Render(fd, [&](PageTemplate& p, const char* line) {
    // The line holding the tag is repeated for each number, so the template needs it once whatever
    // the count.
    if (!FindNoCase(line, "@@UsersToDelete@@")) return false;
    for (const std::string& n : numbers) p.Emit(line, {{"@@UsersToDelete@@", n.c_str()}});
    return true;
  });
  return Finish(&out);
}
