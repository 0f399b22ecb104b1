/*
 * Turns one submitted MMS PDU into a stored message and a set of notifications, most of it by
 * splitting the header block into byte ranges and putting chosen ranges back in a new order.
 * PhoneNotificationPhase drives the work: it stores the message, writes the status section,
 * encodes four version variants once, then loops over the recipients and adds a link and a job for
 * the phones among them. The order matters, because the announced size comes from the finished
 * stored message and the job bookings refer to files already added to the call. One transaction id
 * starts out shared by the recipients, but QueueBinaryPushSMS may replace it for a single phone. A
 * failure inside the loop returns 0 for the whole call, not for one recipient.
 */
#include "mmsc/delivery/phonenotify.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "common/base64.h"
#include "common/debuglog.h"
#include "common/text.h"
#include "gateway/encoders/octets.h"
#include "gateway/encoders/wspvalues.h"
#include "gateway/media/mmsclookups.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/deliverytext.h"
#include "mmsc/delivery/gatewaysms.h"
#include "mmsc/delivery/messagepages.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/notifybooking.h"
#include "mmsc/delivery/pagelabels.h"
#include "mmsc/delivery/phonereports.h"
#include "mmsc/delivery/reportpdus.h"
#include "mmsc/delivery/statusfiles.h"
#include "mmsc/delivery/wspcontenttype.h"
#include "platform/acct/oxelacct.h"
#include "platform/core/oxelcore.h"
#include "platform/files.h"
#include "platform/names.h"
#include "store/pushjobfile.h"
#include "store/queuedirs.h"
#include "store/queuefile.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnection";
// Callers hold a key in a buffer of kKeyMax + 1 bytes, so 511 characters leave room for the
// closing NUL.
constexpr size_t kKeyMax = 511;
constexpr size_t kSubjectMax = 499;
// 266 digits are 133 bytes, which with the 7-byte port header of SplitPushText fill the 140 bytes
// of one SMS.
constexpr size_t kOneSmsDigits = 266;
constexpr size_t kAsIsDigitsMax = 1022;
constexpr uint32_t kConvertedImagesMax = 30704;
constexpr int kDirectLookupEntriesBelow = 100;
constexpr uint32_t kToCcBelow = 10;

// One field of the submitted PDU's header block: its code (or 0 for a
// field named by text) and where it lies, code included.
struct Field {
  uint8_t code;
  // Both pointers lie inside the caller's PDU and end is one past the last byte, so a Field must
  // not outlive the PDU buffer.
  const uint8_t* begin;
  const uint8_t* end;
};

// The header fields up to and including Content-Type, and where the body
// starts (the PDU's end when there is no Content-Type).
bool WalkFields(const uint8_t* pdu, uint32_t size, std::vector<Field>* fields, const uint8_t** body) {
  // Fields found before a failure stay in the vector. BuildNotificationVariant ignores the result
  // and uses what was gathered, while the other callers give up on false. An empty PDU succeeds
  // with no fields.
  const uint8_t* p = pdu;
  const uint8_t* end = pdu + size;
  *body = end;
  while (p && p < end) {
    const uint8_t* name = p;
    uint8_t code = *p;
    // A set high bit marks a one-byte field code with its value right behind it. Without that bit
    // the name is text, which has to be skipped first to find the value.
    const uint8_t* value = (code & 0x80) ? p + 1 : WspElementEnd(p, end);
    // A name with nothing after it is an error, so a recorded field has at least one byte of
    // value.
    if (!value || value >= end) return false;
    const uint8_t* next = WspElementEnd(value, end);
    if (!next) return false;
    fields->push_back({(code & 0x80) ? code : uint8_t{0}, name, next});
    p = next;
    // Content-Type closes the header block. Walking on would read body bytes as fields.
    if (code == 0x84) {
      *body = next;
      return true;
    }
  }
  return true;
}

const Field* First(const std::vector<Field>& fields, uint8_t code) {
  // The first match wins when a field is repeated. The result points into the vector and is valid
  // only while the vector is unchanged; a missing field gives null, which PutField accepts and
  // writes nothing for.
  for (const Field& f : fields) {
    if (f.code == code) return &f;
  }
  return nullptr;
}

void PutField(std::vector<uint8_t>* out, const Field* f) {
  if (f) out->insert(out->end(), f->begin, f->end);
}

void PutCopied(std::vector<uint8_t>* out, const std::vector<Field>& fields, uint8_t code) {
  PutField(out, First(fields, code));
}

void PutText(std::vector<uint8_t>* out, uint8_t code, const std::string& text) {
  out->push_back(code);
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
}

void PutLongInteger(std::vector<uint8_t>* out, uint8_t code, uint32_t value) {
  uint8_t buf[8];
  OctetWriter w(buf, sizeof buf);
  // The value is encoded before the code is written, so a failed encoding leaves out the whole
  // field instead of a code without a value.
  if (!EncodeWspLongInteger(value, w) || w.overflow()) return;
  out->push_back(code);
  out->insert(out->end(), buf, buf + w.length());
}

