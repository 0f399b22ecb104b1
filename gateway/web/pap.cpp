// The push access endpoint: the request's parts, the push PDU, the queue
// files and datagrams, and the PAP answers.

#include "gateway/web/pap.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/lists.h"
#include "common/text.h"
#include "common/xmlescape.h"
#include "platform/files.h"
#include "gateway/core/accounting.h"
#include "gateway/core/sessions.h"
#include "gateway/core/settings.h"
#include "gateway/encoders/octets.h"
#include "gateway/encoders/omaprov.h"
#include "gateway/encoders/wbxmlcompile.h"
#include "gateway/encoders/wspvalues.h"
#include "gateway/encoders/xmlscan.h"
#include "gateway/web/params.h"
#include "gateway/web/pushdelivery.h"
#include "gateway/web/replies.h"
#include "gateway/web/webserver.h"
#include "store/addresses.h"
#include "store/counters.h"
#include "store/credits.h"
#include "store/groupcommit.h"
#include "store/queuedirs.h"
#include "store/queuefile.h"
#include "store/queuescan.h"
#include "store/quota.h"
#include "store/storesettings.h"
#include "store/trafficlog.h"

namespace {

constexpr char kTag[] = "ParsePushRequest";
constexpr char kConnectionTag[] = "ThreadProcessConnection ";
constexpr char kLogKind[] = "WAPPPG";
constexpr char kSubmitEvent[] = "SMSSend";
// Size of the buffers that receive refusal texts from the quota, accounting and credit calls.
constexpr size_t kReasonSize = 512;

void AppendHexOctet(std::string* text, uint8_t octet) {
  static const char kDigits[] = "0123456789ABCDEF";
  text->push_back(kDigits[octet >> 4]);
  text->push_back(kDigits[octet & 0x0F]);
}

void AppendHexOctets(std::string* text, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) AppendHexOctet(text, data[i]);
}

void AppendHexText(std::string* text, const std::string& value) {
  AppendHexOctets(text, reinterpret_cast<const uint8_t*>(value.data()), value.size());
}

// The WSP octets of an encoder as hex.
template <typename Encode>
std::string EncodedHex(Encode encode) {
  uint8_t octets[16];
  OctetWriter out(octets, sizeof octets);
  encode(out);
  std::string hex;
  AppendHexOctets(&hex, octets, out.length());
  return hex;
}

// Maps a received content type to the way it is sent. A nonzero Code becomes the one-octet type;
// Code 0 sends Text as a NUL-terminated string, as for the EMN and SyncML types, which change from
// +xml to +wbxml because their body is compiled.
struct ContentRule {
  const char* Received;
  uint8_t Code;       // 0: sent as text
  const char* Text;   // the text sent when Code is 0
  WbxmlCompiler Compiler;  // null: the octets unchanged
};

// The first match wins and overrides the code found by EncodeWellKnownContentType. A type missing
// from this table keeps its own code or text and its body goes out untouched. The rights+wbxml row
// needs no compiler since its body is already binary, yet it shares 0x4B with the XML form.
const ContentRule kContentRules[] = {
    {"text/vnd.wap.si", 0x2E, nullptr, &PushSICompile},
    {"text/vnd.wap.sl", 0x30, nullptr, &PushSLCompile},
    {"text/vnd.wap.co", 0x32, nullptr, &PushCOCompile},
    {"text/vnd.wap.connectivity-xml", 0x36, nullptr, &OTAOMACompile},
    {"application/vnd.oma.drm.rights+xml", 0x4B, nullptr, &OMADRMCompile},
    {"application/vnd.oma.drm.rights+wbxml", 0x4B, nullptr, nullptr},
    {"application/vnd.wap.emn+xml", 0, "application/vnd.wap.emn+wbxml", &OMAEMNCompile},
    {"text/vnd.wap.emn+xml", 0, "application/vnd.wap.emn+wbxml", &OMAEMNCompile},
    {"application/vnd.syncml+xml", 0, "application/vnd.syncml+wbxml", &SyncMLCompile},
};

