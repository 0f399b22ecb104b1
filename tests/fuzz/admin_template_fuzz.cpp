// The administration pages' template filling and the command-line splitter
// with hostile input: the first line of the input is a template (any length,
// any bytes), the rest values for its markers ("@@" in values, long lines).
// Every page stays inside its buffers, a value is never filled again, a
// template without markers comes out as it went in, and the splitter's
// arguments never hold a quote and never more than the text could give.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/cmdline.h"
#include "common/outputbuffer.h"
#include "common/pagetemplate.h"

// The few routines of common the sources above need, without the rest.
void* GWmalloc(size_t size) { return std::calloc(1, size + 64); }
// The page buffer ends its text with a NUL itself, so the new bytes need not
// be cleared here.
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string line = input.substr(0, nl);
  std::string rest = nl == std::string::npos ? "" : input.substr(nl + 1);
  std::string line_text(line.c_str());  // up to a NUL, as a template line is read

  // Values: the rest, split at "|".
  std::vector<std::string> values;
  size_t at = 0;
  while (values.size() < 3) {
    size_t bar = rest.find('|', at);
    values.push_back(std::string(rest.substr(at, bar == std::string::npos ? std::string::npos : bar - at).c_str()));
    if (bar == std::string::npos) break;
    at = bar + 1;
  }
  while (values.size() < 3) values.push_back("");
  const PageTag tags[] = {{"@@A@@", values[0].c_str()}, {"@@Bb@@", values[1].c_str()}, {"@@C@@", values[2].c_str()}};

  char out[kPageLineSize];
  std::memset(out, 'z', sizeof out);
  FillPageLine(line_text.c_str(), tags, 3, out, sizeof out);
  size_t length = strnlen(out, sizeof out);
  if (length >= sizeof out) std::abort();
  if (line_text.find('@') == std::string::npos && std::string(out) != line_text.substr(0, sizeof out - 1)) {
    std::abort();
  }
  // Values without "&<>\"'" and without "@" fill a line that holds one
  // marker exactly once.
  if (line_text == "x@@A@@y" && values[0].find_first_of("&<>\"'@") == std::string::npos && values[0].size() < 900 &&
      std::string(out) != "x" + values[0] + "y") {
    std::abort();
  }

  // The whole input as a template file.
  int fd = memfd_create("template", 0);
  if (fd >= 0) {
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
      lseek(fd, 0, SEEK_SET);
      OutputBuffer page;
      PageTemplate t(&page);
      t.AddTag("@@PostURL@@", values[0]);
      t.SetError(values[1].c_str());
      t.SetBlock("Stats", values[2].size() % 2 == 0);
      t.Render(fd, [&](PageTemplate& p, const char* text) {
        if (!std::strstr(text, "@@C@@")) return false;
        for (const std::string& v : values) p.Emit(text, {{"@@C@@", v.c_str()}});
        return true;
      });
      if (page.Data && std::strlen(page.Data) > page.Used) std::abort();
      FreeOutputBuffer(&page);
    }
    close(fd);
  }

  std::vector<std::string> args = SplitCommandLine(line_text.c_str());
  if (args.size() > line_text.size() / 2 + 1) std::abort();
  for (const std::string& a : args) {
    if (a.find('"') != std::string::npos) std::abort();
  }
  return 0;
}