// An address field: value length (text + token + NUL), 0x80, text, NUL.
void PutAddress(std::vector<uint8_t>* out, uint8_t code, const std::string& text) {
  out->push_back(code);
  // The 2 counts the 0x80 token and the closing NUL. A text of 22 characters gives 24, written as
  // the single byte 0x18; one of 40 gives 42, written as 0x1F 0x2A, because a one-byte length in
  // WSP ends at 30 and 31 announces a uintvar.
  uint32_t length = static_cast<uint32_t>(text.size()) + 2;
  if (length <= 30) {
    out->push_back(static_cast<uint8_t>(length));
  } else {
    uint8_t buf[8];
    OctetWriter w(buf, sizeof buf);
    EncodeUintvar(length, w);
    out->push_back(0x1F);
    out->insert(out->end(), buf, buf + w.length());
  }
  out->push_back(0x80);
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
}

// A subject worth copying: more than its code and one empty byte.
const Field* CopiedSubject(const std::vector<Field>& fields) {
  // An empty subject is 0x96 0x00, exactly two bytes, and is treated like a missing one.
  const Field* f = First(fields, 0x96);
  return f && f->end - f->begin > 2 ? f : nullptr;
}

std::string HexOf(const uint8_t* data, size_t size) {
  std::string s;
  s.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    s += HexDigitChar(data[i] >> 4);
    s += HexDigitChar(data[i] & 0x0F);
  }
  return s;
}

std::string HexOf(const std::vector<uint8_t>& v) { return HexOf(v.data(), v.size()); }

// No entry here is the beginning of another, so the order of the table does not affect the match.
const char* const kPrefixes[] = {"D-TO:", "D-CC:", "BCC:", "TO:", "CC:"};

// The entry's prefix ("" when none) and its address after blanks.
std::string EntryPrefix(const char* entry, const char** address) {
  // A null entry reads as an empty string. The address handed back points into the entry itself or
  // at that literal, so it is not to be freed and lasts no longer than the entry.
  const char* p = entry ? entry : "";
  std::string prefix;
  for (const char* pre : kPrefixes) {
    if (TextStartsWithNoCase(p, pre)) {
      // The table's spelling is returned, not the entry's: "to: 123" gives "TO:", which lets
      // callers compare with == although the match ignores case.
      prefix = pre;
      p += strlen(pre);
      break;
    }
  }
  while (*p == ' ' || *p == '\t') ++p;
  *address = p;
  return prefix;
}

bool SameNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The address in national form, with the debug lines of the conversion.
std::string NationalForm(const std::string& address, const char* what) {
  std::vector<char> out(address.size() + kKeyMax + 1);
  ToNationalNumber(address.c_str(), out.data(), out.size());
  DebugLog(kTag, what);
  DebugLog(kTag, out.data());
  return out.data();
}

// Whether a message's sender and phones are all numbers of the default
// country, so that the stored message may name them in national form.
bool UsesNationalNumbers(const MmsDeliveryCall* call) {
  // The decision covers the whole message: one e-mail recipient, or one phone of another country,
  // keeps every address as it was given. An empty default country code also turns the conversion
  // off.
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  if (!config->Values.MSISDNHeaderConvertToLocalNumber || !config->Values.MSISDNHeaderDefaultCountryCode[0] ||
      !IsDefaultCountryNumber(call->Submitter))
    return false;
  for (int i = 0; i < call->Count; ++i) {
    const char* address = nullptr;
    std::string prefix = EntryPrefix(call->Recipients[i], &address);
    // D-TO and D-CC entries have no say in the decision, just as the phase sends them no
    // notification.
    if (prefix == "D-TO:" || prefix == "D-CC:") continue;
    if (!FindNoCase(address, "/TYPE=PLMN") || !IsDefaultCountryNumber(address)) return false;
  }
  return true;
}

// The suffix of a To or Cc address made one a phone reads.
std::string NormalizeSuffix(std::string address) {
  // The address is cut where the suffix is found and anything behind it is dropped:
  // "123/TYPE=SMSP" becomes "123/TYPE=PLMN".
  static const char* const kToPlmn[] = {"/TYPE=WAPP", "/TYPE=SMSP", "/TYPE=SMS::"};
  for (const char* suffix : kToPlmn) {
    const char* at = FindNoCase(address.c_str(), suffix);
    if (at) {
      address.resize(static_cast<size_t>(at - address.c_str()));
      return address + "/TYPE=PLMN";
    }
  }
  const char* vasp = FindNoCase(address.c_str(), "/TYPE=VASP");
  if (vasp) {
    // A VASP address with an '@' is mail and loses its suffix without getting another:
    // "a@b/TYPE=VASP" becomes "a@b", while "news/TYPE=VASP" becomes "news/TYPE=PLMN".
    bool mail = address.find('@') != std::string::npos;
    address.resize(static_cast<size_t>(vasp - address.c_str()));
    if (!mail) address += "/TYPE=PLMN";
  }
  return address;
}

