/*
 * Resolves the TLS entry points into one table in a function-local static, which LoadTlsLibrary
 * fills under a once flag and SmppTls hands out by reference. Both accessors go through
 * LoadTlsLibrary, so no set-up call is needed, and threads arriving during the first attempt wait
 * for its end. Nothing here writes the table afterwards, so it is read without a lock.
 */
#include "smpp/tlslib.h"

#include <mutex>

#include "platform/modules.h"
#include "smpp/smppdebug.h"

namespace {

// The binding is tried once per process and kept: the library is never
// released, since the gateway's sessions may still use it.
struct TlsBinding {
  std::once_flag tried;
  void* module = nullptr;
  // Set only after sslInitLib succeeds; module can be non-null while this is still 0.
  int usable = 0;
  SmppTlsEntries entries;
};

TlsBinding& Binding() {
  static TlsBinding binding;
  return binding;
}

}  // namespace

void* BindTlsLibrary(const char* name, SmppTlsEntries* entries) {
  *entries = SmppTlsEntries{};
  const ModuleEntry list[] = {
      {"sslInitSession", reinterpret_cast<void**>(&entries->sslInitSession), true},
      {"sslAcceptSession", reinterpret_cast<void**>(&entries->sslAcceptSession), true},
      {"sslFreeSession", reinterpret_cast<void**>(&entries->sslFreeSession), true},
      {"sslSend", reinterpret_cast<void**>(&entries->sslSend), true},
      {"sslRecv", reinterpret_cast<void**>(&entries->sslRecv), true},
      {"sslDataPending", reinterpret_cast<void**>(&entries->sslDataPending), true},
      {"sslInitLib", reinterpret_cast<void**>(&entries->sslInitLib), true},
      {"sslTermLib", reinterpret_cast<void**>(&entries->sslTermLib), true},
      {"sslServerCertExists", reinterpret_cast<void**>(&entries->sslServerCertExists), true},
      {"sslSignedCertExists", reinterpret_cast<void**>(&entries->sslSignedCertExists), true},
      {"sslGenerateCertificate", reinterpret_cast<void**>(&entries->sslGenerateCertificate), true},
  };
  char error[512] = "";
  void* module = LoadModuleByName(name, list, sizeof list / sizeof list[0], error, sizeof error);
  if (!module) {
    DebugLogFormat("LoadTlsLibrary", "TLS library %s not usable: %s", name, error);
  }
  return module;
}

int LoadTlsLibrary() {
  TlsBinding& binding = Binding();
  std::call_once(binding.tried, [&binding] {
    binding.module = BindTlsLibrary(kTlsLibraryName, &binding.entries);
    // Returning normally still completes the once flag, so a failed load is not retried.
    if (!binding.module) return;
    if (binding.entries.sslInitLib()) {
      binding.usable = 1;
    } else {
      SmppDebugLog("LoadTlsLibrary", "TLS library did not initialise; TLS sessions are ignored");
      // The pointers were already bound, so they are cleared to keep the table all null when TLS
      // is unusable.
      binding.entries = SmppTlsEntries{};
    }
  });
  return binding.usable;
}

bool SmppTlsUsable() { return LoadTlsLibrary() != 0; }

const SmppTlsEntries& SmppTls() {
  // The result is dropped: callers check SmppTlsUsable() before calling through an entry.
  LoadTlsLibrary();
  return Binding().entries;
}
