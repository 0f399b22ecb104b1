/*
 * Asks an accounting server over HTTP whether a message may go, and reports messages to it, by
 * packing the message's fields into a URL and picking keys out of the text that comes back. Both
 * kinds of request build the URL item by item, cut it to the size limit, pass it to Fetch and free
 * the block it returns. Connections still open after a request wait in a locked first-in,
 * first-out list for the next one. SetAccountingSettings has to come first: while the base URL is
 * empty, requests return at once and a pre-authorisation counts as granted.
 */
#include "gateway/core/accounting.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/gsm7.h"
#include "common/heap.h"
#include "common/httpclient.h"
#include "common/sockets.h"
#include "common/templates.h"
#include "common/text.h"
#include "gateway/core/settings.h"
#include "gateway/core/store/linknames.h"
#include "platform/acct/oxelacct.h"

namespace {

// The request URL stays within this many characters.
constexpr size_t kUrlSize = 16385;
// The message data taken into a request.
constexpr size_t kDataSize = 16384;
// Longest base URL taken from the settings.
constexpr size_t kBaseUrlSize = 500;
// Recipients joined into one "To" at most.
constexpr uint32_t kMaxJoinedRecipients = 100;
// Longest recipient taken into the joined "To".
constexpr size_t kJoinedRecipientMax = 499;

char g_base_url[kBaseUrlSize] = "";
bool g_keep_alive = true;

// ---- The pool of kept-alive connections -------------------------------------

struct KeepAliveNode {
  int Socket;
  TlsSession Session;
  KeepAliveNode* Next;
};

// Guards the two list pointers below. It is held only while they change; testing and closing
// sockets happens outside it, so a slow connection doesn't hold up other threads.
std::mutex g_pool_lock;
// Oldest connection at the head, newest at the tail; both pointers are null when the pool is
// empty.
KeepAliveNode* g_pool_head = nullptr;
KeepAliveNode* g_pool_tail = nullptr;

// The session goes first, while its descriptor is still open: once closed, the same number can be
// given to another thread's connection.
void CloseKept(int sock, TlsSession session) {
  FreeTlsSession(session);
  if (sock >= 0) close(sock);
}

// ---- Building the request -------------------------------------------------------

// Appends one item: its literal with "@@Replace@@" replaced by the value,
// percent-encoded. Each item is encoded on its own, so a value that holds the
// placeholder text can never take the place of a later one.
void AppendItem(std::string* url, const char* literal, const char* value) {
  // A null or empty value drops the whole item, key included, so callers can pass whatever they
  // have without testing it.
  if (!value || !*value) return;
  // Percent-encoding makes at most three characters of a byte. For "&To=@@Replace@@" (15
  // characters) and a value of 3 bytes this gives 15 + 9 + 1 = 25, enough even before the
  // placeholder's own length is taken off.
  std::vector<char> item(strlen(literal) + strlen(value) * 3 + 1);
  CopyBounded(item.data(), literal, item.size());
  ReplaceTagURLEncoded(item.data(), "@@Replace@@", value, item.size());
  url->append(item.data());
}

// The value is sent in hexadecimal without a prefix, so 245 goes out as F5. Zero is left out, so a
// missing PID or DCS item means 0.
void AppendHexItem(std::string* url, const char* literal, unsigned value) {
  if (value == 0) return;
  char hex[16];
  snprintf(hex, sizeof hex, "%X", value);
  AppendItem(url, literal, hex);
}

// The base URL and the separator before the first item.
std::string StartUrl() {
  // The first item carries no "&" of its own, so the separator has to come from here: "?" for a
  // plain base, "&" for one that already has a query such as "?key=1".
  std::string url = g_base_url;
  url += strchr(g_base_url, '?') ? "&" : "?";
  return url;
}

// The message body as it is sent: binary GSM 7-bit and UCS-2 data become
// UTF-8 text; other binary data stays hex data. *as_binary tells which.
std::string MessageBody(int binary, unsigned dcs, const char* udh, const char* data, bool* as_binary) {
  // Takes at most 16383 characters of the data; null data becomes an empty body, which AppendItem
  // then leaves out.
  std::vector<char> body(kDataSize);
  CopyBounded(body.data(), data ? data : "", body.size());
  *as_binary = binary != 0;
  if (binary) {
    if (IsGSM7BitDCS(dcs)) {
      // The header is hex text, two digits per octet. Septets are aligned from the start of the
      // header, and since 8 bits are one more than 7, only the octet count modulo 7 matters:
      // "050003A10201" is 6 octets, 48 bits, and 48 % 7 = 6.
      int udh_octets = static_cast<int>(strlen(udh ? udh : "") / 2);
      UnpackGsm7HexToUTF8(body.data(), body.data(), body.size(), udh_octets % 7);
      *as_binary = false;
    } else if (IsUCS2DCS(dcs)) {
      // Converting in place has room enough: four hex digits make one unit, and a unit needs at
      // most three UTF-8 bytes.
      UCS2HexToUTF8(body.data(), body.data(), body.size());
      *as_binary = false;
    }
  }
  return body.data();
}

// What MessageBody made of the data, not the caller's binary flag, picks the keys. Binary data
// "00480069" with DCS 8 is sent as "&DCS=8&Text=Hi", without "&Binary=1".
void AppendMessageItems(std::string* url, int binary, unsigned pid, unsigned dcs, const char* udh,
                        const char* data, int receipt_requested) {
  bool as_binary = false;
  std::string body = MessageBody(binary, dcs, udh, data, &as_binary);
  if (as_binary) url->append("&Binary=1");
  AppendHexItem(url, "&PID=@@Replace@@", pid);
  AppendHexItem(url, "&DCS=@@Replace@@", dcs);
  AppendItem(url, "&UDH=@@Replace@@", udh);
  AppendItem(url, as_binary ? "&Data=@@Replace@@" : "&Text=@@Replace@@", body.c_str());
  if (receipt_requested) url->append("&ReceiptRequested=Yes");
}

// ---- Reading the answer ---------------------------------------------------------

// The value of a reply key: after the key and its blanks, at most 100
// characters, up to a control character, "<" or ">" (or, with digits_only,
// up to anything but a digit or "."). Empty when the key is absent; false
// then.
bool ReplyValue(const char* response, const char* key, char* out, bool digits_only = false) {
  // Cleared before the search, so a caller that ignores the result still finds an empty string.
  // The buffer must hold kAccountingTextSize bytes.
  out[0] = 0;
  const char* v = FindAfterNoCase(response, key);
  if (!v) return false;
  v = SkipBlanks(v);
  size_t n = 0;
  while (n + 1 < kAccountingTextSize) {
    unsigned char c = static_cast<unsigned char>(v[n]);
    // The NUL at the end of the answer stops both modes. With digits_only, "0.05 EUR" gives
    // "0.05"; without it, blanks inside a value are kept. The unsigned byte keeps UTF-8 bytes
    // above 127 from counting as control characters.
    bool stop = digits_only ? !((c >= '0' && c <= '9') || c == '.') : (c < 32 || c == '<' || c == '>');
    if (stop) break;
    out[n] = static_cast<char>(c);
    ++n;
  }
  out[n] = 0;
  return true;
}

// "SMPPErrorCode=": decimal digits; an "x" switches to hexadecimal and starts
// the value again at 0.
uint32_t ParseErrorCode(const char* v) {
  // "88" and "0x58" both give 88: the leading 0 is read as decimal, the "x" resets the value, then
  // 5 * 16 + 8. Letters a to f count only after an "x"; before it they end the number. Text
  // without digits gives 0.
  uint32_t code = 0;
  bool hex = false;
  for (v = SkipBlanks(v);; ++v) {
    char c = *v;
    if (c == 'x' || c == 'X') {
      hex = true;
      code = 0;
    } else if (c >= '0' && c <= '9') {
      code = code * (hex ? 16 : 10) + static_cast<uint32_t>(c - '0');
    } else if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      code = code * 16 + static_cast<uint32_t>(HexDigitValue(c));
    } else {
      return code;
    }
  }
}