// The length header counts the octets of body, so the body must be complete before the call. The
// longest status used here gives a head of about 100 characters, within the 160 of the buffer; a
// much longer status line would be cut and lose the blank line that ends the headers.
void SendPapAnswer(HttpResponse* reply, const char* status, const std::string& body) {
  char head[160];
  std::snprintf(head, sizeof head, "%s\r\nContent-type: application/xml\r\nConnection: close\r\nContent-length: %u\r\n\r\n",
                status, static_cast<unsigned>(body.size()));
  DebugLog(kTag, head);
  DebugLog(kTag, body.c_str());
  SendReplyBytes(reply, head, static_cast<uint32_t>(std::strlen(head)));
  SendReplyBytes(reply, body.data(), static_cast<uint32_t>(body.size()));
}

// The request for the debug log: the values of the Authorization header and
// of the User and Password parameters masked.
std::string MaskedRequest(const char* text, size_t length) {
  std::string out(text, length);
  for (const char* name : {"Authorization:", "User=", "Password="}) {
    // A name ending in a colon is a header, whose value runs to the end of the line, spaces
    // included. A parameter value also ends at '&' or a space, so "User=bob&Password=x HTTP/1.0"
    // becomes "User=*****&Password=***** HTTP/1.0".
    const bool header = name[std::strlen(name) - 1] == ':';
    size_t at = 0;
    const char* found;
    while ((found = FindNoCaseInBuffer(out.c_str() + at, name, out.size() - at)) != nullptr) {
      const size_t from = static_cast<size_t>(found - out.c_str()) + std::strlen(name);
      size_t to = from;
      while (to < out.size() && static_cast<unsigned char>(out[to]) >= 0x20 &&
             (header || (out[to] != '&' && out[to] != ' '))) {
        ++to;
      }
      out.replace(from, to - from, "*****");
      // Resumes after the five mask characters. The position is kept as an offset because replace
      // can move the string's buffer and leave found dangling.
      at = from + 5;
    }
  }
  return out;
}

// The known route check of the request's SMSCRoute: only logged.
void CheckRoute(const char* route) {
  if (route[0] && !IsConfiguredLink(route)) DebugLogFormat(kTag, "Unknown smscRoute=%s", route);
}

// The lists the pre-authorisation fills per recipient.
struct PreAuthOutputs {
  StringList* Routes = nullptr;
  StringList* Charges = nullptr;
  StringList* UserData = nullptr;
  ~PreAuthOutputs() {
    for (StringList* list : {Routes, Charges, UserData}) {
      if (list) GWfree(list);
    }
  }
  // A missing list or an index past its end gives an empty string, so a caller can fall back to
  // its own value without checking first.
  static const char* Entry(StringList* list, uint32_t i) {
    if (!list || i >= StringListCount(list)) return "";
    return StringListAt(list, i);
  }
};

// StringListAdd receives the address of List, so the pointer starts null and may be set there;
// whatever it holds at the end is freed.
struct OwnedList {
  StringList* List = nullptr;
  ~OwnedList() {
    if (List) GWfree(List);
  }
};

// One queue file of exactly the endpoint's lines.
std::string PapQueueFile(const char* account, const char* route, const char* client, const char* recipient,
                         const MessagePart& part) {
  std::string text = "[SMS]\r\n";
  if (account[0]) AppendQueueFileLine(&text, "SubmitUser", account);
  if (route[0]) AppendQueueFileLine(&text, "SMSCRoute", route);
  AppendQueueFileLine(&text, "SubmittedBy", client);
  AppendQueueFileLine(&text, "PhoneNumber", recipient);
  AppendQueueFileLine(&text, "Data", part.Data.c_str());
  AppendQueueFileLine(&text, "UDH", part.UDH.c_str());
  char dcs[8];
  // Only the low octet is written, as two upper-case digits: 245 gives F5.
  std::snprintf(dcs, sizeof dcs, "%02X", static_cast<unsigned>(Settings.BinaryDCS & 0xFF));
  AppendQueueFileLine(&text, "dcs", dcs);
  text += "Binary=1\r\n";
  return text;
}

}  // namespace