std::string EscapeKey(const std::string& key, bool plus_as_i) {
  std::string out;
  for (unsigned char c : key) {
    // With plus_as_i "+123" becomes "I123", two characters shorter than the "%2b123" of the normal
    // form. Whatever resolves a short link has to undo this.
    if (plus_as_i && c == '+') {
      out += 'I';
    } else if (isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      // Four bytes hold the percent sign, two hexadecimal digits and the NUL. That is enough
      // because c is unsigned and cannot exceed 0xFF.
      char buf[4];
      snprintf(buf, sizeof buf, "%%%02x", c);
      out += buf;
    }
  }
  return out;
}

bool IsCompactStoreName(const std::string& n) {
  // The form is eight digits, a slash, two digits, a slash and eight hexadecimal digits, such as
  // "20250314/09/0000ABCD". The length is tested first, so the fixed positions exist. Holding the
  // second digit below 2 limits years to 2000 to 2199, and the year less 2000 then fits the two
  // hexadecimal digits of the short link.
  if (n.size() != 20 || n[0] != '2' || n[1] >= '2' || n[8] != '/' || n[11] != '/') return false;
  for (size_t i = 0; i < n.size(); ++i) {
    if (i == 8 || i == 11) continue;
    if (i < 11 ? !isdigit(static_cast<unsigned char>(n[i])) : !isxdigit(static_cast<unsigned char>(n[i])))
      return false;
  }
  return true;
}

}  // namespace

PhoneNotifySettings CurrentPhoneNotifySettings() {
  // The local pointer keeps the configuration alive while v refers into it.
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const MmscSettingsRecord& v = config->Values;
  // NationalNumbers is not a setting and stays false here; PhoneNotificationPhase sets it for the
  // message at hand.
  PhoneNotifySettings s;
  s.DisableTransactionID = v.DisableTransactionID;
  s.Nokia3510Compatible = v.Nokia3510Compatible;
  s.CompactMMSURL = v.CompactMMSURL;
  s.ShortMMSNotification = v.ShortMMSNotification;
  s.NoSender = v.MMSNotificationNoSender;
  s.NoSubject = v.MMSNotificationNoSubject;
  s.ConvertImages = v.ConvertImages;
  s.EnableReadReceipt = v.EnableReadReceipt;
  // A negative setting becomes 0, which AnnouncedMessageSize reads as no limit; a plain cast would
  // turn it into a huge one.
  s.HeaderMaxSize = v.MMSNotificationHeaderMaxSize > 0 ? static_cast<uint32_t>(v.MMSNotificationHeaderMaxSize) : 0;
  s.DefaultMMSVersion = v.DefaultMMSVersion;
  s.HostName = GetMMSCHostName();
  // The web port as the program runs it: 8080 when neither port is set,
  // and the TLS port when only that one runs.
  if (v.WebPort > 0 && v.WebPort < 65536) {
    // When both ports are set this one wins and links stay http.
    s.WebPort = v.WebPort;
  } else if (v.WebPortSSL > 0 && v.WebPortSSL < 65536) {
    s.WebPort = v.WebPortSSL;
    s.SecureLinks = true;
  } else {
    s.WebPort = 8080;
  }
  s.SendLongMessagesAsIs = v.SendLongMessagesAsIs;
  s.ConcatRef16Bit = v.ConcatRef16Bit;
  s.BinaryDCS = v.BinaryDCS;
  return s;
}

