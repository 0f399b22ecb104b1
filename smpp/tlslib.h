// The TLS library oxeltls as the SMPP library uses it: bound by name, all
// eleven entries or none, on the first need (the first connection that comes
// with a TLS session), then initialised once with sslInitLib. Sessions are
// made and freed by the gateway; the library only sends, receives and asks
// for pending data on the sessions it is given.
//
// Without a usable TLS library (missing, an entry missing, sslInitLib
// failing) every TLS session argument is ignored and the plain socket is
// used.
#pragma once

#include "platform/tls/oxeltls.h"

inline constexpr char kTlsLibraryName[] = "oxeltls";

// The eleven entries, bound together; all null while the library is not
// bound.
struct SmppTlsEntries {
  TlsSession (*sslInitSession)(int socket, char* message) = nullptr;
  TlsSession (*sslAcceptSession)(int socket, char* message) = nullptr;
  void (*sslFreeSession)(TlsSession session) = nullptr;
  int (*sslSend)(TlsSession session, const void* data, int length) = nullptr;
  int (*sslRecv)(TlsSession session, void* buffer, int capacity) = nullptr;
  int (*sslDataPending)(TlsSession session) = nullptr;
  int (*sslInitLib)() = nullptr;
  int (*sslTermLib)() = nullptr;
  int (*sslServerCertExists)() = nullptr;
  int (*sslSignedCertExists)() = nullptr;
  int (*sslGenerateCertificate)(const char* host_name) = nullptr;
};

// Binds the library of that name (lib<name>.so, program folder first) into
// entries. Returns the module handle, or null with every entry null and a
// debug line with the reason.
void* BindTlsLibrary(const char* name, SmppTlsEntries* entries);

// The process's binding: the first call binds oxeltls and calls sslInitLib;
// later calls answer from that one attempt. 1 when TLS is usable.
int LoadTlsLibrary();
// LoadTlsLibrary() != 0.
bool SmppTlsUsable();
// The bound entries (all null when TLS is not usable).
const SmppTlsEntries& SmppTls();
