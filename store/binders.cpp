/*
 * Binds six outside shared libraries at run time and settles the listening ports, which depend in
 * part on what could be bound. Each Load function goes through Bind, which loads a library once
 * under its own mutex and keeps the outcome, good or bad, in that library's Binding. The addresses
 * are then reached through the typed tables Oxeltls and Oxeldb or through the EntryAddress
 * functions. Order matters at start: StartTlsLibrary yields the certificate flag that both port
 * readers take, and the SMPP library has to be bound before ReadSMPPServerPorts.
 */
#include "store/binders.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/debuglog.h"
#include "common/sockets.h"
#include "common/text.h"
#include "platform/modules.h"

// The position of a name is its index in Binding::entries, and the entry constants are used as
// those indexes. A name inserted or moved here without the same change to the constants would make
// callers run the wrong function. The flag is passed to LoadModuleByName as the entry's required
// mark.
const LibraryEntryName kOxellinkEntryNames[kOxellinkEntryCount] = {
    {"SMPPSetDebugMode", true},
    {"SMPPBind", true},
    {"SMPPSubmitMessage", true},
    {"SMPPSubmitMessageAsync", false},
    {"SMPPUnbind", true},
    {"SMPPConnect", true},
    {"SMPPErrorText", true},
    {"SMPPEnquireLink", true},
    {"SMPPSetReceiveMessageCallback", true},
    {"SMPPYield", true},
    {"SMPPServerYield", true},
    {"SMPPServerWaitForLogin", true},
    {"SMPPServerAcceptLogin", true},
    {"SMPPServerRejectLogin", true},
    {"SMPPServerSetReceiveMessageCallback", true},
    {"SMPPServerEnquireLink", true},
    {"SMPPServerSubmitMessage", true},
    {"SMPPCheckLinkStatus", true},
    {"SMPPServerSetActivityCallback", false},
    {"SMPPReceiveFromAsyncQ", true},
    {"SMPPServerSetCommitCallback", false},
};

const LibraryEntryName kOxelemiEntryNames[kOxelemiEntryCount] = {
    {"UCPSetDebugMode", true},
    {"UCPBind", true},
    {"UCPSubmitMessage", true},
    {"UCPConnect", true},
    {"UCPErrorText", true},
    {"UCPSetReceiveMessageCallback", true},
    {"UCPYield", true},
    {"UCPCheckLinkStatus", true},
    {"UCPEnquireLink", true},
    {"UCPSubmitMessageAsync", false},
    {"UCPSetSubmitResultCallback", false},
};

const LibraryEntryName kOxelnkEntryNames[kOxelnkEntryCount] = {
    {"CIMDSetDebugMode", true},
    {"CIMDBind", true},
    {"CIMDSubmitMessage", true},
    {"CIMDConnect", true},
    {"CIMDErrorText", true},
    {"CIMDSetReceiveMessageCallback", true},
    {"CIMDSetReceiveMessageCallbackEx", false},
    {"CIMDYield", true},
    {"CIMDCheckLinkStatus", true},
    {"CIMDEnquireLink", true},
    {"CIMDSubmitMessageAsync", false},
    {"CIMDSetSubmitResultCallback", false},
    {"CIMDLogout", false},
};

// Every entry is marked required, and StartTlsLibrary counts on that: once the library is bound it
// calls these functions without testing them for null.
const LibraryEntryName kOxeltlsEntryNames[kOxeltlsEntryCount] = {
    {"sslInitSession", true},
    {"sslAcceptSession", true},
    {"sslFreeSession", true},
    {"sslSend", true},
    {"sslRecv", true},
    {"sslDataPending", true},
    {"sslInitLib", true},
    {"sslTermLib", true},
    {"sslServerCertExists", true},
    {"sslSignedCertExists", true},
    {"sslGenerateCertificate", true},
    {"sslInitSessionHost", true},
};