bool BuildStoredMessage(const uint8_t* pdu, uint32_t pdu_size, const PhoneNotifySettings& s,
                        uint32_t message_number, const std::string& store_name, const std::string& sender,
                        char* const* entries, int count, uint32_t counted, uint32_t now,
                        std::vector<uint8_t>* out) {
  // The output is cleared only after the fields have been walked, so on failure the caller's
  // vector keeps its old content.
  std::vector<Field> fields;
  const uint8_t* body = nullptr;
  if (!pdu || !WalkFields(pdu, pdu_size, &fields, &body)) return false;
  out->clear();
  out->push_back(0x8C);
  out->push_back(0x84);
  char text[16];
  if (!s.DisableTransactionID) {
    snprintf(text, sizeof text, "%08X", message_number);
    PutText(out, 0x98, text);
  }
  // The application fields copied further down belong to MMS 1.3, so a message that has one of
  // them is marked 0x93 whatever the default version is.
  bool applic = First(fields, 0xB7) || First(fields, 0xB8) || First(fields, 0xB9);
  out->push_back(0x8D);
  out->push_back(applic ? 0x93 : s.DefaultMMSVersion);
  std::string id = store_name;
  if (id.find('@') == std::string::npos && !s.HostName.empty()) id += "@" + s.HostName;
  PutText(out, 0x8B, id);
  // The submitted date is kept when there is one, otherwise the message is dated with the time of
  // storing.
  if (const Field* date = First(fields, 0x85)) {
    PutField(out, date);
  } else {
    PutLongInteger(out, 0x85, now);
  }
  PutAddress(out, 0x89, sender);
  // The limit tests counted, not the number of entries at hand. From 10 upward the stored message
  // names no To or Cc recipients at all.
  if (counted < kToCcBelow) {
    for (int i = 0; i < count; ++i) {
      const char* address = nullptr;
      std::string prefix = EntryPrefix(entries[i], &address);
      // Blind copies are left out because every reader of the stored message would see them.
      if (prefix == "BCC:" || !*address) continue;
      bool later = false;
      // Of several entries with the same address the last one is written, so "TO: A" followed by
      // "CC: A" leaves A in Cc alone. A later BCC entry does not count: after "TO: A" and "BCC:
      // A", A stays in To.
      for (int j = i + 1; j < count && !later; ++j) {
        const char* other = nullptr;
        if (EntryPrefix(entries[j], &other) != "BCC:" && SameNoCase(other, address)) later = true;
      }
      if (later) continue;
      bool cc = prefix == "CC:" || prefix == "D-CC:";
      std::string text = address;
      if (s.NationalNumbers) text = NationalForm(text, "Converted recipient to local number");
      PutText(out, cc ? 0x82 : 0x97, NormalizeSuffix(text));
    }
  }
  PutField(out, CopiedSubject(fields));
  for (uint8_t code : {0x8A, 0x8F, 0x86}) PutCopied(out, fields, code);
  if (s.EnableReadReceipt) PutCopied(out, fields, 0x90);
  // These two fields can occur more than once, so the loop copies each occurrence in its order,
  // where PutCopied would stop at the first.
  for (const Field& f : fields) {
    if (f.code == 0xA0 || f.code == 0xA1) PutField(out, &f);
  }
  for (uint8_t code : {0xB7, 0xB8, 0xB9, 0xBA, 0xBB}) PutCopied(out, fields, code);
  // Content-Type has to be the last field, since a reader takes what follows it as the body.
  if (const Field* type = First(fields, 0x84)) {
    PutField(out, type);
  } else {
    out->push_back(0x84);
    out->push_back(0xB3);
  }
  // Without a Content-Type WalkFields left body at the end of the PDU, and this appends nothing.
  out->insert(out->end(), body, pdu + pdu_size);
  return true;
}

std::string NotificationPushHeaderHex(uint8_t transaction_id, bool nokia_text_type) {
  std::string s = HexOf(&transaction_id, 1) + "06";
  if (nokia_text_type) {
    static const char kType[] = "application/vnd.wap.mms-message";
    // The length 0x22 is 34: the 31 characters of the type, its NUL, which sizeof includes, and
    // the two bytes AF84. In the short form 03 counts BE, AF and 84. A change to the type text
    // needs a new length here.
    s += "22" + HexOf(reinterpret_cast<const uint8_t*>(kType), sizeof kType);
  } else {
    s += "03BE";
  }
  return s + "AF84";
}

std::vector<uint8_t> BuildNotificationVariant(const uint8_t* pdu, uint32_t pdu_size, const PhoneNotifySettings& s,
                                              uint8_t version, uint32_t message_number, const std::string& sender,
                                              uint32_t announced) {
  std::vector<Field> fields;
  const uint8_t* body = nullptr;
  if (pdu) WalkFields(pdu, pdu_size, &fields, &body);
  // Values above 0x93 count as 1.3 and those below 0x91 as 1.0. The level then decides which
  // optional fields are copied, so a phone of an older version is not sent fields that came later.
  int level = version >= 0x93 ? 3 : version == 0x92 ? 2 : version == 0x91 ? 1 : 0;
  std::vector<uint8_t> out = {0x8C, 0x82};
  char text[16];
  if (s.CompactMMSURL) {
    // Only the low 12 bits are kept to save space: message number 0x12345 gives "345" instead of
    // "00012345".
    snprintf(text, sizeof text, "%03X", message_number & 0xFFF);
  } else {
    snprintf(text, sizeof text, "%08X", message_number);
  }
  PutText(&out, 0x98, text);
  out.push_back(0x8D);
  out.push_back(static_cast<uint8_t>(0x90 + level));
  if (!s.ShortMMSNotification && !s.NoSender) PutAddress(&out, 0x89, sender);
  if (!s.ShortMMSNotification && !s.NoSubject) PutField(&out, CopiedSubject(fields));
  if (level >= 1) PutCopied(&out, fields, 0x86);
  // A message class is written in either case; without one in the PDU it is 0x80, personal.
  if (const Field* c = First(fields, 0x8A)) {
    PutField(&out, c);
  } else {
    out.push_back(0x8A);
    out.push_back(0x80);
  }
  if (level >= 2) PutCopied(&out, fields, 0x8F);
  // A size stated by the sender goes out unchanged, so the limits in AnnouncedMessageSize affect
  // only messages without one.
  if (const Field* size = First(fields, 0x8E)) {
    PutField(&out, size);
  } else {
    PutLongInteger(&out, 0x8E, announced);
  }
  if (const Field* expiry = First(fields, 0x88)) {
    PutField(&out, expiry);
  } else {
    // The default is a relative time: 0x05 counts the bytes that follow, 0x81 marks the value as
    // relative, and the three bytes 0x093A80 are 604800 seconds, seven days.
    out.insert(out.end(), {0x88, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80});
  }
  if (level >= 1) {
    for (uint8_t code : {0x9C, 0x9D, 0x9F, 0x9E}) PutCopied(&out, fields, code);
  }
  if (level >= 2) PutCopied(&out, fields, 0xB1);
  if (level >= 3) {
    for (uint8_t code : {0xB4, 0xB5, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBD}) PutCopied(&out, fields, code);
  }
  return out;
}

