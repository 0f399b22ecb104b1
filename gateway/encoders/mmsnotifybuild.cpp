/*
 * Composes an MMS notification PDU together with matching text header lines, and turns a finished
 * PDU into the hex text of a WAP push. BuildMMSNotification goes through the fields in a fixed
 * order; depending on the field, a value comes from the request, from the fetched message through
 * Copy, or from a default. The octets collect in a local buffer through one OctetWriter, whose
 * remaining room limits most copies. The caller's PDU is filled only after the final overflow
 * test. MMSNotificationPushHex then takes that PDU and puts the push header before it.
 */
#include "gateway/encoders/mmsnotifybuild.h"

#include <cstdio>
#include <ctime>

#include "common/dates.h"
#include "gateway/encoders/mmsfields.h"
#include "gateway/encoders/octets.h"
#include "gateway/encoders/wspvalues.h"

namespace {

// The relative expiry of seven days: Value-length 5, relative, 604800.
constexpr uint8_t kSevenDays[] = {0x05, 0x81, 0x03, 0x09, 0x3A, 0x80};
// Stands in for the size limit when the request gives none and no message was fetched, and caps
// the announced size when images are to be converted.
constexpr uint32_t kDefaultSize = 30000;

bool IsPrintable(uint8_t c) { return c >= 0x20 && c < 0x7F; }

// A text of the octets from p up to the NUL or the end, control characters
// left out, so the value cannot start a header line of its own.
std::string TextOf(const uint8_t* p, const uint8_t* end) {
  // Octets from 0x80 up are kept, so text in UTF-8 survives; "a\r\nb" becomes "ab".
  std::string out;
  for (; p < end && *p; ++p)
    if (*p >= 0x20 && *p != 0x7F) out.push_back(static_cast<char>(*p));
  return out;
}
std::string Clean(const std::string& value) {
  return TextOf(reinterpret_cast<const uint8_t*>(value.data()),
                reinterpret_cast<const uint8_t*>(value.data()) + value.size());
}

// One field as FindMMSHeader copied it: octets[0] is the field code and length counts it. value()
// and end() bound the value, which has at least one octet after Copy returned true.
struct Copied {
  uint8_t octets[kMMSNotificationMaxOctets];
  uint32_t length = 0;
  const uint8_t* value() const { return octets + 1; }
  const uint8_t* end() const { return octets + length; }
};

// The whole field (code and value) of the fetched message, within room.
bool Copy(const MMSNotificationRequest& r, uint8_t code, uint32_t room, Copied* out) {
  // Without a fetched message every copy fails, which sends the callers to their defaults.
  if (!r.fetched || !r.message) return false;
  // A field can take no more than the room left in the PDU.
  uint32_t capacity = room < sizeof out->octets ? room : sizeof out->octets;
  return FindMMSHeader(r.message, r.message_length, code, out->octets, &out->length, capacity) && out->length >= 2;
}

// After a Value-length at p: the position of the value, or null.
const uint8_t* SkipValueLength(const uint8_t* p, const uint8_t* end) {
  // An octet up to 30 is the length itself, and 31 announces a uintvar, which DecodeUintvar moves
  // p past. The length is not checked against the data, so callers test the returned position
  // against end.
  if (p >= end) return nullptr;
  if (*p <= 30) return p + 1;
  if (*p != 31) return nullptr;
  ++p;
  uint32_t ignored = 0;
  return DecodeUintvar(&p, end, &ignored) ? p : nullptr;
}

std::string HttpDate(uint32_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm_utc;
  // A time that cannot be converted gives an empty text, and the expiry line is then left out.
  if (!gmtime_r(&t, &tm_utc)) return std::string();
  LocalTime utc{};
  // tm_year counts from 1900 and tm_mon from 0, while LocalTime holds the full year and months
  // from 1.
  utc.Year = static_cast<uint16_t>(tm_utc.tm_year + 1900);
  utc.Month = static_cast<uint16_t>(tm_utc.tm_mon + 1);
  utc.DayOfWeek = static_cast<uint16_t>(tm_utc.tm_wday);
  utc.Day = static_cast<uint16_t>(tm_utc.tm_mday);
  utc.Hour = static_cast<uint16_t>(tm_utc.tm_hour);
  utc.Minute = static_cast<uint16_t>(tm_utc.tm_min);
  utc.Second = static_cast<uint16_t>(tm_utc.tm_sec);
  char text[64];
  FormatHttpDate(utc, text, sizeof text);
  return text;
}

// The header-text form of a copied expiry: seconds, or the date.
std::string ExpiryText(const Copied& c) {
  // In kSevenDays the 0x05 is skipped, 0x81 marks relative time, and the integer 03 09 3A 80 is
  // three octets, 0x093A80 = 604800. A value marked 0x80 is an absolute time and becomes a date.
  const uint8_t* p = SkipValueLength(c.value(), c.end());
  if (!p || p >= c.end()) return std::string();
  uint8_t kind = *p++;
  uint32_t value = 0;
  if (kind == 0x81 && DecodeWspIntegerValue(&p, c.end(), &value)) return std::to_string(value);
  if (kind == 0x80 && DecodeWspLongInteger(&p, c.end(), &value)) return HttpDate(value);
  return std::string();
}

// The address text of a copied From (address present, a plain text).
std::string FromText(const Copied& c) {
  const uint8_t* p = SkipValueLength(c.value(), c.end());
  // The test on p + 1 makes p[1] readable. An address that does not start with a printable
  // character gives no text.
  if (!p || p + 1 >= c.end() || *p != 0x80 || !IsPrintable(p[1])) return std::string();
  return TextOf(p + 1, c.end());
}

}  // namespace

