// Built into liboxellink.so only: the library runs its own load and unload
// steps when the loader maps and unmaps it.

#include "smpp/oxellink.h"

namespace {

__attribute__((constructor)) void OxellinkLoaded() {
  DllEntryPoint(nullptr, SMPP_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void OxellinkUnloaded() {
  DllEntryPoint(nullptr, SMPP_PROCESS_DETACH, nullptr);
}

}  // namespace
