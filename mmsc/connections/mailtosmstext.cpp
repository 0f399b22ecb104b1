/*
 * Builds the SMS text from a template and divides it into queue-file records. BuildMailSmsMessage
 * fills in the tags, and PlanMailSms then picks UCS-2 or the GSM alphabet for the whole message
 * and hands it to PlanUnicode or PlanGsm. Both planners limit the number of segments, share Pieces
 * for splitting and take their headers from MailSmsConcatHeader. Text beyond the limits is dropped
 * at a character boundary.
 */
#include "mmsc/connections/mailtosmstext.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/gsm7.h"
#include "common/text.h"
#include "common/unicode.h"

namespace {

// A single SMS carries 140 octets: 160 septets of 7 bits or 70 units of 16 bits.
constexpr size_t kOneGsm = 160;
constexpr size_t kOneUcs2 = 70;
constexpr int kSeptetsMax = 4095;
constexpr int kUnitsMax = 4096;
// A segment count travels in one octet of the header.
constexpr int kSegmentsMax = 255;

// Pieces (start, length) of at most per units over the first n, at most
// max_pieces of them; a piece never ends right after a unit for which
// opens_pair is true (the first half of a pair) unless the piece would be
// empty otherwise.
template <typename T, typename F>
std::vector<std::pair<size_t, size_t>> Pieces(const T* units, size_t n, size_t per, size_t max_pieces,
                                              F opens_pair) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t at = 0;
  while (at < n && out.size() < max_pieces) {
    size_t len = n - at < per ? n - at : per;
    // An escape or high surrogate at the end of a piece moves to the next one with its partner.
    // With 161 septets and 153 per piece the result is (0,153) and (153,8); if septet 152 is an
    // escape it is (0,152) and (152,9). The length test keeps every piece at one unit or more, so
    // the loop advances.
    if (at + len < n && len > 1 && opens_pair(units[at + len - 1])) --len;
    out.emplace_back(at, len);
    at += len;
  }
  return out;
}

bool IsEscape(uint8_t s) { return s == 0x1B; }
bool IsHighSurrogate(uint16_t u) { return u >= 0xD800 && u < 0xDC00; }

std::string UnitsHex(const uint16_t* units, size_t count) {
  std::string hex;
  char u[8];
  for (size_t i = 0; i < count; ++i) {
    snprintf(u, sizeof u, "%04X", units[i]);
    hex += u;
  }
  return hex;
}

std::string UnitsText(const uint16_t* units, size_t count) {
  // Four bytes per unit cover the longest UTF-8 character, and the rest leaves room for the
  // terminator.
  std::vector<char> utf8(count * 4 + 8);
  UnitsToUTF8(units, static_cast<int>(count), utf8.data(), utf8.size());
  return utf8.data();
}

std::string SeptetsText(const uint8_t* septets, size_t count) {
  std::vector<char> utf8(count * 4 + 8);
  GSMToUTF8(septets, static_cast<int>(count), utf8.data(), utf8.size());
  return utf8.data();
}

size_t Clamp(int per_email) {
  if (per_email < 1) return 1;
  return per_email > kSegmentsMax ? kSegmentsMax : static_cast<size_t>(per_email);
}

