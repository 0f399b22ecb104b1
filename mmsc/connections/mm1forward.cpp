/*
 * Builds a new send request out of two PDUs: the forward request gives the transaction id and the
 * recipients, the stored message gives its descriptive fields and its whole content. Both are read
 * by the same field walker, which hands each header field to a callback that copies it or takes
 * notes. Output is appended as the walks go, so a failure halfway has to clear the partial PDU.
 * The stored message is walked second because its Content-Type position marks where the final copy
 * begins.
 */
#include "mmsc/connections/mm1forward.h"


#include <cstring>

#include "gateway/encoders/wspvalues.h"

namespace {

constexpr uint8_t kBcc = 0x81;
constexpr uint8_t kCc = 0x82;
constexpr uint8_t kContentType = 0x84;
constexpr uint8_t kFrom = 0x89;
constexpr uint8_t kMessageClass = 0x8A;
constexpr uint8_t kMessageType = 0x8C;
constexpr uint8_t kPriority = 0x8F;
constexpr uint8_t kSubject = 0x96;
constexpr uint8_t kTo = 0x97;
constexpr uint8_t kPreviouslySentBy = 0xA0;
constexpr uint8_t kPreviouslySentDate = 0xA1;
constexpr uint8_t kRetrieveConf = 0x84;
constexpr unsigned kMaxForwards = 100;

// A view into the walked PDU, valid as long as that buffer is. Start to End is the whole field and
// can be copied unchanged.
struct Field {
  uint8_t Code;
  const uint8_t* Start;  // the code
  const uint8_t* Value;
  const uint8_t* End;
};

// Walks the header fields up to Content-Type, calling visit for each; the
// position of Content-Type (or null when there is none). False when a field
// runs past the end.
template <typename Visit>
bool WalkFields(const uint8_t* p, const uint8_t* end, const uint8_t** content_type, Visit visit) {
  *content_type = nullptr;
  while (p < end) {
    const uint8_t* value = p + 1;
    // A first byte below 0x80 begins a header named by text, so the value starts after that text
    // and not one byte on.
    if (*p < 0x80) {
      value = WspElementEnd(p, end);
      if (!value) return false;
    }
    // Content-Type is the last header and the body follows it; walking further would read body
    // bytes as fields.
    if (*p == kContentType) {
      *content_type = p;
      return true;
    }
    // A code with no value after it counts as corrupt. This also guarantees the callback at least
    // one readable byte at Value.
    if (value >= end) return false;
    const uint8_t* next = WspElementEnd(value, end);
    if (!next) return false;
    visit(Field{*p, p, value, next});
    p = next;
  }
  return true;
}

// Lengths below 31 take one byte; longer ones are the byte 31 and a uintvar. So 30 becomes 1E, and
// 200 becomes 1F 81 48, as 200 is 1 * 128 + 72.
void PutValueLength(std::string* out, size_t length) {
  if (length < 31) {
    out->push_back(static_cast<char>(length));
    return;
  }
  out->push_back(31);
  uint8_t buffer[8];
  OctetWriter w(buffer, sizeof buffer);
  EncodeUintvar(static_cast<uint32_t>(length), w);
  out->append(reinterpret_cast<const char*>(buffer), w.length());
}

}  // namespace