// "SMSCRoute=" of the answer into route_out, kept only when it names a
// configured link.
void TakeRoute(const char* response, char* route_out, const char* tag) {
  if (!ReplyValue(response, "SMSCRoute=", route_out)) return;
  // Trailing blanks survive ReplyValue and would make the comparison with the link names fail.
  TrimRight(route_out);
  if (!route_out[0] || IsConfiguredLink(route_out)) return;
  DebugLogFormat(tag, "Unknown smscRoute=%s", route_out);
  route_out[0] = 0;
}

// One request: on a pooled connection with AccountingKeepAlive, which goes
// back to the pool when it stays open. Returns the response block (freed by
// the caller) when an answer arrived, else null.
char* Fetch(const std::string& url) {
  char* response = nullptr;
  int result;
  // A pooled connection is off the list while it is in use, so two threads can't send on the same
  // one. With none to re-use, the request starts with socket -1 and session 0.
  if (g_keep_alive) {
    int sock = -1;
    TlsSession session = 0;
    GetAccountingKeepAlive(&sock, &session);
    result = RetrieveURL(url.c_str(), nullptr, &response, nullptr, nullptr, nullptr, 0, 0, &sock,
                         &session, kAccountingTimeoutSeconds);
    if (sock >= 0) {
      // Whatever socket the request left behind is either pooled or closed here, whether or not
      // the request succeeded; otherwise the descriptor would leak.
      if (IsSocketConnected(sock)) {
        SaveAccountingKeepAlive(sock, session);
      } else {
        CloseKept(sock, session);
      }
    }
  } else {
    result = RetrieveURL(url.c_str(), nullptr, &response, nullptr, nullptr, nullptr, 0, 0, nullptr,
                         nullptr, kAccountingTimeoutSeconds);
  }
  if (!result) {
    GWfree(response);
    return nullptr;
  }
  return response;
}

}  // namespace

