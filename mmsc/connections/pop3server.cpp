/*
 * Serves one POP3 connection on its socket and maps an account's mailbox to files in its queue
 * folders. ThreadProcessConnectionPOP3 sends the greeting and hands a SocketConnection and an
 * AccountMailboxes to RunPop3Session, which calls back through them for lines, TLS, passwords and
 * messages. The names that ListPop3Mailbox gives out come back to ReadPop3Message and
 * DeletePop3Message, where MessagePath turns them into paths, so both sides must agree on their
 * form. Queued SMS files are rendered anew at each use; ".rfc" files are sent as their stored
 * bytes.
 */
#include "mmsc/connections/pop3server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "common/text.h"
#include "mmsc/connections/emailnamelearn.h"
#include "mmsc/connections/httpsend.h"
#include "mmsc/connections/listeners.h"
#include "mmsc/connections/pop3line.h"
#include "mmsc/connections/pop3render.h"
#include "mmsc/connections/sarrecombine.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscrandom.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/names.h"
#include "store/addresses.h"
#include "store/binders.h"
#include "store/queuedirs.h"
#include "store/queuefile.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnectionPOP3";
constexpr uint32_t kCommandSeconds = 120;
constexpr uint32_t kFailedLoginPauseMs = 5000;
constexpr uint32_t kDeleteWaitMs = 5000;

bool EndsWithNoCase(const std::string& name, const char* extension) {
  size_t n = std::strlen(extension);
  // The size test comes first so that the pointer never lands before the start of a name shorter
  // than the extension.
  return name.size() >= n && strcasecmp(name.c_str() + name.size() - n, extension) == 0;
}

// The mail domain, read at use: DomainName, else HostName, else "unknown".
std::string MailDomainNow() {
  // The local shared_ptr keeps the configuration alive while s refers into it.
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const MmscSettingsRecord& s = config->Values;
  return s.DomainName[0] ? s.DomainName : (s.HostName[0] ? s.HostName : "unknown");
}

// Callers append the file name directly, so the folder must end with its slash. The buffer starts
// empty, and callers take an empty result as no folder.
std::string QueueFolderOf(const std::string& account) {
  char folder[kQueueFolderSize] = "";
  GetUserQueueDir(folder, account.c_str());
  return folder;
}

// A listed name stays inside its folder: the file, or one sub-folder and
// the file.
bool SafeMessageName(const std::string& name) {
  // Refuses absolute names, a leading dot and ".." anywhere, so a harmless "a..b.req" is refused
  // too.
  if (name.empty() || name[0] == '/' || name[0] == '.' || name.find("..") != std::string::npos) return false;
  size_t slash = name.find('/');
  // At most one slash: "sub/x.req" passes, "a/b/x.req" does not.
  return slash == std::string::npos || name.find('/', slash + 1) == std::string::npos;
}

// The full path of a listed message; empty when the name is no message.
std::string MessagePath(const std::string& account, const std::string& name) {
  if (!SafeMessageName(name)) return "";
  // The extension picks the folder: ".req" names belong to the account's queue and may carry a
  // sub-folder, ".rfc" names lie directly in the MMS queue. This mirrors what ListPop3Mailbox
  // lists; a new kind of message needs a change in both places.
  if (EndsWithNoCase(name, ".req")) {
    std::string folder = QueueFolderOf(account);
    return folder.empty() ? "" : folder + name;
  }
  if (EndsWithNoCase(name, ".rfc") && name.find('/') == std::string::npos) {
    std::string folder = GetUserMMSQDir(account.c_str());
    return folder.empty() ? "" : folder + name;
  }
  return "";
}

// The queued SMS of an open file as the mail RETR sends.
std::string RenderQueueFile(const std::string& account, int fd) {
  std::unique_ptr<SMSMessageRecord> m(new SMSMessageRecord());
  LoadSMSMessage(fd, m.get());
  std::string domain = MailDomainNow();
  char name[256] = "";
  // With the lookup disabled name stays empty, and the From: line then carries the address alone.
  if (!CurrentMmscConfig()->Values.DisableEmailFullNameLookup) {
    FindEMailDisplayName(account.c_str(), QueuedSMSMailSender(*m, domain.c_str()).c_str(), name, sizeof name);
  }
  return RenderQueuedSMSMail(*m, account.c_str(), domain.c_str(), name);
}