void PlanUnicode(const std::string& message, const MailSmsLimits& limits, uint8_t reference, MailSmsPlan* plan) {
  std::vector<uint16_t> units(kUnitsMax + 1);
  size_t n = static_cast<size_t>(UTF8ToUCS2(message.c_str(), units.data(), kUnitsMax));
  plan->Unicode = true;
  plan->Size = static_cast<uint32_t>(n);
  size_t per_email = Clamp(limits.PerEmail);
  if (per_email > 1 && n > kOneUcs2) {
    // The concatenation header takes 6 octets, or 7 with a 16-bit reference, out of 140. That
    // leaves 134 / 2 = 67 units, or 133 / 2 = 66 rounded down.
    size_t per = limits.ConcatRef16Bit ? 66 : 67;
    auto pieces = Pieces(units.data(), n, per, per_email, IsHighSurrogate);
    for (size_t k = 0; k < pieces.size(); ++k) {
      MailSmsFile f;
      f.Data = UnitsHex(units.data() + pieces[k].first, pieces[k].second);
      f.Count = static_cast<uint32_t>(pieces.size());
      f.Number = static_cast<uint32_t>(k + 1);
      f.UDH = MailSmsConcatHeader(reference, limits.ConcatRef16Bit, f.Count, f.Number);
      f.Dcs = 8;
      f.Binary = true;
      f.LogText = UnitsText(units.data() + pieces[k].first, pieces[k].second);
      plan->Files.push_back(std::move(f));
    }
    return;
  }
  // Reached when the text fits one SMS or only one is allowed. In the second case it is cut to 70
  // units, or 69 if the cut would split a surrogate pair.
  size_t first = n < kOneUcs2 ? n : kOneUcs2;
  if (first < n && first > 0 && IsHighSurrogate(units[first - 1])) --first;
  MailSmsFile f;
  f.Data = UnitsHex(units.data(), first);
  f.Dcs = 8;
  f.Binary = true;
  f.LogText = message;
  plan->Files.push_back(std::move(f));
}

void PlanGsm(const std::string& message, const MailSmsLimits& limits, uint8_t reference, MailSmsPlan* plan) {
  std::vector<uint8_t> septets(kSeptetsMax + 8);
  int count = kSeptetsMax;
  // The count is set to the limit before the call and read afterwards as the number of septets.
  UTF8ToGSM(message.c_str(), septets.data(), septets.size(), &count);
  size_t per_email = Clamp(limits.PerEmail);
  // After the header, 1120 - 48 bits hold 153 septets and 1120 - 56 bits hold 152.
  size_t per = limits.ConcatRef16Bit ? 152 : 153;
  // One SMS may use all 160 septets because it has no header; with two allowed, the cap is 2 * 153
  // = 306.
  size_t cap = per_email == 1 ? kOneGsm : per_email * per;
  size_t n = static_cast<size_t>(count);
  if (n > cap) n = cap;
  // A cut never leaves the escape of an extension character alone.
  if (n > 0 && static_cast<size_t>(count) > n && IsEscape(septets[n - 1])) --n;
  if (n > static_cast<size_t>(kSeptetsMax)) n = kSeptetsMax;
  // With LongAsIs set, a long text stays in one file for the gateway, still within the cap above.
  if (!limits.LongAsIs && n > kOneGsm) {
    auto pieces = Pieces(septets.data(), n, per, per_email, IsEscape);
    // Pieces shortened to keep an escape with its partner can use up the allowed segments before
    // the text ends, so n is set to what they really cover and Size reports that.
    n = pieces.back().first + pieces.back().second;
    // The header length in octets, including its own length octet, goes to the packer along with
    // each piece.
    int header = limits.ConcatRef16Bit ? 7 : 6;
    for (size_t k = 0; k < pieces.size(); ++k) {
      std::vector<char> packed(pieces[k].second * 2 + 8);
      PackGsm7Hex(septets.data() + pieces[k].first, static_cast<int>(pieces[k].second), packed.data(),
                  packed.size(), header);
      MailSmsFile f;
      f.Data = packed.data();
      f.Count = static_cast<uint32_t>(pieces.size());
      f.Number = static_cast<uint32_t>(k + 1);
      f.UDH = MailSmsConcatHeader(reference, limits.ConcatRef16Bit, f.Count, f.Number);
      f.Binary = true;
      f.LogText = f.Data;
      plan->Files.push_back(std::move(f));
    }
    plan->Size = static_cast<uint32_t>(n);
    return;
  }
  MailSmsFile f;
  // The septets are turned back into UTF-8, so the file holds readable text that has already been
  // cut to the limit.
  f.Data = SeptetsText(septets.data(), n);
  f.LogText = f.Data;
  plan->Files.push_back(std::move(f));
  plan->Size = static_cast<uint32_t>(n);
}

}  // namespace

