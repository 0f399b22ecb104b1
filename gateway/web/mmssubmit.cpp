/*
 * Hands a finished MMS PDU to the MMSC by one HTTP POST, or rewrites the request into a
 * notification that points at the stored PDU. On the POST path the file, the password and the
 * length of the request head are checked first, then quota and credits are booked, and only then
 * is the MMSC contacted. A failed post gives the booking back; an accepted one is written to the
 * account's logs. On the notification path a new request text is lent to the SendContext for one
 * SendMMSNotification call. ctx->Answered tells the caller that a page has already gone out.
 */
#include "gateway/web/mmssubmit.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/debuglog.h"
#include "common/fileutil.h"
#include "common/heap.h"
#include "common/sockets.h"
#include "common/text.h"
#include "gateway/core/accounting.h"
#include "gateway/encoders/wspvalues.h"
#include "gateway/links/linksender.h"
#include "gateway/web/mmsurlnotify.h"
#include "gateway/web/params.h"
#include "gateway/web/queuewriter.h"
#include "gateway/web/replies.h"
#include "gateway/web/request.h"
#include "http/httpclient.h"
#include "platform/files.h"
#include "store/credits.h"
#include "store/queuedirs.h"
#include "store/quota.h"
#include "store/trafficlog.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnection";
constexpr size_t kValueSize = 1024;
// Bounds the request line, the header lines and the closing blank line together; the PDU that
// follows is not counted.
constexpr size_t kHeadLimit = 1024;
constexpr uint32_t kAnswerSeconds = 1800;
constexpr uint16_t kMmscDefaultPort = 8080;

void SendSubmitFailedPage(SendContext* ctx) {
  SendErrorPage(ctx->Reply, ctx->Browser, "HTTP/1.0 500 Internal Error", "Internal Error processing request",
                "Error:  Internal Error (unable to connect to MMSC)", nullptr);
  ctx->Answered = true;
}

// 0 stands for "no usable port": text without a leading number and numbers outside 1 to 65535 both
// give it, so "70000" gives 0 and the caller falls back.
uint16_t PortNumber(const std::string& text) {
  long n = std::atol(text.c_str());
  return n > 0 && n <= 65535 ? static_cast<uint16_t>(n) : 0;
}

// The MMSC's web port: the one it published at start, else its setting,
// else its default.
uint16_t MmscPort(const GatewayConfig& config) {
  std::string dynamic;
  if (config.Mmsc.ini.Find("MMSC", "WebPortDynamic", &dynamic)) {
    if (uint16_t port = PortNumber(dynamic)) return port;
  }
  return config.Values.MmscWebPort ? config.Values.MmscWebPort : kMmscDefaultPort;
}

// "&name=value" for every name of the list the request gives a value.
std::string ExtraArguments(SendContext* ctx, const char* list) {
  std::string out;
  // The list is a row of NUL-ended names closed by an empty name, so a step of the name's length
  // plus one lands on the next name or on the end.
  for (const char* name = list; *name; name += std::strlen(name) + 1) {
    // A fresh zeroed buffer for each name keeps one parameter's value from showing up under the
    // next.
    std::vector<char> value(8192, '\0');
    GetRequestParameter(ctx->Request, name, value.data(), value.size());
    if (value[0]) out += std::string("&") + name + "=" + PercentEncoded(value.data());
  }
  return out;
}

// What a request with an account took before the submission: the quota
// booked and the credits debited are given back when the MMSC does not take
// the message, so a message is never sent unpaid nor paid and not sent.
struct Admission {
  // Stays false for requests without an account and for local ones, which turns GiveBack and
  // RecordSubmission into no-ops for them.
  bool Taken = false;
  uint32_t Count = 0;
  int64_t Cost = 0;
  // The three lists are filled by the pre-authorization and owned here; the destructor frees them
  // on every way out. Pass an Admission by reference, since a copy would free the same lists
  // twice.
  StringList* Routes = nullptr;
  StringList* Charges = nullptr;
  StringList* UserData = nullptr;
  ~Admission() {
    for (StringList* list : {Routes, Charges, UserData})
      if (list) GWfree(list);
  }
  // A list may be null or shorter than the recipient list; the empty text then stands in for the
  // entry.
  static const char* Entry(StringList* list, uint32_t i) {
    return list && i < StringListCount(list) ? StringListAt(list, i) : "";
  }
};

bool WithAccount(const SendContext& ctx) { return ctx.AccountName[0] && !ctx.Local; }