bool ReadOpenFile(int fd, std::string* text) {
  text->clear();
  char block[16384];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0) {
      // A signal can interrupt read before any data arrives; that is no failure, so the read is
      // tried again. After another error text may hold a part of the file.
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    text->append(block, static_cast<size_t>(n));
  }
}

// The dialogue's view of a socket. It owns the TLS session but not the socket, which the
// connection thread closes. Reads and writes pass session_ along: 0 means clear text until
// StartTls has succeeded.
class SocketConnection : public Pop3Connection {
 public:
  explicit SocketConnection(int sock) : sock_(sock) {}
  ~SocketConnection() override {
    if (session_ && Oxeltls.sslFreeSession) Oxeltls.sslFreeSession(session_);
  }
  bool ReadCommand(std::string* line, bool* too_long) override {
    return WaitForResponsePOP3(sock_, line, kCommandSeconds, session_, too_long);
  }
  bool SendLine(const std::string& line) override { return SendCommand(sock_, session_, line.c_str()); }
  bool SendLineAndData(const std::string& line, const std::string& data) override {
    // SendBytes is called directly here, so the status line is logged first by hand and the
    // message data stays out of the log.
    DebugLog("SendCommand", line.c_str());
    std::string all = line + "\r\n" + data;
    return SendBytes(sock_, session_, all.data(), static_cast<uint32_t>(all.size())) == 1;
  }
  bool StartTls() override {
    if (!Oxeltls.sslAcceptSession) return false;
    char message[OXELTLS_ACCEPT_MESSAGE_SIZE] = "";
    session_ = Oxeltls.sslAcceptSession(sock_, message);
    if (!session_) DebugLogFormat(kTag, "TLS handshake failed: %s", message);
    return session_ != 0;
  }

 private:
  int sock_;
  TlsSession session_ = 0;
};

// The dialogue's view of the account store and the queue folders. It keeps only the client's
// address, which MailboxPassword tests against the account's address list.
class AccountMailboxes : public Pop3Mailboxes {
 public:
  explicit AccountMailboxes(std::string client) : client_(std::move(client)) {}
  bool TlsOffered() override {
    // The order counts: the entries must be ready and the pointers set before sslServerCertExists
    // is called through its pointer.
    return TlsEntriesReady() && Oxeltls.sslAcceptSession && Oxeltls.sslServerCertExists &&
           Oxeltls.sslServerCertExists() != 0;
  }
  bool ClearTextLoginAllowed() override { return CurrentMmscConfig()->Values.AllowClearTextLogin; }
  bool MailboxPassword(const std::string& user, std::string* password) override {
    if (user.empty()) return false;
    SMSUserFileHandle handle = nullptr;
    if (!SMSOpenUserFile(&handle, SMS_GENERIC_READ)) return false;
    SMSAccountRecord record;
    bool found = SMSFindUserRecord(handle, user.c_str(), &record) != 0;
    // Closed before the result is looked at, so the refusals below need no clean-up of their own.
    SMSCloseUserFile(handle);
    // An unknown account, one without EnableSmtpLogin and a client address outside the list all
    // give a plain false, and password stays untouched.
    if (!found || !record.EnableSmtpLogin) return false;
    // A fixed-size field may be filled to its last byte, so a terminator is forced before it is
    // used as a string. An empty address list admits any client.
    record.RestrictIPAddress[sizeof record.RestrictIPAddress - 1] = '\0';
    if (record.RestrictIPAddress[0] && !AddressInMaskList(client_.c_str(), record.RestrictIPAddress)) return false;
    record.Password[sizeof record.Password - 1] = '\0';
    *password = record.Password;
    return true;
  }
  void PauseAfterFailedLogin() override {
    PauseUnlessStopped(kFailedLoginPauseMs);
  }
  void ListMailbox(const std::string& user, std::vector<Pop3Message>* messages) override {
    ListPop3Mailbox(user, messages);
  }
  bool ReadMessage(const std::string& user, const std::string& name, std::string* text) override {
    return ReadPop3Message(user, name, text);
  }
  void DeleteMessage(const std::string& user, const std::string& name) override { DeletePop3Message(user, name); }

 private:
  std::string client_;
};