// Tries Modem1, Modem2 and so on, and takes the first unset key as the end of the list, so links
// must be numbered without gaps. A value matches by link name or by RouteName, without regard to
// case.
bool IsConfiguredLink(const char* value) {
  // Holding the shared pointer keeps this one configuration alive for the whole walk.
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  for (unsigned i = 1; i < 100000; ++i) {
    char key[32], name[500], route_name[500];
    snprintf(key, sizeof key, "Modem%u", i);
    CopyBounded(name, ConfigText(*config, "SMSGW", key).c_str(), sizeof name);
    if (!name[0]) return false;
    if (CompareTextNoCase(name, value) == 0) return true;
    CopyBounded(route_name, LinkConfigText(*config, name, "RouteName").c_str(), sizeof route_name);
    // The test for an empty route name keeps an empty value from matching a link that has none.
    if (route_name[0] && CompareTextNoCase(route_name, value) == 0) return true;
  }
  return false;
}

// A null or empty base URL turns accounting off; a longer one is cut to 499 characters.
void SetAccountingSettings(const char* base_url, bool keep_alive) {
  CopyBounded(g_base_url, base_url ? base_url : "", sizeof g_base_url);
  g_keep_alive = keep_alive;
}

// Takes connections from the head until one is still connected, closing the dead ones on the way.
// On 1 the caller owns the socket and session and must save or close them; on 0 they are -1 and 0.
int GetAccountingKeepAlive(int* sock, TlsSession* session) {
  *sock = -1;
  *session = 0;
  for (;;) {
    KeepAliveNode* node;
    {
      std::lock_guard<std::mutex> lock(g_pool_lock);
      node = g_pool_head;
      if (!node) return 0;
      g_pool_head = node->Next;
      // Without this the tail would still point at the node freed below, and the next save would
      // link onto it.
      if (!g_pool_head) g_pool_tail = nullptr;
    }
    int s = node->Socket;
    TlsSession t = node->Session;
    GWfree(node);
    if (IsSocketConnected(s)) {
      DebugLog("GetAccountingKeepAlive", "Re-using keep-alive socket");
      *sock = s;
      *session = t;
      return 1;
    }
    DebugLog("GetAccountingKeepAlive", "Closing keep-alive socket");
    CloseKept(s, t);
  }
}

// Takes over the socket and session: they end up in the pool or are closed here, so the caller
// must not use them afterwards. A negative socket is ignored, and its session with it.
void SaveAccountingKeepAlive(int sock, TlsSession session) {
  if (sock < 0) return;
  KeepAliveNode* node = nullptr;
  if (IsSocketConnected(sock)) node = static_cast<KeepAliveNode*>(GWmalloc(sizeof(KeepAliveNode)));
  // Null covers both cases, a connection that has dropped and a failed allocation.
  if (!node) {
    CloseKept(sock, session);
    return;
  }
  node->Socket = sock;
  node->Session = session;
  node->Next = nullptr;
  std::lock_guard<std::mutex> lock(g_pool_lock);
  if (g_pool_tail) {
    g_pool_tail->Next = node;
  } else {
    g_pool_head = node;
  }
  g_pool_tail = node;
}