MmsForwardBuild BuildForwardedSendReq(const uint8_t* request, size_t request_size, const uint8_t* stored,
                                      size_t stored_size, uint8_t version, uint32_t now_seconds) {
  MmsForwardBuild result;
  const uint8_t* stored_end = stored + stored_size;
  uint8_t type_field[4];
  uint32_t type_length = 0;
  // The size is tested before the cast, which would otherwise cut a larger size down to a wrong
  // one.
  if (stored_size > UINT32_MAX ||
      !FindMMSHeader(stored, static_cast<uint32_t>(stored_size), kMessageType, type_field, &type_length,
                     sizeof type_field) ||
      type_length < 2) {
    result.Status = 0xE4;
    result.Text = "Forwarded message missing message type header";
    return result;
  }
  if (type_field[1] != kRetrieveConf) {
    result.Status = 0xE4;
    result.Text = "Forwarded message is not in m-retrieve-conf format";
    return result;
  }

  std::string& out = result.Pdu;
  out.push_back(static_cast<char>(kMessageType));
  out.push_back(static_cast<char>(0x80));
  // An id that does not fit in these 500 bytes is treated like a missing one and replaced by
  // "nil".
  uint8_t transaction[500];
  uint32_t transaction_length = 0;
  if (request_size <= UINT32_MAX && FindMMSHeader(request, static_cast<uint32_t>(request_size), 0x98, transaction,
                                                  &transaction_length, sizeof transaction) &&
      transaction_length >= 2) {
    out.append(reinterpret_cast<const char*>(transaction), transaction_length);
  } else {
    // The length is given because the closing NUL belongs to the field: the code, three letters
    // and the NUL make 5 bytes.
    out.append("\x98nil\0", 5);
  }
  out.push_back(static_cast<char>(0x8D));
  out.push_back(static_cast<char>(version));
  // From: a Value-length of one, then the insert-address token.
  out.append("\x89\x01\x81", 3);

  const uint8_t* content_type = nullptr;
  // Recipient fields are copied whole and in the order of the request. A request without
  // Content-Type is fine here, as the pointer is set anew by the second walk.
  bool ok = WalkFields(request, request + request_size, &content_type, [&out](const Field& f) {
    if (f.Code == kBcc || f.Code == kCc || f.Code == kTo) {
      out.append(reinterpret_cast<const char*>(f.Start), static_cast<size_t>(f.End - f.Start));
    }
  });
  if (!ok) {
    result.Status = 0xE2;
    result.Text = "Corrupt Message, pointer past end of message";
    result.Pdu.clear();
    return result;
  }
  unsigned forwards = 0;
  std::string from;  // the Encoded-string-value of an address-present From
  ok = WalkFields(stored, stored_end, &content_type, [&](const Field& f) {
    switch (f.Code) {
      case kPreviouslySentBy:
        // Each earlier Previously-Sent-By field counts as one forward, and the fall through copies
        // it like the others.
        ++forwards;
        [[fallthrough]];
      case kMessageClass:
      case kPriority:
      case kSubject:
      case kPreviouslySentDate:
        out.append(reinterpret_cast<const char*>(f.Start), static_cast<size_t>(f.End - f.Start));
        break;
      case kFrom: {
        const uint8_t* q = f.Value;
        uint32_t length = 0;
        // The value opens with its length, either in one byte or as 31 and a uintvar. Any other
        // first byte leaves length 0, and the sender is then ignored.
        if (*q < 31) {
          length = *q++;
        } else if (*q == 31) {
          ++q;
          if (!DecodeUintvar(&q, f.End, &length)) length = 0;
        }
        // 0x80 marks an address that is present. The length includes this token, so a length of 7
        // leaves 6 bytes of address; the end is held to the end of the field.
        if (length > 1 && q < f.End && *q == 0x80) {
          const uint8_t* address = q + 1;
          const uint8_t* stop = q + length <= f.End ? q + length : f.End;
          if (address < stop) from.assign(reinterpret_cast<const char*>(address), static_cast<size_t>(stop - address));
        }
        break;
      }
      default:
        break;
    }
  });
  if (!ok) {
    result.Status = 0xE2;
    result.Text = "Corrupt Message, pointer past end of message";
    result.Pdu.clear();
    return result;
  }
  if (!content_type) {
    result.Status = 0xE2;
    result.Text = "Could not locate content-type header in forwarded message";
    result.Pdu.clear();
    return result;
  }
  if (forwards < kMaxForwards && !from.empty()) {
    // The sequence number is a short integer with the high bit set: the first forward gives 0x81,
    // the hundredth 0xE4. From 100 earlier forwards on, or without a sender address, the new pair
    // is left out but the message is still built.
    const uint8_t sequence = static_cast<uint8_t>(0x80 | (forwards + 1));
    out.push_back(static_cast<char>(kPreviouslySentBy));
    PutValueLength(&out, 1 + from.size());
    out.push_back(static_cast<char>(sequence));
    out += from;
    // The date is encoded aside first, because its length has to be written in front of it. The
    // added 1 in both lengths is the sequence byte.
    uint8_t date[12];
    OctetWriter w(date, sizeof date);
    EncodeWspLongInteger(now_seconds, w);
    out.push_back(static_cast<char>(kPreviouslySentDate));
    PutValueLength(&out, 1 + w.length());
    out.push_back(static_cast<char>(sequence));
    out.append(reinterpret_cast<const char*>(date), w.length());
  }
  out.append(reinterpret_cast<const char*>(content_type), static_cast<size_t>(stored_end - content_type));
  return result;
}
