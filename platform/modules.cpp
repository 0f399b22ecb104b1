/*
 * Loads a shared library with dlopen and fills caller-owned slots with the addresses dlsym finds.
 * LoadModuleByName clears the slots, tries the program folder, then the loader's own search, and
 * binds the entries. After UnloadModule the addresses must not be called.
 */
#include "platform/modules.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "platform/paths.h"

namespace {

void SetError(char* error, size_t size, const std::string& text) {
  if (error && size) snprintf(error, size, "%s", text.c_str());
}

}  // namespace

void* LoadModuleByName(const char* name, const ModuleEntry* entries, size_t count, char* error,
                       size_t error_size) {
  SetError(error, error_size, "");
  for (size_t i = 0; i < count; ++i) *entries[i].slot = nullptr;
  // A slash would turn the name into a path that could lead out of the program folder.
  if (!name || !*name || std::string(name).find('/') != std::string::npos) {
    SetError(error, error_size, "invalid module name");
    return nullptr;
  }
  const std::string file = std::string("lib") + name + ".so";
  // RTLD_LOCAL: a library's own symbols never satisfy another's.
  void* module = nullptr;
  std::string reason;
  const char* dir = ProgramDirectory();
  if (dir && *dir) {
    // dir is joined as it stands, so it must end with a slash.
    module = dlopen((std::string(dir) + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      // dlerror forgets its message once read, so reason keeps this one as a fallback.
      const char* e = dlerror();
      reason = e ? e : "";
    }
  }
  if (!module) {
    module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* e = dlerror();
      SetError(error, error_size, e ? e : reason);
      return nullptr;
    }
  }
  const char* missing = nullptr;
  for (size_t i = 0; i < count; ++i) {
    dlerror();
    void* p = dlsym(module, entries[i].name);
    *entries[i].slot = p;
    if (!p && entries[i].required && !missing) missing = entries[i].name;
  }
  if (missing) {
    // The addresses point into the library, so none may outlive dlclose.
    for (size_t i = 0; i < count; ++i) *entries[i].slot = nullptr;
    dlclose(module);
    SetError(error, error_size, std::string("missing entry ") + missing);
    return nullptr;
  }
  return module;
}

void UnloadModule(void* module) {
  if (module) dlclose(module);
}
