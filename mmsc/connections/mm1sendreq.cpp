/*
 * Turns a queued PDU into the m-send-req for one batch of recipients, working only on spans inside
 * the given buffer. A first walk over the header collects the listed To and Cc addresses, the
 * Content-Type field and the start of the body. The new header is then written with type,
 * transaction id and version first and Content-Type last, and the body octets follow unchanged.
 * Each copied field is found by a walk of its own, so the output order follows the table and not
 * the queued PDU.
 */
#include "mmsc/connections/mm1sendreq.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "gateway/encoders/mmsfields.h"
#include "gateway/encoders/octets.h"
#include "gateway/encoders/wspvalues.h"
#include "mmsc/connections/routehttptext.h"
#include "mmsc/delivery/mmsvalues.h"

namespace {

constexpr uint8_t kBcc = 0x81, kCc = 0x82, kContentType = 0x84, kFrom = 0x89, kMessageType = 0x8C,
                  kVersion = 0x8D, kReadReport = 0x90, kSubject = 0x96, kTo = 0x97, kTransactionId = 0x98,
                  kApplicId = 0xB7, kReplyApplicId = 0xB8;

// Fields copied whole from the queued PDU, in this order, when the version
// sent knows them (by the shared field table); the read report request only
// with read receipts on.
constexpr uint8_t kCopied[] = {0x8A, 0x88, 0x87, 0x8F, 0x94, 0x86, kReadReport, 0xA2, 0xA3, 0xA4,
                               0x9C, 0x9D, 0x9F, 0x9E, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC};

// A text with the octets no Text-string may carry removed: a control
// octet first would be read as a value length and take the next fields
// with it.
std::string PduText(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (static_cast<uint8_t>(c) >= 0x20 && c != 0x7F) out.push_back(c);
  }
  return out;
}

void PutCleanText(std::vector<uint8_t>* out, std::string_view text) {
  std::string clean = PduText(text);
  // A first octet of 0x80 or above would be read as a token or short integer, so the quote octet
  // 0x7F goes before it. Text that starts with C3 A9 is written as 7F C3 A9 and so on; empty text
  // is just the terminator.
  if (!clean.empty() && static_cast<uint8_t>(clean[0]) >= 0x80) out->push_back(0x7F);
  out->insert(out->end(), clean.begin(), clean.end());
  out->push_back(0);
}

// Walks the header fields of a PDU up to its Content-Type, handing each
// field's code and value span to visit; false when the header is cut short.
template <typename Visit>
bool WalkFields(const uint8_t* pdu, const uint8_t* end, const uint8_t** body, Visit visit) {
  const uint8_t* p = pdu;
  while (p < end) {
    uint8_t name = *p;
    // The field name is one WSP element itself, so its end is where the value starts. A name that
    // is the last octet has no value and makes the header cut short.
    const uint8_t* value = WspElementEnd(p, end);
    if (!value || value >= end) return false;
    const uint8_t* next = WspElementEnd(value, end);
    if (!next) return false;
    visit(name, p, value, next);
    // Content-Type closes the header. Walking on would read body octets as fields, so the walk
    // stops once visit has seen it.
    if (name == kContentType) {
      *body = next;
      return true;
    }
    p = next;
  }
  *body = end;
  // A header that ends without a Content-Type still counts as whole; the body is then the empty
  // span at end.
  return true;
}

// The text of an Encoded-string-value (charset octets left as they are).
std::string EncodedText(const uint8_t* value, const uint8_t* end) {
  const uint8_t* p = value;
  // A first octet below 0x20 is a value length, with 0x1F announcing a uintvar. The length is only
  // stepped over, because end already bounds the value. In 07 EA followed by text, 07 is the
  // length and EA the charset 106 (UTF-8).
  if (p < end && *p < 0x20) {
    uint32_t length = 0;
    if (*p == 0x1F) {
      ++p;
      if (!DecodeUintvar(&p, end, &length)) return std::string();
    } else {
      length = *p++;
    }
    uint32_t mib = 0;
    if (!DecodeWspIntegerValue(&p, end, &mib)) return std::string();
  }
  if (p < end && *p == 0x7F) ++p;
  // When the terminator is missing, find returns end, so the copy stays inside the value.
  const uint8_t* stop = std::find(p, end, static_cast<uint8_t>(0));
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(stop - p));
}

}  // namespace