// Books in the order quota, pre-authorization, credits, and a later refusal returns the quota
// taken by the first step. The totals and Taken are set only after all three succeed, so a refused
// request has nothing left for GiveBack to undo. The reason text ends up on the refusal page.
bool Admit(SendContext* ctx, Admission* a, char* reason, size_t reason_size) {
  if (!WithAccount(*ctx)) return true;
  const uint32_t count = StringListCount(ctx->Recipients);
  const uint8_t dcs = static_cast<uint8_t>(CurrentGatewayConfig()->Values.BinaryDCS);
  if (!CheckSMSQuota(ctx->AccountName, reason, reason_size, count, 0)) return false;
  if (SMSAccountingPreAuthRecipients("SMSSend", ctx->AccountName, ctx->Recipients, count, ctx->ClientAddress,
                                     ctx->Sender, 1, 0, dcs, "", "", ctx->ReceiptRequested, ctx->SMSCRoute,
                                     &a->Routes, &a->Charges, &a->UserData, reason) != 0) {
    ReturnSMSQuota(ctx->AccountName, count);
    return false;
  }
  const int64_t cost = ComputeMessageCost(ctx->Recipients, a->Charges, 1);
  if (ChargeSMSCredits(ctx->AccountName, reason, reason_size, cost, 0) < 0) {
    ReturnSMSQuota(ctx->AccountName, count);
    return false;
  }
  a->Taken = true;
  a->Count = count;
  a->Cost = cost;
  return true;
}

// Credits go back as a charge of the negated cost: a booking that cost 300 is undone by charging
// -300. A cost of 0 needs no second entry.
void GiveBack(SendContext* ctx, const Admission& a) {
  if (!a.Taken) return;
  ReturnSMSQuota(ctx->AccountName, a.Count);
  if (a.Cost) ChargeSMSCredits(ctx->AccountName, nullptr, 0, -a.Cost, 0);
}

// Runs only after the MMSC has accepted the message. The index ties each recipient to its own
// route, charge and user data, so the lists must keep the order of ctx->Recipients.
void RecordSubmission(SendContext* ctx, const Admission& a, bool push_route) {
  if (!a.Taken) return;
  const char* kind = push_route ? "MMSWAPPush" : "SendMMS";
  const uint8_t dcs = static_cast<uint8_t>(CurrentGatewayConfig()->Values.BinaryDCS);
  for (uint32_t i = 0; i < StringListCount(ctx->Recipients); ++i) {
    const char* recipient = StringListAt(ctx->Recipients, i);
    WriteUserSMSLog(ctx->AccountName, kind, recipient, ctx->ClientAddress, "", kind, 1, 0, dcs, "", "", ctx->Sender);
    char charge[32];
    FormatCredits(GetRecipientCharge(a.Charges, i), charge, sizeof charge);
    SMSAccountingCallback("SMSSend", ctx->AccountName, recipient, ctx->ClientAddress, ctx->Sender, 1, 0, dcs, "", "",
                          ctx->ReceiptRequested, "unknown", "", "", "", "", "", Admission::Entry(a.Routes, i),
                          nullptr, charge, Admission::Entry(a.UserData, i));
  }
}

// A blank would end the request target early and a CR or LF would start a new header line, so text
// that is sent unencoded must hold neither. Bytes from 0x80 pass.
bool FitsRequestLine(const std::string& text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

bool PostToMmsc(SendContext* ctx, const GatewayConfig& config, const MmscSubmission& submission,
                const std::string& head, const std::string& message);

}  // namespace

