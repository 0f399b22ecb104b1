// Any bytes as an SMTP client's side of a connection, cut into packets of
// varying size: the session answers with whole reply lines only, every
// stored inbound file starts with the server's own lines and carries no
// "X-MMSC" line of the client in its header block, and the DATA reader
// alone, fed the same bytes, never keeps more than the size limit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mmsc/connections/smtpdata.h"
#include "mmsc/connections/smtpsession.h"
#include "store/mailheaderblock.h"

namespace {

void Check(bool condition) {
  // A trap ends the run at once, in builds with NDEBUG too, where assert would check nothing.
  if (!condition) __builtin_trap();
}

// Plays the client from the fuzz input. Each packet's first byte sets its length and is still
// delivered as content: 'E' is 69, 69 % 64 is 5, so six bytes go out, the 'E' included.
class Channel : public SmtpChannel {
 public:
  Channel(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int Receive(char* buffer, size_t capacity, uint32_t) override {
    // With a non-zero capacity every call takes at least one byte, so the input runs out and a
    // session that stops on -1 ends.
    if (pos_ >= size_) return -1;
    // The first byte of each packet gives its length.
    size_t n = 1 + data_[pos_] % 64;
    if (n > capacity) n = capacity;
    // pos_ is below size_ here, so the subtraction can't wrap and the copy stays inside the input.
    if (n > size_ - pos_) n = size_ - pos_;
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  bool Send(std::string_view data) override {
    // The size test comes first: on shorter data the substr offset would wrap and throw.
    Check(data.size() >= 2 && data.substr(data.size() - 2) == "\r\n");
    output += data;
    return true;
  }
  // Offered until StartTls sets secured_; the bytes after it still come from the same input at
  // pos_.
  bool TlsOffered() override { return !secured_; }
  bool StartTls() override {
    secured_ = true;
    return true;
  }
  std::string output;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool secured_ = false;
};

// Fixed answers, so the input alone decides the run. Logins and lookups succeed only for a few
// short names that a fuzzer can hit.
class Stores : public SmtpServerStores {
 public:
  bool Stopping() override { return false; }
  void Log(const char*) override {}
  void LogRejected(const char*, const char*, const char*) override {}
  void Pause(uint32_t) override {}
  std::string MailDate() override { return "Thu, 1 Jan 2026 00:00:00 +0000"; }
  bool ClientOnRelayList(const char*) override { return false; }
  bool AddressInMasks(const char*, const char*) override { return true; }
  bool FindVaspAccount(const char* name, VASPAccountRecord* record) override {
    if (std::strcmp(name, "vasp") != 0) return false;
    *record = VASPAccountRecord{};
    std::strcpy(record->Password, "pw");
    record->AllowSMTP = 1;
    return true;
  }
  bool FindGatewayAccount(const char* name, SMSAccountRecord* record) override {
    if (std::strcmp(name, "box") != 0) return false;
    *record = SMSAccountRecord{};
    std::strcpy(record->Password, "pw");
    record->EnableSmtpLogin = 1;
    return true;
  }
  bool FindAlias(const char* alias, std::string* number) override {
    if (std::strcmp(alias, "jo") != 0) return false;
    *number = "+1555";
    return true;
  }
  bool UserExists(const char* number) override { return std::strcmp(number, "+1555") == 0; }
  void NormalizeNumber(const char*, char*, size_t) override {}
  void RouteRecipient(const char*, char* entry, size_t size, const char*, const char*) override {
    size_t n = std::strlen(entry);
    // The suffix is 10 characters plus the NUL. With size 32, an entry of 20 gets it (31 < 32) and
    // one of 21 stays as it is.
    if (n + 11 < size) std::strcat(entry, "/TYPE=PLMN");
  }
  bool CheckSmsRecipients(const char*, uint32_t, std::string*) override { return true; }
  bool CheckVaspMms(const char*, const char*, uint32_t, const char*, std::string*) override { return true; }
  bool CheckMailMms(const char*, const char*, std::string*) override { return true; }
  bool ReadDistributionList(const char*, const char*, std::string* text) override {
    *text = "+1555\n1666 x\n";
    return true;
  }
  int StoreMessage(const std::string& text) override {
    Check(text.compare(0, 15, "Received: from ") == 0);
    // Past the server's own lines, no header line of the client is private.
    std::vector<std::string> lines = MailHeaderLines(text);
    size_t i = 1;
    while (i < lines.size() && lines[i].compare(0, 6, "X-MMSC") == 0) ++i;
    for (; i < lines.size(); ++i) {
      Check(!TextStartsWith(lines[i], "X-MMSC"));
    }
    return 1;
  }

 private:
  // Folds only the line's letters, so prefix must be upper-case; "x-mmsc" then matches too.
  static bool TextStartsWith(const std::string& line, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (line.size() < n) return false;
    for (size_t k = 0; k < n; ++k) {
      char a = line[k];
      char b = prefix[k];
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
      if (a != b) return false;
    }
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SmtpServerConfig config;
  config.DomainName = "example.net";
  config.HostName = "mmsc.example.net";
  config.AuthEMailSMS = {{"*@sms.example", "+1777"}};
  config.AutoBCC = "bcc@example.net";
  Channel channel(data, size);
  Stores stores;
  // The session gets pointers to the three objects above, which are declared first and so outlive
  // it.
  SmtpSession session(&channel, &stores, &config, "10.0.0.1");
  session.Run();
  // Holds for empty input too, so the greeting must go out without waiting for a client byte.
  Check(channel.output.compare(0, 16, "220 SMTP Ready\r\n") == 0);

  // A fresh reader gets the whole input in one piece, with no SMTP commands needed to reach it.
  SmtpDataReader reader;
  size_t used = reader.Take(std::string_view(reinterpret_cast<const char*>(data), size));
  Check(used <= size);
  Check(reader.Text().size() <= kSmtpMessageMaxBytes);
  return 0;
}
