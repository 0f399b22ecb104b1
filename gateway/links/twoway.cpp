// Two-way commands: the command a received SMS chooses is run, and its
// answer may go back as a reply SMS.

#include "gateway/links/twoway.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/gsm7.h"
#include "common/heap.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "common/text.h"
#include "common/unicode.h"
#include "gateway/core/accounting.h"
#include "gateway/core/settings.h"
#include "gateway/links/twowaycommands.h"
#include "http/httpclient.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/process.h"
#include "store/counters.h"
#include "store/queuedirs.h"

namespace {

constexpr char kChooseTag[] = "GetProgramToExecute";
constexpr char kReplyTag[] = "BuildSMSReply";
// Stands as the submitting user both in the accounting callback and in the queue file of every
// reply.
constexpr char kReplyAccount[] = "localsystem-2way";
constexpr uint32_t kUrlTimeoutSeconds = 60;
// A program still running after this is stopped with every process it
// started; what it wrote so far is its answer.
constexpr uint32_t kProgramTimeoutMs = 300000;
// Upper limit of what is read back from a program's output file; anything beyond it is lost when
// the file is removed.
constexpr size_t kProgramOutputMax = 10239;
constexpr char kBlankAnswer[] = "Command response is blank, no reply will be sent";

// Only selects the queue's overflow sub-folder.
std::atomic<uint32_t> g_reply_counter{0};

// The code page of ReceiveSMSCharset: 0 when unset, "utf-8" or unknown.
unsigned ReceiveCodePage(const GatewaySettings& s, const char* tag, const char* what) {
  if (!s.ReceiveSMSCharset[0] || CompareTextNoCase(s.ReceiveSMSCharset, "utf-8") == 0) return 0;
  unsigned code_page = CharsetToCodePage(s.ReceiveSMSCharset);
  if (code_page != 0) DebugLogFormat(tag, what, s.ReceiveSMSCharset);
  return code_page;
}

// The command table as the current configuration holds it, up to the
// first missing or empty number.
std::vector<TwoWayEntry> CommandTable(const GatewayConfig& config) {
  std::vector<TwoWayEntry> entries;
  for (unsigned n = 1;; ++n) {
    char key[40];
    std::snprintf(key, sizeof key, "ReceiveSMSCommand%u", n);
    std::string value = ConfigText(config, "SMSGW", key);
    // With numbers 1, 2 and 4 configured the loop ends at 3, and 4 is never looked at.
    if (value.empty()) break;
    TwoWayEntry entry;
    // An unusable entry is skipped; the numbers after it still count.
    if (ParseTwoWayEntry(value, &entry)) entries.push_back(entry);
  }
  return entries;
}

std::string MaskedForLog(const std::string& text) {
  // The buffer leaves masking room to lengthen the text: 10 characters get 84 bytes.
  std::vector<char> masked(text.size() * 2 + 64);
  MaskSecretsForLog(text.c_str(), masked.data(), masked.size());
  return masked.data();
}

// Text converted in place from UTF-8 to the code page (0: left as it is).
std::string ToCodePage(const std::string& text, unsigned code_page) {
  if (code_page == 0) return text;
  // The input is cut to kSmsDataSize first; the second half of the buffer is room for a conversion
  // that lengthens the text in place.
  std::vector<char> buffer(kSmsDataSize * 2, '\0');
  CopyBounded(buffer.data(), text.c_str(), kSmsDataSize);
  UTF8ToLocalString(buffer.data(), buffer.size(), code_page);
  return buffer.data();
}

// Text converted from the code page to UTF-8 (0 and 65001: as it is).
std::string FromCodePage(const std::string& text, unsigned code_page) {
  if (code_page == 0 || code_page == kCodePageUTF8) return text;
  // A UTF-8 character has at most four bytes, so four per input byte leave room for growth. The
  // copy below brings no NUL along; the zero-filled rest of the buffer ends the string.
  std::vector<char> buffer(text.size() * 4 + 16, '\0');
  std::memcpy(buffer.data(), text.data(), text.size());
  CodePageToUTF8(buffer.data(), buffer.size(), code_page);
  return buffer.data();
}

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An answer without the white space around it: a program's or a page's
// final line break would otherwise end the reply with an empty line.
std::string TrimWhiteSpace(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsWhiteSpace(text[end - 1])) --end;
  // Text of nothing but white space leaves begin equal to end and gives an empty string, which the
  // callers treat as a blank answer and do not send.
  return text.substr(begin, end - begin);
}

