// The six libraries that the programs bind by name at run time: the SMPP
// library oxellink, the UCP/EMI and CIMD2 clients oxelemi and oxelnk, the TLS
// library oxeltls, the WAP/WSP library oxelwsp and the SQL store oxeldb.
//
// One rule for each: load lib<name>.so from the program folder (by absolute
// path, through the platform's module loader), look up every entry of its
// list in order, and keep the library only when every required entry was
// found; otherwise unload it and clear every entry, so the rest of the
// program sees it as absent. Each library is tried once; every later call
// returns the first result. A library that is not there, is no library or
// lacks a required entry is reported once in the debug log and the gateway
// runs on without it. Libraries are never unloaded.
//
// Entry pointers are written only inside the Load... calls (under a lock)
// and read without one afterwards: a thread calls the Load... routine of a
// library (or runs after main bound it) before it reads the library's
// entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/settingstable.h"
#include "platform/db/oxeldb.h"
#include "platform/tls/oxeltls.h"

// One name of an entry list.
struct LibraryEntryName {
  const char* name;
  bool required;
};

enum class OutsideLibrary { Oxellink, Oxelemi, Oxelnk, Oxeltls, Oxelwsp, Oxeldb };
inline constexpr size_t kOutsideLibraryCount = 6;

// ---- The entry lists, in the order they are looked up ---------------------

enum OxellinkEntry {
  kSMPPSetDebugMode, kSMPPBind, kSMPPSubmitMessage, kSMPPSubmitMessageAsync, kSMPPUnbind,
  kSMPPConnect, kSMPPErrorText, kSMPPEnquireLink, kSMPPSetReceiveMessageCallback, kSMPPYield,
  kSMPPServerYield, kSMPPServerWaitForLogin, kSMPPServerAcceptLogin, kSMPPServerRejectLogin,
  kSMPPServerSetReceiveMessageCallback, kSMPPServerEnquireLink, kSMPPServerSubmitMessage,
  kSMPPCheckLinkStatus, kSMPPServerSetActivityCallback, kSMPPReceiveFromAsyncQ,
  kSMPPServerSetCommitCallback,
  kOxellinkEntryCount
};
enum OxelemiEntry {
  kUCPSetDebugMode, kUCPBind, kUCPSubmitMessage, kUCPConnect, kUCPErrorText,
  kUCPSetReceiveMessageCallback, kUCPYield, kUCPCheckLinkStatus, kUCPEnquireLink,
  kUCPSubmitMessageAsync, kUCPSetSubmitResultCallback,
  kOxelemiEntryCount
};
enum OxelnkEntry {
  kCIMDSetDebugMode, kCIMDBind, kCIMDSubmitMessage, kCIMDConnect, kCIMDErrorText,
  kCIMDSetReceiveMessageCallback, kCIMDSetReceiveMessageCallbackEx, kCIMDYield,
  kCIMDCheckLinkStatus, kCIMDEnquireLink,
  kCIMDSubmitMessageAsync, kCIMDSetSubmitResultCallback, kCIMDLogout,
  kOxelnkEntryCount
};
enum OxeltlsEntry {
  kSslInitSession, kSslAcceptSession, kSslFreeSession, kSslSend, kSslRecv, kSslDataPending,
  kSslInitLib, kSslTermLib, kSslServerCertExists, kSslSignedCertExists, kSslGenerateCertificate,
  kSslInitSessionHost,
  kOxeltlsEntryCount
};
enum OxelwspEntry {
  kWSPRasDial, kWSPRasHangUp, kWSPConnect, kWSPDisconnect, kWSPRequest, kModemAllocate,
  kModemRequested, kModemRelease, kRasLoadListOrComboBox, kRasGetUserAndPassword, kRasGetModemName,
  kModemGetCIDForAPN, kModemDriverUpdateInitStrings, kWSPRasGetErrorString, kModemReset,
  kOxelwspEntryCount
};
enum OxeldbEntry {
  kSqlSMSCMessageIdGet2, kSqlSMSCMessageIdAdd, kSqlMMSCMigrateUserDB, kSqlMMSCFindUserRecord,
  kSqlMMSCFindAlias, kSqlMMSCGetUserCount, kSqlMMSCGetUserRecord, kSqlMMSCDeleteUser,
  kSqlMMSCAddUser, kSqlMMSCAddOrModifyUser, kSqlMMSCFindUserRecordNumber, kSqlMMSCOpenUserDB,
  kSqlMMSCCloseUserDB, kSqlMMSLocalIDGet, kSqlMMSLocalIDAdd, kSqlMMSRemoteIDGet, kSqlMMSRemoteIDAdd,
  kSqlSMSCMessageIdCloseAll, kSqlSMSCMessageIdAddBegin, kSqlSMSCMessageIdAddEnd,
  kSqlSMSCMessageIdYield, kSqlShortURLAdd, kSqlShortURLGet, kSqlShortURLCleanUp,
  kOxeldbEntryCount
};