MMSNotificationFault BuildMMSNotification(const MMSNotificationRequest& r, std::vector<uint8_t>* pdu,
                                          std::vector<std::string>* header_lines) {
  pdu->clear();
  header_lines->clear();
  uint8_t buffer[kMMSNotificationMaxOctets];
  OctetWriter out(buffer, sizeof buffer);
  auto room = [&] { return out.capacity() - out.length(); };
  auto put_copy = [&](const Copied& c) { out.Put(c.octets, c.length); };
  Copied c;

  // Message type: the fetched message must be a retrieved message.
  if (r.fetched) {
    // Room for two octets is enough for the code and its one-octet value.
    if (!Copy(r, kMmsFieldMessageType, 2, &c) || c.octets[1] != kMmsRetrieveConf)
      return MMSNotificationFault::NotRetrieveConf;
  }
  out.Put(kMmsFieldMessageType);
  out.Put(kMmsNotificationInd);
  header_lines->push_back("X-Mms-Message-Type: m-notification-ind");

  // Transaction id.
  char id[16];
  // Formatted even when an id is copied, because the header line falls back to it if the copied id
  // does not start with a printable character.
  std::snprintf(id, sizeof id, "%08X", r.new_transaction_id);
  if (Copy(r, kMmsFieldTransactionId, room(), &c)) {
    put_copy(c);
    header_lines->push_back("X-Mms-Transaction-ID: " + (IsPrintable(c.octets[1]) ? TextOf(c.value(), c.end()) : id));
  } else {
    out.Put(kMmsFieldTransactionId);
    // The added one sends the terminating NUL, which ends a text value.
    out.Put(id, std::char_traits<char>::length(id) + 1);
    header_lines->push_back(std::string("X-Mms-Transaction-ID: ") + id);
  }

  // Version.
  if (r.fetched) {
    if (!Copy(r, kMmsFieldVersion, room(), &c)) return MMSNotificationFault::NoVersion;
    put_copy(c);
    uint8_t v = c.octets[1];
    if (v & 0x80) {
      char text[16];
      // A low half of 0x0F means that there is no minor version: 0x92 reads as "1.2" and 0x9F as
      // "1".
      if ((v & 0x0F) == 0x0F) {
        std::snprintf(text, sizeof text, "%u", (v >> 4) & 7u);
      } else {
        std::snprintf(text, sizeof text, "%u.%u", (v >> 4) & 7u, v & 0x0Fu);
      }
      header_lines->push_back(std::string("X-Mms-MMS-Version: ") + text);
    }
  } else {
    out.Put(kMmsFieldVersion);
    out.Put(0x90);
    header_lines->push_back("X-Mms-MMS-Version: 1.0");
  }

  // From.
  if (r.with_sender) {
    if (!r.from.empty()) {
      // The address is built apart because its length has to be written before it. Up to 30 octets
      // the length is a single octet; from 31 on it is 31 followed by a uintvar.
      uint8_t value[kMMSNotificationMaxOctets];
      OctetWriter address(value, sizeof value);
      address.Put(0x80);
      EncodeWspEncodedString(r.from.c_str(), address);
      if (address.overflow()) return MMSNotificationFault::TooLarge;
      out.Put(kMmsFieldFrom);
      if (address.length() > 30) {
        out.Put(31);
        EncodeUintvar(address.length(), out);
      } else {
        out.Put(static_cast<uint8_t>(address.length()));
      }
      out.Put(value, address.length());
      header_lines->push_back("From: " + Clean(r.from));
    } else if (Copy(r, kMmsFieldFrom, room(), &c)) {
      put_copy(c);
      // The PDU gets the copied field even when no text can be read from it; only the header line
      // is left out.
      std::string text = FromText(c);
      if (!text.empty()) header_lines->push_back("From: " + text);
    }
  }

  // Subject.
  if (r.with_subject) {
    if (!r.subject.empty()) {
      out.Put(kMmsFieldSubject);
      EncodeWspEncodedString(r.subject.c_str(), out);
      header_lines->push_back("Subject: " + Clean(r.subject));
    } else if (Copy(r, kMmsFieldSubject, room(), &c)) {
      put_copy(c);
      if (IsPrintable(c.octets[1])) header_lines->push_back("Subject: " + TextOf(c.value(), c.end()));
    } else {
      static const char kNoSubject[] = "(no subject)";
      out.Put(kMmsFieldSubject);
      out.Put(kNoSubject, sizeof kNoSubject);
      if (r.header_text_is_notification) header_lines->push_back(std::string("Subject: ") + kNoSubject);
    }
  }

  if (r.with_class_size_expiry) {
    static const char* const kClasses[] = {"Personal", "Advertisement", "Informational", "Auto"};
    if (Copy(r, kMmsFieldMessageClass, room(), &c)) {
      put_copy(c);
      // The test keeps the index within the four names; other classes are copied to the PDU
      // without a header line.
      if (c.octets[1] >= 0x80 && c.octets[1] <= 0x83)
        header_lines->push_back(std::string("X-Mms-Message-Class: ") + kClasses[c.octets[1] - 0x80]);
    } else {
      out.Put(kMmsFieldMessageClass);
      out.Put(0x80);
      header_lines->push_back("X-Mms-Message-Class: Personal");
    }

    uint32_t size = r.max_size ? r.max_size : kDefaultSize;
    // shown goes to the header line and size to the PDU. A fetched message of 50000 octets with a
    // maximum of 40000 is announced as 40000 and shown as 50000; without a maximum but with
    // convert_images it is announced as 30000.
    uint32_t shown = size;
    if (r.fetched) {
      uint32_t length = r.message_length;
      shown = length;
      if (r.max_size) {
        size = length < r.max_size ? length : r.max_size;
      } else if (r.convert_images && length >= kDefaultSize) {
        size = kDefaultSize;
      } else {
        size = length;
      }
    }
    out.Put(kMmsFieldMessageSize);
    EncodeWspLongInteger(size, out);
    header_lines->push_back("X-Mms-Message-Size: " + std::to_string(shown));

    if (Copy(r, kMmsFieldExpiry, room(), &c)) {
      put_copy(c);
      std::string text = ExpiryText(c);
      if (!text.empty()) header_lines->push_back("X-Mms-Expiry: " + text);
    } else {
      out.Put(kMmsFieldExpiry);
      out.Put(kSevenDays, sizeof kSevenDays);
      header_lines->push_back("X-Mms-Expiry: 604800");
    }
  }

  if (!r.url.empty()) {
    out.Put(kMmsFieldContentLocation);
    out.Put(r.url.c_str(), r.url.size() + 1);
    header_lines->push_back("X-Mms-Content-Location: " + Clean(r.url));
  }
  // Single writes are not checked, so this test decides for the whole PDU.
  if (out.overflow()) {
    header_lines->clear();
    return MMSNotificationFault::TooLarge;
  }
  pdu->assign(buffer, buffer + out.length());
  return MMSNotificationFault::None;
}

// The push starts with the transaction id, PDU type 6 and the header length, which must match the
// octets up to the PDU. The text form has 32 octets of type and 2 more, 34 = 0x22; the short form
// has 3. A change to either header needs its length changed too, as ParseWapPushMMS finds the body
// by it.
std::string MMSNotificationPushHex(uint8_t transaction_id, bool nokia_text_type, const std::vector<uint8_t>& pdu) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(16 + 80 + 2 * pdu.size());
  hex += kDigits[transaction_id >> 4];
  hex += kDigits[transaction_id & 15];
  hex += "06";
  if (nokia_text_type) {
    hex += "22";
    hex += "6170706C69636174696F6E2F766E";
    hex += "642E7761702E6D6D732D6D657373";
    hex += "61676500";
    hex += "AF84";
  } else {
    hex += "03BEAF84";
  }
  for (uint8_t octet : pdu) {
    hex += kDigits[octet >> 4];
    hex += kDigits[octet & 15];
  }
  return hex;
}
