// The POP3 dialogue over a connection whose command lines are the input
// (split at LF) and a mailbox of three fakes: any lines end the session
// without a read past a buffer, every reply is a status line or a listing,
// and only listed messages are deleted, each at most once.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "mmsc/connections/pop3session.h"

uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

class Lines : public Pop3Connection {
 public:
  explicit Lines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  bool ReadCommand(std::string* line, bool* too_long) override {
    *too_long = next_ == 7;
    if (next_ >= lines_.size() || *too_long) return false;
    *line = lines_[next_++];
    return true;
  }
  bool SendLine(const std::string& line) override {
    if (line.rfind("+OK", 0) != 0 && line.rfind("-ERR", 0) != 0 && line != "USER" && line != "UIDL" &&
        line != "STLS" && line != ".") {
      std::abort();
    }
    return true;
  }
  bool SendLineAndData(const std::string& line, const std::string& data) override {
    if (line.rfind("+OK ", 0) != 0) std::abort();
    if (data.size() < 3 || data.compare(data.size() - 3, 3, ".\r\n") != 0) std::abort();
    return true;
  }
  bool StartTls() override { return (next_ & 1) == 0; }

 private:
  std::vector<std::string> lines_;
  size_t next_ = 0;
};

class Mailboxes : public Pop3Mailboxes {
 public:
  bool TlsOffered() override { return true; }
  bool ClearTextLoginAllowed() override { return false; }
  bool MailboxPassword(const std::string& user, std::string* password) override {
    *password = "pw";
    return user == "a";
  }
  void PauseAfterFailedLogin() override {}
  void ListMailbox(const std::string&, std::vector<Pop3Message>* messages) override {
    *messages = {{"1.req", 3}, {"s/2.req", 0}, {"3.rfc", 7}};
  }
  bool ReadMessage(const std::string&, const std::string& name, std::string* text) override {
    *text = name == "3.rfc" ? "" : "x\r\n..y";
    return name != "s/2.req";
  }
  void DeleteMessage(const std::string&, const std::string& name) override {
    if (name != "1.req" && name != "s/2.req" && name != "3.rfc") std::abort();
    if (!deleted_.insert(name).second) std::abort();
  }
  std::set<std::string> deleted_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; ++i) {
    lines.back().push_back(static_cast<char>(data[i]));
    if (data[i] == '\n') lines.emplace_back();
  }
  Lines connection(lines);
  Mailboxes mailboxes;
  RunPop3Session(&connection, &mailboxes, "<1.2@h>", "fuzz");
  return 0;
}