const LibraryEntryName kOxelwspEntryNames[kOxelwspEntryCount] = {
    {"WSPRasDial", true},
    {"WSPRasHangUp", true},
    {"WSPConnect", true},
    {"WSPDisconnect", true},
    {"WSPRequest", true},
    {"ModemAllocate", true},
    {"ModemRequested", true},
    {"ModemRelease", true},
    {"RasLoadListOrComboBox", true},
    {"RasGetUserAndPassword", true},
    {"RasGetModemName", true},
    {"ModemGetCIDForAPN", false},
    {"ModemDriverUpdateInitStrings", false},
    {"WSPRasGetErrorString", false},
    {"ModemReset", false},
};

const LibraryEntryName kOxeldbEntryNames[kOxeldbEntryCount] = {
    {"sqlSMSCMessageIdGet2", true},
    {"sqlSMSCMessageIdAdd", true},
    {"sqlMMSCMigrateUserDB", true},
    {"sqlMMSCFindUserRecord", true},
    {"sqlMMSCFindAlias", true},
    {"sqlMMSCGetUserCount", true},
    {"sqlMMSCGetUserRecord", true},
    {"sqlMMSCDeleteUser", true},
    {"sqlMMSCAddUser", true},
    {"sqlMMSCAddOrModifyUser", true},
    {"sqlMMSCFindUserRecordNumber", true},
    {"sqlMMSCOpenUserDB", true},
    {"sqlMMSCCloseUserDB", true},
    {"sqlMMSLocalIDGet", true},
    {"sqlMMSLocalIDAdd", true},
    {"sqlMMSRemoteIDGet", true},
    {"sqlMMSRemoteIDAdd", true},
    {"sqlSMSCMessageIdCloseAll", false},
    {"sqlSMSCMessageIdAddBegin", false},
    {"sqlSMSCMessageIdAddEnd", false},
    {"sqlSMSCMessageIdYield", false},
    {"sqlShortURLAdd", false},
    {"sqlShortURLGet", false},
    {"sqlShortURLCleanUp", false},
};

// Both tables are all null until their library is bound, and code in this file reads them without
// a lock. The matching Load function therefore has to succeed before a function is called through
// them.
OxeltlsEntries Oxeltls = {};
OxeldbEntries Oxeldb = {};

