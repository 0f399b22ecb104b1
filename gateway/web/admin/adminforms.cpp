// What the administration site's account and user pages share.

#include "gateway/web/admin/adminforms.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/outputbuffer.h"
#include "common/templates.h"
#include "common/text.h"
#include "gateway/web/admin/admin.h"
#include "gateway/web/params.h"
#include "gateway/web/replies.h"
#include "gateway/web/webserver.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "store/counters.h"

namespace {

constexpr char kNotFound[] = "HTTP/1.0 404 Not Found\r\n\r\n";

const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

}  // namespace

std::string FormText(WebRequest* request, const char* name, size_t max) {
  std::string value(max + 1, '\0');
  GetBodyParameter(request->Request, name, value.data(), max);
  value.resize(std::strlen(value.c_str()));
  return value;
}

std::string FormTextN(WebRequest* request, const char* name, uint32_t n, size_t max) {
  std::string value(max + 1, '\0');
  GetBodyParameterN(request->Request, name, n, value.data(), max);
  value.resize(std::strlen(value.c_str()));
  return value;
}

bool FormButtonPressed(WebRequest* request, const char* button) {
  return !FormText(request, button, 1023).empty() ||
         !FormText(request, (std::string(button) + ".x").c_str(), 1023).empty();
}

std::string CutAtDash(const std::string& entry) {
  size_t at = entry.find(" - ");
  return at == std::string::npos ? entry : entry.substr(0, at);
}

std::string WithReplaced(const char* line, const char* from, const char* to) {
  char copy[kPageLineSize];
  CopyBounded(copy, line, sizeof copy);
  ReplaceTagNoCase(copy, from, to, sizeof copy);
  return copy;
}

void EmitDayStatistics(PageTemplate& page, const char* line, const std::string& folder, const std::string& prefix) {
  if (folder.empty()) return;
  const unsigned this_year = GetLocalTimeNow().Year;
  for (unsigned year = 2000; year <= this_year; ++year) {
    char name[160];
    std::snprintf(name, sizeof name, "%s%u.QTA", prefix.c_str(), year);
    char real[256];
    if (!FindNameNoCase(folder.c_str(), name, real, sizeof real)) continue;
    uint32_t counters[kDayCounterSlots] = {};
    if (!ReadDayCounterFile((folder + real).c_str(), counters)) continue;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int slot = 0;
    for (int month = 0; month < 12; ++month) {
      int days = kDays[month] + (month == 1 && year % 4 == 0 ? 1 : 0);
      uint32_t total = 0;
      for (int day = 1; day <= days; ++day, ++slot) {
        uint32_t count = counters[slot];
        if (!count) continue;
        total += count;
        char entry[128];
        std::snprintf(entry, sizeof entry, "%s %d, %u -- %u messages", kMonthNames[month], day, year, count);
        page.Emit(line, {{"@@UserStatsEntry@@", entry}}, false);
      }
      if (total) {
        char entry[128];
        std::snprintf(entry, sizeof entry, "TOTAL - %s %u -- %u messages", kMonthNames[month], year, total);
        page.Emit(line, {{"@@UserStatsEntry@@", entry}}, false);
      }
    }
  }
}

void SendDeleteConfirmationPage(WebRequest* request, const DeleteConfirmation& form, uint32_t group_start) {
  int fd = OpenAdminTemplate(form.Template);
  if (fd < 0) {
    SendReplyBytes(request->Reply, kNotFound, sizeof kNotFound - 1);
    return;
  }
  std::vector<std::string> entries;
  for (uint32_t n = 1;; ++n) {
    std::string entry = FormTextN(request, form.ListField, n, 1023);
    if (entry.empty()) break;
    entries.push_back(CutAtDash(entry));
  }
  OutputBuffer out;
  AppendOutputBuffer(&out, kAdminPageHead, -1);
  PageTemplate page(&out);
  page.AddTag("@@PostURL@@", form.PostURL);
  page.AddTag("@@QuitURL@@", form.PostURL);
  page.AddTag(form.GroupTag, std::to_string(group_start));
  page.SetError(nullptr);
  page.Render(fd, [&](PageTemplate& p, const char* line) {
    if (!FindNoCase(line, form.ListTag)) return false;
    for (const std::string& entry : entries) p.Emit(line, {{form.ListTag, entry.c_str()}});
    return true;
  });
  close(fd);
  SendOutputBuffer(request->Reply, &out);
}