// Puts the PDU together as hex: transaction id, the push type 06, the length of the headers as a
// uintvar, the content type with its parameters, further headers, then the body. Sizes are counted
// in hex digits and halved wherever the protocol wants octets. The output string is assigned only
// on success, so after a refusal the caller's value is unchanged.
std::string BuildPapPushHex(const PapRequest& pap, uint8_t transaction_id, std::string* hex) {
  uint8_t code = EncodeWellKnownContentType(pap.ContentType.c_str());
  // 0xFF marks a type that travels as text; these two codes are turned into it, so their types are
  // spelled out.
  if (code == 0x3E || code == 0x46) code = 0xFF;
  std::string type_text = pap.ContentType;
  WbxmlCompiler compiler = nullptr;
  for (const ContentRule& rule : kContentRules) {
    if (CompareTextNoCase(pap.ContentType.c_str(), rule.Received) == 0) {
      code = rule.Code ? rule.Code : 0xFF;
      if (rule.Text) type_text = rule.Text;
      compiler = rule.Compiler;
      break;
    }
  }
  std::vector<uint8_t> body;
  if (compiler) {
    // A missing charset counts as UTF-8; any other name makes the compiler treat the input as not
    // UTF-8.
    const bool utf8 = pap.Charset.empty() || CompareTextNoCase(pap.Charset.c_str(), "utf-8") == 0 ||
                      CompareTextNoCase(pap.Charset.c_str(), "utf8") == 0;
    // Gives the compiler twice the input plus 16 octets, so 100 characters get 216. Its size is
    // passed along, and the vector is trimmed to the produced length afterwards.
    body.resize(2 * pap.Content.size() + 16);
    uint32_t length = 0;
    compiler(pap.Content.c_str(), body.data(), static_cast<uint32_t>(body.size()), &length, utf8, true, nullptr,
             nullptr);
    // A length of zero is the only sign of a refused document, since the compiler's result is
    // reported through length alone.
    if (length == 0) return "Invalid push content";
    body.resize(length);
  } else {
    body.assign(pap.Content.begin(), pap.Content.end());
  }

  const bool as_text = code == 0xFF;
  // Zero means that no charset parameter is written, for an absent charset as well as for one the
  // lookup answers with 0.
  const uint32_t mib = pap.Charset.empty() ? 0 : EncodeWellKnownCharset(pap.Charset.c_str());
  const std::string application = PapApplicationId(pap.ApplicationId);
  std::string text = EncodedHex([&](OctetWriter& w) { w.Put(transaction_id); });
  text += "06";
  // The long form is needed as soon as the type is text or anything may accompany it. If nothing
  // is added in the end, as with an unlisted Sec value, it yields the same digits as the short
  // form: a header length of 01 and the type octet.
  if (as_text || mib || !pap.Sec.empty() || !pap.Mac.empty() || !pap.InitiatorUri.empty() || !application.empty() ||
      pap.PushFlag >= 0) {
    std::string type;
    if (as_text) {
      AppendHexText(&type, type_text);
      type += "00";
    } else {
      // Well-known values are sent with the high bit set, so SI's 0x2E becomes AE.
      AppendHexOctet(&type, static_cast<uint8_t>(code | 0x80));
    }
    std::string parameters;
    // Charset parameter as a WSP integer: number 106, UTF-8, gives 81EA.
    if (mib) parameters += "81" + EncodedHex([&](OctetWriter& w) { EncodeWspIntegerValue(mib, w); });
    static const char* const kSec[][2] = {
        {"NETWPIN", "9180"}, {"USERPIN", "9181"}, {"USERNETWPIN", "9182"}, {"USERPINMAC", "9183"}};
    // A Sec value outside the table adds no parameter and does not refuse the push.
    for (const auto& sec : kSec) {
      if (CompareTextNoCase(pap.Sec.c_str(), sec[0]) == 0) parameters += sec[1];
    }
    if (!pap.Mac.empty()) {
      parameters += "92";
      AppendHexText(&parameters, pap.Mac);
      parameters += "00";
    }
    std::string headers;
    // A content type with parameters must be preceded by the length of both together. Type AE with
    // charset 81EA is 3 octets and gives 03AE81EA. Up to 30 the length is one octet; from 31 on,
    // 1F announces a uintvar. Without parameters the type stands alone and has no length.
    if (!parameters.empty()) {
      const uint32_t value_length = static_cast<uint32_t>((type.size() + parameters.size()) / 2);
      if (value_length <= 30) {
        AppendHexOctet(&headers, static_cast<uint8_t>(value_length));
      } else {
        headers += "1F" + EncodedHex([&](OctetWriter& w) { EncodeUintvar(value_length, w); });
      }
    }
    headers += type + parameters;
    if (!application.empty()) {
      headers += "AF";
      // The first character alone decides: a digit makes the id a WSP integer, anything else a
      // NUL-terminated text.
      const bool number = application[0] >= '0' && application[0] <= '9';
      if (number) {
        const uint32_t id = static_cast<uint32_t>(std::strtoul(application.c_str(), nullptr, 10));
        headers += EncodedHex([&](OctetWriter& w) { EncodeWspIntegerValue(id, w); });
      } else {
        AppendHexText(&headers, application);
        headers += "00";
      }
    }
    if (!pap.InitiatorUri.empty()) {
      headers += "B1";
      AppendHexText(&headers, pap.InitiatorUri);
      headers += "00";
    }
    // A negative flag means none was given, so 0 is still sent, as B480; a flag of 1 gives B481.
    if (pap.PushFlag >= 0) {
      headers += "B4";
      AppendHexOctet(&headers, static_cast<uint8_t>(pap.PushFlag | 0x80));
    }
    // This length covers the content type and all headers but not the body, so it can be written
    // only once headers is complete.
    text += EncodedHex([&](OctetWriter& w) { EncodeUintvar(static_cast<uint32_t>(headers.size() / 2), w); });
    text += headers;
  } else {
    // Short form, a header block of one octet. An SI push with transaction id 05 starts 050601AE,
    // directly followed by the body.
    text += "01";
    AppendHexOctet(&text, static_cast<uint8_t>(code | 0x80));
  }
  // Checked before the body is appended. The text has two digits per octet, so the limit of 65535
  // characters admits a PDU of at most 32767 octets.
  if (text.size() + 2 * body.size() > kPapPushTextLimit) {
    return "Push content is too large (" + std::to_string(text.size() + 2 * body.size()) + " hex digits, at most " +
           std::to_string(kPapPushTextLimit) + ")";
  }
  AppendHexOctets(&text, body.data(), body.size());
  *hex = std::move(text);
  return "";
}