namespace {

// Size of the arrays that Bind fills without a bounds check. The kOxeldbEntryNames list has 24
// names and uses it up, so a longer list needs a larger value here.
constexpr size_t kMostEntries = 24;

// One library: its list, how it is reported, and what binding gave.
struct Binding {
  const char* module;        // lib<module>.so
  const char* tag;           // debug-log tag of its binder
  const char* failure_text;  // what its links report when it is absent, or null
  const LibraryEntryName* names;
  size_t count;
  std::mutex mutex;
  // Kept apart from handle, because a null handle alone could not tell a failed load from one not
  // yet attempted.
  bool tried = false;
  void* handle = nullptr;
  // Bind gives the loader the address of each slot, so the results land here directly.
  void* entries[kMostEntries] = {};
  std::string module_override;
};

Binding& Get(OutsideLibrary library) {
  // The language runs this initializer once even when several threads arrive together. The array
  // is never deleted, so a Binding stays usable while the process is shutting down.
  static Binding* bindings = [] {
    auto* b = new Binding[kOutsideLibraryCount];
    // The fields are set in place because a Binding holds a mutex and so can be neither copied nor
    // moved.
    auto set = [&](OutsideLibrary l, const char* module, const char* tag, const char* failure,
                   const LibraryEntryName* names, size_t count) {
      Binding& x = b[static_cast<size_t>(l)];
      x.module = module;
      x.tag = tag;
      x.failure_text = failure;
      x.names = names;
      x.count = count;
    };
    set(OutsideLibrary::Oxellink, "oxellink", "LoadSMPPLibrary", kSMPPLibraryFailureText, kOxellinkEntryNames,
        kOxellinkEntryCount);
    set(OutsideLibrary::Oxelemi, "oxelemi", "LoadUCPLibrary", kUCPLibraryFailureText, kOxelemiEntryNames,
        kOxelemiEntryCount);
    set(OutsideLibrary::Oxelnk, "oxelnk", "LoadCIMDLibrary", kCIMDLibraryFailureText, kOxelnkEntryNames,
        kOxelnkEntryCount);
    set(OutsideLibrary::Oxeltls, "oxeltls", "LoadSSLLibrary", nullptr, kOxeltlsEntryNames, kOxeltlsEntryCount);
    set(OutsideLibrary::Oxelwsp, "oxelwsp", "LoadWSPLibrary", nullptr, kOxelwspEntryNames, kOxelwspEntryCount);
    set(OutsideLibrary::Oxeldb, "oxeldb", "LoadSQLLibrary", nullptr, kOxeldbEntryNames, kOxeldbEntryCount);
    return b;
  }();
  return bindings[static_cast<size_t>(library)];
}

template <typename F>
void Take(F* field, void* address) {
  *field = reinterpret_cast<F>(address);
}

// Fills the typed table of a library that was just bound.
void FillTypedEntries(OutsideLibrary library, void* const* e) {
  // Only these two libraries have typed tables; for the others nothing happens here and callers
  // use the EntryAddress functions.
  if (library == OutsideLibrary::Oxeltls) {
    OxeltlsEntries& t = Oxeltls;
    Take(&t.sslInitSession, e[kSslInitSession]);
    Take(&t.sslAcceptSession, e[kSslAcceptSession]);
    Take(&t.sslFreeSession, e[kSslFreeSession]);
    Take(&t.sslSend, e[kSslSend]);
    Take(&t.sslRecv, e[kSslRecv]);
    Take(&t.sslDataPending, e[kSslDataPending]);
    Take(&t.sslInitLib, e[kSslInitLib]);
    Take(&t.sslTermLib, e[kSslTermLib]);
    Take(&t.sslServerCertExists, e[kSslServerCertExists]);
    Take(&t.sslSignedCertExists, e[kSslSignedCertExists]);
    Take(&t.sslGenerateCertificate, e[kSslGenerateCertificate]);
    Take(&t.sslInitSessionHost, e[kSslInitSessionHost]);
  } else if (library == OutsideLibrary::Oxeldb) {
    // sqlSMSCMessageIdAddBegin, sqlSMSCMessageIdAddEnd and sqlSMSCMessageIdYield are not copied
    // below; their addresses come from OxeldbEntryAddress.
    OxeldbEntries& t = Oxeldb;
    Take(&t.sqlSMSCMessageIdGet2, e[kSqlSMSCMessageIdGet2]);
    Take(&t.sqlSMSCMessageIdAdd, e[kSqlSMSCMessageIdAdd]);
    Take(&t.sqlMMSCMigrateUserDB, e[kSqlMMSCMigrateUserDB]);
    Take(&t.sqlMMSCFindUserRecord, e[kSqlMMSCFindUserRecord]);
    Take(&t.sqlMMSCFindAlias, e[kSqlMMSCFindAlias]);
    Take(&t.sqlMMSCGetUserCount, e[kSqlMMSCGetUserCount]);
    Take(&t.sqlMMSCGetUserRecord, e[kSqlMMSCGetUserRecord]);
    Take(&t.sqlMMSCDeleteUser, e[kSqlMMSCDeleteUser]);
    Take(&t.sqlMMSCAddUser, e[kSqlMMSCAddUser]);
    Take(&t.sqlMMSCAddOrModifyUser, e[kSqlMMSCAddOrModifyUser]);
    Take(&t.sqlMMSCFindUserRecordNumber, e[kSqlMMSCFindUserRecordNumber]);
    Take(&t.sqlMMSCOpenUserDB, e[kSqlMMSCOpenUserDB]);
    Take(&t.sqlMMSCCloseUserDB, e[kSqlMMSCCloseUserDB]);
    Take(&t.sqlMMSLocalIDGet, e[kSqlMMSLocalIDGet]);
    Take(&t.sqlMMSLocalIDAdd, e[kSqlMMSLocalIDAdd]);
    Take(&t.sqlMMSRemoteIDGet, e[kSqlMMSRemoteIDGet]);
    Take(&t.sqlMMSRemoteIDAdd, e[kSqlMMSRemoteIDAdd]);
    Take(&t.sqlSMSCMessageIdCloseAll, e[kSqlSMSCMessageIdCloseAll]);
    Take(&t.sqlShortURLAdd, e[kSqlShortURLAdd]);
    Take(&t.sqlShortURLGet, e[kSqlShortURLGet]);
    Take(&t.sqlShortURLCleanUp, e[kSqlShortURLCleanUp]);
  }
}

void ClearTypedEntries(OutsideLibrary library) {
  if (library == OutsideLibrary::Oxeltls) Oxeltls = {};
  if (library == OutsideLibrary::Oxeldb) Oxeldb = {};
}

// Binds one library on its first call; every later call gives the first
// result.
void* Bind(OutsideLibrary library) {
  Binding& b = Get(library);
  // The lock is held for the whole load, so a second caller waits for the finished result and
  // never sees a half-filled entry list.
  std::lock_guard<std::mutex> lock(b.mutex);
  if (b.tried) return b.handle;
  // Set before the load, so a failure is final too and later calls return null at once without
  // searching for the library again.
  b.tried = true;
  ModuleEntry entries[kMostEntries];
  for (size_t i = 0; i < b.count; ++i) entries[i] = {b.names[i].name, &b.entries[i], b.names[i].required};
  // The pointer may lead into module_override. It stays valid for the load because
  // SetOutsideLibraryModuleForTest changes that string under the same mutex.
  const char* module = b.module_override.empty() ? b.module : b.module_override.c_str();
  char error[512] = "";
  b.handle = LoadModuleByName(module, entries, b.count, error, sizeof error);
  if (b.handle) {
    FillTypedEntries(library, b.entries);
    DebugLogFormat(b.tag, "lib%s.so bound", module);
  } else {
    // LoadModuleByName cleared every entry; the library stays absent for the
    // life of the process.
    if (b.failure_text) DebugLog(b.tag, b.failure_text);
    // Written for every failed library, after its own failure text if it has one. Without a reason
    // from the loader the line ends in "cannot be loaded".
    DebugLogFormat(b.tag, "lib%s.so is not used: %s", module, error[0] ? error : "cannot be loaded");
  }
  return b.handle;
}

void* EntryAddress(OutsideLibrary library, size_t index) {
  Binding& b = Get(library);
  // Gives null for an index past the list and for a library that is not bound. It never starts a
  // load and takes no lock, so binding has to be finished first.
  return index < b.count ? b.entries[index] : nullptr;
}

// A port setting: its leading decimal digits; above 65535, or none, is 0.
// The listening ports of [SMSGW], read at start: 0 (or no value) leaves a
// port closed.
template <auto Field>
constexpr SettingRow<ListeningPorts> PortRow(const char* key) {
  return {{.section = "SMSGW", .key = key, .type = SettingType::Number, .def = "0", .min = 0, .max = 65535,
           .when = TakesEffect::Restart},
          SettingFieldOf<Field>()};
}

// ReadWebPorts and ReadSMPPServerPorts both load this whole table, then use and report only their
// own keys.
const SettingRow<ListeningPorts> kPortRows[] = {
    PortRow<&ListeningPorts::WebPort>("WebPort"),
    PortRow<&ListeningPorts::WebPortSSL>("WebPortSSL"),
    PortRow<&ListeningPorts::SMPPPort>("SMPPPort"),
    PortRow<&ListeningPorts::SMPPPortSSL>("SMPPPortSSL"),
    {{.section = "SMSGW", .key = "SSLRedirect", .type = SettingType::Flag, .def = "No",
      .when = TakesEffect::Restart},
     SettingFieldOf<&ListeningPorts::SSLRedirect>()},
};

ListeningPorts ReadPortSettings(const char* ini_path, SettingReports* reports) {
  SettingsFile file = ReadSettingsFile(ini_path, nullptr);
  ListeningPorts ports;
  LoadSettingsRecord(kPortRows, {&file}, nullptr, nullptr, &ports, reports);
  return ports;
}

// SMPPSetDebugMode, UCPSetDebugMode and CIMDSetDebugMode: (32-bit flag) ->
// the flag.
using SetDebugModeEntry = int32_t (*)(int32_t);

void SetDebugMode(void* entry, int32_t mode) {
  // Without the entry the debug mode is left as it is. The cast is valid only for the three
  // functions that share this signature.
  if (entry) reinterpret_cast<SetDebugModeEntry>(entry)(mode);
}

}  // namespace