// Where an answer goes, seen from the reply: Recipient is the sender of the received message,
// Sender the number it was sent to. The pointers are borrowed from the record and the options
// string of the running command, so the struct must not outlive that call. Route may be null.
struct ReplyTo {
  const char* Recipient;
  const char* Sender;
  const char* Route;
  const char* Options;
};

void Reply(const ReplyTo& to, const std::string& text) {
  BuildSMSReply(to.Recipient, to.Sender, text, to.Route, to.Options);
}

// ---- URL commands ------------------------------------------------------------------

TwoWayOutcome RunUrl(const std::string& url, bool reply, const GatewayConfig& config, TwoWayConnection& conn,
                     const ReplyTo& to, const char* tag) {
  const GatewaySettings& s = config.Values;
  // The order matters: a dead socket is dropped first, then a live one that belongs to another
  // host, and only then is the new host name stored. Otherwise the request could go out on a
  // connection opened for a different server.
  conn.CloseIfDead();
  char host[1024];
  GetURLHostPart(url.c_str(), host, sizeof host);
  if (conn.Socket >= 0 && CompareTextNoCase(host, conn.Host.c_str()) != 0) conn.Close();
  conn.Host = host;

  char* response = nullptr;
  char content_type[kHttpContentTypeSize] = "";
  uint32_t header_length = 0;
  uint32_t body_length = 0;
  bool keep_alive = Settings.TwoWayKeepAlive;
  // With keep-alive off, both connection pointers are null and the fetch cannot leave a socket or
  // session behind in conn.
  int fetched = RetrieveURL(url.c_str(), s.TwoWayProxy, &response, content_type, &header_length, &body_length, 0, 1,
                            keep_alive ? &conn.Socket : nullptr, keep_alive ? &conn.Session : nullptr,
                            kUrlTimeoutSeconds);
  // Every return below frees the response through this owner. The raw pointer stays in use for
  // reading and must not be freed separately.
  std::unique_ptr<char, void (*)(void*)> owned(response, [](void* p) { if (p) GWfree(p); });
  // Retry is kept for a fetch that brought no response at all; a response with a bad status gives
  // Error instead.
  if (!fetched || !response) return TwoWayOutcome::Retry;

  int status = GetHttpStatusCode(response, nullptr);
  // Integer division accepts 200 to 299: 204 / 100 is 2, while a redirect such as 302 gives 3 and
  // counts as an error.
  if (status / 100 != 2) {
    DebugLog(tag, "HTTP response indicates error");
    DebugLog(tag, response);
    return TwoWayOutcome::Error;
  }
  if (!reply) {
    DebugLog(tag, response);
    return TwoWayOutcome::Processed;
  }
  // Only the start is compared, so a type followed by a charset parameter passes. That charset is
  // not used: the conversion below goes by ReceiveSMSCharset. Any other type is reported to the
  // sender of the message in place of the body.
  if (!TextStartsWithNoCase(content_type, "text/plain")) {
    Reply(to, std::string("Command not completed.  Request returned invalid content type:  ") + content_type);
    return TwoWayOutcome::Processed;
  }
  std::string body(response + header_length, response + header_length + body_length);
  // The body is cut at its first NUL before trimming, so bytes behind one never reach the reply.
  body = TrimWhiteSpace(body.substr(0, std::strlen(body.c_str())));
  DebugLog(tag, body.c_str());
  if (body.empty()) {
    DebugLog(tag, kBlankAnswer);
    return TwoWayOutcome::Processed;
  }
  unsigned code_page = ReceiveCodePage(s, tag, "Converting character set for 2-way command response to %s");
  Reply(to, FromCodePage(body, code_page));
  return TwoWayOutcome::Processed;
}

// ---- mailto: commands ----------------------------------------------------------------