// Returns 0 when the message may go, otherwise the server's error code or kAccountingRefused. Each
// output may be null; those given must hold kAccountingTextSize bytes.
int SMSAccountingPreAuth(const char* type, const char* account, const char* recipients,
                         uint32_t message_count, const char* client_address, const char* sender,
                         int binary, unsigned pid, unsigned dcs, const char* udh, const char* data,
                         int receipt_requested, const char* requested_route, char* route_out,
                         char* charge_out, char* user_data_out, char* refusal_out) {
  // Done before the first return, so outputs are empty strings even with accounting off or no
  // answer.
  for (char* out : {route_out, charge_out, user_data_out, refusal_out}) {
    if (out) out[0] = 0;
  }
  if (!g_base_url[0]) return 0;
  // Stands when no answer arrives: a server that can't be reached refuses the message, and
  // refusal_out stays empty.
  int result = kAccountingRefused;

  std::string url = StartUrl();
  url += "PreAuth=Yes&Type=";
  url += type ? type : "";
  AppendItem(&url, "&From=@@Replace@@", account);
  AppendItem(&url, "&To=@@Replace@@", recipients);
  url += "&MsgCount=" + std::to_string(message_count);
  AppendItem(&url, "&SubmitIP=@@Replace@@", client_address);
  AppendItem(&url, "&SMSCRoute=@@Replace@@", requested_route);
  AppendItem(&url, "&Sender=@@Replace@@", sender);
  // The message goes last, so that when the earlier items fit, the cut below shortens the text and
  // not the account or recipient.
  AppendMessageItems(&url, binary, pid, dcs, udh, data, receipt_requested);
  if (url.size() >= kUrlSize) url.resize(kUrlSize - 1);

  char* response = Fetch(url);
  if (response) {
    const char* code = FindAfterNoCase(response, "SMPPErrorCode=");
    bool deny = FindNoCase(response, "PreAuth=Deny") != nullptr;
    // A non-zero error code wins over "PreAuth=Deny"; the denial counts only when the code is 0 or
    // absent. An answer with neither key grants the message.
    result = code ? static_cast<int>(ParseErrorCode(code)) : 0;
    if (result == 0 && deny) result = kAccountingRefused;
    // The default text is for an absent key only; "RejectMessage=" with nothing after it leaves
    // the refusal text empty.
    if (result != 0 && refusal_out && !ReplyValue(response, "RejectMessage=", refusal_out)) {
      CopyBounded(refusal_out, "Quota exceeded for account", kAccountingTextSize);
    }
    if (charge_out) ReplyValue(response, "RouteCharge=", charge_out, true);
    if (user_data_out) ReplyValue(response, "UserData=", user_data_out);
    if (route_out) TakeRoute(response, route_out, "SMSAccountingPreAuth");
    GWfree(response);
  }
  return result;
}

// Asks once per recipient or once for all, as the setting says. The three lists are filled only
// when asking per recipient.
int SMSAccountingPreAuthRecipients(const char* type, const char* account, StringList* recipients,
                                   uint32_t message_count, const char* client_address,
                                   const char* sender, int binary, unsigned pid, unsigned dcs,
                                   const char* udh, const char* data, int receipt_requested,
                                   const char* requested_route, StringList** route_list,
                                   StringList** charge_list, StringList** user_data_list,
                                   char* refusal_out) {
  if (refusal_out) refusal_out[0] = 0;
  if (!g_base_url[0]) return 0;
  uint32_t count = StringListCount(recipients);
  if (CurrentGatewayConfig()->Values.SMSAccountingPreAuthPerRecip) {
    int result = 0;
    // Stops at the first refusal, whose code is returned. That recipient's entries are still
    // added, so list entry i belongs to recipient i.
    for (uint32_t i = 0; i < count && result == 0; ++i) {
      char route[kAccountingTextSize], charge[kAccountingTextSize], user_data[kAccountingTextSize];
      std::string recipient = StringListAt(recipients, i);
      // The total is shared out: 6 messages for 3 recipients ask for 2 each. An empty list never
      // enters the loop, so the division can't meet a zero.
      result = SMSAccountingPreAuth(type, account, recipient.c_str(), message_count / count,
                                    client_address, sender, binary, pid, dcs, udh, data,
                                    receipt_requested, requested_route, route, charge, user_data,
                                    refusal_out);
      if (route_list) StringListAdd(route_list, route);
      if (charge_list) StringListAdd(charge_list, charge);
      if (user_data_list) StringListAdd(user_data_list, user_data);
    }
    return result;
  }
  std::string to;
  // Above 100 recipients the string stays empty and the request carries no "To" at all; MsgCount
  // still gives the number of messages.
  if (count <= kMaxJoinedRecipients) {
    for (uint32_t i = 0; i < count; ++i) {
      std::string one = SkipBlanks(StringListAt(recipients, i));
      if (one.size() > kJoinedRecipientMax) one.resize(kJoinedRecipientMax);
      if (i) to += ",";
      to += one;
    }
  }
  // One answer covers all the recipients here, so route, charge and user data are not asked for.
  return SMSAccountingPreAuth(type, account, to.c_str(), message_count, client_address, sender,
                              binary, pid, dcs, udh, data, receipt_requested, requested_route,
                              nullptr, nullptr, nullptr, refusal_out);
}

