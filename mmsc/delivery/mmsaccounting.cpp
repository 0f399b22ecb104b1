/*
 * Reports messages to an accounting server and asks it for permission, through HTTP requests whose
 * query carries the facts. Pre-authorisation calls wait for the reply and turn it into yes or no:
 * with no accounting URL configured the message may go, while a missing answer refuses it. Event
 * calls send the same kind of query and drop the reply. Both build the query with Item and its
 * relatives, join it to the configured URL and pass it to Fetch. Each call holds its own shared
 * pointer to the configuration, which keeps the settings it reads alive until it is done.
 */
#include "mmsc/delivery/mmsaccounting.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/templates.h"
#include "common/text.h"
#include "http/httpclient.h"
#include "http/keepalivepool.h"
#include "mmsc/connections/httpheaders.h"
#include "mmsc/core/mmscsettings.h"

namespace {

// Limit for the whole URL in Fetch, and for the query alone in MmsAccountingPreAuth.
constexpr size_t kUrlMax = 32768;
constexpr size_t kEntryMax = 500;
// Room for 500 characters of a header value and the NUL.
constexpr size_t kHeaderValueSize = 501;
constexpr size_t kMessageIdMax = 250;
// A pre-authorisation caller can be held up this long when the server does not answer.
constexpr uint32_t kTimeoutSeconds = 20;
// Looked for without regard to case, unlike the VASP marker below, which must match exactly.
constexpr char kDeny[] = "/TYPE=DENY";
constexpr char kVaspType[] = "/TYPE=VASP:";
constexpr char kRejected[] = "Message rejected";
constexpr char kQuotaExceeded[] = "Quota exceeded for account";
constexpr char kTag[] = "MmsAccounting";

// Created on first use and then kept for the life of the process. MMS and SMS have separate pools
// because each has its own URL and keep-alive setting.
KeepAlivePool& MmsPool() {
  static KeepAlivePool pool("MmsAccountingKeepAlive");
  return pool;
}

KeepAlivePool& SmsPool() {
  static KeepAlivePool pool("MmscSmsAccountingKeepAlive");
  return pool;
}

// Building a std::string from a null pointer is undefined, so null becomes the empty text here.
std::string Text(const char* text) { return text ? text : ""; }

// "Cut": the text up to its first "/TYPE=".
std::string Cut(const char* text) {
  // Example: "joe/TYPE=VASP:x" becomes "joe". The search is case-sensitive.
  std::string s = Text(text);
  size_t at = s.find("/TYPE=");
  if (at != std::string::npos) s.resize(at);
  return s;
}

// Drops the deny marker and what follows, for use in refusal texts: "a/type=deny" becomes "a". The
// pointer difference is valid because the match lies inside the same text.
std::string CutBeforeDeny(const std::string& text) {
  const char* found = FindNoCase(text.c_str(), kDeny);
  return found ? text.substr(0, static_cast<size_t>(found - text.c_str())) : text;
}

// Appends "&name=value" (the "&" left out at the start), the value
// URL-encoded on its own so that no value can take the place of another.
void Item(std::string* query, const char* name, const std::string& value) {
  // The value goes in through a placeholder so that the replacing call encodes it: "a&b" arrives
  // as "a%26b" and cannot start a new item. The name is written as it stands and must be a plain
  // literal.
  std::string literal = std::string(query->empty() ? "" : "&") + name + "=@@Replace@@";
  // URL encoding turns one byte into at most three, so this holds the longest possible result with
  // its NUL.
  std::string buffer(literal.size() + value.size() * 3 + 16, '\0');
  CopyBounded(buffer.data(), literal.c_str(), buffer.size());
  ReplaceTagURLEncoded(buffer.data(), "@@Replace@@", value.c_str(), buffer.size());
  *query += buffer.c_str();
}

// An item whose name comes from the settings: encoded like its value.
void NamedItem(std::string* query, const std::string& name, const std::string& value) {
  // Room for name and value at three bytes per byte; the 32 covers the 26 characters of the
  // pattern and the NUL. The pattern begins with "&", so the query must already hold an item.
  std::string buffer(name.size() * 3 + value.size() * 3 + 32, '\0');
  CopyBounded(buffer.data(), "&@@Replace1@@=@@Replace2@@", buffer.size());
  ReplaceTagURLEncoded(buffer.data(), "@@Replace1@@", name.c_str(), buffer.size());
  ReplaceTagURLEncoded(buffer.data(), "@@Replace2@@", value.c_str(), buffer.size());
  *query += buffer.c_str();
}

// Copies the request headers named in the settings into the query. The list is separated by commas
// and blanks around a name are ignored, so "X-A, X-B" looks up two headers.
void ExtraHeaders(std::string* query, const MmscSettingsRecord& s, const char* request_headers) {
  if (!request_headers || !s.AccountingExtraHeaders[0]) return;
  std::string names = s.AccountingExtraHeaders;
  size_t start = 0;
  for (;;) {
    size_t comma = names.find(',', start);
    std::string name = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(0, 1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    // Skips the empty names that doubled or trailing commas leave.
    if (!name.empty()) {
      char value[kHeaderValueSize];
      // A header that is absent or empty adds no item.
      if (GetHeaderValue(request_headers, name.c_str(), value, sizeof value) > 0) NamedItem(query, name, value);
    }
    if (comma == std::string::npos) return;
    start = comma + 1;
  }
}

// Works with a base that already has a query: "/a?k=1" and "Type=X" give "/a?k=1&Type=X", while
// "/a" gives "/a?Type=X".
std::string JoinUrl(const char* base, const std::string& query) {
  std::string url = base;
  url += std::strchr(base, '?') ? "&" : "?";
  url += query;
  return url;
}

// One request; the reply body when an answer came.
bool Fetch(const std::string& url, size_t url_max, KeepAlivePool* pool, std::string* body) {
  if (url.size() > url_max) {
    // A request cut short would report other facts: none is made.
    DebugLog(kTag, "Accounting URL too long; not sent");
    return false;
  }
  char* response = nullptr;
  uint32_t header_length = 0;
  uint32_t body_length = 0;
  // A null pool is what callers pass when keep-alive is switched off.
  int ok = RetrieveURLPooled(pool, url.c_str(), &response, &header_length, &body_length, kTimeoutSeconds);
  // The buffer starts with the reply's headers, so the body begins header_length bytes in. It is
  // copied before the buffer is freed below; events pass no body and skip the copy.
  if (ok && response && body) body->assign(response + header_length, body_length);
  GWfree(response);
  return ok && response;
}

// Callers may pass no buffer when they do not want the text.
void SetRefusal(char* refusal, size_t refusal_size, const std::string& text) {
  if (refusal && refusal_size) CopyBounded(refusal, text.c_str(), refusal_size);
}

// Splits the recipients into two lists with matching positions: "a/TYPE=VASP:x,b" returns "a,b"
// and sets the routes to "x,". any_route is needed because routes made up of commas alone are not
// an empty text.
std::string JoinCut(const char* recipients, std::string* vasp_routes, bool* any_route) {
  std::string joined;
  std::string list = Text(recipients);
  *any_route = false;
  size_t start = 0;
  for (bool first = true;; first = false) {
    size_t comma = list.find(',', start);
    std::string entry = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!first) {
      joined += ",";
      *vasp_routes += ",";
    }
    joined += Cut(entry.c_str());
    size_t vasp = entry.find(kVaspType);
    if (vasp != std::string::npos) {
      // sizeof counts the NUL of the marker, hence the 1 taken off.
      std::string route = entry.substr(vasp + sizeof kVaspType - 1);
      if (!route.empty()) *any_route = true;
      *vasp_routes += route;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return joined;
}

void SendEvent(const std::string& query) {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const MmscSettingsRecord& s = config->Values;
  // Checked again although callers did so, because this configuration is fetched anew and the
  // settings may have changed in between.
  if (!s.MMSAccountingURL[0]) return;
  Fetch(JoinUrl(s.MMSAccountingURL, query), kUrlMax, s.AccountingKeepAlive ? &MmsPool() : nullptr, nullptr);
}

// Sends an outgoing MMS event if that kind is enabled. These events carry no VASP sender and no
// extra headers.
void MmsOut(const char* type, const char* from, const char* to, const char* message_id, uint32_t size,
            const char* vasp_route) {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  if (!config->Values.MMSAccountingEnableMMSOut || !config->Values.MMSAccountingURL[0]) return;
  std::string id = Text(message_id);
  if (id.size() > kMessageIdMax) id.resize(kMessageIdMax);
  size_t at = id.find('@');
  std::string host = GetMMSCHostName();
  // An ID ending in this server's own host name is reported by its local part: with host "mms",
  // "abc@MMS" becomes "abc". IDs with another host stay whole.
  if (at != std::string::npos && !host.empty() && CompareTextNoCase(id.c_str() + at + 1, host.c_str()) == 0) {
    id.resize(at);
  }
  MmsAccountingEvent(type, from, to, id.c_str(), size, vasp_route, "", nullptr);
}

}  // namespace

void BuildMmsPreAuthQuery(const char* type, const char* account, const char* recipients, uint32_t message_count,
                          uint32_t size, const char* vasp_sender, const char* request_headers, char* query,
                          size_t query_size) {
  if (!query || query_size == 0) return;
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  // Starting with a fixed item means the pieces added directly below can begin with "&".
  std::string q = "PreAuth=Yes";
  Item(&q, "Type", Text(type));
  std::string vasp = Cut(vasp_sender);
  // A provider's account and a subscriber's fill the items differently. "VASP:acme" gives
  // VASPIN=acme, with the sender as From; a plain account is From itself, with the sender as
  // VaspSender. The 5 is the length of "VASP:".
  if (account && TextStartsWithNoCase(account, "VASP:")) {
    if (!vasp.empty()) Item(&q, "From", vasp);
    Item(&q, "VASPIN", account + 5);
  } else {
    if (account && account[0]) Item(&q, "From", account);
    if (!vasp.empty()) Item(&q, "VaspSender", vasp);
  }
  std::string routes;
  bool any_route = false;
  std::string to = JoinCut(recipients, &routes, &any_route);
  if (!to.empty()) Item(&q, "To", to);
  // The routes keep their empty places, so the receiver can match them to the entries of To.
  if (any_route) Item(&q, "VASP", routes);
  q += "&MsgCount=" + std::to_string(message_count);
  // A size of 0 is left out of the query, not reported as zero.
  if (size != 0) q += "&Size=" + std::to_string(size);
  ExtraHeaders(&q, config->Values, request_headers);
  // A query that does not fit with its NUL gives an empty text, never a shortened one;
  // MmsAccountingPreAuth takes the empty text as a refusal.
  if (q.size() >= query_size) {
    query[0] = '\0';
    return;
  }
  CopyBounded(query, q.c_str(), query_size);
}

bool MmsAccountingPreAuth(const char* type, const char* account, const char* recipients, uint32_t message_count,
                          uint32_t size, const char* vasp_sender, const char* request_headers, char* refusal,
                          size_t refusal_size) {
  if (refusal && refusal_size) refusal[0] = '\0';
  std::string list = Text(recipients);
  // Comes before the look at the URL, so denied recipients are refused even where no accounting is
  // configured.
  if (FindNoCase(list.c_str(), kDeny)) {
    std::string text = "Unsupported recipient";
    // Only a single recipient is named; in a list, the text before the marker could include other
    // recipients.
    if (list.find(',') == std::string::npos) text += " - " + CutBeforeDeny(list);
    SetRefusal(refusal, refusal_size, text);
    return false;
  }
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const MmscSettingsRecord& s = config->Values;
  if (!s.MMSAccountingURL[0]) return true;
  std::vector<char> query(kUrlMax + 1);
  BuildMmsPreAuthQuery(type, account, recipients, message_count, size, vasp_sender, request_headers, query.data(),
                       query.size());
  std::string body;
  // An oversized query or a missing answer refuses the message, so nothing is sent without the
  // server's consent.
  if (!query[0] ||
      !Fetch(JoinUrl(s.MMSAccountingURL, query.data()), kUrlMax, s.AccountingKeepAlive ? &MmsPool() : nullptr,
             &body)) {
    SetRefusal(refusal, refusal_size, kRejected);
    return false;
  }
  return ReadMmsPreAuthReply(body.data(), body.size(), refusal, refusal_size);
}

// Takes the recipients as an array, ending at count or at the first null entry, and joins them for
// MmsAccountingPreAuth. A leading "TO:", "CC:" or "BCC:" is removed, while the "/TYPE=" part stays
// because the joined call still reads it.
bool MmsAccountingPreAuthRecipients(const char* type, const char* account, char** recipients, uint32_t count,
                                    uint32_t message_count, uint32_t size, const char* vasp_sender,
                                    const char* request_headers, char* refusal, size_t refusal_size) {
  if (refusal && refusal_size) refusal[0] = '\0';
  std::string joined;
  for (uint32_t i = 0; recipients && i < count && recipients[i]; ++i) {
    const char* p = SkipBlanks(recipients[i]);
    if (TextStartsWithNoCase(p, "TO:") || TextStartsWithNoCase(p, "CC:")) {
      p += 3;
    } else if (TextStartsWithNoCase(p, "BCC:")) {
      p += 4;
    }
    std::string entry = p;
    if (entry.size() > kEntryMax) entry.resize(kEntryMax);
    // Testing entry by entry lets the refusal name the recipient concerned even when there are
    // several.
    if (FindNoCase(entry.c_str(), kDeny)) {
      SetRefusal(refusal, refusal_size, "Unsupported recipient - " + CutBeforeDeny(entry));
      return false;
    }
    if (!joined.empty()) joined += ",";
    joined += entry;
  }
  if (!CurrentMmscConfig()->Values.MMSAccountingURL[0]) return true;
  return MmsAccountingPreAuth(type, account, joined.c_str(), message_count, size, vasp_sender, request_headers,
                              refusal, refusal_size);
}

void MmsAccountingEvent(const char* type, const char* from, const char* to, const char* message_id, uint32_t size,
                        const char* vasp_route, const char* vasp_sender, const char* request_headers) {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  if (!config->Values.MMSAccountingURL[0]) return;
  std::string q;
  Item(&q, "Type", Text(type));
  std::string vasp = Cut(vasp_sender);
  std::string route = Text(vasp_route);
  // Same split between provider and subscriber as in BuildMmsPreAuthQuery, except that there is
  // one recipient and the route comes as a separate argument, already without its marker.
  if (from && TextStartsWithNoCase(from, "VASP:")) {
    if (!vasp.empty()) Item(&q, "From", vasp);
    Item(&q, "VASPIN", from + 5);
    if (!route.empty()) Item(&q, "VASP", route);
  } else {
    if (from && from[0]) Item(&q, "From", from);
    if (!route.empty()) Item(&q, "VASP", route);
    if (!vasp.empty()) Item(&q, "VaspSender", vasp);
  }
  std::string cut_to = Cut(to);
  if (!cut_to.empty()) Item(&q, "To", cut_to);
  // Optional facts are left out when empty; Type is the one item that is sent regardless.
  if (message_id && message_id[0]) Item(&q, "MessageID", message_id);
  if (size != 0) q += "&Size=" + std::to_string(size);
  ExtraHeaders(&q, config->Values, request_headers);
  SendEvent(q);
}

void MmsAccountingMMSOut(const char* from, const char* to, const char* message_id, uint32_t size,
                         const char* vasp_route) {
  MmsOut("MMSOut", from, to, message_id, size, vasp_route);
}

void MmsAccountingMMSOutFailed(const char* from, const char* to, const char* message_id, uint32_t size,
                               const char* vasp_route) {
  MmsOut("MMSOutFailed", from, to, message_id, size, vasp_route);
}

// Simpler than the MMS check: recipients go out as given, with no "/TYPE=" handling, no deny test
// and no extra headers.
bool MmscSmsAccountingPreAuth(const char* type, const char* account, const char* recipients,
                              uint32_t message_count, char* refusal, size_t refusal_size) {
  if (refusal && refusal_size) refusal[0] = '\0';
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const MmscSettingsRecord& s = config->Values;
  if (!s.SMSAccountingURL[0]) return true;
  std::string q = "PreAuth=Yes";
  Item(&q, "Type", Text(type));
  if (account && account[0]) Item(&q, "From", account);
  if (recipients && recipients[0]) Item(&q, "To", recipients);
  q += "&MsgCount=" + std::to_string(message_count);
  std::string body;
  bool answered =
      Fetch(JoinUrl(s.SMSAccountingURL, q), kUrlMax, s.SmsAccountingKeepAlive ? &SmsPool() : nullptr,
            &body);
  // The server's own wording is not asked for, hence the null buffer; a refusal and a missing
  // answer both give the fixed quota text.
  if (!answered || !ReadMmsPreAuthReply(body.data(), body.size(), nullptr, 0)) {
    SetRefusal(refusal, refusal_size, kQuotaExceeded);
    return false;
  }
  return true;
}

void MmscSmsAccountingEvent(const char* type, const char* account, const char* recipient, const char* message_id) {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const MmscSettingsRecord& s = config->Values;
  if (!s.SMSAccountingURL[0]) return;
  // Each item is optional here, so whichever comes first starts the query without "&".
  std::string q;
  if (type && type[0]) Item(&q, "Type", type);
  if (account && account[0]) Item(&q, "From", account);
  if (recipient && recipient[0]) Item(&q, "To", recipient);
  if (message_id && message_id[0]) Item(&q, "MessageID", message_id);
  Fetch(JoinUrl(s.SMSAccountingURL, q), kUrlMax, s.SmsAccountingKeepAlive ? &SmsPool() : nullptr,
        nullptr);
}