TwoWayOutcome RunMail(const std::string& command, bool plain_address_only, const SMSMessageRecord& m,
                      const std::string& text, const GatewayConfig& config, const ReplyTo& to, const char* tag) {
  std::string mail;
  std::string invalid;
  // The text in invalid goes back to the sender and the message counts as processed. This happens
  // whatever the entry says about replies, as its Reply flag is not passed in here.
  if (!BuildTwoWayMail(command, plain_address_only, m.Sender, config.Values.SMSDomainName, text, &mail, &invalid)) {
    Reply(to, invalid);
    return TwoWayOutcome::Processed;
  }
  char data[OXELACCT_PATH_SIZE] = "";
  // From here on a failure is local, not the sender's: the outcome is Keep, and no reply is sent.
  if (!GetProgramDataDirectory(data) || !data[0]) return TwoWayOutcome::Keep;
  std::string folder = std::string(data) + kMmscOutFolder + "/";
  char path[kQueueFolderSize];
  if (!CreateUniqueFile(path, folder.c_str(), "RFC", mail.data(), mail.size())) {
    DebugLogFormat(tag, "Unable to write the mail of %s", m.Sender);
    return TwoWayOutcome::Keep;
  }
  DebugLogFormat(tag, "Mail queued as %s", path);
  return TwoWayOutcome::Processed;
}

// ---- Programs ------------------------------------------------------------------------

