/*
 * Rebuilds a posted read report into a new PDU from a chosen set of fields, so that anything else
 * in the posted one is not passed on. RebuildReadReport first runs WalkMmsRecipients, which
 * rejects a field running past the end and yields the recipient. FieldOf then fetches fields as
 * raw octets, which are joined in a fixed order, Message-ID and From being replaced when the
 * caller gives its own. On failure Corrupt and Why are set and Pdu is empty.
 */
#include "mmsc/connections/mm1reports.h"

#include <cstring>
#include <vector>

#include "gateway/encoders/wspvalues.h"
#include "mmsc/connections/mm1pdu.h"

namespace {

constexpr size_t kMaxReport = 2048;

// The whole field of that code (code and value), or empty.
std::string FieldOf(const uint8_t* pdu, size_t size, uint8_t code) {
  std::vector<uint8_t> field(kMaxReport);
  uint32_t length = 0;
  if (size > UINT32_MAX || !FindMMSHeader(pdu, static_cast<uint32_t>(size), code, field.data(), &length,
                                          static_cast<uint32_t>(field.size())) ||
      length < 2) {
    return "";
  }
  return std::string(reinterpret_cast<const char*>(field.data()), length);
}

void PutTextField(std::string* out, uint8_t code, const std::string& text) {
  out->push_back(static_cast<char>(code));
  if (!text.empty() && static_cast<uint8_t>(text[0]) >= 0x80) out->push_back(0x7F);
  // A NUL inside the text would end the value early, so it is left out.
  for (char c : text) {
    if (c != '\0') out->push_back(c);
  }
  out->push_back('\0');
}

}  // namespace

MmsReadReport RebuildReadReport(const uint8_t* pdu, size_t size, const std::string& from_address,
                                const std::string& original_id) {
  MmsReadReport report;
  MmsPduRecipients to;
  if (WalkMmsRecipients(pdu, size, false, &to) == MmsPduWalk::PastEnd) {
    report.Corrupt = true;
    report.Why = "Corrupt Message, pointer past end of message";
    return report;
  }
  // The first To entry is the recipient; Cc and Bcc entries are passed over.
  for (const std::string& e : to.Entries) {
    if (e.compare(0, 4, "TO: ") == 0) {
      report.Recipient = e.substr(4);
      break;
    }
  }
  if (report.Recipient.empty()) {
    report.Corrupt = true;
    report.Why = "Read report without a recipient";
    return report;
  }
  // The order here is the order of output, and the indexes below rely on it: 2 is Message-ID, 3
  // To, 4 From. Message-ID and From must be present even when they are going to be replaced.
  const uint8_t required[] = {0x8C, 0x8D, 0x8B, 0x97, 0x89};
  std::string fields[5];
  for (int i = 0; i < 5; ++i) {
    fields[i] = FieldOf(pdu, size, required[i]);
    if (fields[i].empty()) {
      report.Corrupt = true;
      report.Why = "Read report missing a required field";
      return report;
    }
  }
  std::string& id_field = fields[2];
  // Skips the field code, then a quote octet if there is one, to reach the text. MessageId keeps
  // this posted id even when original_id goes into the PDU.
  const char* id_text = id_field.c_str() + 1;
  if (*id_text == 0x7F) ++id_text;
  report.MessageId.assign(id_text, strnlen(id_text, id_field.size() - 1));
  std::string& out = report.Pdu;
  out = fields[0] + fields[1];
  if (!original_id.empty()) {
    PutTextField(&out, 0x8B, original_id);
  } else {
    out += id_field;
  }
  out += fields[3];
  if (from_address.empty()) {
    out += fields[4];
  } else {
    std::string value;
    value.push_back(static_cast<char>(0x80));
    for (char c : from_address) {
      if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) value.push_back(c);
    }
    value.push_back('\0');
    out.push_back(static_cast<char>(0x89));
    // The length counts the 0x80 token and the NUL. "+123" makes 89 06 80 2B 31 32 33 00; a
    // 200-character address makes 202 octets, written as 1F 81 4A.
    if (value.size() < 31) {
      out.push_back(static_cast<char>(value.size()));
    } else {
      out.push_back(31);
      uint8_t buffer[8];
      OctetWriter w(buffer, sizeof buffer);
      EncodeUintvar(static_cast<uint32_t>(value.size()), w);
      out.append(reinterpret_cast<const char*>(buffer), w.length());
    }
    out += value;
  }
  // A field that is absent comes back empty and adds nothing.
  for (uint8_t code : {uint8_t{0x9B}, uint8_t{0xB7}, uint8_t{0xB8}, uint8_t{0xB9}}) out += FieldOf(pdu, size, code);
  // Fields that each fit the limit can exceed it together, so the sum is checked at the end.
  if (out.size() > kMaxReport) {
    report.Corrupt = true;
    report.Why = "Read report too long";
    report.Pdu.clear();
  }
  return report;
}
