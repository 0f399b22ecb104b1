#include "mmsc/connections/smtpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/debuglog.h"
#include "common/dates.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "common/text.h"
#include "mmsc/connections/clientlists.h"
#include "mmsc/connections/listeners.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/mmsaccounting.h"
#include "mmsc/delivery/mmsquota.h"
#include "mmsc/delivery/mmsrouting.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/core/oxelcore.h"
#include "platform/files.h"
#include "platform/names.h"
#include "store/addresses.h"
#include "store/binders.h"
#include "store/credits.h"
#include "store/groupcommit.h"
#include "store/mailqueuefile.h"
#include "store/queuedirs.h"
#include "store/quota.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnectionSMTP";
constexpr size_t kRefusalSize = 601;
// Numbered keys are read up to these counts, stopping at the first empty one.
constexpr int kDomainAliasesMax = 10;
constexpr int kSystemUsersMax = 100;
constexpr int kSenderEntriesMax = 10000;

std::string MmscKey(const MmscConfig& config, const char* section, const std::string& key, size_t max) {
  std::string value;
  if (!config.Mmsc.ini.Find(section, key.c_str(), &value)) return "";
  if (value.size() > max) value.resize(max);
  return value;
}

std::vector<std::string> NumberedKeys(const MmscConfig& config, const char* base, int count, size_t max) {
  std::vector<std::string> values;
  for (int i = 1; i <= count; ++i) {
    std::string value = MmscKey(config, "MMSC", base + std::to_string(i), max);
    if (value.empty()) break;
    values.push_back(value);
  }
  return values;
}

std::vector<std::pair<std::string, std::string>> SenderEntries(const MmscConfig& config, const char* section) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 1; i <= kSenderEntriesMax; ++i) {
    std::string value = MmscKey(config, section, "User" + std::to_string(i), 500);
    if (value.empty()) break;
    size_t comma = value.find(',');
    std::string pattern = value.substr(0, comma);
    std::string entry_value;
    if (comma != std::string::npos) {
      entry_value = value.substr(comma + 1);
      entry_value.erase(0, entry_value.find_first_not_of(" \t") == std::string::npos
                               ? entry_value.size()
                               : entry_value.find_first_not_of(" \t"));
    }
    entries.emplace_back(pattern, entry_value);
  }
  return entries;
}

std::string PeerAddress(int sock) {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  char text[INET_ADDRSTRLEN] = "";
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&sa), &length) == 0 && sa.sin_family == AF_INET) {
    inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
  }
  return text;
}

class SocketChannel : public SmtpChannel {
 public:
  explicit SocketChannel(int sock) : sock_(sock) {
    certificate_ = Oxeltls.sslServerCertExists && Oxeltls.sslAcceptSession && Oxeltls.sslServerCertExists() != 0;
  }
  ~SocketChannel() override {
    if (session_) FreeTlsSession(session_);
  }

  int Receive(char* buffer, size_t capacity, uint32_t seconds) override {
    for (;;) {
      int ready = WaitSocketReadable(sock_, session_, seconds);
      if (ready == 0) return 0;
      if (ready < 0) return -1;
      int n = ReceiveData(sock_, session_, buffer, static_cast<int>(capacity));
      if (n > 0) return n;
      if (n < 0) return -1;
      // Nothing: the peer closed, or (under TLS) only protocol records came.
      if (!session_ || !IsSocketConnected(sock_)) return -1;
    }
  }

  bool Send(std::string_view data) override {
    return SendBytes(sock_, session_, data.data(), static_cast<uint32_t>(data.size())) == 1;
  }

  bool TlsOffered() override { return certificate_ && !session_; }

  bool StartTls() override {
    char message[OXELTLS_ACCEPT_MESSAGE_SIZE] = "";
    session_ = Oxeltls.sslAcceptSession(sock_, message);
    if (!session_) DebugLogFormat(kTag, "TLS handshake failed: %s", message);
    return session_ != 0;
  }

 private:
  int sock_;
  bool certificate_ = false;
  TlsSession session_ = 0;
};