uint32_t AnnouncedMessageSize(uint64_t file_size, const PhoneNotifySettings& s) {
  uint64_t size = file_size;
  // The limits apply one after the other, so the smaller wins. A file of 100000 bytes is announced
  // as 30704 with image conversion, and as 20000 if HeaderMaxSize is 20000 as well.
  if (s.ConvertImages && size > kConvertedImagesMax) size = kConvertedImagesMax;
  if (s.HeaderMaxSize && size > s.HeaderMaxSize) size = s.HeaderMaxSize;
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

std::string NotificationRecipientKey(const char* entry) {
  const char* address = nullptr;
  // "TO: +123/TYPE=PLMN" gives "+123". The phase uses this text in the status file and in the
  // link, and a separately normalized number for lookups and queues.
  EntryPrefix(entry, &address);
  std::string key = address;
  const char* type = FindNoCase(key.c_str(), "/TYPE=");
  if (type) key.resize(static_cast<size_t>(type - key.c_str()));
  if (key.size() > kKeyMax) key.resize(kKeyMax);
  return key;
}

std::string NotificationMessageLink(const std::string& url_host, const std::string& store_name,
                                    const std::string& key, const PhoneNotifySettings& s) {
  std::string link = s.SecureLinks ? "https://" : "http://";
  link += url_host;
  // The port is left out when it is the default of the scheme, which keeps the link short.
  if (s.WebPort != (s.SecureLinks ? 443 : 80)) link += ":" + std::to_string(s.WebPort);
  link += "/";
  // The short form cuts the store name at fixed positions, so a name of another shape gets the
  // long link even when CompactMMSURL is on.
  if (s.CompactMMSURL && IsCompactStoreName(store_name)) {
    int year = atoi(store_name.substr(0, 4).c_str()) - 2000;
    int month = atoi(store_name.substr(4, 2).c_str());
    int day = atoi(store_name.substr(6, 2).c_str());
    int hour = atoi(store_name.substr(9, 2).c_str());
    char head[8];
    // The year takes two hexadecimal digits, so 2025 becomes 25 and then "19". Month, day and hour
    // follow, then the eight hexadecimal digits of the name unchanged.
    snprintf(head, sizeof head, "%02X", static_cast<unsigned>(year));
    link += head;
    link += HexDigitChar(static_cast<unsigned>(month) & 0x0F);
    link += EncodeBase62Digit(static_cast<unsigned>(day));
    link += EncodeBase62Digit(static_cast<unsigned>(hour));
    link += store_name.substr(12);
    link += "?" + EscapeKey(key, true);
  } else {
    link += store_name + ".MMS?id=" + EscapeKey(key, false);
  }
  return link;
}

std::string ContentLocationHex(const std::string& link) {
  std::vector<uint8_t> v;
  PutText(&v, 0x83, link);
  return HexOf(v);
}

std::vector<PushSmsSegment> SplitPushText(const std::string& push_text, uint8_t reference,
                                          const PhoneNotifySettings& s) {
  std::vector<PushSmsSegment> out;
  // An empty text also ends here as one SMS, so the subtraction in the segment count below cannot
  // wrap.
  if (s.SendLongMessagesAsIs || push_text.size() <= kOneSmsDigits) {
    // Never half a byte: an even count of digits.
    size_t n = std::min(push_text.size(), kAsIsDigitsMax) & ~size_t{1};
    out.push_back({push_text.substr(0, n), "0605040B8423F0"});
    return out;
  }
  // The concatenation header takes 12 bytes, or 13 with a 16-bit reference. That leaves 128 or 127
  // bytes of the 140 in an SMS, which is 256 or 254 digits.
  size_t each = s.ConcatRef16Bit ? 254 : 256;
  // Rounds up: 512 digits give 511 / 256 + 1 = 2 segments, 513 give 3.
  size_t count = (push_text.size() - 1) / each + 1;
  // The header has one byte for the count. An empty result tells QueueBinaryPushSMS to fail the
  // call.
  if (count > 255) return out;
  for (size_t i = 0; i < count; ++i) {
    char udh[40];
    if (s.ConcatRef16Bit) {
      // The reference still has eight bits, so the upper byte of the 16-bit field is 00.
      snprintf(udh, sizeof udh, "0C05040B8423F00804%04X%02X%02X", reference, static_cast<unsigned>(count),
               static_cast<unsigned>(i + 1));
    } else {
      snprintf(udh, sizeof udh, "0B05040B8423F00003%02X%02X%02X", reference, static_cast<unsigned>(count),
               static_cast<unsigned>(i + 1));
    }
    out.push_back({push_text.substr(i * each, each), udh});
  }
  return out;
}

namespace {

bool IsVasp(const char* account) { return account && TextStartsWithNoCase(account, "VASP:"); }

// The subject for the status file: encoded strings in the Q form.
std::string StatusSubject(const MmsDeliveryCall* call) {
  std::string result = MmsStatusSubject(call->Pdu, call->PduSize, kSubjectMax);
  if (result.empty()) result = TranslateMultimediaMessage();
  return result;
}

bool WriteCallFile(NewQueueFile* file, const std::string& text) {
  return file && WriteAll(file->File.fd, text.data(), text.size()) == 1;
}

// The job of the call's last file.
NotifyJob CallJob(const MmsDeliveryCall* call, NotifyRoad road, const std::string& key, const char* recipient) {
  NotifyJob job;
  job.Road = road;
  job.Key = key;
  job.Recipient = recipient;
  // The index is taken from the end of the list, so a file must have been added to the call first;
  // with an empty list the subtraction would wrap.
  job.File = call->Files.size() - 1;
  return job;
}

}  // namespace

bool MmsPduAsksDeliveryReport(const uint8_t* pdu, uint32_t pdu_size) {
  std::vector<Field> fields;
  const uint8_t* body = nullptr;
  if (!pdu || !WalkFields(pdu, pdu_size, &fields, &body)) return false;
  const Field* report = First(fields, 0x86);
  // The field must be exactly 0x86 0x80. With several such fields the first one decides.
  return report && report->end - report->begin == 2 && report->begin[1] == 0x80;
}

int QueueBinaryPushSMS(MmsDeliveryCall* call, const char* folder, const char* recipient, const PhoneNotifySettings& s,
                       std::string* push_text, std::vector<std::string>* paths,
                       std::vector<PushSmsSegment>* written) {
  paths->clear();
  if (written) written->clear();
  // Segment files are named by recipient and reference: a reference whose
  // names an earlier notification of this phone still holds takes a new
  // transaction id, so two notifications never mix their parts.
  uint8_t reference = static_cast<uint8_t>(strtoul(push_text->substr(0, 2).c_str(), nullptr, 16));
  std::vector<PushSmsSegment> segments = SplitPushText(*push_text, reference, s);
  // A text that fits one SMS skips this, since its file gets a unique name. Otherwise the name of
  // segment 1 stands for the whole set, and the bound of 256 is the number of values a one-byte
  // reference can have.
  for (int tries = 0; segments.size() > 1 && tries < 256; ++tries) {
    NewQueueFile probe;
    if (!CreateSARSegmentFile(&probe, folder, recipient, reference, static_cast<uint32_t>(segments.size()), 1))
      return -1;
    bool taken = PathIsFile(probe.Path);
    // The probe serves only to learn the path and is given up before the real segments are
    // created.
    AbandonQueueFile(&probe);
    if (!taken) break;
    reference = NextPushTransactionId();
    *push_text = HexOf(&reference, 1) + push_text->substr(2);
    // The id is part of the text and of every segment's header, so the text has to be split again
    // to keep them equal. Its length is unchanged, and so is the number of segments.
    segments = SplitPushText(*push_text, reference, s);
  }
  if (segments.empty()) {
    DebugLogFormat(kTag, "The notification for %s is too long for SMS", recipient);
    return -1;
  }
  std::vector<std::string> options = QueuedSMSOptionLines(call->Options);
  for (size_t n = 0; n < segments.size(); ++n) {
    NewQueueFile* file = nullptr;
    if (segments.size() == 1) {
      file = AddCallUniqueFile(call, folder, "req");
    } else {
      auto segment = std::make_unique<NewQueueFile>();
      if (!CreateSARSegmentFile(segment.get(), folder, recipient, reference, static_cast<uint32_t>(segments.size()),
                                static_cast<uint32_t>(n + 1)))
        return -1;
      // Ownership passes to the call here; segment is empty afterwards and file is the pointer to
      // use.
      file = AddCallFile(call, std::move(segment));
    }
    if (!file) return -1;
    MmscQueuedSMS sms;
    sms.SubmittedBy = call->SubmittedBy;
    sms.PhoneNumber = recipient;
    if (call->SMSSender) sms.Sender = call->SMSSender;
    sms.Data = segments[n].Data;
    sms.UDH = segments[n].UDH;
    sms.Pid = "00";
    sms.Dcs = s.BinaryDCS;
    sms.Binary = true;
    sms.Options = options;
    if (!WriteCallFile(file, FormatMmscQueuedSMS(sms))) return -1;
    paths->push_back(file->Path);
    if (written) written->push_back(segments[n]);
  }
  // 0 is a valid reference, so callers must test for a negative result and not for zero.
  return reference;
}

int PhoneNotificationPhase(MmsDeliveryCall* call) {
  if (call->Kind != MmsMessageKind::NewMessage) return PhoneReportsPhase(call);
  PhoneNotifySettings s = CurrentPhoneNotifySettings();
  std::vector<Field> fields;
  const uint8_t* body = nullptr;
  if (!WalkFields(call->Pdu, call->PduSize, &fields, &body)) {
    DebugLog(kTag, "The message's header fields cannot be read");
    return 0;
  }

  // The stored message.
  char data_dir[kQueueFolderSize] = "";
  GetMMSCDataDir(data_dir);
  std::string stored_path = std::string(data_dir) + call->StoreName + ".MMS";
  uint8_t tid = NextPushTransactionId();
  // This has to be settled before BuildStoredMessage, which reads it from s when it writes To and
  // Cc.
  s.NationalNumbers = UsesNationalNumbers(call);
  std::string sender = call->From[0] ? call->From : call->Submitter;
  // The national form is made from the submitter, not from From, because the submitter is the
  // number that UsesNationalNumbers checked.
  if (s.NationalNumbers) sender = NationalForm(call->Submitter, "Converted sender to local number");
  if (!sender.empty() && sender.find('@') == std::string::npos && !FindNoCase(sender.c_str(), "/TYPE="))
    sender += "/TYPE=PLMN";
  std::vector<uint8_t> stored;
  // The chain stops at the first failure, so the file is written only once its directory exists
  // and its path has been noted with the call.
  if (!BuildStoredMessage(call->Pdu, call->PduSize, s, call->MessageNumber, call->StoreName, sender,
                          call->Recipients, call->Count, call->Counted, static_cast<uint32_t>(time(nullptr)),
                          &stored) ||
      !CreateDirectoryPath(stored_path.c_str()) || !NoteCallWrittenFile(call, stored_path) ||
      !WriteFileAtomic(stored_path.c_str(), stored.data(), stored.size())) {
    fprintf(stderr, "Error creating file %s\r\n", stored_path.c_str());
    return 0;
  }
  uint32_t announced = AnnouncedMessageSize(stored.size(), s);

  // The [Message] section.
  bool wants_report = MmsPduAsksDeliveryReport(call->Pdu, call->PduSize);
  if (!NoteCallWrittenFile(call, MessageStatusFilePath(call->StoreName)) ||
      !WriteStatusMessageSection(call->StoreName, call->From[0] ? call->From : call->Submitter,
                                 StatusSubject(call).c_str(), call->MessageID,
                                 MmsApplicId(call->Pdu, call->PduSize, 0xB8).c_str(),
                                 MmsApplicId(call->Pdu, call->PduSize, 0xB7).c_str(), wants_report)) {
    DebugLogFormat(kTag, "Status file of %s could not be written", call->StoreName);
    return 0;
  }

  std::string header = NotificationPushHeaderHex(tid, s.Nokia3510Compatible);
  // The variants differ only by version, so they are encoded once and shared. What differs per
  // recipient is the link, which is appended behind the variant.
  std::string variants[4];
  for (int v = 0; v < 4; ++v) {
    variants[v] = HexOf(BuildNotificationVariant(call->Pdu, call->PduSize, s, static_cast<uint8_t>(0x90 + v),
                                                 call->MessageNumber, sender, announced));
  }
  const char* ppg_url = GetWAPPPGURL();
  char program_data[OXELACCT_PATH_SIZE] = "";
  GetPrivateDataDirectory(program_data);
  static const char* const kVersionText[] = {"1.0", "1.1", "1.2", "1.3"};
  NotifyBookingKind booking;
  booking.Reference = call->StoreName;

  for (int i = 0; i < call->Count; ++i) {
    const char* entry = call->Recipients[i];
    const char* address = nullptr;
    std::string prefix = EntryPrefix(entry, &address);
    if (prefix == "D-TO:" || prefix == "D-CC:" || !FindNoCase(address, "/TYPE=PLMN")) continue;
    std::string key = NotificationRecipientKey(entry);
    char normalized[kKeyMax + 1];
    CopyBounded(normalized, key.c_str(), sizeof normalized);
    NormalizePhoneNumber(call->Submitter, normalized, sizeof normalized);

    uint8_t version = s.DefaultMMSVersion;
    // The stored version is looked up only for fewer than 100 entries, which bounds the lookups
    // for one message. A record counts only with the right marker; otherwise the default version
    // stands.
    if (call->Count < kDirectLookupEntriesBelow && !CurrentMmscConfig()->Values.DisableMMSDirectDelivery) {
      MmscUserRecord record{};
      if (MMSCFindUserRecord(normalized, &record) && record.VersionMarker == MMSC_USER_VERSION_MARKER)
        version = record.MMSVersion;
    }
    // Here a value other than 0x91 to 0x93 falls back to 1.0, including one above 0x93, so the
    // index stays within the four variants.
    int level = version == 0x93 ? 3 : version == 0x92 ? 2 : version == 0x91 ? 1 : 0;
    call->Status.Add(MmsStatusList::RecipientStatus, key, "Pending");
    call->Status.Add(MmsStatusList::MMSVersion, key, kVersionText[level]);

    std::string link = NotificationMessageLink(call->URLHost, call->StoreName, key, s);
    std::string pdu_hex = variants[level] + ContentLocationHex(link);
    std::string push_text = header + pdu_hex;

    // The roads are tried in a fixed order and a configured push proxy takes every phone. Its job
    // gets the bare PDU, with content type and application passed separately, while the other two
    // roads send push_text with the push header in front.
    if (ppg_url && ppg_url[0]) {
      std::string folder = std::string(program_data) + kPushProxyQueueFolder + "/";
      NewQueueFile* file = AddCallUniqueFile(call, folder.c_str(), "req");
      if (!file) return 0;
      std::string text = FormatWapPushJob(normalized, "application/vnd.wap.mms-message", "x-wap-application:mms.ua",
                                          pdu_hex.c_str());
      if (!WriteCallFile(file, text)) return 0;
      NoteNotificationJob(call, booking, CallJob(call, NotifyRoad::PushProxy, key, normalized));
      continue;
    }
    if (LookupIPNotify(normalized, nullptr, 0)) {
      std::string folder = std::string(program_data) + kIpNotifyFolder + "/";
      NewQueueFile* file = AddCallUniqueFile(call, folder.c_str(), "ipn");
      if (!file) return 0;
      std::string text = "[IPNotify]\r\n";
      AppendQueueFileLine(&text, "PhoneNumber", normalized);
      AppendQueueFileLine(&text, "OriginalRecipient", key.c_str());
      AppendQueueFileLine(&text, "PushData", push_text.c_str());
      AppendQueueFileLine(&text, "MessageID", call->StoreName);
      if (!WriteCallFile(file, text)) return 0;
      NotifyJob job = CallJob(call, NotifyRoad::IpPush, key, normalized);
      job.Dcs = s.BinaryDCS;
      NoteNotificationJob(call, booking, std::move(job));
      continue;
    }

    // Binary SMS through the gateway's queue.
    char folder[kQueueFolderSize] = "";
    bool own_queue = CurrentMmscConfig()->Values.SeparateUserQueues && IsVasp(call->Submitter);
    if (!GetGatewayQueueDir(folder, own_queue ? call->Submitter : nullptr, static_cast<uint32_t>(i))) return 0;
    std::vector<std::string> paths;
    std::vector<PushSmsSegment> written;
    // The call may put a new transaction id into push_text, so the NotifyPDU and NotifyID lines
    // have to be added after it to match what was queued.
    int reference = QueueBinaryPushSMS(call, folder, normalized, s, &push_text, &paths, &written);
    if (reference < 0) return 0;
    // These lines let housekeeping send the notification again.
    call->Status.Add(MmsStatusList::NotifyPDU, key, push_text);
    call->Status.Add(MmsStatusList::NotifyID, key, std::to_string(reference));
    if (IsVasp(call->Submitter)) call->Status.Add(MmsStatusList::NotifySubmitUser, key, call->Submitter);
    for (size_t n = 0; n < written.size(); ++n) {
      NotifyJob job = CallJob(call, NotifyRoad::Sms, key, normalized);
      // One job is noted per segment, and the flag is set on the first alone, so a phone with
      // three segments is marked once.
      job.FirstOfRecipient = n == 0;
      job.UDH = written[n].UDH;
      job.Data = written[n].Data;
      job.Dcs = s.BinaryDCS;
      NoteNotificationJob(call, booking, std::move(job));
    }
  }
  return 1;
}

void UsePhoneNotificationPhase() { SetMmsDeliveryPhase(MmsRecipientKind::Phone, PhoneNotificationPhase); }