std::string PercentEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: the shift below must give 0 to 15 for bytes from 0x80 too. Byte
  // 0xE9 becomes "%E9"; as a negative char it would index outside the digit table.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void SubmitStoredMmsToMmsc(SendContext* ctx, const GatewayConfig& config, const MmscSubmission& submission) {
  const GatewaySettings& values = config.Values;
  std::string message;
  if (!ReadWholeFile(submission.StoredPath.c_str(), &message)) {
    std::fprintf(stderr, "Unable to open file %s\r\n", submission.StoredPath.c_str());
    SendSubmitFailedPage(ctx);
    return;
  }
  const std::string password = values.LocalSystemPassword;
  // The password is placed in the line as it is, without percent encoding, so one that would break
  // the line is refused here.
  if (!FitsRequestLine(password)) {
    DebugLog(kTag, "The internal account's password cannot travel in a request line");
    SendSubmitFailedPage(ctx);
    return;
  }
  // The parameters after the password; "?" before the first.
  std::string args;
  if (ctx->Sender[0]) args += std::string("&SENDER=") + PercentEncoded(ctx->Sender);
  args += ExtraArguments(ctx, values.ExtraHttpArgList);
  if (submission.UrlOnly) args += "&MMWAPURLOnly=Yes";
  // Asks for the first, second and further parameter whose name starts with the prefix, until
  // there is none left.
  for (uint32_t n = 1;; ++n) {
    char name[500] = "";
    if (!GetRequestParameterName(ctx->Request, "MMWAPTemplate-", n, name, sizeof name)) break;
    char value[kValueSize] = "";
    GetRequestParameter(ctx->Request, name, value, sizeof value);
    // The value is encoded but the name is not, hence the test on the name; a parameter that fails
    // it is left out and the submission goes on.
    if (value[0] && FitsRequestLine(name)) args += std::string("&") + name + "=" + PercentEncoded(value);
  }
  // Every piece was added with a leading "&": "&SENDER=%2B1&MMWAPURLOnly=Yes" becomes
  // "?SENDER=%2B1&MMWAPURLOnly=Yes". With no pieces there is no first character to replace.
  if (!args.empty()) args[0] = '?';
  std::string line = "POST /localSystem=" + password + args + " HTTP/1.0\r\n";
  std::string head = line + "Content-type: application/vnd.wap.mms-message\r\nContent-length: " +
                     std::to_string(message.size()) + "\r\n\r\n";
  if (head.size() > kHeadLimit) {
    DebugLog(kTag, "The request to the MMSC would pass 1024 characters");
    SendSubmitFailedPage(ctx);
    return;
  }
  char reason[512] = "";
  // Declared outside the post so that its lists live until RecordSubmission has read them.
  Admission admission;
  if (!Admit(ctx, &admission, reason, sizeof reason)) {
    SendQuotaExceededPage(ctx, reason);
    return;
  }
  if (!PostToMmsc(ctx, config, submission, head, message)) {
    GiveBack(ctx, admission);
    SendSubmitFailedPage(ctx);
    return;
  }
  RecordSubmission(ctx, admission, submission.PushRoute);
}

namespace {

// True means status 200, even when the answer holds no Message-ID, and the caller then keeps the
// charge. False covers a failed connection, a failed send, no answer and any other status. For
// UrlOnly it may send the reply itself.
bool PostToMmsc(SendContext* ctx, const GatewayConfig& config, const MmscSubmission& submission,
                const std::string& head, const std::string& message) {
  const GatewaySettings& values = config.Values;
  const std::string host = values.MmscIPAddress[0] ? values.MmscIPAddress : "127.0.0.1";
  const uint16_t port = MmscPort(config);
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A failed connect still leaves an open socket, while a failed socket() leaves none, hence the
  // test before close.
  if (sock < 0 || ConnectToHost(sock, host.c_str(), port) != 0) {
    DebugLogFormat(kTag, "Unable to connect to %s:%u", host.c_str(), static_cast<unsigned>(port));
    if (sock >= 0) close(sock);
    return false;
  }
  if (!SendData(sock, 0, head.data(), static_cast<uint32_t>(head.size())) ||
      !SendData(sock, 0, message.data(), static_cast<uint32_t>(message.size()))) {
    DebugLogFormat(kTag, "Unable to send to %s:%u", host.c_str(), static_cast<unsigned>(port));
    close(sock);
    return false;
  }
  char* answer = nullptr;
  // The answer is a heap buffer from here on, so each return below that has one must GWfree it.
  // The socket can go at once.
  uint32_t length = HttpResponseWait(sock, 0, &answer, 0, kAnswerSeconds);
  close(sock);
  if (!answer) {
    DebugLog(kTag, "Invalid response from MMSC");
    return false;
  }
  unsigned status = 0;
  bool numbered = false;
  if (const char* blank = std::strchr(answer, ' ')) {
    const char* p = SkipBlanks(blank);
    // Reads the number after the first blank: "HTTP/1.0 200 OK" gives 200. The bound of 1000 stops
    // a long run of digits before it can overflow.
    while (*p >= '0' && *p <= '9' && status < 1000) {
      status = status * 10 + static_cast<unsigned>(*p++ - '0');
      numbered = true;
    }
  }
  if (!numbered || status != 200) {
    DebugLogFormat(kTag, "Error code %u from MMSC", status);
    GWfree(answer);
    return false;
  }
  const uint32_t header_length = GetRequestHeaderLength(answer);
  if (header_length && length > header_length) {
    DebugLog(kTag, "Checking Message-ID MMS header");
    // The search is given one byte less than the buffer holds, which leaves room for the
    // terminating zero written after it.
    uint8_t field[2048];
    uint32_t field_length = 0;
    if (FindMMSHeader(reinterpret_cast<const uint8_t*>(answer + header_length), length - header_length, 0x8B, field,
                      &field_length, sizeof field - 1)) {
      field[field_length] = 0;
      std::string id(reinterpret_cast<const char*>(field + 1), strnlen(reinterpret_cast<const char*>(field + 1), field_length - 1));
      DebugLogFormat(kTag, "Message-ID: %s", id.c_str());
      // "abc@host" is cut to "abc"; without an "@" the whole id stays.
      id = id.substr(0, id.find('@'));
      StringListAdd(&ctx->SubmitInfo, ("MMSMessageID=" + id).c_str());
      char folder[1024] = "";
      GetMMSCDataDir(folder);
      std::string wml = std::string(folder) + (folder[0] && folder[std::strlen(folder) - 1] != '/' ? "/" : "") + id + ".wml";
      // The id becomes part of a file path, so one with a slash, which would lead into another
      // folder, is not used. When no such file exists, the reply is left to the caller's
      // submission page.
      if (submission.UrlOnly && !id.empty() && id.find('/') == std::string::npos && FileExists(wml.c_str())) {
        std::string url = "URL=http://" + std::string(values.MmscHostName);
        // The link carries the configured port, whereas the POST went to the published one if
        // there was any. Port 80 is left out because it is HTTP's default.
        const uint16_t web_port = values.MmscWebPort ? values.MmscWebPort : kMmscDefaultPort;
        if (web_port != 80) url += ":" + std::to_string(web_port);
        url += "/" + id + ".wml?id=" +
               PercentEncoded(StringListCount(ctx->Recipients) ? StringListAt(ctx->Recipients, 0) : "");
        const std::string reply = "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-type: text/plain\r\n\r\n" + url +
                                  "\r\n\r\n";
        SendReplyBytes(ctx->Reply, reply.data(), static_cast<uint32_t>(reply.size()));
        ctx->Answered = true;
        DebugLogFormat(kTag, "Sent %s", url.c_str());
      }
    }
  } else {
    DebugLogFormat(kTag, "Incomplete response from MMSC: %s", answer);
  }
  GWfree(answer);
  return true;
}

}  // namespace