// Reports a message and returns no result, so a caller can't tell a failed report from a delivered
// one.
void SMSAccountingCallback(const char* type, const char* account, const char* recipient,
                           const char* client_address, const char* sender, int binary, unsigned pid,
                           unsigned dcs, const char* udh, const char* data, int receipt_requested,
                           const char* message_id, const char* smsc_message_id,
                           const char* smsc_receipt_message_id,
                           const char* smsc_receipt_message_id_orig, const char* smsc_name,
                           const char* status, const char* route, char* route_out,
                           const char* route_charge, const char* user_data) {
  if (route_out) route_out[0] = 0;
  if (!g_base_url[0]) return;

  std::string url = StartUrl();
  url += "Type=";
  url += type ? type : "";
  AppendItem(&url, "&From=@@Replace@@", account);
  AppendItem(&url, "&To=@@Replace@@", recipient);
  AppendItem(&url, "&MessageID=@@Replace@@", message_id);
  AppendItem(&url, "&SubmitIP=@@Replace@@", client_address);
  AppendItem(&url, "&Sender=@@Replace@@", sender);
  AppendMessageItems(&url, binary, pid, dcs, udh, data, receipt_requested);
  AppendItem(&url, "&SMSCRoute=@@Replace@@", route);
  AppendItem(&url, "&SMSCMsgId=@@Replace@@", smsc_message_id);
  AppendItem(&url, "&SMSCReceiptMsgId=@@Replace@@", smsc_receipt_message_id);
  AppendItem(&url, "&SMSCReceiptMsgIdOrig=@@Replace@@", smsc_receipt_message_id_orig);
  AppendItem(&url, "&SMSCName=@@Replace@@", smsc_name);
  AppendItem(&url, "&Status=@@Replace@@", status);
  AppendItem(&url, "&RouteCharge=@@Replace@@", route_charge);
  AppendItem(&url, "&UserData=@@Replace@@", user_data);
  if (url.size() >= kUrlSize) url.resize(kUrlSize - 1);

  char* response = Fetch(url);
  if (!response) return;
  // Only the answer to an "SMSSend" report may name a route; for other types route_out stays
  // empty.
  if (route_out && type && CompareTextNoCase(type, "SMSSend") == 0) {
    TakeRoute(response, route_out, "SMSAccountingCallback");
  }
  GWfree(response);
}

void SMSAccountingCallbackOut(const char* type, const char* account, const char* recipient,
                              const char* client_address, const char* sender, int binary,
                              unsigned pid, unsigned dcs, const char* udh, const char* data,
                              int receipt_requested, const char* message_id,
                              const char* smsc_message_id, const char* smsc_receipt_message_id,
                              const char* status_text) {
  std::string status = status_text ? status_text : "";
  std::string smsc_name;
  // Splits a status such as "Sent -- link1" into status "Sent" and link name "link1". Without the
  // separator the whole text is the status and no SMSCName is sent.
  size_t split = status.find(" -- ");
  if (split != std::string::npos) {
    // The 4 skips the separator itself. The name has to be copied before the erase, which cuts off
    // everything from the separator on.
    smsc_name = SkipBlanks(status.c_str() + split + 4);
    status.erase(split);
  }
  SMSAccountingCallback(type, account, recipient, client_address, sender, binary, pid, dcs, udh,
                        data, receipt_requested, message_id, smsc_message_id,
                        smsc_receipt_message_id, nullptr, smsc_name.c_str(), status.c_str(), nullptr,
                        nullptr, nullptr, nullptr);
}