// oxellink: 21 entries, all required but SMPPSubmitMessageAsync,
// SMPPServerSetActivityCallback and SMPPServerSetCommitCallback.
extern const LibraryEntryName kOxellinkEntryNames[kOxellinkEntryCount];
// oxelemi: 11 entries, the first 9 required; the windowed submit and its
// result callback are optional.
extern const LibraryEntryName kOxelemiEntryNames[kOxelemiEntryCount];
// oxelnk: 13 entries, all required but CIMDSetReceiveMessageCallbackEx and
// the last three (the windowed submit, its result callback, the logout).
extern const LibraryEntryName kOxelnkEntryNames[kOxelnkEntryCount];
// oxeltls: 12 entries, all required: the eleven session and certificate
// entries and sslInitSessionHost, without which a client could not check the
// name of the server it talks to.
extern const LibraryEntryName kOxeltlsEntryNames[kOxeltlsEntryCount];
// oxelwsp: 15 entries, the first 11 required.
extern const LibraryEntryName kOxelwspEntryNames[kOxelwspEntryCount];
// oxeldb: 24 entries, the first 17 required.
extern const LibraryEntryName kOxeldbEntryNames[kOxeldbEntryCount];

// ---- Binding ---------------------------------------------------------------

// Each binds its library on the first call and returns the module handle, or
// null when the library is absent; later calls return the first result
// without trying again. Safe to call from several threads at once.
void* LoadSSLLibrary();   // oxeltls: main, start-up phase 6
void* LoadWSPLibrary();   // oxelwsp: first use by a link or the inbound MMS thread
void* LoadSQLLibrary();   // oxeldb: first use by an inbound thread or the user pages
void* LoadSMPPLibrary();  // oxellink: main, start-up phase 7
void* LoadUCPLibrary();   // oxelemi: main, start-up phase 7
void* LoadCIMDLibrary();  // oxelnk: main, start-up phase 7

// The module of a library that was bound, or null (absent or not tried yet).
void* OutsideLibraryModule(OutsideLibrary library);

// An entry of a bound library, or null (absent library or optional entry).
// The caller casts it to the entry's type from the library's own header.
void* OxellinkEntryAddress(OxellinkEntry entry);
void* OxelemiEntryAddress(OxelemiEntry entry);
void* OxelnkEntryAddress(OxelnkEntry entry);
void* OxelwspEntryAddress(OxelwspEntry entry);
void* OxeldbEntryAddress(OxeldbEntry entry);

// The TLS and SQL store entries, typed; every member null until the library
// is bound (and for good when it is absent).
struct OxeltlsEntries {
  decltype(&::sslInitSession) sslInitSession;
  decltype(&::sslAcceptSession) sslAcceptSession;
  decltype(&::sslFreeSession) sslFreeSession;
  decltype(&::sslSend) sslSend;
  decltype(&::sslRecv) sslRecv;
  decltype(&::sslDataPending) sslDataPending;
  decltype(&::sslInitLib) sslInitLib;
  decltype(&::sslTermLib) sslTermLib;
  decltype(&::sslServerCertExists) sslServerCertExists;
  decltype(&::sslSignedCertExists) sslSignedCertExists;
  decltype(&::sslGenerateCertificate) sslGenerateCertificate;
  decltype(&::sslInitSessionHost) sslInitSessionHost;
};
extern OxeltlsEntries Oxeltls;

// The entries of oxeldb.h; the three optional batch entries
// (sqlSMSCMessageIdAddBegin, ...AddEnd, ...Yield) have no caller and are
// reached through OxeldbEntryAddress only.
struct OxeldbEntries {
  decltype(&::sqlSMSCMessageIdGet2) sqlSMSCMessageIdGet2;
  decltype(&::sqlSMSCMessageIdAdd) sqlSMSCMessageIdAdd;
  decltype(&::sqlMMSCMigrateUserDB) sqlMMSCMigrateUserDB;
  decltype(&::sqlMMSCFindUserRecord) sqlMMSCFindUserRecord;
  decltype(&::sqlMMSCFindAlias) sqlMMSCFindAlias;
  decltype(&::sqlMMSCGetUserCount) sqlMMSCGetUserCount;
  decltype(&::sqlMMSCGetUserRecord) sqlMMSCGetUserRecord;
  decltype(&::sqlMMSCDeleteUser) sqlMMSCDeleteUser;
  decltype(&::sqlMMSCAddUser) sqlMMSCAddUser;
  decltype(&::sqlMMSCAddOrModifyUser) sqlMMSCAddOrModifyUser;
  decltype(&::sqlMMSCFindUserRecordNumber) sqlMMSCFindUserRecordNumber;
  decltype(&::sqlMMSCOpenUserDB) sqlMMSCOpenUserDB;
  decltype(&::sqlMMSCCloseUserDB) sqlMMSCCloseUserDB;
  decltype(&::sqlMMSLocalIDGet) sqlMMSLocalIDGet;
  decltype(&::sqlMMSLocalIDAdd) sqlMMSLocalIDAdd;
  decltype(&::sqlMMSRemoteIDGet) sqlMMSRemoteIDGet;
  decltype(&::sqlMMSRemoteIDAdd) sqlMMSRemoteIDAdd;
  decltype(&::sqlSMSCMessageIdCloseAll) sqlSMSCMessageIdCloseAll;
  decltype(&::sqlShortURLAdd) sqlShortURLAdd;
  decltype(&::sqlShortURLGet) sqlShortURLGet;
  decltype(&::sqlShortURLCleanUp) sqlShortURLCleanUp;
};
extern OxeldbEntries Oxeldb;