void CutMailSmsUtf8(std::string* text, size_t max) {
  if (text->size() <= max) return;
  // Steps back while the first dropped byte is a continuation byte. A three-byte character cut
  // after its second byte is removed whole, so with max 2 the text "€" becomes empty.
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) --end;
  text->resize(end);
}

std::string FlattenMailSmsText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 32) {
      out += text[i];
      continue;
    }
    out += ' ';
    // A control character swallows the blanks and control characters after it, so "a\r\n b"
    // becomes "a b". Blanks before it, and runs of plain spaces, are kept.
    if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 32) {
      while (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 32) ++i;
    }
  }
  return out;
}

std::string BuildMailSmsMessage(const std::string& template_text, bool text_only, const std::string& from_name,
                                const std::string& from_address, const std::string& subject,
                                const std::string& text) {
  const std::string& form = text_only ? std::string("@@Text@@") : template_text;
  const std::pair<const char*, const std::string*> tags[] = {{"@@FromName@@", &from_name},
                                                             {"@@FromAddress@@", &from_address},
                                                             {"@@Subject@@", &subject},
                                                             {"@@Text@@", &text}};
  std::string out;
  // One pass over the template: an inserted value is not scanned again, so a subject containing
  // "@@Text@@" stays literal. The loop stops once the output exceeds the limit, and the cut below
  // trims the excess.
  for (size_t i = 0; i < form.size() && out.size() <= kMailSmsMessageMax;) {
    bool replaced = false;
    if (form[i] == '@') {
      for (const auto& [tag, value] : tags) {
        if (form.compare(i, std::char_traits<char>::length(tag), tag) == 0) {
          out += *value;
          i += std::char_traits<char>::length(tag);
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += form[i++];
  }
  CutMailSmsUtf8(&out, kMailSmsMessageMax);
  // UnescapeCRLF edits a zero-terminated buffer in place, hence the writable copy.
  std::vector<char> buffer(out.begin(), out.end());
  buffer.push_back('\0');
  UnescapeCRLF(buffer.data());
  return buffer.data();
}

int ParseSmsPerEmail(const char* value) {
  if (!value || !*value) return 1;
  char* end = nullptr;
  // Text without leading digits reads as 0 and so gives 1; "12x" gives 12 and 300 gives 255.
  long n = strtol(value, &end, 10);
  if (n < 1) return 1;
  return n > kSegmentsMax ? kSegmentsMax : static_cast<int>(n);
}

// Reference 42, segment 1 of 2 gives "0500032A0201", or "060804002A0201" with a 16-bit reference,
// whose high octet is 00 here because the reference is a single octet.
std::string MailSmsConcatHeader(uint8_t reference, bool concat16, uint32_t count, uint32_t number) {
  char udh[24];
  if (concat16) {
    snprintf(udh, sizeof udh, "060804%04X%02X%02X", static_cast<unsigned>(reference), count & 0xFFu,
             number & 0xFFu);
  } else {
    snprintf(udh, sizeof udh, "050003%02X%02X%02X", static_cast<unsigned>(reference), count & 0xFFu,
             number & 0xFFu);
  }
  return udh;
}

MailSmsPlan PlanMailSms(const std::string& message, const MailSmsLimits& limits, uint8_t reference) {
  MailSmsPlan plan;
  // One character outside the GSM alphabet moves the whole message to UCS-2, which lowers the room
  // in a single SMS from 160 to 70.
  if (UTF8StringRequiresUnicodeEncoding(message.c_str())) {
    PlanUnicode(message, limits, reference, &plan);
  } else {
    PlanGsm(message, limits, reference, &plan);
  }
  return plan;
}