// SendMMSNotification reads its input from ctx->Request, so the values are passed to it as a
// request text. No MMSURLValidate is added here, which makes it fetch the stored message from the
// URL before announcing it.
void ComposedMmsViaSms(SendContext* ctx, const std::string& stored_path, const std::string& mmsc_folder) {
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  const GatewaySettings& values = config->Values;
  char subject[100] = "";
  char from[100] = "";
  GetRequestParameter(ctx->Request, "MMSSUBJECT", subject, sizeof subject);
  GetRequestParameter(ctx->Request, "MMSFROM", from, sizeof from);
  std::string host;
  // A host configured for this very From value wins over the MMSC's general host name.
  if (from[0]) config->Mmsc.ini.Find("HostNameSenderOverride", from, &host);
  if (host.empty()) host = values.MmscHostName[0] ? values.MmscHostName : "X";
  const uint16_t port = values.MmscWebPort ? values.MmscWebPort : kMmscDefaultPort;
  if (port != 80) host += ":" + std::to_string(port);
  // stored_path must start with mmsc_folder, and the folder must end in a slash: "/data/" and
  // "/data/a/b.mms" give "a/b.mms". Without that slash the URL would get two in a row.
  std::string relative = stored_path.substr(mmsc_folder.size());
  const std::string url = host + "/" + relative;

  char host_header[kHeaderValueSize] = "";
  GetHostHeader(ctx->Request, host_header);
  char phone[8192] = "";
  // "Phone" wins over "PhoneNumber" when both are given; the new request always uses the latter
  // name.
  if (!GetRequestParameter(ctx->Request, "Phone", phone, sizeof phone) || !phone[0])
    GetRequestParameter(ctx->Request, "PhoneNumber", phone, sizeof phone);
  std::string request = std::string("GET http://") + host_header + "/?PhoneNumber=" + PercentEncoded(phone) +
                        "&MMSURL=" + PercentEncoded(url);
  if (subject[0]) request += "&MMSSUBJECT=" + PercentEncoded(subject);
  if (from[0]) request += "&MMSFROM=" + PercentEncoded(from);
  if (ctx->Sender[0]) request += "&SENDER=" + PercentEncoded(ctx->Sender);
  if (ctx->Validity[0]) request += "&VALIDITY=" + PercentEncoded(ctx->Validity);
  if (ctx->ReplyRequested) request += "&ReplyRequested=Yes";
  if (ctx->ReceiptRequested) request += "&ReceiptRequested=Yes";
  request += ExtraArguments(ctx, values.ExtraHttpArgList);
  request += " HTTP/1.0\r\n\r\n";
  std::vector<char> text(request.begin(), request.end());
  // The terminator is for readers that treat the request as a C string; RequestLength does not
  // count it.
  text.push_back('\0');
  char* before = ctx->Request;
  const uint32_t before_length = ctx->RequestLength;
  ctx->Request = text.data();
  ctx->RequestLength = static_cast<uint32_t>(request.size());
  SendMMSNotification(ctx);
  // The rewritten text dies with this function, so the context must get its old request back
  // before returning.
  ctx->Request = before;
  ctx->RequestLength = before_length;
}