void* LoadSSLLibrary() { return Bind(OutsideLibrary::Oxeltls); }
void* LoadWSPLibrary() { return Bind(OutsideLibrary::Oxelwsp); }
void* LoadSQLLibrary() { return Bind(OutsideLibrary::Oxeldb); }
void* LoadSMPPLibrary() { return Bind(OutsideLibrary::Oxellink); }
void* LoadUCPLibrary() { return Bind(OutsideLibrary::Oxelemi); }
void* LoadCIMDLibrary() { return Bind(OutsideLibrary::Oxelnk); }

void* OutsideLibraryModule(OutsideLibrary library) {
  Binding& b = Get(library);
  // Reports what is bound and never loads: null means either that the load failed or that nobody
  // has asked for it yet.
  std::lock_guard<std::mutex> lock(b.mutex);
  return b.handle;
}

void* OxellinkEntryAddress(OxellinkEntry entry) { return EntryAddress(OutsideLibrary::Oxellink, entry); }
void* OxelemiEntryAddress(OxelemiEntry entry) { return EntryAddress(OutsideLibrary::Oxelemi, entry); }
void* OxelnkEntryAddress(OxelnkEntry entry) { return EntryAddress(OutsideLibrary::Oxelnk, entry); }
void* OxelwspEntryAddress(OxelwspEntry entry) { return EntryAddress(OutsideLibrary::Oxelwsp, entry); }
void* OxeldbEntryAddress(OxeldbEntry entry) { return EntryAddress(OutsideLibrary::Oxeldb, entry); }

