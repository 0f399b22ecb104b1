// The over-the-air push pipeline: document file, compilation, view mode,
// security, the push PDU and its delivery.

#include "gateway/web/otapush.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/debuglog.h"
#include "common/text.h"
#include "gateway/core/pushsettings.h"
#include "gateway/core/settings.h"
#include "gateway/encoders/wappush.h"
#include "gateway/web/params.h"
#include "gateway/web/replies.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform/sign/oxelsign.h"
#include "store/queuedirs.h"

namespace {

// Carries an XML settings document from a send request to the delivery of its push. SendOTAPush
// passes the document through a temporary file and gives the text read back to PushOtaText, which
// compiles it and then shows the text, refuses the request, or builds the PDU as hex digits for
// DeliverPush. The OtaPushProfile picks the compiler, header form, ports and limit, while
// OtaPushStart brings the transaction id, PIN and header values read earlier. Paths that write a
// page here also set ctx->Answered.
constexpr char kTag[] = "ThreadProcessConnection";
// Room of the PDU's header block: the content type, the initiator URI (249
// characters), the push flag, the date, as hex.
constexpr size_t kHeaderHexSize = 2048;

// Writes two upper-case digits with a leading zero, so 6 becomes 06. The PDU size sum relies on
// exactly two digits per octet; the third char of the buffer only holds the terminating zero.
void AppendHex(std::string* text, uint8_t octet) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", octet);
  text->append(hex, 2);
}

}  // namespace