class MmscSmtpStores : public SmtpServerStores {
 public:
  bool Stopping() override { return Runtime.ShutdownRequested.load() != 0; }
  void Log(const char* text) override { DebugLog(kTag, text); }
  void LogRejected(const char* client, const char* sender, const char* recipient) override {
    WriteMMSCLog("SMTPIN", client, sender, recipient, "REJECTED", "REJECTED", 0);
  }
  void Pause(uint32_t ms) override { PauseUnlessStopped(ms); }
  std::string MailDate() override {
    char date[100];
    FormatMailDate(date, sizeof date);
    return date;
  }
  bool ClientOnRelayList(const char* address) override {
    const char* list = CurrentMmscConfig()->Values.SMTPIPAddressList;
    return list[0] != '\0' && IsAddressInMmscList(list, address, false);
  }
  bool AddressInMasks(const char* address, const char* masks) override {
    return AddressInMaskList(address, masks) != 0;
  }
  bool FindVaspAccount(const char* name, VASPAccountRecord* record) override {
    return name[0] && VASPFindUserRecord(name, record) != 0;
  }
  bool FindGatewayAccount(const char* name, SMSAccountRecord* record) override {
    SMSUserFileHandle handle = nullptr;
    if (!name[0] || !SMSOpenUserFile(&handle, SMS_GENERIC_READ)) return false;
    bool found = SMSFindUserRecord(handle, name, record) != 0;
    SMSCloseUserFile(handle);
    return found;
  }
  bool FindAlias(const char* alias, std::string* number) override {
    char found[256] = "";
    if (!alias[0] || !MMSCFindAlias(alias, found)) return false;
    *number = found;
    return true;
  }
  bool UserExists(const char* number) override {
    MmscUserRecord record{};
    return number[0] && MMSCFindUserRecord(number, &record) != 0;
  }
  void NormalizeNumber(const char* reference, char* number, size_t size) override {
    NormalizePhoneNumber(reference, number, size);
  }
  void RouteRecipient(const char* account, char* entry, size_t size, const char* sender,
                      const char* sender_override) override {
    MMSRoutingCallback(account[0] ? account : nullptr, entry, size, sender,
                       sender_override[0] ? sender_override : nullptr, 0);
  }
  bool CheckSmsRecipients(const char* account, uint32_t count, std::string* refusal) override {
    char text[kRefusalSize] = "";
    bool ok = CheckSMSQuota(account, text, sizeof text, count, 1) == 1 &&
              MmscSmsAccountingPreAuth("SMSSend", account, nullptr, count, text, sizeof text) &&
              ChargeSMSCreditsWhole(account, text, sizeof text, count, 1) >= 0;
    *refusal = text;
    return ok;
  }
  bool CheckVaspMms(const char* account, const char* recipient, uint32_t count, const char* sender,
                    std::string* refusal) override {
    char text[kRefusalSize] = "";
    bool ok = CheckMmsQuota(account, count, true, text, sizeof text) &&
              MmsAccountingPreAuth("MMSSend", account, recipient, count, 0, sender, nullptr, text, sizeof text);
    *refusal = text;
    return ok;
  }
  bool CheckMailMms(const char* sender, const char* recipient, std::string* refusal) override {
    char text[kRefusalSize] = "";
    bool ok = CheckMmsQuota(recipient, 1, true, text, sizeof text) &&
              MmsAccountingPreAuth("MMSEMail", sender, recipient, 1, 0, nullptr, nullptr, text, sizeof text);
    *refusal = text;
    return ok;
  }
  bool ReadDistributionList(const char* account, const char* name, std::string* text) override {
    char data[OXELACCT_PATH_SIZE] = "";
    if (!GetProgramDataDirectory(data) || !data[0]) return false;
    std::string path = data;
    if (path.back() != '/') path += '/';
    path += kDistributionListFolder;
    path += '/';
    char safe[256];
    if (account[0]) {
      path += MakePathSafeName(account, safe, sizeof safe);
      path += '/';
    }
    path += MakePathSafeName(name, safe, sizeof safe);
    path += ".TXT";
    return ReadWholeFile(path.c_str(), text) == 1;
  }
  int StoreMessage(const std::string& text) override {
    char path[kQueueFolderSize] = "";
    int ok = StoreInboundMailFile(text, path);
    if (!ok) DebugLogFormat(kTag, "Error %u storing the message in MMSCIN", static_cast<unsigned>(errno));
    return ok;
  }
};

}  // namespace

SmtpServerConfig LoadSmtpServerConfig() {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const MmscSettingsRecord& v = config->Values;
  SmtpServerConfig c;
  c.HostName = GetMMSCHostName();
  c.DomainName = GetMMSCDomainName();
  c.DomainNameAliases = NumberedKeys(*config, "DomainNameAlias", kDomainAliasesMax, 2047);
  c.SMSEMail = ParseYesNo(MmscKey(*config, "MMSC", "SMSEMail", 2047).c_str()) != 0;
  c.SMSDomainName = MmscKey(*config, "MMSC", "SMSDomainName", 2047);
  c.SMSDomainNameAliases = NumberedKeys(*config, "SMSDomainNameAlias", kDomainAliasesMax, 2047);
  c.SystemUsers = NumberedKeys(*config, "SystemUser", kSystemUsersMax, 100);
  c.CountryCode = v.MSISDNHeaderDefaultCountryCode;
  c.AutoBCC = v.AutoBCC;
  c.RequireAuth = MmscSettings.SMTPRequireAuth;
  c.AllowClearTextLogin = v.AllowClearTextLogin;
  c.AuthEMail = SenderEntries(*config, "AuthEMail");
  c.AuthEMailSMS = SenderEntries(*config, "AuthEMailSMS");
  return c;
}

bool FindAuthEMailAccount(const char* sender, std::string* value) {
  return FindSenderEntry(SenderEntries(*CurrentMmscConfig(), "AuthEMail"), sender, value);
}

bool FindAuthEMailSMSAccount(const char* sender, std::string* value) {
  return FindSenderEntry(SenderEntries(*CurrentMmscConfig(), "AuthEMailSMS"), sender, value);
}

int StoreInboundMailFile(const std::string& text, char* path_out) {
  std::string folder = MailQueueFolder(kMmscInFolder);
  if (folder.empty()) return 0;
  NewQueueFile file;
  if (!BeginUniqueFile(&file, folder.c_str(), "RFC", false)) return 0;
  if (!WriteAll(file.File.fd, text.data(), text.size())) {
    int error = errno;
    AbandonQueueFile(&file);
    errno = error;
    return 0;
  }
  char path[kQueueFolderSize] = "";
  if (!CommitQueueFile(&file, path)) return 0;
  if (path_out) CopyBounded(path_out, path, kQueueFolderSize);
  return 1;
}

void ThreadProcessConnectionSMTP(int sock) {
  std::string client = PeerAddress(sock);
  SmtpServerConfig config = LoadSmtpServerConfig();
  {
    SocketChannel channel(sock);
    MmscSmtpStores stores;
    SmtpSession session(&channel, &stores, &config, client);
    session.Run();
  }
  CloseSocketGracefully(sock);
}