void CloseSQLMessageIds() {
  // Does nothing when the library was never bound or does not offer this optional entry, so it can
  // be called at shutdown without knowing which is the case.
  if (Oxeldb.sqlSMSCMessageIdCloseAll) Oxeldb.sqlSMSCMessageIdCloseAll();
}

void StartTlsLibrary(bool* tls_ready, bool* server_certificate_ready) {
  *tls_ready = false;
  *server_certificate_ready = false;
  if (!LoadSSLLibrary()) return;
  // Has to succeed before the entries are passed to SetTlsEntries below, or the HTTP client would
  // be given functions of a library that is not initialized.
  if (!Oxeltls.sslInitLib()) {
    DebugLog("main", "TLS library did not initialize");
    return;
  }
  *tls_ready = true;
  // The utility code (the HTTP client) reaches TLS through these.
  TlsEntries entries{Oxeltls.sslInitSession, Oxeltls.sslInitSessionHost, Oxeltls.sslFreeSession,
                     Oxeltls.sslSend,        Oxeltls.sslRecv,            Oxeltls.sslDataPending};
  SetTlsEntries(&entries);
  *server_certificate_ready = Oxeltls.sslServerCertExists() != 0;
  // Only listening ports need the certificate. tls_ready stays true, so outgoing TLS connections
  // still work.
  if (!*server_certificate_ready) DebugLog("main", "No server certificate: no SSL ports");
}

