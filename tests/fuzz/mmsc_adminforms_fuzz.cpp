// The MMSC administration site's form readers and page builders with
// hostile input. The first line of the input is a form body, the rest a
// page template; a byte 0x7F stands for 1200 more of the byte before it, so
// short inputs make lines of thousands of characters. Every value read
// stays inside its buffer, ends without blanks or controls and without a
// field name's tail read as the field; the pages are built from values
// holding markup and tags, and a template without "<" gives a page without
// "<" (every value escaped).

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mmsc/connections/mmscadminpages.h"
#include "mmsc/connections/mmscforms.h"

void* GWmalloc(size_t size) { return std::calloc(1, size + 64); }
void* GWrealloc(void* block, size_t size) { return std::realloc(block, size + 64); }
int GWfree(void* block) {
  std::free(block);
  return block ? 1 : 0;
}
int ReadFileWithRetry(int fd, void* buffer, uint32_t count, uint32_t* transferred) {
  ssize_t n = read(fd, buffer, count);
  if (n < 0) return 0;
  *transferred = static_cast<uint32_t>(n);
  return 1;
}

namespace {

std::string Expand(const std::string& in) {
  std::string out;
  for (char c : in) {
    if (c == '\x7f' && !out.empty()) out.append(1200, out.back());
    else out.push_back(c);
  }
  return out;
}

int TemplateFd(const std::string& text) {
  int fd = memfd_create("template", 0);
  if (fd < 0) return -1;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    close(fd);
    return -1;
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

void CheckPage(const std::string& page, bool template_has_markup) {
  const std::string head = kMmscAdminPageHead;
  if (page.compare(0, head.size(), head) != 0) std::abort();
  if (!template_has_markup && page.find('<', head.size()) != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input = Expand(std::string(reinterpret_cast<const char*>(data), size));
  size_t nl = input.find('\n');
  std::string body = input.substr(0, nl);
  std::string text = nl == std::string::npos ? "" : input.substr(nl + 1);

  static const char* const kNames[] = {"Password", "ConfirmPassword", "NewPhoneNumber", "Alias", "a", "DefinedUsers"};
  std::vector<std::string> values;
  for (const char* name : kNames) {
    for (uint32_t n = 1; n <= 3; ++n) {
      char value[256];
      std::memset(value, 'z', sizeof value);
      bool found = ReadFormField(body, name, n, value, sizeof value);
      size_t length = strnlen(value, sizeof value);
      if (length >= sizeof value) std::abort();
      if (found != (length > 0)) std::abort();
      if (length > 0 && static_cast<unsigned char>(value[length - 1]) <= ' ') std::abort();
      // No value of a field may come from a field that only ends in its name.
      if (found && body.find(std::string(name) + "=") == std::string::npos) {
        bool any_case = false;
        for (size_t i = 0; i + std::strlen(name) < body.size() && !any_case; ++i) {
          any_case = strncasecmp(body.c_str() + i, name, std::strlen(name)) == 0 && body[i + std::strlen(name)] == '=';
        }
        if (!any_case) std::abort();
      }
      if (found) values.push_back(value);
    }
  }
  char big[kPostValueMax + 50];
  if (ReadFormField(body, "a", 1, big, sizeof big) && std::strlen(big) > kPostValueMax) std::abort();
  while (values.size() < 4) values.push_back("<b>@@PostURL@@&\"'");
  IsCrossSitePost(values[0], values[1], values[2]);
  IsLoggableFormField(values[3]);

  const bool markup = text.find('<') != std::string::npos;
  int fd = TemplateFd(text);
  if (fd < 0) return 0;
  MmscUsersPage users;
  users.Groups = {{0, values[0]}, {1000, values[1]}};
  users.Shown = 1000;
  users.Users = {{values[1], values[2]}, {values[3], ""}, {body, text}};
  users.Selected = values[3];
  users.Error = values[0];
  CheckPage(BuildMmscUsersPage(fd, users), markup);
  lseek(fd, 0, SEEK_SET);
  MmscUserFormPage form;
  form.OldPhoneNumber = values[0];
  form.NewPhoneNumber = body;
  form.Alias = values[1];
  form.FullName = values[2];
  form.DefaultDay = static_cast<uint32_t>(body.size());
  form.DefaultMonth = static_cast<uint32_t>(text.size());
  form.DayLimit = 5;
  form.ShowStats = body.size() % 2 == 0;
  form.Stats = {values[3], body};
  form.Error = values[3];
  CheckPage(BuildMmscUserFormPage(fd, form), markup);
  lseek(fd, 0, SEEK_SET);
  CheckPage(BuildMmscDeleteUsersPage(fd, values, 7), markup);
  lseek(fd, 0, SEEK_SET);
  CheckPage(BuildMmscIndexPage(fd), markup);
  close(fd);
  return 0;
}