std::string PeerAddress(int sock) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  char text[INET_ADDRSTRLEN] = "";
  // Only an IPv4 peer gives a text; another family or a failed call leaves it empty.
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET) {
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  }
  return text;
}

}  // namespace

// The order of the entries becomes the message numbers of the session: first the queued SMS, then
// the stored mail copies.
void ListPop3Mailbox(const std::string& account, std::vector<Pop3Message>* messages) {
  messages->clear();
  std::string queue = QueueFolderOf(account);
  if (!queue.empty()) {
    // Joining comes before the scan, so that the scan meets the joined message rather than its
    // segments.
    RecombineSARMessagesInTree(queue.c_str(), true);
    QueueScanState scan = {};
    for (int found = FindFirstQueueFile(&scan, queue.c_str(), "*.REQ"); found; found = FindNextQueueFile(&scan)) {
      std::string name = scan.Result;
      // Result is relative to the queue folder and may hold a sub-folder, so the prefix test needs
      // the part after the last slash: "sub/SAR-1.REQ" gives "SAR-1.REQ", which is skipped as a
      // segment still waiting.
      std::string file = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
      if (strncasecmp(file.c_str(), kSegmentFilePrefix, 4) == 0) continue;
      int fd = open((queue + name).c_str(), O_RDONLY | O_CLOEXEC);
      // A file that went away since the scan found it is left out of the list.
      if (fd < 0) continue;
      // The whole mail is rendered just to measure it, because the header, the conversion to UTF-8
      // and the added dots make its size differ from the file's.
      uint64_t size = RenderQueueFile(account, fd).size();
      close(fd);
      messages->push_back({name, size});
    }
    CloseQueueFind(&scan);
  }
  std::string mmsq = GetUserMMSQDir(account.c_str());
  if (!mmsq.empty()) {
    for (const std::string& name : ListFolder(mmsq.c_str(), "*.RFC", EntryKind::Files)) {
      struct stat st;
      if (stat((mmsq + name).c_str(), &st) != 0) continue;
      messages->push_back({name, static_cast<uint64_t>(st.st_size)});
    }
  }
}

bool ReadPop3Message(const std::string& account, const std::string& name, std::string* text) {
  std::string path = MessagePath(account, name);
  if (path.empty()) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  if (EndsWithNoCase(name, ".req")) {
    *text = RenderQueueFile(account, fd);
  } else {
    ok = ReadOpenFile(fd, text);
  }
  close(fd);
  return ok;
}

void DeletePop3Message(const std::string& account, const std::string& name) {
  std::string path = MessagePath(account, name);
  if (path.empty()) return;
  // The segment thread holds each new queue file for a moment while it
  // reads it: a message the client deleted is waited for rather than left,
  // to be fetched again at the next session.
  FileClaim claim;
  if (ClaimFileWaiting(path.c_str(), O_RDONLY, kDeleteWaitMs, &claim) != ClaimOk) {
    DebugLogFormat(kTag, "Not deleted (gone or in use): %s", name.c_str());
    return;
  }
  if (!DeleteClaimedFile(path.c_str(), &claim)) DebugLogFormat(kTag, "Delete failed: %s", name.c_str());
}

void ThreadProcessConnectionPOP3(int sock) {
  std::string client = PeerAddress(sock);
  DebugLogFormat(kTag, "Processing POP3 connection from %s...", client.c_str());
  char stamp[300];
  // The text takes at most 220 characters: two numbers of 8 digits, four punctuation marks and a
  // host name cut to 200. The random number and the clock make it differ between connections,
  // which APOP relies on, since its digest covers this stamp.
  std::snprintf(stamp, sizeof stamp, "<%08X.%08X@%s>", NextRandom(), static_cast<unsigned>(ClockNowSeconds()),
                GetMMSCHostName().substr(0, 200).c_str());
  {
    // The inner block destroys the connection, and with it the TLS session, while the socket is
    // still open; CloseSocketGracefully must come after it.
    SocketConnection connection(sock);
    AccountMailboxes mailboxes(client);
    // When the greeting cannot be sent no dialogue starts, but the socket is still closed below.
    if (connection.SendLine(std::string("+OK POP3 Server Ready ") + stamp)) {
      RunPop3Session(&connection, &mailboxes, stamp, kTag);
    }
  }
  CloseSocketGracefully(sock);
  DebugLog(kTag, "Closing POP3 Connection");
}
