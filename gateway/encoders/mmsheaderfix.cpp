/*
 * Rewrites the header fields of an encoded MMS PDU in one pass over its octets. FixMMSHeaderBlock
 * copies the fields before Content-Type into a new vector, replacing or dropping some on the way,
 * then adds the To fields built by MakeMMSToField, then a Date, then the rest of the PDU from
 * Content-Type on. The caller's vector is swapped at the very last step, so every earlier return
 * leaves the PDU as it was.
 */
#include "gateway/encoders/mmsheaderfix.h"

#include "gateway/encoders/octets.h"
#include "gateway/encoders/wspvalues.h"

std::string MakeMMSToField(const std::string& recipient, bool wap_push, bool sms_push,
                           const std::string& suffix) {
  if (recipient.empty() || static_cast<unsigned char>(recipient[0]) < 32) return std::string();
  const char* type = wap_push ? "WAPP" : sms_push ? "SMSP" : "PLMN";
  std::string text = recipient + "/TYPE=" + type;
  if ((wap_push || sms_push) && !suffix.empty()) text += ":" + suffix;
  // A NUL inside would end the text early and leave the rest as stray fields.
  text = text.substr(0, text.find('\0'));
  std::string field(1, static_cast<char>(kMmsFieldTo));
  // The text still has its first octet here: that octet is at least 32, so the cut at a NUL cannot
  // empty it.
  if (static_cast<unsigned char>(text[0]) >= 0x80) field += static_cast<char>(0x7F);
  field += text;
  field += '\0';
  return field;
}

MMSHeaderFixResult FixMMSHeaderBlock(std::vector<uint8_t>* pdu, const MMSHeaderFixRequest& request,
                                     MMSHeaderFixReport* report) {
  MMSHeaderFixReport local;
  MMSHeaderFixReport& r = report ? *report : local;
  r = MMSHeaderFixReport{};
  const std::vector<uint8_t>& in = *pdu;
  const uint8_t* begin = in.data();
  const uint8_t* end = begin + in.size();

  // The new header block is built field by field up to Content-Type.
  std::vector<uint8_t> out;
  out.reserve(in.size() + 64);
  bool changed = false;
  bool has_date = false;
  const uint8_t* pos = begin;
  const uint8_t* content_type = nullptr;
  while (pos < end) {
    if (*pos == kMmsFieldContentType) {
      content_type = pos;
      break;
    }
    // The code octet is itself skipped as a value, so a field with a textual name is passed whole
    // too. A field without a value ends at end.
    const uint8_t* value = SkipWspValue(pos, end);
    const uint8_t* next = value < end ? SkipWspValue(value, end) : end;
    uint8_t code = *pos;
    if (code == kMmsFieldMessageType) {
      // A type that already matches falls through to the plain copy. A PDU without this field gets
      // none added.
      if (next - value != 1 || *value != request.MessageType) {
        out.push_back(code);
        out.push_back(request.MessageType);
        r.TypeChanged = true;
        changed = true;
        pos = next;
        continue;
      }
    } else if (code == kMmsFieldDate) {
      has_date = true;
    } else if (request.Recipients &&
               (code == kMmsFieldTo || code == kMmsFieldCc || code == kMmsFieldBcc)) {
      ++r.RecipientFieldsRemoved;
      changed = true;
      pos = next;
      continue;
    }
    out.insert(out.end(), pos, next);
    pos = next;
  }
  if (!content_type) return MMSHeaderFixResult::NoContentType;

  if (request.Recipients) {
    for (const std::string& recipient : *request.Recipients) {
      std::string field = MakeMMSToField(recipient, request.WapPush, request.SmsPush, request.Suffix);
      if (field.empty()) {
        ++r.RecipientsSkipped;
        continue;
      }
      r.ToOctets += field.size();
      // "+123" without push takes 1 + 4 + 10 + 1 = 16 octets, so 64 such recipients fill the bound
      // exactly and a 65th gives up.
      if (r.ToOctets > kMmsMaxToOctets) return MMSHeaderFixResult::TooLarge;
      out.insert(out.end(), field.begin(), field.end());
      changed = true;
    }
  }
  if (!has_date && request.NowSeconds >= 0 && request.NowSeconds <= 0xFFFFFFFFLL) {
    uint8_t date[8];
    OctetWriter writer(date, sizeof date);
    writer.Put(kMmsFieldDate);
    EncodeWspLongInteger(static_cast<uint32_t>(request.NowSeconds), writer);
    out.insert(out.end(), date, date + writer.length());
    r.DateInserted = true;
    changed = true;
  }
  if (!changed) return MMSHeaderFixResult::Unchanged;
  size_t new_size = out.size() + static_cast<size_t>(end - content_type);
  // The sizes are compared first because the unsigned difference would wrap when the PDU shrinks.
  if (new_size > in.size() && new_size - in.size() > kMmsMaxGrowth) return MMSHeaderFixResult::TooLarge;
  out.insert(out.end(), content_type, end);
  pdu->swap(out);
  return MMSHeaderFixResult::Changed;
}