// Closes the SQL store's message-id connections: sqlSMSCMessageIdCloseAll
// when oxeldb is bound with it, else nothing. Called at shutdown.
void CloseSQLMessageIds();

// ---- Start-up (main) -------------------------------------------------------

// What the SMSC links report when the library of their kind is absent.
inline constexpr char kSMPPLibraryFailureText[] = "SMPP Failure -- Support DLL OXELLINK.DLL did not initialize";
inline constexpr char kUCPLibraryFailureText[] = "UCP Failure -- Support DLL OXELEMI.DLL did not initialize";
inline constexpr char kCIMDLibraryFailureText[] = "CIMD Failure -- Support DLL OXELNK.DLL did not initialize";

// Phase 6: binds oxeltls; tls_ready when it is bound and sslInitLib
// succeeds (its session entries are then handed to the utility code with
// SetTlsEntries, common/sockets.h); server_certificate_ready when, in
// addition, sslServerCertExists reports a certificate. Both stay false
// without the library.
void StartTlsLibrary(bool* tls_ready, bool* server_certificate_ready);

// The gateway's web port used when neither web port is configured.
inline constexpr uint16_t kDefaultWebPort = 8800;

// The listening ports as start-up settles them (0 = not opened).
struct ListeningPorts {
  uint16_t WebPort = 0;
  uint16_t WebPortSSL = 0;
  uint16_t SMPPPort = 0;
  uint16_t SMPPPortSSL = 0;
  bool SSLRedirect = false;
};

// Phase 6, from [SMSGW] of the INI file at ini_path: WebPortSSL only with a
// server certificate (else 0), then WebPort, which becomes 8800 when both are
// 0; SSLRedirect only when both ports are set. A port is a whole number from
// 0 (closed) to 65535; any other value is reported in reports (may be null)
// and counts as 0.
void ReadWebPorts(const char* ini_path, bool server_certificate_ready, ListeningPorts* ports,
                  SettingReports* reports = nullptr);

// Phase 9: SMPPPort only when oxellink is bound, SMPPPortSSL only when it is
// bound and a server certificate is there; otherwise both 0, so no SMPP
// server listens. (The SMPP TLS accept loop also needs TlsReady.) Values as
// for the web ports.
void ReadSMPPServerPorts(const char* ini_path, bool server_certificate_ready, ListeningPorts* ports,
                         SettingReports* reports = nullptr);

// Phase 7: binds oxellink, oxelemi and oxelnk and sets the debug mode of each
// bound one: 1 when debug is on and no_debug_protocol is off, else 0.
void BindSMSCLibraries(bool debug, bool no_debug_protocol);

// Phase 7, after BindSMSCLibraries: hands the gateway's SMPP server receive
// callback to oxellink and, when the library has the optional entry, the
// activity callback. The types are the callback types of the SMPP library's
// header. Does nothing without oxellink.
template <typename ReceiveCallback, typename ActivityCallback>
void InstallSMPPServerCallbacks(ReceiveCallback receive, ActivityCallback activity) {
  using SetReceive = ReceiveCallback (*)(ReceiveCallback);
  using SetActivity = ActivityCallback (*)(ActivityCallback);
  if (void* set = OxellinkEntryAddress(kSMPPServerSetReceiveMessageCallback)) {
    reinterpret_cast<SetReceive>(set)(receive);
  }
  if (void* set = OxellinkEntryAddress(kSMPPServerSetActivityCallback)) {
    reinterpret_cast<SetActivity>(set)(activity);
  }
}

// The same for the optional commit callback, with which the server's
// submits are made durable together. Returns false when the library lacks
// the entry (each submit is then made durable before it is answered).
template <typename CommitCallback>
bool InstallSMPPServerCommitCallback(CommitCallback commit) {
  using SetCommit = CommitCallback (*)(CommitCallback);
  void* set = OxellinkEntryAddress(kSMPPServerSetCommitCallback);
  if (!set) return false;
  reinterpret_cast<SetCommit>(set)(commit);
  return true;
}

// ---- Tests -----------------------------------------------------------------

// Binds library from lib<module>.so instead of its own file (the test
// libraries); null puts the library's own name back. Takes effect at the
// next first try.
void SetOutsideLibraryModuleForTest(OutsideLibrary library, const char* module);
// Unloads every bound library and forgets every result, so the next call
// tries again.
void ResetOutsideLibrariesForTest();
