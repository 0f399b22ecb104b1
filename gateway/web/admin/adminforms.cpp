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
#include "platform/files.h"

namespace {

// Reads the fields of the account and user forms and builds the page that asks before entries are
// deleted. SendDeleteConfirmationPage collects the chosen entries through FormTextN and repeats
// one template line for each. The caller's DeleteConfirmation supplies the template, field and tag
// names, so the same code serves different lists.
constexpr char kNotFound[] = "HTTP/1.0 404 Not Found\r\n\r\n";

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

void SendDeleteConfirmationPage(WebRequest* request, const DeleteConfirmation& form, uint32_t group_start) {
  int fd = OpenAdminTemplate(form.Template);
  if (fd < 0) {
    SendReplyBytes(request->Reply, kNotFound, sizeof kNotFound - 1);
    return;
  }
  std::vector<std::string> entries;
  for (uint32_t n = 1;; ++n) {
    std::string entry = FormTextN(request, form.ListField, n, 1023);
    // Fields are numbered from 1 without gaps: the first empty one ends the list, so a value in
    // number 4 is not seen when number 3 is empty.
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
    // A true result means the line has been dealt with here; false leaves it to Render. With no
    // entries, the line is dropped.
    if (!FindNoCase(line, form.ListTag)) return false;
    for (const std::string& entry : entries) p.Emit(line, {{form.ListTag, entry.c_str()}});
    return true;
  });
  close(fd);
  SendOutputBuffer(request->Reply, &out);
}