// *out_path is filled before the file is created, so the caller has the name even when creation
// fails, but not when the data directory cannot be found. After a false return *text may be
// unchanged or hold only part of the document.
bool PassOtaDocumentThroughFile(const std::string& document, std::string* text, std::string* out_path) {
  char folder[OXELACCT_PATH_SIZE] = "";
  if (!GetPrivateDataDirectory(folder)) return false;
  std::string path = std::string(folder) + kTempFolder + "/";
  CreateFolders(path.c_str(), false);
  char name[16];
  std::snprintf(name, sizeof name, "%08X.TMP", static_cast<unsigned>(NextUniqueId()));
  path += name;
  if (out_path) *out_path = path;
  const int fd = CreateNewFile(path.c_str());
  if (fd < 0) {
    DebugLogFormat(kTag, "Error %d creating %s", errno, path.c_str());
    return false;
  }
  bool ok = WriteAll(fd, document.data(), document.size()) != 0;
  if (ok) {
    text->clear();
    // Writing left the file position at the end; without this step the first read would find
    // nothing.
    ok = lseek(fd, 0, SEEK_SET) == 0;
    char buffer[4096];
    ssize_t got = 0;
    while (ok && (got = read(fd, buffer, sizeof buffer)) != 0) {
      if (got < 0) {
        // A signal can interrupt read before any data arrives, so the loop tries again; other
        // errors end it.
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      text->append(buffer, static_cast<size_t>(got));
    }
  }
  // Logged before close and unlink, which could change errno.
  if (!ok) DebugLogFormat(kTag, "Error %d writing or reading %s", errno, path.c_str());
  close(fd);
  if (!Settings.DebugXmlSettings) unlink(path.c_str());
  return ok;
}

namespace {

// Sends the XML text as read back from the file, not the compiled form. The empty line ends the
// HTTP headers.
void SendViewPage(SendContext* ctx, const std::string& text) {
  SendLine(ctx->Reply, "HTTP/1.0 200 OK");
  SendLine(ctx->Reply, "Content-type: application/xml");
  SendLine(ctx->Reply, kNoCacheLines);
  char length[48];
  std::snprintf(length, sizeof length, "Content-Length: %u", static_cast<unsigned>(text.size()));
  SendLine(ctx->Reply, length);
  SendLine(ctx->Reply, "");
  SendReplyBytes(ctx->Reply, text.data(), static_cast<uint32_t>(text.size()));
  SendReplyBytes(ctx->Reply, "\r\n", 2);
  ctx->Answered = true;
}

// detail is null when the compiler refused the document; the other callers pass the cause.
void SendRefusal(SendContext* ctx, const OtaPushProfile& profile, const char* detail) {
  const std::string heading = std::string("Error: ") + profile.RefusalTitle;
  SendErrorPage(ctx->Reply, ctx->Browser, "HTTP/1.0 400 Bad Request", profile.RefusalTitle, heading.c_str(),
                detail);
  ctx->Answered = true;
}

}  // namespace

// The size of each field in OtaPushStart sets how much of its value is kept, so resizing a field
// moves the cut without a change here.
void ReadOtaPushStart(SendContext* ctx, OtaPushStart* start) {
  start->TransactionId = NextPushTransactionId();
  GetRequestParameter(ctx->Request, "WAPPushInitiatorURI", start->InitiatorURI, sizeof start->InitiatorURI);
  GetRequestParameter(ctx->Request, "WAPPushFlag", start->PushFlag, sizeof start->PushFlag);
  GetRequestParameter(ctx->Request, "OTAPIN", start->Pin, sizeof start->Pin);
  GetRequestParameter(ctx->Request, "OTAPINTYPE", start->PinType, sizeof start->PinType);
}

std::string SecuredContentTypeHex(const char* content_type_hex, const char* pin, const char* pin_type,
                                  const uint8_t* body, size_t body_length) {
  const bool network = CompareTextNoCase(pin_type, "NETWPIN") == 0 || CompareTextNoCase(pin_type, "USERNETWPIN") == 0;
  // Sized for both key forms: the network key is packed within 51 octets, while a user PIN is
  // copied whole. The floor of 51 also keeps the vector from being empty when the PIN is.
  std::vector<uint8_t> key(std::max<size_t>(kOtaPinKeyOctets, std::strlen(pin)));
  size_t key_length;
  const char* sec;
  if (network) {
    key_length = PackImsiKey(pin, key.data(), kOtaPinKeyOctets);
    sec = std::strchr(pin, ':') ? "82" : "80";
  } else {
    key_length = std::strlen(pin);
    if (key_length) std::memcpy(key.data(), pin, key_length);
    sec = "81";
  }
  char mac[OXELSIGN_OUTPUT_SIZE] = "";
  GenerateHMAC(key.data(), static_cast<uint32_t>(key_length), body, static_cast<uint32_t>(body_length), mac);
  std::fill(key.begin(), key.end(), 0);
  if (std::strlen(mac) != OXELSIGN_MAC_CHARS) return "";
  std::string tail = std::string(content_type_hex) + "91" + sec + "92";
  // Each MAC character goes in as its character code: '3' becomes 33 and 'A' becomes 41. The 00
  // added afterwards ends this text.
  for (int i = 0; i < OXELSIGN_MAC_CHARS; ++i) AppendHex(&tail, static_cast<uint8_t>(mac[i]));
  tail += "00";
  // The length of what follows the Length-quote, one octet for the short
  // content types of the branches.
  std::string text = "1F";
  // For content type B6 the sum is 1 octet, 3 for 91, method and 92, 40 for the MAC and 1 for the
  // closing 00: 45, written 2D. One octet counts to 255, so the content type may take at most 211
  // octets.
  AppendHex(&text, static_cast<uint8_t>(tail.size() / 2));
  return text + tail;
}

void SendOTAPush(SendContext* ctx, const OtaPushProfile& profile, const OtaPushStart& start,
                 const std::string& document) {
  std::string text;
  if (!PassOtaDocumentThroughFile(document, &text, nullptr)) {
    SendErrorPage(ctx->Reply, ctx->Browser, "HTTP/1.0 500 Internal Error", "Internal Error", "Internal Error",
                  "Error creating temporary server file");
    ctx->Answered = true;
    return;
  }
  PushOtaText(ctx, profile, start, text);
}

void PushOtaText(SendContext* ctx, const OtaPushProfile& profile, const OtaPushStart& start,
                 const std::string& text) {
  // The compiled document is never longer than twice its text.
  std::vector<uint8_t> wbxml(2 * (text.size() + 1));
  uint32_t length = 0;
  // length starts at 0 and is the only result looked at: if it is still 0 afterwards, the document
  // counts as refused.
  profile.Compiler(text.c_str(), wbxml.data(), static_cast<uint32_t>(wbxml.size()), &length, profile.InputUtf8,
                   true, nullptr, nullptr);
  // Comes before the test of length, so a document that the compiler refuses can still be viewed.
  if (profile.ViewMode && ctx->ViewOnly) {
    SendViewPage(ctx, text);
    return;
  }
  if (length == 0) {
    DebugLogFormat(kTag, "%s", profile.RefusalTitle);
    SendRefusal(ctx, profile, nullptr);
    return;
  }

  std::string pdu;
  if (!profile.WbxmlOnly) {
    // The transaction id comes first, then 06, the WSP type of a push PDU.
    AppendHex(&pdu, start.TransactionId);
    pdu += "06";
  }
  // A fixed header takes precedence over the builder, so the PIN, initiator URI and push flag are
  // not used even if the profile is marked Secured.
  if (profile.FixedHeaderHex) {
    pdu += profile.FixedHeaderHex;
  } else if (!profile.WbxmlOnly) {
    std::string content_type = profile.ContentTypeHex;
    if (profile.Secured && start.Pin[0]) {
      const char* base = profile.SecuredBaseHex ? profile.SecuredBaseHex : profile.ContentTypeHex;
      content_type = SecuredContentTypeHex(base, start.Pin, start.PinType, wbxml.data(), length);
      if (content_type.empty()) {
        SendRefusal(ctx, profile, "The message authentication code could not be made.");
        return;
      }
    }
    // The shared pointer keeps this configuration alive while the header settings are taken from
    // its Values.
    std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
    char header[kHeaderHexSize] = "";
    if (!BuildWAPPushHeaderHex(header, sizeof header, content_type.c_str(), start.InitiatorURI, start.PushFlag,
                               WapPushHeaderSettingsOf(config->Values))) {
      SendRefusal(ctx, profile, "The push headers are too long.");
      return;
    }
    pdu += header;
  }
  // Both terms count hex digits. With the browser settings header, 4 digits of id and type plus 90
  // of header leave room for 2001 WBXML octets under a limit of 4096: 94 + 4002 = 4096 still
  // passes.
  const size_t whole = pdu.size() + 2 * static_cast<size_t>(length);
  if (whole > profile.PduLimit) {
    char detail[160];
    std::snprintf(detail, sizeof detail, "The push message of %zu hex digits is longer than the %zu allowed.", whole,
                  profile.PduLimit);
    DebugLog(kTag, detail);
    SendRefusal(ctx, profile, detail);
    return;
  }
  pdu.reserve(whole);
  for (uint32_t i = 0; i < length; ++i) AppendHex(&pdu, wbxml[i]);

  PushDelivery push;
  push.PduHex = std::move(pdu);
  push.Ports = profile.Ports;
  // The same id that opens the PDU, so the delivery and the message carry one number.
  push.Reference = start.TransactionId;
  push.LogKind = profile.LogKind;
  push.RefusalTitle = profile.RefusalTitle;
  DeliverPush(ctx, push);
}