TwoWayOutcome RunProgram(const std::vector<std::string>& args, bool reply, const ReplyTo& to, const char* tag) {
  static const char kNotStarted[] = "Command not completed.  System error executing associated command.";
  std::string output_path;
  // The output file is created before the program starts, so a failure here gives Keep without
  // having run anything. Without a reply no file is made and the program's output is not
  // collected.
  if (reply) {
    char folder[OXELACCT_PATH_SIZE] = "";
    char path[kQueueFolderSize] = "";
    if (!GetPrivateDataDirectory(folder) || !folder[0] ||
        !CreateUniqueFileNoPrefix(path, folder, "tmp", "", 0)) {
      DebugLog(tag, "Unable to create the output file of the command");
      return TwoWayOutcome::Keep;
    }
    output_path = path;
  }
  std::vector<const char*> argv;
  // argv only borrows the strings of args, which must stay unchanged until the program has
  // started. The null pointer added after the loop marks the end of the list.
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  ProcessSpec run_how;
  run_how.argv = argv.data();
  run_how.stdin_null = true;
  if (reply) {
    run_how.stdout_path = output_path.c_str();
    // Both streams go to the same file, so error messages of the program become part of the
    // answer.
    run_how.stderr_path = output_path.c_str();
  }
  ChildProcess child;
  // An empty list is caught first, because argv would then hold nothing but its null end mark.
  if (args.empty() || !StartProcess(run_how, &child)) {
    DebugLogFormat(tag, "Unable to start %s: %s", args.empty() ? "" : args[0].c_str(), std::strerror(errno));
    if (!output_path.empty()) unlink(output_path.c_str());
    // Sent even when the entry asks for no reply; the outcome is Processed, so the failed start is
    // final for this message.
    Reply(to, kNotStarted);
    return TwoWayOutcome::Processed;
  }
  int exit_status = 0;
  // Blocks the calling thread until the program ends, for up to 300000 ms or five minutes, even
  // when no reply is wanted. A timeout is only logged, and exit_status is not examined: whatever a
  // failing program wrote is still sent as its answer.
  if (WaitProcess(&child, kProgramTimeoutMs, &exit_status) == ProcessTimedOut) {
    DebugLogFormat(tag, "%s ran too long and was stopped", args[0].c_str());
  }
  if (!reply) return TwoWayOutcome::Processed;

  std::string output;
  int fd = open(output_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::vector<char> buffer(kProgramOutputMax);
    size_t got = 0;
    // One read may return less than asked for, so the loop goes on until end of file, an error or
    // a full buffer. After an error the bytes read so far are still used.
    while (got < buffer.size()) {
      ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(fd);
    output.assign(buffer.data(), got);
    output = output.substr(0, std::strlen(output.c_str()));
  }
  // Removed whether or not it could be opened, so no output file stays behind after a run.
  unlink(output_path.c_str());
  DebugLog(tag, output.c_str());
  std::string answer = TrimWhiteSpace(output);
  if (answer.empty()) {
    DebugLog(tag, kBlankAnswer);
    return TwoWayOutcome::Processed;
  }
  // Program output is taken to be in DefaultCodePage, unlike a page's body, which goes by
  // ReceiveSMSCharset.
  Reply(to, FromCodePage(answer, static_cast<unsigned>(Settings.DefaultCodePage)));
  return TwoWayOutcome::Processed;
}

std::string FileNamePart(const char* path) {
  // "out/a/x.req" gives "x.req"; a path without a slash is returned whole.
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

// Frees the TLS session while its socket is still open, then resets all three members. A second
// call finds Socket at -1 and releases nothing twice.
void TwoWayConnection::Close() {
  if (Socket >= 0) {
    if (Session) FreeTlsSession(Session);
    CloseSocketGracefully(Socket);
  }
  Socket = -1;
  Session = 0;
  Host.clear();
}

TwoWayConnection& ThreadTwoWayConnection() {
  // Each thread has its own connection, so commands on different threads never share a socket and
  // need no lock. The reference must not be handed to another thread or used after its thread has
  // ended.
  static thread_local TwoWayConnection connection;
  return connection;
}

void TwoWayConnection::CloseIfDead() {
  if (Socket >= 0 && !IsSocketConnected(Socket)) Close();
}

// Picks the configured options out of a received message's option list so that a reply can carry
// them. With names "b,c" and the list "SMPPOption_a=1; SMPPOption_b=2;SMPPOption_c=3" the result
// is "SMPPOption_b=2;SMPPOption_c=3". The result follows the order of the names, and names not
// found are left out.
std::string TwoWayReplyOptions(const char* smpp_options) {
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  std::string names = config->Values.TwoWayReplyCopySMPPOptions;
  if (!smpp_options || !*smpp_options || names.empty()) return "";
  // One comma anywhere makes the comma the only separator, so "a;b,c" is read as the two names
  // "a;b" and "c".
  char separator = names.find(',') != std::string::npos ? ',' : ';';
  std::string out;
  size_t at = 0;
  // A separator at the very end leaves at equal to the size; that last round yields an empty name,
  // which is skipped. Otherwise at ends one past the size and stops the loop.
  while (at <= names.size()) {
    size_t end = names.find(separator, at);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(at, end - at);
    at = end + 1;
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(0, 1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name.empty()) continue;
    std::string needle = "SMPPOption_" + name + "=";
    const char* found = FindNoCase(smpp_options, needle.c_str());
    // Only a whole item counts: at the start or after a ";" and blanks.
    while (found) {
      const char* before = found;
      while (before > smpp_options && (before[-1] == ' ' || before[-1] == '\t')) --before;
      if (before == smpp_options || before[-1] == ';') break;
      // Continues one character further on, since a search from the same place would return the
      // rejected match again.
      found = FindNoCase(found + 1, needle.c_str());
    }
    if (!found) continue;
    const char* item_end = std::strchr(found, ';');
    if (!out.empty()) out += ";";
    out.append(found, item_end ? static_cast<size_t>(item_end - found) : std::strlen(found));
  }
  return out;
}

// Queues the text as one request file per part of the reply plan. Each part goes through the same
// steps: begin a file, call accounting, write the lines, publish. Failures are only logged, so
// callers cannot tell that a reply was lost, and a part that fails does not hold back the others.
void BuildSMSReply(const char* recipient, const char* sender, const std::string& text, const char* route,
                   const char* options) {
  char folder[kQueueFolderSize] = "";
  if (!GetQueueDir(folder, nullptr, ++g_reply_counter, nullptr) || !folder[0]) {
    DebugLogFormat(kReplyTag, "No queue folder for the reply to %s", recipient);
    return;
  }
  TwoWayReplySettings rs;
  rs.SendLongMessagesAsIs = Settings.SendLongMessagesAsIs;
  rs.ConcatRef16Bit = Settings.ConcatRef16Bit;
  rs.AltLongText = Settings.AltLongText;
  rs.LongTextDcs = static_cast<uint8_t>(Settings.LongTextDCS);
  uint8_t reference = NextPushTransactionId();
  TwoWayReplyPlan plan = PlanTwoWayReply(text, rs, reference);
  if (plan.Unicode) {
    DebugLog(kReplyTag, "SMS message must be submitted with Unicode");
    DebugLog(kReplyTag, text.c_str());
  }
  bool multi = plan.Parts.size() > 1;
  // All parts of a long reply share this reference and are numbered from 1, as in part 1 of 3. A
  // single-part reply draws no number and uses an ordinary unique file.
  uint32_t sar_reference = multi ? NextUniqueId() : 0;
  for (size_t i = 0; i < plan.Parts.size(); ++i) {
    const TwoWayReplyPart& part = plan.Parts[i];
    NewQueueFile file;
    int begun = multi ? BeginSARSegmentFile(&file, folder, recipient, sar_reference,
                                            static_cast<uint32_t>(plan.Parts.size()), static_cast<uint32_t>(i + 1),
                                            "req")
                      : BeginUniqueFile(&file, folder, "req", true);
    if (!begun) {
      DebugLogFormat(kReplyTag, "Unable to create the reply to %s", recipient);
      continue;
    }
    char route_out[kAccountingTextSize] = "";
    std::string name = FileNamePart(file.Path);
    // Runs after the file is begun because it reports the file's name, and before the lines are
    // written because it may choose the route. An empty route_out keeps the caller's route, which
    // may be null.
    SMSAccountingCallback("SMSSend", kReplyAccount, recipient, "", sender, plan.Binary ? 1 : 0, 0, plan.Dcs,
                          part.Udh.c_str(), part.Data.c_str(), 0, name.c_str(), nullptr, nullptr, nullptr,
                          nullptr, nullptr, route, route_out, nullptr, nullptr);
    const char* use_route = route_out[0] ? route_out : route;

    std::string lines = "[SMS]\r\n";
    AppendQueueFileLine(&lines, "SubmittedBy", (std::string("Auto-response to ") + recipient).c_str());
    AppendQueueFileLine(&lines, "SubmitUser", kReplyAccount);
    if (sender && *sender) AppendQueueFileLine(&lines, "Sender", sender);
    AppendQueueFileLine(&lines, "PhoneNumber", recipient);
    AppendQueueFileData(&lines, part.Data.c_str());
    if (!part.Udh.empty()) AppendQueueFileLine(&lines, "UDH", part.Udh.c_str());
    AppendQueueFileLine(&lines, "pid", "00");
    char dcs[8];
    // Two upper-case hex digits, so a DCS of 8 is written as "08".
    std::snprintf(dcs, sizeof dcs, "%02X", plan.Dcs);
    AppendQueueFileLine(&lines, "dcs", dcs);
    if (plan.Binary) AppendQueueFileLine(&lines, "Binary", "1");
    if (use_route && *use_route) AppendQueueFileLine(&lines, "SMSCRoute", use_route);
    if (options && *options) AppendQueueFileLine(&lines, "SMPPOptions", options);

    char path[kQueueFolderSize];
    // Publishing is tried only once the whole text is written. If either step fails the file is
    // abandoned and the queue size counter below is not raised.
    if (!WriteAll(file.File.fd, lines.data(), lines.size()) || !PublishQueueFile(&file, path)) {
      DebugLogFormat(kReplyTag, "Unable to write the reply to %s", recipient);
      AbandonQueueFile(&file);
      continue;
    }
    AddStatsCounter(SMSQSIZE, 1);
  }
}

// Turns readable binary data into text, picks the command entry for the message's first word and
// number, then runs it as mail, URL or program. The record is changed in place: after the call the
// caller sees the converted Data and a cleared Binary, even when no entry matched and the result
// is NotHandled. Only URL commands use the connection.
TwoWayOutcome ExecuteTwoWayCommand(SMSMessageRecord& m, const char* file_name, const char* date, const char* time,
                                   const std::string& reply_options, TwoWayConnection& connection,
                                   const char* tag) {
  // Binary data that is text becomes UTF-8 text.
  if (m.Binary && IsGSM7BitDCS(m.DCS)) {
    static thread_local char text[kSmsDataSize];
    // The last argument is the header's length in octets, taken from its hex text: 12 digits are 6
    // octets. GSM 7-bit text after a header starts on a septet boundary, so unpacking depends on
    // it. The separate buffer is needed because the source is the field that gets overwritten.
    UnpackGsm7HexToUTF8(m.Data, text, sizeof text, static_cast<int>(std::strlen(m.UDH) / 2));
    CopyBounded(m.Data, text, sizeof m.Data);
    // Cleared before the entry is chosen, so the message is matched and described as text from
    // here on. Data in neither of the two codings stays binary.
    m.Binary = 0;
  } else if (m.Binary && IsUCS2DCS(m.DCS)) {
    static thread_local char text[kSmsDataSize];
    UCS2HexToUTF8(m.Data, text, sizeof text);
    CopyBounded(m.Data, text, sizeof m.Data);
    m.Binary = 0;
  }

  // One snapshot serves the whole call. It keeps s valid and the settings read through it
  // consistent, even if the configuration is replaced while a program runs for minutes.
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  const GatewaySettings& s = config->Values;
  std::vector<TwoWayEntry> table = CommandTable(*config);
  std::string text = m.Data;
  int chosen = ChooseTwoWayEntry(table, TwoWayFirstWord(text), m.PhoneNumber, m.Binary != 0);
  if (chosen < 0) return TwoWayOutcome::NotHandled;
  const TwoWayEntry& entry = table[static_cast<size_t>(chosen)];
  DebugLog(kChooseTag, MaskedForLog(entry.Command).c_str());

  // Text is left unset here because its form depends on the kind of command: mail takes it in
  // UTF-8, URLs and programs take it in the configured code page.
  TwoWayMessage message;
  message.Sender = m.Sender;
  message.Recipient = m.PhoneNumber;
  message.Udh = m.UDH;
  message.Pid = m.PID;
  message.Dcs = m.DCS;
  message.Binary = m.Binary != 0;
  message.MessageId = FileNamePart(file_name);
  message.ReceiptMessageId = m.ReceiptMessageId;
  message.ServiceType = m.ServiceType;
  message.ReceivedSmsc = m.ReceivedSMSC;
  message.SmscRoute = m.RouteName;
  message.Date = date;
  message.Time = time;

  // The two numbers change places for the way back. The received route is reused only when
  // TwoWayReplySameServer is on and the message has a route name; otherwise the route is null.
  ReplyTo to{m.Sender, m.PhoneNumber, s.TwoWayReplySameServer && m.RouteName[0] ? m.RouteName : nullptr,
             reply_options.c_str()};
  TwoWayKind kind = TwoWayCommandKind(entry.Command);
  if (kind == TwoWayKind::MailToFirstWord) {
    // The address is the first word of the message itself, so RunMail is told to accept a plain
    // address only, and just the text after that word becomes the mail's content.
    std::string command = "mailto:" + TwoWayFirstWord(text);
    DebugLogFormat(tag, "Executing %s", command.c_str());
    return RunMail(command, true, m, TwoWayTextAfterFirstWord(text), *config, to, tag);
  }
  if (kind == TwoWayKind::Mail) {
    message.Text = text;
    std::string command = FillTwoWayVariables(entry.Command, TwoWayVariables(message), TwoWayFill::PercentEncoded);
    DebugLogFormat(tag, "Executing %s", command.c_str());
    return RunMail(command, false, m, text, *config, to, tag);
  }
  unsigned code_page = ReceiveCodePage(s, kChooseTag, "Converting character set for received SMS message to %s");
  message.Text = ToCodePage(text, code_page);
  if (kind == TwoWayKind::Url) {
    std::string command = FillTwoWayVariables(entry.Command, TwoWayVariables(message), TwoWayFill::PercentEncoded);
    // An option is offered as a URL argument only if its name has a non-empty value under
    // SMPPOptions in the configuration.
    command += TwoWaySmppOptionArguments(m.SMPPOptions, [&](const std::string& name) {
      return !ConfigText(*config, "SMPPOptions", name.c_str()).empty();
    });
    // The limit applies after the option arguments are appended, so an overlong command loses its
    // end, options first. Masking in the next line affects the log only; RunUrl gets the full
    // command.
    command = command.substr(0, kTwoWayFilledMax);
    DebugLogFormat(tag, "Executing %s", MaskedForLog(command).c_str());
    return RunUrl(command, entry.Reply, *config, connection, to, tag);
  }
  std::vector<std::string> args = TwoWayProgramArguments(entry.Command, TwoWayVariables(message));
  std::string shown;
  // This joined line is for the log only and loses the borders between arguments; RunProgram
  // passes each element as one argument of its own.
  for (const std::string& a : args) shown += (shown.empty() ? "" : " ") + a;
  DebugLogFormat(tag, "Executing %s", shown.c_str());
  return RunProgram(args, entry.Reply, to, tag);
}

// Gives the file's modification time in local time, or the current time when fstat fails. date
// needs room for 9 characters and time for 7, each with its NUL; the remainders below keep every
// number within its width, so nothing is cut off.
void TwoWayFileTime(int fd, char* date, char* time) {
  struct stat st;
  int64_t ms = fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_mtime) * 1000 : ClockNowMs();
  LocalTime t = ToLocalTime(ms);
  std::snprintf(date, 9, "%04u%02u%02u", t.Year % 10000u, t.Month % 100u, t.Day % 100u);
  std::snprintf(time, 7, "%02u%02u%02u", t.Hour % 100u, t.Minute % 100u, t.Second % 100u);
}
