/*
 * Builds the binary MMS PDUs that delivery passes on to phones and service-provider queues, and
 * reads the fields and addresses they need out of a submitted PDU and its recipient entries. A
 * builder appends one field after another to a byte vector: taken-over fields come through
 * CopiedMmsField, new ones are encoded from the caller's values by the Put helpers. An empty
 * vector stands for a missing field, so the builder either adds nothing or puts a default in its
 * place. The order of the appends is the order in the PDU, which is why Content-Type comes last
 * before a body. No state is kept between calls.
 */
#include "mmsc/delivery/reportpdus.h"

#include <cstring>

#include "common/base64.h"
#include "common/text.h"
#include "gateway/encoders/octets.h"
#include "gateway/encoders/wspvalues.h"
#include "mmsc/delivery/wspcontenttype.h"

namespace {

// The room FindMMSHeader copies one field into.
constexpr uint32_t kFieldRoom = 2048;
constexpr size_t kApplicIdMax = 99;
// A fixed figure for the notification; it is not computed from the message that
// BuildReadReportMessage makes.
constexpr uint32_t kAnnouncedReadReport = 500;
// Compared with the length of the whole entry list, so Bcc entries and empty slots count towards
// it too.
constexpr int kToCcEntriesMax = 10;

void PutOctets(std::vector<uint8_t>* out, const std::vector<uint8_t>& field) {
  out->insert(out->end(), field.begin(), field.end());
}

// A missing field comes back empty and adds nothing, so callers can list optional codes without
// testing for each.
void PutCopied(std::vector<uint8_t>* out, const uint8_t* pdu, uint32_t size, uint8_t code) {
  PutOctets(out, CopiedMmsField(pdu, size, code));
}

// A copied field when it holds more than its code and one byte.
std::vector<uint8_t> CopiedLonger(const uint8_t* pdu, uint32_t size, uint8_t code) {
  std::vector<uint8_t> f = CopiedMmsField(pdu, size, code);
  // An empty text leaves just its code and the NUL, such as 96 00, and is treated like an absent
  // field.
  if (f.size() <= 2) f.clear();
  return f;
}

void PutText(std::vector<uint8_t>* out, uint8_t code, const std::string& text) {
  out->push_back(code);
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
}

void PutUintvar(std::vector<uint8_t>* out, uint32_t value) {
  // A 32-bit value needs at most five uintvar octets of seven bits each, so eight bytes are
  // enough.
  uint8_t buf[8];
  OctetWriter w(buf, sizeof buf);
  EncodeUintvar(value, w);
  out->insert(out->end(), buf, buf + w.length());
}

// A value length: one octet up to 30, else 0x1F and a uintvar.
void PutValueLength(std::vector<uint8_t>* out, uint32_t length) {
  // 31 itself is the escape octet, so it can't stand for a length: 30 is written 1E, 31 becomes 1F
  // 1F and 200 becomes 1F 81 48.
  if (length <= 30) {
    out->push_back(static_cast<uint8_t>(length));
  } else {
    out->push_back(0x1F);
    PutUintvar(out, length);
  }
}

void PutDate(std::vector<uint8_t>* out, uint32_t now) {
  uint8_t buf[8];
  OctetWriter w(buf, sizeof buf);
  // The value is encoded before the code is written, so a time that can't be encoded drops the
  // whole field. A code left without its value would make a reader take the next field's code for
  // the value.
  if (!EncodeWspLongInteger(now, w) || w.overflow()) return;
  out->push_back(0x85);
  out->insert(out->end(), buf, buf + w.length());
}

// Date copied when longer than 2 bytes, else the time given.
void PutCopiedDateOrNow(std::vector<uint8_t>* out, const uint8_t* pdu, uint32_t size, uint32_t now) {
  std::vector<uint8_t> date = CopiedLonger(pdu, size, 0x85);
  if (!date.empty()) {
    PutOctets(out, date);
  } else {
    PutDate(out, now);
  }
}

// An address field: value length (text + token + NUL), 0x80, text, NUL.
void PutAddress(std::vector<uint8_t>* out, uint8_t code, const std::string& text) {
  out->push_back(code);
  // The 2 counts the token and the NUL: "+123/TYPE=PLMN" has 14 characters, so the length octet is
  // 0x10.
  PutValueLength(out, static_cast<uint32_t>(text.size()) + 2);
  out->push_back(0x80);
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
}

// One octet at a time: GCC 12 misreads an initializer-list insert into a
// small vector as an overflow (-Wstringop-overflow) in optimised builds.
void PutOctets(std::vector<uint8_t>* out, std::initializer_list<uint8_t> octets) {
  for (uint8_t octet : octets) out->push_back(octet);
}

void PutHeaderStart(std::vector<uint8_t>* out, uint8_t type, uint8_t version) {
  // A PDU with a transaction id carries it between type and version, so the builders of such PDUs
  // write these octets themselves.
  PutOctets(out, {0x8C, type, 0x8D, version});
}

// To for "TO: " and "D-TO: ", Cc for "CC: " and "D-CC: "; nothing for the
// others and for empty addresses.
void PutEntryAddresses(std::vector<uint8_t>* out, const char* const* entries, int count) {
  for (int i = 0; i < count; ++i) {
    std::string prefix;
    const char* address = MmsEntryAddress(entries[i], &prefix);
    if (!*address) continue;
    // The prefix can be compared exactly because MmsEntryAddress returns its table's spelling,
    // whatever the entry's case. Bcc entries match neither line, which keeps those recipients out
    // of a PDU that others read.
    if (prefix == "TO:" || prefix == "D-TO:") PutText(out, 0x97, VaspEntryAddress(address));
    if (prefix == "CC:" || prefix == "D-CC:") PutText(out, 0x82, VaspEntryAddress(address));
  }
}

std::string CutAt(std::string text, const char* at) {
  // The hit points into text's own buffer, so its distance from the start is the length to keep;
  // without a hit the text comes back whole.
  const char* hit = FindNoCase(text.c_str(), at);
  if (hit) text.resize(static_cast<size_t>(hit - text.c_str()));
  return text;
}

}  // namespace