std::vector<uint8_t> BuildMm1SendReq(const uint8_t* pdu, size_t size, const Mm1SendInput& in) {
  std::vector<uint8_t> out;
  const uint8_t* end = pdu + size;
  const uint8_t* body = nullptr;
  std::vector<std::string> listed_to;
  std::vector<std::string> listed_cc;
  const uint8_t* content_type = nullptr;
  const uint8_t* content_type_end = nullptr;
  bool whole = WalkFields(pdu, end, &body, [&](uint8_t code, const uint8_t* field, const uint8_t* value,
                                                const uint8_t* next) {
    if (code == kTo) listed_to.push_back(EncodedText(value, next));
    if (code == kCc) listed_cc.push_back(EncodedText(value, next));
    if (code == kContentType) {
      content_type = field;
      content_type_end = next;
    }
  });
  if (!whole) return out;
  auto listed = [](const std::vector<std::string>& list, const std::string& address) {
    for (const std::string& a : list) {
      // The listed address gets its routing form here because the recipient it is compared with
      // already has it; without that, two spellings of one address would not match and the
      // recipient would become Bcc.
      if (strcasecmp(EaifRoutingForm(a).c_str(), address.c_str()) == 0) return true;
    }
    return false;
  };
  out.reserve(size + 4096);
  // The fallback to 0x90 also narrows the copied fields below to those known since 1.0.
  uint8_t version = in.Version >= 0x90 && in.Version <= 0x93 ? in.Version : 0x90;
  out.push_back(kMessageType);
  out.push_back(0x80);
  char id[9];
  snprintf(id, sizeof id, "%08X", in.Transaction);
  out.push_back(kTransactionId);
  PutCleanText(&out, id);
  out.push_back(kVersion);
  out.push_back(version);
  out.push_back(kFrom);
  std::string from = PduText(in.Sender);
  if (from.empty() || in.InsertAddress) {
    out.push_back(0x01);
    out.push_back(0x81);
  } else {
    // The length counts the address-present token and the terminator as well. A sender of 28
    // characters gives 30 and fits the one-octet form; 29 gives 31 and is written as 1F 1F.
    uint32_t length = static_cast<uint32_t>(from.size() + 2);
    if (length <= 30) {
      out.push_back(static_cast<uint8_t>(length));
    } else {
      out.push_back(0x1F);
      uint8_t digits[5];
      OctetWriter writer(digits, sizeof digits);
      EncodeUintvar(length, writer);
      out.insert(out.end(), digits, digits + writer.length());
    }
    out.push_back(0x80);
    out.insert(out.end(), from.begin(), from.end());
    out.push_back(0);
  }
  for (const std::string& recipient : in.Recipients) {
    std::string address = EaifRoutingForm(PduText(recipient));
    uint8_t code = kBcc;
    // To is tested before Cc, so an address listed as both goes out as To.
    if (!in.ForceBcc && listed(listed_to, address)) {
      code = kTo;
    } else if (!in.ForceBcc && listed(listed_cc, address)) {
      code = kCc;
    }
    out.push_back(code);
    PutCleanText(&out, address);
  }
  std::string subject = HeaderLineValue(in.Subject);
  out.push_back(kSubject);
  // Control characters travel with a charset, as 8-bit ones do, inside the
  // value's own length.
  bool encoded = std::any_of(subject.begin(), subject.end(), [](char c) {
    return static_cast<uint8_t>(c) >= 0x80 || static_cast<uint8_t>(c) < 0x20 || c == 0x7F;
  });
  if (encoded) {
    std::vector<uint8_t> encoded(subject.size() * 3 + 16);
    size_t used = EncodeMmsEncodedStringValue(subject.c_str(), encoded.data(), encoded.size());
    // The Subject code is already in the output, so a failed encoding must still leave a value
    // behind it: an empty text.
    if (used == 0) {
      out.push_back(0);
    } else {
      out.insert(out.end(), encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(used));
    }
  } else {
    PutCleanText(&out, subject);
  }
  for (uint8_t copied : kCopied) {
    const MmsFieldRow* row = FindMmsFieldByCode(copied);
    // A field that came with minor version 2 gives 0x92 here and is skipped when 0x91 is sent.
    if (!row || (0x90 | row->since_minor) > version || (copied == kReadReport && !in.ReadReceipt)) continue;
    const uint8_t* start = nullptr;
    const uint8_t* stop = nullptr;
    const uint8_t* ignored = nullptr;
    WalkFields(pdu, end, &ignored, [&](uint8_t code, const uint8_t* field, const uint8_t*, const uint8_t* next) {
      // Only the first occurrence is taken, so a repeated field is sent once.
      if (code == copied && !start) {
        start = field;
        stop = next;
      }
    });
    if (start) out.insert(out.end(), start, stop);
  }
  if (content_type) {
    out.insert(out.end(), content_type, content_type_end);
  } else {
    out.push_back(kContentType);
    // Without a Content-Type the first walk left body at end, so no octets follow this value.
    out.push_back(0xB3);
  }
  out.insert(out.end(), body, end);
  return out;
}

std::string Mm1ApplicText(const uint8_t* pdu, size_t size, bool reply) {
  std::string text;
  const uint8_t* ignored = nullptr;
  uint8_t wanted = reply ? kReplyApplicId : kApplicId;
  WalkFields(pdu, pdu + size, &ignored, [&](uint8_t code, const uint8_t*, const uint8_t* value, const uint8_t* next) {
    // The first usable value wins. One that starts with a length or a token octet is passed over.
    // The walk's result is not looked at, so a header cut short after the field still yields its
    // text.
    if (code != wanted || !text.empty() || value >= next || *value < 0x20 || *value > 0x7F) return;
    const uint8_t* stop = std::find(value, next, static_cast<uint8_t>(0));
    text.assign(reinterpret_cast<const char*>(value), static_cast<size_t>(std::min<ptrdiff_t>(stop - value, 99)));
  });
  return text;
}
