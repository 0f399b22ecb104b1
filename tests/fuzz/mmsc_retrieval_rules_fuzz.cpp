// Any texts as what a retrieving client sends: a Range header against a
// file size, an Accept header, a target and a form of the MMS-as-SMS site.
// A range is inside the file or refused, the page form is one of two, and
// whatever the site reads names only the store's own names: a page path of
// two two-digit folders and a page name of digits, a part of one plain file
// name, a static file without a folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/request.h"
#include "mmsc/connections/retrievalrules.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool AllDigits(const std::string& s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint64_t file_size = static_cast<uint64_t>(data[0]) * 97 + data[1];
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  // The pieces are separated by newlines: range, accept, target, form.
  std::string pieces[4];
  size_t from = 0;
  for (int i = 0; i < 4; ++i) {
    size_t nl = text.find('\n', from);
    pieces[i] = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  ByteRange r = ReadByteRange(pieces[0], file_size);
  if (r.Kind == ByteRangeKind::Partial) Check(r.First <= r.Last && r.Last < file_size);

  const bool wml = ChooseMmsSmsWml(pieces[1]);
  Check(!wml || AcceptNamesWml(pieces[1]));

  const std::string target = MmsSmsSiteTarget(pieces[2]);
  Check(target.size() <= 2048);
  for (char c : target) Check(static_cast<unsigned char>(c) >= 33);
  if (IsMmsSmsStaticName(target)) {
    Check(target.find('/') == std::string::npos && target.find('\\') == std::string::npos);
    Check(target.front() != '.');
  }

  std::vector<HttpParam> params;
  ParseUrlEncodedParams(pieces[3], &params);
  std::string number, code, ref;
  for (const HttpParam& p : params) {
    if (p.Name == "PhoneNumber" && number.empty()) number = p.Value;
    if (p.Name == "Code" && code.empty()) code = p.Value;
    if (p.Name == "Ref" && ref.empty()) ref = p.Value;
  }
  if (IsMmsSmsPhoneNumber(number) && IsMmsSmsCode(code)) {
    const std::string path = MmsSmsPagePath(number, code);
    Check(path.size() >= 7 && path.size() <= 12 && path[2] == '/' && path[5] == '/');
    Check(AllDigits(path.substr(0, 2)) && AllDigits(path.substr(3, 2)));
    std::string name = path.substr(6);
    if (!name.empty() && name[0] == '+') name.erase(0, 1);
    Check(AllDigits(name));
  }
  if (IsMmsSmsPartName(ref)) {
    Check(ref != "." && ref != ".." && ref.find('/') == std::string::npos && ref.find('\\') == std::string::npos);
  }
  // Values go in escaped: no markup of theirs reaches the page.
  const std::string page = FillMmsSmsLoginPage("<p>@@PhoneNumber@@|@@Code@@</p>", "", number, code);
  Check(page.find('<', 1) == page.size() - 4);
  return 0;
}
