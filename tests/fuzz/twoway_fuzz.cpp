// Any SMS text through the two-way command choice and the filling of its
// variables: the input's first octet picks the recipient and the binary
// flag, the rest is the text (and, after a NUL, more table entries). Whatever
// comes in, a choice is an entry of the table, a filled command stays within
// its limit, a program's arguments hold no character below a blank from the
// text, and a reply plan has at most 255 parts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/links/twowaycommands.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text = rest.substr(0, rest.find('\0'));
  std::vector<std::string> values = {
      "HELP\thttp://127.0.0.1/h?s=@@SENDER@@&t=@@SMS@@&f=@@FULLSMS@@\tYes",
      "H*\tprog --text \"@@SMS@@\" @@SENDER@@ @@TEXT@@\tYes\t1234,5*",
      "*\tmailto:desk@example.com?subject=@@SMSPREFIX@@&body=@@TEXT@@",
      "B*\thttp://x/@@Binary@@/@@UDH@@/@@PID@@/@@DCS@@",
      "M*\tmailto:@@SMSPREFIX@@",
  };
  if (rest.find('\0') != std::string::npos) {
    // More entries from the input, one a line.
    std::string more = rest.substr(rest.find('\0') + 1);
    for (size_t at = 0; at < more.size();) {
      size_t end = more.find('\n', at);
      if (end == std::string::npos) end = more.size();
      values.push_back(more.substr(at, end - at));
      at = end + 1;
    }
  }
  std::vector<TwoWayEntry> table;
  for (const std::string& v : values) {
    TwoWayEntry e;
    if (ParseTwoWayEntry(v, &e)) table.push_back(e);
  }
  TwoWayMessage m;
  m.Sender = text.substr(0, 20);
  m.Recipient = (mode & 1) ? "1234" : "999";
  m.Text = text;
  m.Binary = (mode & 2) != 0;
  m.Udh = text.substr(0, 10);
  m.Pid = mode;
  m.Dcs = static_cast<uint8_t>(mode >> 1);
  m.ReceiptMessageId = text.substr(0, 200);
  int chosen = ChooseTwoWayEntry(table, TwoWayFirstWord(text), m.Recipient, m.Binary);
  Check(chosen >= -1 && chosen < static_cast<int>(table.size()));
  auto vars = TwoWayVariables(m);
  for (const TwoWayEntry& e : table) {
    Check(FillTwoWayVariables(e.Command, vars, TwoWayFill::PercentEncoded).size() <= kTwoWayFilledMax);
    Check(FillTwoWayVariables(e.Command, vars, TwoWayFill::AsIs).size() <= kTwoWayFilledMax);
    if (TwoWayCommandKind(e.Command) == TwoWayKind::Program) {
      for (const std::string& arg : TwoWayProgramArguments(e.Command, vars)) {
        for (char c : arg) Check(c == '\t' || static_cast<unsigned char>(c) >= 0x20 || e.Command.find(c) != std::string::npos);
      }
    }
    if (TwoWayCommandKind(e.Command) == TwoWayKind::Mail) {
      std::string mail, reply;
      if (BuildTwoWayMail(FillTwoWayVariables(e.Command, vars, TwoWayFill::PercentEncoded), mode & 4, m.Sender,
                          "example.net", text, &mail, &reply)) {
        // The header block ends at the one empty line before the body.
        size_t end = mail.find("\r\n\r\n");
        Check(end != std::string::npos);
        for (size_t i = 0; i < end; ++i) {
          Check(static_cast<unsigned char>(mail[i]) >= 0x20 || mail[i] == '\r' || mail[i] == '\n');
          if (mail[i] == '\n') Check(i > 0 && mail[i - 1] == '\r');
        }
      }
    }
  }
  TwoWayReplySettings rs;
  rs.ConcatRef16Bit = mode & 8;
  rs.AltLongText = mode & 16;
  rs.SendLongMessagesAsIs = mode & 32;
  TwoWayReplyPlan plan = PlanTwoWayReply(text, rs, mode);
  Check(!plan.Parts.empty() && plan.Parts.size() <= 255);
  return 0;
}
