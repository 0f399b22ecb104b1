// The subscriber pages' over-the-air request filter, the choice of the
// operator sections and the phone settings pages with hostile input. The
// first line of the input is the request's query, the second the user's
// phone number, the third a page template; every further line is an
// operator section "name|key=value|key=value...". A byte 0x7F stands for
// 1200 more of the byte before it, so short inputs make long values.
//
// Whatever the input: every section chosen applies to the number; a request
// taken names the user's number once and nothing else as recipient, holds
// only keys of one applying section, fits the gateway's limit, and a
// request whose PhoneNumber parameters are not exactly the user's number
// is never taken; the pages are built without a fault.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "http/request.h"
#include "mmsc/connections/mmscoperators.h"
#include "mmsc/connections/mmscselfpages.h"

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

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (true) {
    size_t end = text.find(sep, at);
    parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return parts;
}

bool SameNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines = Split(Expand(std::string(reinterpret_cast<const char*>(data), size)), '\n');
  while (lines.size() < 3) lines.push_back("");
  const std::string& query = lines[0];
  const std::string number(lines[1].c_str());
  std::vector<OperatorSection> all;
  for (size_t i = 3; i < lines.size(); ++i) {
    std::vector<std::string> parts = Split(lines[i], '|');
    OperatorSection s;
    s.Name = parts[0];
    for (size_t k = 1; k < parts.size(); ++k) {
      size_t eq = parts[k].find('=');
      s.Keys.push_back({parts[k].substr(0, eq), eq == std::string::npos ? "" : parts[k].substr(eq + 1)});
    }
    all.push_back(std::move(s));
  }
  std::vector<OperatorSection> applying = OperatorSectionsFor(all, number);
  for (const OperatorSection& s : applying) {
    if (!OperatorSectionApplies(s.Name, number)) std::abort();
  }

  std::string out, why;
  const bool taken = RebuildOtaQuery(query, number, applying, &out, &why);
  // What the request itself named as recipients.
  size_t end = 0;
  while (end < query.size() && static_cast<unsigned char>(query[end]) > ' ') ++end;
  std::vector<HttpParam> asked;
  ParseUrlEncodedParams(std::string_view(query).substr(0, end), &asked);
  int own = 0, numbers = 0;
  for (const HttpParam& p : asked) {
    if (SameNoCase(p.Name, "PhoneNumber")) {
      ++numbers;
      own += p.Value == number;
    }
  }
  if (taken && (numbers != 1 || own != 1 || applying.empty())) std::abort();
  if (!taken && (!out.empty() || why.empty())) std::abort();
  if (taken) {
    if (out.size() > kOtaQueryMax) std::abort();
    std::vector<HttpParam> sent;
    ParseUrlEncodedParams(out, &sent);
    if (sent.empty() || sent[0].Name != "PhoneNumber" || sent[0].Value != number) std::abort();
    for (size_t i = 1; i < sent.size(); ++i) {
      if (SameNoCase(sent[i].Name, "PhoneNumber") || SameNoCase(sent[i].Name, "Phone")) std::abort();
      bool known = false;
      for (const OperatorSection& s : applying) {
        for (const auto& [k, v] : s.Keys) known = known || std::string(k.c_str()) == sent[i].Name;
      }
      if (!known) std::abort();
    }
  }

  int fd = TemplateFd(lines[2]);
  if (fd < 0) return 0;
  for (bool manual : {false, true}) {
    lseek(fd, 0, SEEK_SET);
    std::string page = BuildOperatorPage(fd, {{"@@PhoneNumber@@", number}, {"@@Password@@", query}}, why, applying,
                                         manual);
    if (page.rfind("HTTP/1.0 200 OK\r\n", 0) != 0) std::abort();
  }
  close(fd);
  return 0;
}