// A null or empty desc leaves the attribute out, which is the form of the accepted answer with its
// default code 1001.
std::string PapAcceptedBody(const std::string& push_id, const char* code, const char* desc) {
  const std::string result = desc && desc[0]
                                 ? std::string("<response-result code=\"") + code + "\" desc=\"" + XmlEscaped(desc, kXmlDropControls) + "\"/>"
                                 : std::string("<response-result code=\"") + code + "\"/>";
  return "<?xml version=\"1.0\"?>\r\n"
         "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 1.0//EN\" \"http://www.wapforum.org/DTD/pap_1.0.dtd\">\r\n"
         "<pap>\r\n"
         "<push-response push-id=\"" +
         XmlEscaped(push_id, kXmlDropControls) +
         "\">\r\n" +
         result +
         "\r\n"
         "</push-response>\r\n"
         "</pap>\r\n";
}

std::string PapBadMessageBody(const char* code, const std::string& reason) {
  return std::string("<pap>\r\n<badmessage-response code=\"") + code + "\" desc=\"" + XmlEscaped(reason, kXmlDropControls) +
         "\"/>\r\n</pap>\r\n";
}

// Runs in stages, each skipped once reason is set: parse, build the PDU, count segments, then book
// quota and debit credits for the phone recipients. Any reason ends in one badmessage answer with
// nothing queued or sent. Otherwise each recipient is served on its own, what was booked for
// failed ones is given back, and one push-response closes the request. Booking comes before the
// first file is written, so no message is queued for an account that was refused.
void HandlePushAccessRequest(WebRequest* request, SendContext* ctx) {
  char route[100] = "";
  GetRequestParameter(request->Request, "SMSCRoute", route, sizeof route);
  CheckRoute(route);
  // The dump is built only in debug mode, and from the masked copy, so credentials stay out of the
  // log.
  if (Settings.Debug) {
    const std::string masked = MaskedRequest(request->Request, request->RequestLength);
    DumpPacket(kTag, masked.data(), static_cast<uint32_t>(masked.size()));
  }

  PapRequest pap;
  std::string reason = ParsePapRequest(request->Request, request->RequestLength, &pap);
  std::string pdu;
  // A transaction id is taken only for a request that parsed.
  if (reason.empty()) reason = BuildPapPushHex(pap, NextPushTransactionId(), &pdu);
  const bool ref16 = Settings.ConcatRef16Bit;
  // The count comes from the length of the hex text and is the same for every phone recipient,
  // since all get the same PDU.
  const uint32_t n = reason.empty() ? PushSegmentCount(pdu.size(), false, ref16) : 0;
  if (reason.empty() && n > kPushMaxSegments) {
    reason = "Push content is too large (" + std::to_string(n) + " messages, at most " +
             std::to_string(kPushMaxSegments) + ")";
  }
  if (reason.empty()) DebugLogFormat(kTag, "Push PDU %s", pdu.c_str());

  // The phone recipients in a list for the account's checks.
  OwnedList phones;
  std::vector<uint32_t> phone_index;
  if (reason.empty()) {
    for (const std::string& recipient : pap.Recipients) {
      char copy[1024];
      CopyBounded(copy, recipient.c_str(), sizeof copy);
      // IP recipients are left out of quota, authorisation and charging. The sending loop repeats
      // this test on the same kind of copy; both must agree, or the phone index would no longer
      // match the lists filled here.
      if (IsDottedIPv4(copy)) continue;
      if (!StringListAdd(&phones.List, recipient.c_str())) {
        reason = "Insufficient memory";
        break;
      }
    }
  }
  const char* account = ctx->AccountName;
  const uint32_t phone_count = StringListCount(phones.List);
  PreAuthOutputs lists;
  uint32_t booked = 0;
  int64_t debited = 0;
  const std::string single_udh = PushSingleUDH(PushPorts());
  // Requests without an account, or with IP recipients only, skip all booking, leaving booked and
  // debited at 0.
  if (reason.empty() && account[0] && phone_count) {
    char refusal[kReasonSize] = "";
    // One unit per segment and phone: 3 phones with 4 segments book 12. The product is formed in
    // 64 bits and capped, so it cannot wrap to a small count.
    const uint64_t count64 = static_cast<uint64_t>(phone_count) * n;
    const uint32_t count = count64 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count64);
    bool admitted = CheckSMSQuota(account, refusal, sizeof refusal, count, 0) != 0;
    // Drops the quota check's own text, so the answer uses the general over-quota message below;
    // only a refusal by the pre-authorisation keeps its wording.
    if (!admitted) refusal[0] = '\0';
    if (admitted && SMSAccountingPreAuthRecipients(kSubmitEvent, account, phones.List, count, ctx->ClientAddress, "",
                                                   1, 0, Settings.BinaryDCS, single_udh.c_str(), pdu.c_str(), 0,
                                                   route, &lists.Routes, &lists.Charges, &lists.UserData,
                                                   refusal) != 0) {
      // The quota is already taken at this point, so each later refusal has to return it.
      ReturnSMSQuota(account, count);
      admitted = false;
    }
    if (admitted) {
      // The full price for all segments is debited in advance; the part for recipients that fail
      // is credited after the loop.
      debited = ComputeMessageCost(phones.List, lists.Charges, n);
      char ignored[kReasonSize];
      if (ChargeSMSCredits(account, ignored, sizeof ignored, debited, 0) < 0) {
        ReturnSMSQuota(account, count);
        refusal[0] = '\0';
        admitted = false;
      }
    }
    if (!admitted) {
      reason = refusal[0] ? std::string(refusal) : std::string("User account over quota:  ") + account;
      DebugLog(kConnectionTag, reason.c_str());
    } else {
      // Set only when quota and credits were both taken, so it is the basis for what may be
      // returned later.
      booked = count;
    }
  }
  if (!reason.empty()) {
    // The HTTP status is 200 even for a refusal; the failure is told by code 2000 in the PAP body.
    SendPapAnswer(ctx->Reply, "HTTP/1.0 200 OK", PapBadMessageBody("2000", reason));
    return;
  }

  // Turns the hex back into octets once, for all IP recipients. The limit on the push text already
  // keeps the result to 32767 octets, below the datagram cap.
  const std::vector<uint8_t> octets = [&] {
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < pdu.size() && v.size() < kPapDatagramOctets; i += 2) {
      v.push_back(static_cast<uint8_t>(HexDigitValue(pdu[i]) << 4 | HexDigitValue(pdu[i + 1])));
    }
    return v;
  }();
  const char* sub_folder = QueueStoreSettings.SeparateUserQueues ? account : "";
  uint32_t reached = 0;
  uint32_t written = 0;
  int64_t cost = 0;
  uint32_t phone = 0;
  for (uint32_t i = 0; i < pap.Recipients.size(); ++i) {
    const std::string& recipient = pap.Recipients[i];
    char copy[1024];
    CopyBounded(copy, recipient.c_str(), sizeof copy);
    uint32_t address = 0;
    if (IsDottedIPv4(copy)) {
      // An address that gives no push target is passed over without being counted as reached.
      if (FindIPPushTarget(recipient.c_str(), "", false, &address)) {
        WriteSMSWebLog(ctx->ClientAddress, account, recipient.c_str(), kLogKind);
        if (SendIPPushDatagram(address, octets.data(), octets.size())) {
          ++reached;
        } else {
          DebugLogFormat(kConnectionTag, "Push to %s not sent", recipient.c_str());
        }
      }
      continue;
    }
    // Counts phones only, as the accounting lists do: for phone, IP, phone the indexes are 0 and
    // 1. It advances before anything can fail, so a failed recipient does not shift the routes and
    // charges of the next.
    const uint32_t index = phone++;
    std::string file_route = PreAuthOutputs::Entry(lists.Routes, index);
    // The route chosen by the pre-authorisation goes first, then the one from the request; if both
    // are empty the queue file has no route line.
    if (file_route.empty()) file_route = route;
    // The counter is handed to GetQueueDir for the folder choice: normally the phone index, with
    // separate user queues the account's running message counter.
    uint32_t counter = index;
    if (QueueStoreSettings.SeparateUserQueues && account[0] && ctx->AccountRuntime) {
      counter = static_cast<uint32_t>(TakeMessageCounter(ctx->AccountRuntime));
    }
    // Each recipient's segments carry a reference of their own.
    const uint32_t reference = n > 1 ? NextPushTransactionId() : 0;
    // One id shared by all segment files of this recipient; a single message needs none.
    const uint32_t sar = n > 1 ? NextUniqueId() : 0;
    const std::vector<MessagePart> parts = SplitPushPdu(pdu, PushPorts(), false, ref16, reference);
    // The recipient's segments are written under temporary names, then made
    // durable and named together (with the files of other requests of the
    // moment): all of them or none, and only then is the push accepted.
    std::vector<NewQueueFile> outs(parts.size());
    bool any = true;
    for (uint32_t s = 1; s <= parts.size() && any; ++s) {
      char folder[kQueueFolderSize] = "";
      const std::string text =
          PapQueueFile(account, file_route.c_str(), ctx->ClientAddress, recipient.c_str(), parts[s - 1]);
      NewQueueFile* out = &outs[s - 1];
      // The order matters: the folder must be known before the file is begun, and the file begun
      // before it is written. The first failure clears the flag and stops the loop, leaving later
      // entries of outs unstarted.
      any = GetQueueDir(folder, sub_folder, counter, nullptr) && folder[0] &&
            (n > 1 ? BeginSARSegmentFile(out, folder, recipient.c_str(), sar, n, s, "req")
                   : BeginUniqueFile(out, folder, "req", true)) &&
            WriteAll(out->File.fd, text.data(), text.size());
    }
    std::vector<std::array<char, kQueueFolderSize>> paths(parts.size());
    // Keeps apart a failure while writing, where this function must still discard the files, and a
    // failed commit, after which they are no longer its to discard.
    const bool written_all = any;
    if (any) {
      std::vector<NewQueueFile*> handed;
      std::vector<char*> path_outs;
      for (size_t i = 0; i < outs.size(); ++i) {
        handed.push_back(&outs[i]);
        paths[i][0] = '\0';
        path_outs.push_back(paths[i].data());
      }
      any = CommitQueueFileGroup(handed.data(), path_outs.data(), handed.size()) != 0;
    }
    if (!any) {
      DebugLogFormat(kConnectionTag, "Error %d creating the queue files for %s", errno, recipient.c_str());
      // A failed commit leaves nothing behind; files not yet handed over go.
      if (!written_all) {
        for (NewQueueFile& out : outs) AbandonQueueFile(&out);
      }
    }
    // Logging, accounting and counters wait for the commit because the final file names are known
    // only then, and a recipient whose files failed must leave no trace as submitted.
    for (size_t i = 0; any && i < parts.size(); ++i) {
      const MessagePart& part = parts[i];
      ++written;
      char name[kQueueFolderSize];
      GetFileNamePart(paths[i].data(), name, sizeof name);
      WriteSMSWebLog(ctx->ClientAddress, account, name, kLogKind);
      if (account[0]) {
        WriteUserSMSLog(account, "SMSSubmit", recipient.c_str(), ctx->ClientAddress, name, kLogKind, 1, 0,
                        Settings.BinaryDCS, part.UDH.c_str(), part.Data.c_str());
        // Added once per segment, so the sum follows the segments really queued and can be
        // compared with the debit made for n segments per phone.
        const int64_t charge = GetRecipientCharge(lists.Charges, index);
        cost += charge;
        char charge_text[32];
        FormatCredits(charge, charge_text, sizeof charge_text);
        SMSAccountingCallback(kSubmitEvent, account, recipient.c_str(), ctx->ClientAddress, "", 1, 0,
                              Settings.BinaryDCS, part.UDH.c_str(), part.Data.c_str(), 0, name, "", "", "", "", "",
                              file_route.c_str(), nullptr, charge_text, PreAuthOutputs::Entry(lists.UserData, index));
      }
      // Counted for each segment file, not for each push or recipient.
      AddStatsCounter(SMSSUBMIT, 1);
      AddStatsCounter(SMSQSIZE, 1);
    }
    if (any) {
      ++reached;
    } else {
      DebugLogFormat(kConnectionTag, "Push to %s not queued", recipient.c_str());
    }
  }
  if (account[0]) {
    // Returns the units of recipients that failed: with 12 booked and one of three phones lost at
    // 4 segments, 8 were written and 4 go back.
    if (booked > written) ReturnSMSQuota(account, booked - written);
    // A negative amount credits the account with the difference between the advance debit and the
    // charges of the queued segments.
    if (debited > cost) ChargeSMSCredits(account, nullptr, 0, -(debited - cost), 0);
  }
  // One recipient reached is enough for acceptance; the others' failures appear only in the debug
  // log.
  if (reached == 0) {
    // Nothing reached anyone: PAP's server error, not an acceptance.
    SendPapAnswer(ctx->Reply, "HTTP/1.0 200 OK", PapAcceptedBody(pap.PushId, "3000", "The push reached no recipient"));
    return;
  }
  // Sent after the loop, when the files of each phone recipient counted as reached have been
  // committed.
  SendPapAnswer(ctx->Reply, "HTTP/1.0 202 Accepted", PapAcceptedBody(pap.PushId));
  for (const std::string& recipient : pap.Recipients) DebugLogFormat(kTag, "push Recip %s", recipient.c_str());
}