const char* MmsEntryAddress(const char* entry, std::string* prefix) {
  static const char* const kPrefixes[] = {"D-TO:", "D-CC:", "BCC:", "TO:", "CC:"};
  // The result points into the entry and is valid only as long as the entry is; a null entry reads
  // as an empty one. One prefix at most is taken off.
  const char* p = entry ? entry : "";
  if (prefix) prefix->clear();
  for (const char* pre : kPrefixes) {
    if (TextStartsWithNoCase(p, pre)) {
      if (prefix) *prefix = pre;
      p += strlen(pre);
      break;
    }
  }
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

std::vector<uint8_t> CopiedMmsField(const uint8_t* pdu, uint32_t size, uint8_t code) {
  // FindMMSHeader writes straight into the vector, so it starts at full room and is cut to the
  // reported length afterwards.
  std::vector<uint8_t> field(kFieldRoom);
  uint32_t length = 0;
  // A code at the very end, without its value, is no field.
  if (!pdu || !FindMMSHeader(pdu, size, code, field.data(), &length, kFieldRoom) || length < 2) return {};
  field.resize(length);
  return field;
}

std::string CopiedMmsText(const uint8_t* pdu, uint32_t size, uint8_t code) {
  std::vector<uint8_t> f = CopiedLonger(pdu, size, code);
  if (f.empty()) return "";
  // Bounding the string by the field's length first keeps the search for the NUL inside the field,
  // even when the text has none.
  std::string text(reinterpret_cast<const char*>(f.data() + 1), f.size() - 1);
  return text.c_str();
}

long MmsBodyOffset(const uint8_t* pdu, uint32_t size) {
  if (!pdu) return -1;
  const uint8_t* p = pdu;
  const uint8_t* end = pdu + size;
  while (p < end) {
    uint8_t code = *p;
    // A code with its top bit set is a single octet; anything else begins a header named by text,
    // whose name is stepped over as an element of its own.
    const uint8_t* value = (code & 0x80) ? p + 1 : WspElementEnd(p, end);
    if (!value || value >= end) return -1;
    const uint8_t* next = WspElementEnd(value, end);
    if (!next) return -1;
    p = next;
    // The value has been passed by now, so p stands on the first body byte; walking on would read
    // the body as headers.
    if (code == 0x84) break;
  }
  return static_cast<long>(p - pdu);
}

std::string WithPlmnSuffix(const std::string& address) {
  // An address that already has a type is left alone, so a second call adds no second suffix:
  // "+123" becomes "+123/TYPE=PLMN" and stays so.
  if (address.empty() || address.find('@') != std::string::npos || FindNoCase(address.c_str(), "/TYPE="))
    return address;
  return address + "/TYPE=PLMN";
}

std::string VaspEntryAddress(const std::string& address) {
  for (const char* push : {"/TYPE=WAPP", "/TYPE=SMSP"}) {
    if (FindNoCase(address.c_str(), push)) return CutAt(address, push) + "/TYPE=PLMN";
  }
  if (FindNoCase(address.c_str(), "/TYPE=VASP")) {
    std::string cut = CutAt(address, "/TYPE=VASP");
    // "+123/TYPE=VASP:x" becomes "+123/TYPE=PLMN", while "a@b/TYPE=VASP:x" becomes "a@b", as a
    // mail address takes no phone type.
    return address.find('@') != std::string::npos ? cut : cut + "/TYPE=PLMN";
  }
  return address;
}

std::string MmsStatusSubject(const uint8_t* pdu, uint32_t size, size_t max_length) {
  std::vector<uint8_t> f = CopiedLonger(pdu, size, 0x96);
  std::string result;
  if (!f.empty()) {
    const uint8_t* v = f.data() + 1;
    const uint8_t* end = f.data() + f.size();
    // A first octet of 1 to 31 is a value length, with the charset and then the text behind it;
    // otherwise the value is plain text.
    if (*v >= 1 && *v <= 31) {
      const uint8_t* p = v + 1;
      uint32_t length = *v;
      // The decoded length serves only to move p on to the charset, since the field's end bounds
      // the text. If it can't be read, p is set to the end and the subject stays empty.
      if (*v == 31 && !DecodeUintvar(&p, end, &length)) p = end;
      uint32_t charset = 0;
      if (p < end && DecodeWspIntegerValue(&p, end, &charset)) {
        std::string t(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
        t = t.c_str();
        char name[64];
        GetCharsetName(charset, name, sizeof name);
        // Encoding happens in place and turns a byte into at most three characters, such as "=C3",
        // hence three times the text plus the NUL.
        std::vector<char> buf(t.size() * 3 + 1);
        memcpy(buf.data(), t.c_str(), t.size() + 1);
        QEncodeText(buf.data(), buf.size());
        result = std::string("=?") + name + "?Q?" + buf.data() + "?=";
      }
    } else {
      result.assign(reinterpret_cast<const char*>(v), static_cast<size_t>(end - v));
      result = result.c_str();
    }
  }
  if (result.size() > max_length) result.resize(max_length);
  return result;
}

std::string MmsApplicId(const uint8_t* pdu, uint32_t size, uint8_t code) {
  std::vector<uint8_t> f = CopiedMmsField(pdu, size, code);
  // Only a value that starts as text is accepted; a length octet or a token gives an empty result.
  if (f.size() < 2 || f[1] < 0x20 || f[1] > 0x7F) return "";
  std::string t(reinterpret_cast<const char*>(f.data() + 1), f.size() - 1);
  t = t.c_str();
  if (t.size() > kApplicIdMax) t.resize(kApplicIdMax);
  return t;
}

std::vector<uint8_t> BuildPhoneDeliveryReport(const uint8_t* pdu, uint32_t size, uint8_t version,
                                              const std::string& message_id, const std::string& to,
                                              uint32_t now) {
  std::vector<uint8_t> out;
  PutHeaderStart(&out, 0x86, version);
  PutText(&out, 0x8B, message_id);
  PutText(&out, 0x97, to);
  PutDate(&out, now);
  // There is no default here: when the source has no status, the report has none either.
  PutCopied(&out, pdu, size, 0x95);
  return out;
}

std::vector<uint8_t> BuildPhoneReadReport(const uint8_t* pdu, uint32_t size, uint8_t version, const std::string& to,
                                          const std::string& sender, uint32_t now) {
  std::vector<uint8_t> out;
  PutHeaderStart(&out, 0x88, version);
  PutOctets(&out, CopiedLonger(pdu, size, 0x8B));
  PutText(&out, 0x97, to);
  PutAddress(&out, 0x89, sender);
  PutCopiedDateOrNow(&out, pdu, size, now);
  std::vector<uint8_t> status = CopiedMmsField(pdu, size, 0x9B);
  if (status.empty()) status = {0x9B, 0x80};
  PutOctets(&out, status);
  return out;
}

std::vector<uint8_t> BuildReadReportMessage(const uint8_t* pdu, uint32_t size, const ReadReportMessage& m) {
  std::vector<uint8_t> out;
  PutHeaderStart(&out, 0x84, m.Version);
  PutText(&out, 0x8B, m.MessageID);
  PutCopiedDateOrNow(&out, pdu, size, m.Now);
  PutAddress(&out, 0x89, m.Sender);
  PutText(&out, 0x97, m.To);
  PutText(&out, 0x96, "Read: " + m.Subject);
  // Content-Type (84 A3) must close the headers because the multipart body follows at once.
  PutOctets(&out, {0x8A, 0x83, 0x84, 0xA3});
  std::string text = "Message read:  " + m.Subject + "\r\n" + m.When;
  // One part, whose headers take one octet, the 0x83 for text/plain. The data length counts the
  // text alone: for the subject "Hi" that is 15 + 2 + 2 characters plus those of When.
  PutUintvar(&out, 1);
  PutUintvar(&out, 1);
  PutUintvar(&out, static_cast<uint32_t>(text.size()));
  out.push_back(0x83);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

std::vector<uint8_t> BuildReadReportNotification(const uint8_t* pdu, uint32_t size, uint8_t version,
                                                 const std::string& transaction_id, const std::string& sender,
                                                 bool no_sender, bool no_subject, const std::string& link) {
  std::vector<uint8_t> out = {0x8C, 0x82};
  PutText(&out, 0x98, transaction_id);
  PutOctets(&out, {0x8D, version});
  if (!no_sender) PutAddress(&out, 0x89, sender);
  if (!no_subject) PutOctets(&out, CopiedLonger(pdu, size, 0x96));
  PutOctets(&out, {0x8A, 0x83, 0x8E});
  uint8_t buf[8];
  OctetWriter w(buf, sizeof buf);
  EncodeWspLongInteger(kAnnouncedReadReport, w);
  out.insert(out.end(), buf, buf + w.length());
  // The expiry value is 5 octets long: 0x81 marks a relative time, then three octets, 09 3A 80,
  // give 604800 seconds, or 7 days.
  PutOctets(&out, {0x88, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80});
  PutText(&out, 0x83, link);
  return out;
}

std::vector<uint8_t> BuildVaspDeliveryReport(const uint8_t* pdu, uint32_t size, const std::string& message_id,
                                             const std::string& to, uint32_t now) {
  std::vector<uint8_t> out;
  PutHeaderStart(&out, 0x86, 0x90);
  PutText(&out, 0x8B, message_id);
  // A value length is followed by the charset in an encoded string: without
  // it no reader takes the text for an address.
  out.push_back(0x97);
  // The 2 covers the charset octet and the NUL around the text.
  PutValueLength(&out, static_cast<uint32_t>(to.size()) + 2);
  out.push_back(0xEA);
  out.insert(out.end(), to.begin(), to.end());
  out.push_back(0);
  std::vector<uint8_t> date = CopiedMmsField(pdu, size, 0x85);
  if (!date.empty()) {
    PutOctets(&out, date);
  } else {
    PutDate(&out, now);
  }
  std::vector<uint8_t> status = CopiedMmsField(pdu, size, 0x95);
  if (status.empty()) status = {0x95, 0x81};
  PutOctets(&out, status);
  return out;
}

std::vector<uint8_t> BuildVaspReadReport(const uint8_t* pdu, uint32_t size, const std::string& from,
                                         const char* const* entries, int count, uint32_t now) {
  std::vector<uint8_t> out;
  PutHeaderStart(&out, 0x88, 0x92);
  PutOctets(&out, CopiedLonger(pdu, size, 0x8B));
  PutAddress(&out, 0x89, from);
  PutEntryAddresses(&out, entries, count);
  PutCopiedDateOrNow(&out, pdu, size, now);
  std::vector<uint8_t> status = CopiedMmsField(pdu, size, 0x9B);
  if (status.empty()) status = {0x9B, 0x80};
  PutOctets(&out, status);
  return out;
}

bool BuildVaspSendReq(const uint8_t* pdu, uint32_t size, const VaspSendReq& r, const char* const* entries,
                      int count, std::vector<uint8_t>* out) {
  // The fields are walked before out is touched, so a false return leaves the caller's vector as
  // it was. A null PDU also ends here, before the body copy uses the pointer.
  long body = MmsBodyOffset(pdu, size);
  if (body < 0) return false;
  out->clear();
  PutOctets(out, {0x8C, 0x80});
  char id[16];
  // Padded to eight hex digits: message number 255 gives "000000FF".
  snprintf(id, sizeof id, "%08X", r.MessageNumber);
  PutText(out, 0x98, id);
  // One of these three fields is enough to raise the version from 1.0 to 1.3.
  bool applic = !CopiedMmsField(pdu, size, 0xB7).empty() || !CopiedMmsField(pdu, size, 0xB8).empty() ||
                !CopiedMmsField(pdu, size, 0xB9).empty();
  PutOctets(out, {0x8D, static_cast<uint8_t>(applic ? 0x93 : 0x90)});
  PutText(out, 0x8B, r.MessageID);
  std::vector<uint8_t> date = CopiedMmsField(pdu, size, 0x85);
  if (!date.empty()) {
    PutOctets(out, date);
  } else {
    PutDate(out, r.Now);
  }
  PutAddress(out, 0x89, r.From);
  // Above the limit the list is not shortened: with 11 entries the PDU names no To or Cc at all.
  if (count <= kToCcEntriesMax) PutEntryAddresses(out, entries, count);
  PutOctets(out, CopiedLonger(pdu, size, 0x96));
  for (uint8_t code : {0x8A, 0x88, 0x87, 0x8F, 0x94, 0x86}) PutCopied(out, pdu, size, code);
  // The submitter's read-report request passes on only when the setting allows it.
  if (r.ReadReceipt) PutCopied(out, pdu, size, 0x90);
  for (uint8_t code : {0xA2, 0xA3, 0xA4, 0x9C, 0x9D, 0x9F, 0x9E}) PutCopied(out, pdu, size, code);
  for (uint8_t code : {0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC}) PutCopied(out, pdu, size, code);
  std::vector<uint8_t> type = CopiedMmsField(pdu, size, 0x84);
  if (type.empty()) type = {0x84, 0xA3};
  PutOctets(out, type);
  // The offset lies behind the submitted Content-Type, so that field isn't copied twice. Without
  // one the offset equals the size and no body is appended.
  out->insert(out->end(), pdu + body, pdu + size);
  return true;
}
