/*
 * Turns a file extension into a content type by trying sources in a fixed order and stopping at
 * the first match, and also maps a content type back to an extension. The folder of the INI file
 * is the only difference between the two forward lookups. The system table is parsed once, on
 * first need, into two maps that serve the two directions, so a change to that file goes unseen
 * while the process runs.
 */
#include "common/contenttypes.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "common/text.h"
#include "platform/ini.h"
#include "platform/paths.h"

namespace {

struct BuiltInType {
  const char* extension;
  const char* type;
};

const BuiltInType kBuiltInTypes[] = {
    {".dm", "application/vnd.oma.drm.message"},
    {".mms", "application/vnd.wap.mms-message"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".wbmp", "image/vnd.wap.wbmp"},
    {".txt", "text/plain"},
    {".smil", "application/smil"},
    {".wml", "text/vnd.wap.wml"},
};

std::string LowerAscii(const std::string& text) {
  std::string lower = text;
  // The cast keeps bytes of 0x80 and above from reaching CharToLower as negative values.
  for (char& c : lower) c = static_cast<char>(CharToLower(static_cast<unsigned char>(c)));
  return lower;
}

// The system's media-types table read the other way: type (lower case) to
// its first extension (with its dot, lower case); filled by MediaTypes.
std::map<std::string, std::string> g_extensions_by_type;

// The system's media-types table, read once: extension (with its dot, lower
// case) to type; the first line that names an extension wins.
const std::map<std::string, std::string>& MediaTypes() {
  static std::map<std::string, std::string> types;
  static std::once_flag once;
  std::call_once(once, [] {
    FILE* f = std::fopen("/etc/mime.types", "r");
    // Without the file both maps stay empty for good, since call_once does not run the block
    // again.
    if (!f) return;
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
      if (line[0] == '#') continue;
      char* save = nullptr;
      char* type = strtok_r(line, " \t\r\n", &save);
      if (!type) continue;
      // The line "image/jpeg jpeg jpg" gives ".jpeg" and ".jpg" the type image/jpeg, but
      // image/jpeg only the extension ".jpeg", because emplace leaves an existing key alone.
      while (char* ext = strtok_r(nullptr, " \t\r\n", &save)) {
        types.emplace("." + LowerAscii(ext), type);
        g_extensions_by_type.emplace(LowerAscii(type), "." + LowerAscii(ext));
      }
    }
    std::fclose(f);
  });
  return types;
}

}  // namespace

void GetContentTypeForExtension(const char* text, char* out, size_t out_size) {
  GetContentTypeForExtensionIn(ProgramDirectory(), text, out, out_size);
}

void GetContentTypeForExtensionIn(const char* folder, const char* text, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  // Cleared before text is read, so text must not point into out.
  out[0] = '\0';
  if (!text) text = "";
  if (std::strchr(text, '/')) {
    CopyBounded(out, text, out_size);
    return;
  }
  std::string extension = text[0] == '.' ? std::string(text) : "." + std::string(text);
  for (const BuiltInType& row : kBuiltInTypes) {
    if (CompareTextNoCase(extension.c_str(), row.extension) == 0) {
      CopyBounded(out, row.type, out_size);
      return;
    }
  }
  std::string ini = std::string(folder ? folder : "") + "MMSCTYPE.INI";
  char value[150];
  // The default is empty, so a missing key and an empty value both fall through to the system
  // table.
  if (IniGetString("Extensions", extension.c_str(), "", value, sizeof value, ini.c_str()) > 0 && value[0]) {
    CopyBounded(out, value, out_size);
    return;
  }
  const auto& types = MediaTypes();
  auto it = types.find(LowerAscii(extension));
  if (it != types.end()) {
    CopyBounded(out, it->second.c_str(), out_size);
    return;
  }
  std::snprintf(out, out_size, "application/%s", extension.c_str() + 1);
}

int GetSystemExtensionForContentType(const char* type, char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = '\0';
  if (!type || !type[0]) return 0;
  // Called for its side effect: it fills g_extensions_by_type, which must not be searched before.
  MediaTypes();
  auto it = g_extensions_by_type.find(LowerAscii(type));
  if (it == g_extensions_by_type.end()) return 0;
  CopyBounded(out, it->second.c_str(), out_size);
  return 1;
}
