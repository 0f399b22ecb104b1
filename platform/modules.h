// Loading a shared library by name and binding its entries by name: all
// required entries or nothing. The file is "lib<name>.so", looked for first
// in the program folder (by absolute path, so the current folder never
// counts), then along the system's library path.
#pragma once

#include <cstddef>

// One entry to bind: its exported name, where to store its address, and
// whether the library is useless without it.
struct ModuleEntry {
  const char* name;
  void** slot;
  bool required;
};

// Loads lib<name>.so and looks up every entry in order, storing each address
// (null when absent). When a required entry is missing, the library is
// unloaded and every slot, optional ones too, is set to null. Returns the
// module handle, or null; then error (when given) says why: the loader's
// message, or "missing entry <entry>" with the first missing required entry.
void* LoadModuleByName(const char* name, const ModuleEntry* entries, size_t count, char* error,
                       size_t error_size);

// Unloads a module loaded by LoadModuleByName (null is ignored).
void UnloadModule(void* module);
