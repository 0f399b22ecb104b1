/*
 * Turns a content type into a file extension by asking three sources in turn: a fixed table, a
 * settings file held as a shared snapshot, and the system's table. Both public lookups poll the
 * snapshot before using it, so a changed file is picked up in the course of normal calls. The
 * folder of that file is shared state under a mutex, and setting it forces a reload.
 */
#include "mmsc/delivery/contenttypeextension.h"

#include <memory>
#include <mutex>
#include <string>

#include "common/contenttypes.h"
#include "common/settingstable.h"
#include "common/text.h"
#include "platform/paths.h"

namespace {

struct MmsContentTypesFile {
  SettingsFile File;
};

std::mutex g_folder_mutex;
std::string g_folder;  // empty: the program folder

std::string ContentTypesPath() {
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  return (g_folder.empty() ? std::string(ProgramDirectory()) : g_folder) + "MMSCTYPE.INI";
}

ProgramConfig<MmsContentTypesFile>& ContentTypesConfig() {
  // Built on first use and never freed, so it stays usable for threads still running at exit. Both
  // callbacks ask for the path anew, so a folder change reaches the reader and the watched list
  // alike.
  static auto* config = new ProgramConfig<MmsContentTypesFile>(
      [](const MmsContentTypesFile*) {
        auto next = std::make_shared<MmsContentTypesFile>();
        SettingReports reports;  // a missing or empty file simply adds nothing
        next->File = ReadSettingsFile(ContentTypesPath().c_str(), &reports);
        return std::shared_ptr<const MmsContentTypesFile>(std::move(next));
      },
      [] { return std::vector<std::string>{ContentTypesPath()}; }, 15000);
  return *config;
}

}  // namespace

void GetContentTypeExtension(const char* content_type, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  out[0] = '\0';
  if (!content_type || !content_type[0]) return;
  static constexpr struct {
    const char* type;
    const char* extension;
  } kBuiltIn[] = {
      {"image/jpeg", ".jpg"}, {"image/gif", ".gif"},         {"image/vnd.wap.wbmp", ".wbmp"},
      {"text/plain", ".txt"}, {"application/smil", ".smil"},
  };
  for (const auto& row : kBuiltIn) {
    if (CompareTextNoCase(content_type, row.type) == 0) {
      CopyBounded(out, row.extension, out_size);
      return;
    }
  }
  ProgramConfig<MmsContentTypesFile>& config = ContentTypesConfig();
  config.Poll();
  // Holding the shared pointer keeps this snapshot alive through the lookup even if another thread
  // replaces it.
  std::shared_ptr<const MmsContentTypesFile> types = config.Current();
  std::string value;
  // An entry with an empty value counts as absent, and the system table is still asked.
  if (types->File.ini.Find("MMS Content Types", content_type, &value) && !value.empty()) {
    CopyBoundedN(out, value.c_str(), 49, out_size);
    return;
  }
  char extension[50];
  if (GetSystemExtensionForContentType(content_type, extension, sizeof extension))
    CopyBounded(out, extension, out_size);
}

bool HasMmsContentTypeExtension(const char* content_type) {
  if (!content_type || !content_type[0]) return false;
  ProgramConfig<MmsContentTypesFile>& config = ContentTypesConfig();
  config.Poll();
  std::string value;
  return config.Current()->File.ini.Find("MMS Content Types", content_type, &value) && !value.empty();
}

void SetMmsContentTypesFolder(const char* folder) {
  {
    // The lock ends before the reload, because ContentTypesPath takes the same non-recursive
    // mutex.
    std::lock_guard<std::mutex> lock(g_folder_mutex);
    g_folder = folder ? folder : "";
  }
  ContentTypesConfig().Reload();
}