void ReadWebPorts(const char* ini_path, bool server_certificate_ready, ListeningPorts* ports,
                  SettingReports* reports) {
  SettingReports found;
  ListeningPorts read = ReadPortSettings(ini_path, &found);
  // The certificate rule comes before the fallback below, which has to see the port that will
  // really be opened.
  ports->WebPortSSL = server_certificate_ready ? read.WebPortSSL : 0;
  ports->WebPort = read.WebPort;
  // At least one web port stays open. With WebPort 0 and WebPortSSL 8443, a certificate leaves
  // just 8443; without one WebPortSSL becomes 0 and WebPort falls back to kDefaultWebPort.
  if (ports->WebPort == 0 && ports->WebPortSSL == 0) ports->WebPort = kDefaultWebPort;
  // A redirect needs both ends, so the setting is dropped when either port is closed.
  ports->SSLRedirect = ports->WebPort && ports->WebPortSSL && read.SSLRedirect;
  if (!reports) return;
  for (SettingReport& r : found) {
    // The web port of a bad value is the one the rules above settled on.
    if (CompareTextNoCase(r.key.c_str(), "WebPort") == 0) r.used = std::to_string(ports->WebPort);
    // The table also yields reports for the SMPP ports. They are left to ReadSMPPServerPorts, so
    // that a bad value is not reported twice.
    if (CompareTextNoCase(r.key.c_str(), "WebPort") == 0 || CompareTextNoCase(r.key.c_str(), "WebPortSSL") == 0 ||
        CompareTextNoCase(r.key.c_str(), "SSLRedirect") == 0) {
      reports->push_back(r);
    }
  }
}

void ReadSMPPServerPorts(const char* ini_path, bool server_certificate_ready, ListeningPorts* ports,
                         SettingReports* reports) {
  // Cleared first, so both ports stay closed when the library is absent.
  ports->SMPPPort = 0;
  ports->SMPPPortSSL = 0;
  // This looks only at an earlier bind, so LoadSMPPLibrary or BindSMSCLibraries has to run before.
  // Otherwise the ports stay 0 and bad values go unreported.
  if (!OutsideLibraryModule(OutsideLibrary::Oxellink)) return;
  SettingReports found;
  ListeningPorts read = ReadPortSettings(ini_path, &found);
  ports->SMPPPort = read.SMPPPort;
  // Unlike the web ports there is no fallback: without a certificate the SSL port stays 0, even if
  // SMPPPort is 0 too.
  if (server_certificate_ready) ports->SMPPPortSSL = read.SMPPPortSSL;
  if (!reports) return;
  for (SettingReport& r : found) {
    if (CompareTextNoCase(r.key.c_str(), "SMPPPort") == 0 || CompareTextNoCase(r.key.c_str(), "SMPPPortSSL") == 0) {
      reports->push_back(r);
    }
  }
}

void BindSMSCLibraries(bool debug, bool no_debug_protocol) {
  // no_debug_protocol wins over debug: the mode is 1 only for debug true and no_debug_protocol
  // false.
  int32_t mode = debug && !no_debug_protocol ? 1 : 0;
  // Each library is tried on its own, so a missing one does not stop the next. A mode of 0 is
  // passed on as well, which switches protocol debugging off explicitly.
  if (LoadSMPPLibrary()) SetDebugMode(OxellinkEntryAddress(kSMPPSetDebugMode), mode);
  if (LoadUCPLibrary()) SetDebugMode(OxelemiEntryAddress(kUCPSetDebugMode), mode);
  if (LoadCIMDLibrary()) SetDebugMode(OxelnkEntryAddress(kCIMDSetDebugMode), mode);
}

void SetOutsideLibraryModuleForTest(OutsideLibrary library, const char* module) {
  Binding& b = Get(library);
  std::lock_guard<std::mutex> lock(b.mutex);
  // Read only by a load not yet attempted, so a library already tried needs
  // ResetOutsideLibrariesForTest first. Null brings back the built-in name.
  b.module_override = module ? module : "";
}

void ResetOutsideLibrariesForTest() {
  for (size_t i = 0; i < kOutsideLibraryCount; ++i) {
    auto library = static_cast<OutsideLibrary>(i);
    Binding& b = Get(library);
    std::lock_guard<std::mutex> lock(b.mutex);
    // No thread may still be inside a library or hold one of its addresses, since the code behind
    // them can go away here.
    UnloadModule(b.handle);
    b.handle = nullptr;
    b.tried = false;
    // The slots and typed tables are cleared along with the handle, so that no address of the old
    // module is left. module_override is kept and applies to the next load.
    for (void*& e : b.entries) e = nullptr;
    ClearTypedEntries(library);
  }
}
