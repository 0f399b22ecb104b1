/*
 * Turns a binary MMS PDU into the text of an internet mail and works out the addresses it carries.
 * BuildMmsMail writes the address lines, walks the PDU's header fields up to Content-Type, renders
 * that type and then handles the body behind it. A multipart body takes two passes: the first
 * reads the parts, names their files and collects tables of content-ids and renamed files; the
 * second applies these tables to SMIL and writes the MIME parts. The helpers share no state and
 * walk the PDU with a current and an end pointer.
 */
#include "mmsc/delivery/mmsmailtext.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "common/base64.h"
#include "common/debuglog.h"
#include "common/text.h"
#include "common/unicode.h"
#include "gateway/encoders/wspvalues.h"
#include "mmsc/delivery/contenttypeextension.h"
#include "mmsc/delivery/mmsdecode.h"
#include "mmsc/delivery/transferencoding.h"
#include "mmsc/delivery/wspcontenttype.h"
#include "store/mmsfilenames.h"

namespace {

constexpr char kTag[] = "DeliverMMSMessage";
constexpr char kPartTag[] = "ThreadProcessConnection";
constexpr size_t kTextMax = 511;

bool EqualsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Control characters become blanks, so that no value can start a line.
std::string Clean(std::string s) {
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return s;
}

std::string CutAtType(const std::string& s) {
  const char* type = FindNoCase(s.c_str(), "/TYPE=");
  return type ? s.substr(0, static_cast<size_t>(type - s.c_str())) : s;
}

// A Text-string (a leading quote octet passed over) up to its NUL or end.
std::string ReadText(const uint8_t* p, const uint8_t* end, size_t max = kTextMax) {
  // WSP puts 0x7F before text whose first octet would otherwise read as a number, and a quoted
  // string opens with a quote that has no partner at the end.
  if (p < end && (*p == 0x7F || *p == '"')) ++p;
  std::string s;
  while (p < end && *p && s.size() < max) s += static_cast<char>(*p++);
  return s;
}

// The value of a Value-length form: where its content starts and ends, or
// false when the octet at p starts no such form.
bool ValueLength(const uint8_t* p, const uint8_t* end, const uint8_t** start, const uint8_t** stop) {
  // Octets 0 to 30 are the length itself, 31 announces a uintvar, and higher ones start another
  // form. A length that runs past end is clipped, so callers can walk from start to stop without
  // checking again.
  if (p >= end || *p > 31) return false;
  uint32_t len = *p++;
  if (len == 31 && !DecodeUintvar(&p, end, &len)) return false;
  *start = p;
  *stop = len > static_cast<size_t>(end - p) ? end : p + len;
  return true;
}

// A media value: short integer, text, or a long integer (no name of its
// own: sent as application/octet-stream).
std::string MediaName(const uint8_t** pp, const uint8_t* end) {
  // Leaves *pp behind the value, so the caller can go on with the parameters or headers that
  // follow.
  const uint8_t* p = *pp;
  std::string name;
  if (p >= end) return "application/octet-stream";
  if (*p >= 0x80) {
    char buf[kWspNameSize + 8];
    name = GetWspContentTypeName(*p, buf, sizeof buf);
    ++p;
  } else if (*p <= 30) {
    uint32_t v = 0;
    if (!DecodeWspLongInteger(&p, end, &v)) p = end;
    name = "application/octet-stream";
  } else {
    // ReadText may stop at its size limit, so the new position comes from SkipWspValue and not
    // from the characters copied.
    name = ReadText(p, end);
    p = SkipWspValue(p, end);
  }
  *pp = p;
  return name;
}

// One body part, carried from the first pass to the second. Data is borrowed: it points into the
// PDU or, after an AMR conversion, into a string held by BuildMmsMail.
struct MailPart {
  std::string Type;
  std::string Name;       // from Name or Content-Location
  std::string Charset;
  std::string ContentID;  // as received
  std::string FileName;
  const uint8_t* Data = nullptr;
  size_t Length = 0;
};

// The block opens with the content type, either a bare media value or a Value-length form with
// parameters; header fields fill the rest. The last name read wins, so a Content-Location replaces
// a Name parameter.
void ReadPartHeaders(const uint8_t* p, const uint8_t* end, MailPart* part) {
  const uint8_t* vs;
  const uint8_t* ve;
  if (ValueLength(p, end, &vs, &ve)) {
    const uint8_t* q = vs;
    part->Type = MediaName(&q, ve);
    while (q < ve) {
      // A parameter with a textual name keeps this value, which matches no code below, so its
      // value is just skipped.
      uint32_t code = 0xFFFFFFFF;
      if (*q >= 0x80) {
        code = *q++ & 0x7F;
      } else if (*q <= 30) {
        if (!DecodeWspIntegerValue(&q, ve, &code)) break;
      } else {
        q = SkipWspValue(q, ve);
      }
      if (q >= ve) break;
      if (code == 0x01) {
        uint32_t mib = 0;
        // Decodes through a copy, since q must still stand at the value's start for the skip
        // below.
        const uint8_t* r = q;
        if (DecodeWspIntegerValue(&r, ve, &mib)) {
          char cs[kWspNameSize + 8];
          GetCharsetName(mib, cs, sizeof cs);
          if (strcasecmp(cs, "unknown") != 0) part->Charset = cs;
        }
      } else if (code == 0x05 && *q >= 0x20) {
        part->Name = ReadText(q, ve);
      }
      const uint8_t* next = SkipWspValue(q, ve);
      // A skip without progress would loop forever, so it ends the parameters.
      if (next <= q) break;
      q = next;
    }
    p = ve;
  } else {
    part->Type = MediaName(&p, end);
  }
  while (p < end) {
    if (*p >= 0x80) {
      uint8_t code = *p++;
      if (p >= end) break;
      if (code == 0x8E && *p >= 0x20) part->Name = ReadText(p, end);
      if (code == 0xC0 && *p >= 0x20) part->ContentID = ReadText(p, end);
      const uint8_t* next = SkipWspValue(p, end);
      if (next <= p) break;
      p = next;
    } else {
      const uint8_t* next = SkipWspValue(p, end);
      if (next <= p) break;
      p = SkipWspValue(next, end);
    }
  }
}

std::string Unquoted(const std::string& s) {
  std::vector<char> buf(s.begin(), s.end());
  buf.push_back('\0');
  StripQuotes(buf.data());
  return buf.data();
}

std::string Extension(const std::string& type) {
  char ext[64] = "";
  GetContentTypeExtension(type.c_str(), ext, sizeof ext);
  return ext;
}

// Takes the last path component of Name, so "C:\pics\a.jpg" gives "a.jpg". If Name is empty, the
// permitted characters of the content-id serve instead: "img1@host" gives "img1host" plus an
// extension. If nothing is left, the name is "unk" with the part number. Type must be set before,
// as the extension comes from it.
void NameFile(MailPart* part, unsigned n) {
  std::string name = Unquoted(part->Name);
  size_t cut = name.find_last_of('\\');
  if (cut != std::string::npos) name.erase(0, cut + 1);
  cut = name.find_last_of('/');
  if (cut != std::string::npos) name.erase(0, cut + 1);
  if (part->Name.empty() && !part->ContentID.empty()) {
    name.clear();
    for (char c : Unquoted(part->ContentID)) {
      if (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') name += c;
    }
    if (!name.empty() && name.find('.') == std::string::npos) name += Extension(part->Type);
  }
  if (name.empty()) name = "unk" + std::to_string(n) + Extension(part->Type);
  part->FileName = Clean(name);
}

// "; name=value" parameters of the top-level type without type and start
// (the mail's own multipart carries no root of its own).
std::string TopParameters(const std::string& rendered) {
  // The pieces keep their leading semicolon, so they can be appended unchanged: "a/b; type=x;
  // charset=utf-8; start=y" gives "; charset=utf-8".
  std::string out;
  size_t pos = rendered.find(';');
  while (pos != std::string::npos) {
    size_t next = rendered.find(';', pos + 1);
    std::string param = rendered.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    std::string name = param.substr(1);
    while (!name.empty() && name[0] == ' ') name.erase(0, 1);
    name = name.substr(0, name.find('='));
    if (!EqualsNoCase(name, "type") && !EqualsNoCase(name, "start")) out += param;
    pos = next;
  }
  return out;
}

// Values count from 0x80: with the priority names 0x81 gives "Normal", while 0x83 or anything
// below 0x80 gives the unknown text.
const char* Token(uint8_t v, const char* const* names, size_t count, const char* unknown) {
  return v >= 0x80 && static_cast<size_t>(v - 0x80) < count ? names[v - 0x80] : unknown;
}

void AddLine(std::string* out, const std::string& line) {
  *out += Clean(line);
  *out += "\r\n";
}

// Text with a charset in front is sent as one Q-encoded word, unless it is plain ASCII in UTF-8;
// text without a charset is returned as it stands. A charset that cannot be decoded gives an empty
// subject.
std::string Subject(const uint8_t* p, const uint8_t* end) {
  const uint8_t* vs;
  const uint8_t* ve;
  if (ValueLength(p, end, &vs, &ve)) {
    uint32_t mib = 0;
    if (!DecodeWspIntegerValue(&vs, ve, &mib)) return "";
    std::string text = ReadText(vs, ve, 4096);
    char cs[kWspNameSize + 8];
    GetCharsetName(mib, cs, sizeof cs);
    if (strcasecmp(cs, "utf-8") == 0 && !HasEightBitChars(text.c_str())) return text;
    std::vector<char> buf(text.begin(), text.end());
    buf.resize(text.size() * 3 + 1, '\0');
    QEncodeText(buf.data(), buf.size());
    return std::string("=?") + cs + "?Q?" + buf.data() + "?=";
  }
  return ReadText(p, end, 4096);
}

void AppendBase64(std::string* out, const uint8_t* data, size_t length) {
  // Four characters per started group of three bytes, line ends for lines of 57 input bytes, and a
  // NUL. 100 bytes need 136 + 6 + 1 = 143.
  std::vector<char> buf((length + 2) / 3 * 4 + (length / 57 + 2) * 2 + 1);
  out->append(buf.data(), Base64EncodeLines(data, length, buf.data(), buf.size()));
}

void AppendQuotedPrintable(std::string* out, const uint8_t* data, size_t length) {
  // The encoder works in place, so the buffer has the size of the result before the input goes in.
  // 140 bytes get 420 + 6 + 8 + 140 = 574.
  std::vector<char> buf(length * 3 + length / 70 * 3 + 8 + length);
  memcpy(buf.data(), data, length);
  size_t n = QuotedPrintableEncodeInPlace(buf.data(), length, buf.size());
  // A "." alone at a line start could end the SMTP data early.
  std::string text(buf.data(), n);
  // Runs on the encoded text, so a dot that a soft line break moved to a line start is caught too.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.' && (i == 0 || text[i - 1] == '\n')) text.replace(i, 1, "=2E");
  }
  *out += text;
}

}  // namespace

// *kind is written before the checks and can be set while the result is empty, so callers must go
// by the string. "CC: a@b" gives "a@b" and 'C'; "TO: +49170/TYPE=PLMN" gives an empty string.
std::string MmsMailRecipient(const char* entry, char* kind) {
  const char* p = entry ? entry : "";
  *kind = 'T';
  if (TextStartsWithNoCase(p, "D-TO:") || TextStartsWithNoCase(p, "D-CC:")) return "";
  if (TextStartsWithNoCase(p, "TO: ")) {
    p += 4;
  } else if (TextStartsWithNoCase(p, "CC: ")) {
    p += 4;
    *kind = 'C';
  } else if (TextStartsWithNoCase(p, "BCC: ")) {
    p += 5;
    *kind = 'B';
  }
  while (*p == ' ' || *p == '\t') ++p;
  std::string address = p;
  if (address.empty() || FindNoCase(address.c_str(), "/TYPE=")) return "";
  return Clean(address);
}

// An address with "@" is just cleaned. Others lose their /TYPE= suffix and get a domain, "unknown"
// if none is set. Alias and dropping of "+" both need known_user, and the alias goes first.
// "+49170/TYPE=PLMN" of a known user without alias, with remove_plus and domain "mms", gives
// "49170@mms".
std::string MmsMailFromAddress(const char* from, const char* submitter, bool known_user, const char* alias,
                               bool remove_plus, const std::string& domain) {
  std::string f = from && from[0] ? from : (submitter ? submitter : "");
  if (f.find('@') == std::string::npos) {
    f = CutAtType(f);
    if (submitter && submitter[0] && known_user && alias && alias[0]) {
      f = alias;
    } else if (known_user && remove_plus && !f.empty() && f[0] == '+') {
      f.erase(0, 1);
    }
    f += "@" + (domain.empty() ? std::string("unknown") : domain);
  }
  return Clean(f);
}

// Text is appended in the order of the mail, so moving a step moves its lines. A PDU without
// Content-Type gives headers alone, and a body that is not multipart is copied byte for byte,
// without a transfer encoding.
std::string BuildMmsMail(const MmsMailInput& in) {
  std::string out;
  const uint8_t* pdu = in.Pdu;
  const uint8_t* end = pdu + in.PduSize;
  AddLine(&out, "From: " + in.From);
  std::vector<std::string> to, cc;
  for (int i = 0; i < in.Count; ++i) {
    char kind = 'T';
    std::string address = MmsMailRecipient(in.Recipients[i], &kind);
    if (!address.empty()) AddLine(&out, "X-MMSCSMTP-RCPT-TO: " + address);
    // The header lines show phones too, in their mail form.
    const char* e = in.Recipients[i] ? in.Recipients[i] : "";
    if (TextStartsWithNoCase(e, "D-TO:") || TextStartsWithNoCase(e, "D-CC:") || TextStartsWithNoCase(e, "BCC: "))
      continue;
    std::vector<std::string>* list = &to;
    if (TextStartsWithNoCase(e, "TO: ")) {
      e += 4;
    } else if (TextStartsWithNoCase(e, "CC: ")) {
      e += 4;
      list = &cc;
    }
    while (*e == ' ' || *e == '\t') ++e;
    std::string a = e;
    if (a.empty()) continue;
    // With RemovePlus and the domain "mms", "+49170/TYPE=PLMN" becomes "49170@mms"; without a
    // domain the bare "49170" is listed.
    if (FindNoCase(a.c_str(), "/TYPE=")) {
      a = CutAtType(a);
      if (in.RemovePlus && !a.empty() && a[0] == '+') a.erase(0, 1);
      if (!in.Domain.empty()) a += "@" + in.Domain;
    }
    list->push_back(Clean(a));
  }
  // Puts one address on a line; the blank that starts the next line makes it a continuation of the
  // same header. An empty list writes nothing. The addresses were cleaned when stored, as this
  // text bypasses AddLine.
  for (auto [label, list] : {std::pair<const char*, std::vector<std::string>*>{"To: ", &to}, {"Cc: ", &cc}}) {
    for (size_t i = 0; i < list->size(); ++i) {
      out += (i == 0 ? std::string(label) : std::string(" ")) + (*list)[i];
      out += i + 1 < list->size() ? ",\r\n" : "\r\n";
    }
  }
  out += "X-Mms-Message-Type: m-retrieve-conf\r\nMIME-Version: 1.0\r\nX-Mms-Mms-Version: 1.0\r\n";
  std::string host = in.HostName.empty() ? "X" : in.HostName;
  std::string id = in.MessageID.find('@') != std::string::npos ? in.MessageID : in.MessageID + "@" + host;
  AddLine(&out, "Message-ID: <" + id + ">");
  AddLine(&out, "Date: " + in.Date);

  // The header fields up to and including Content-Type.
  std::string subject;
  bool has_subject = false;
  int cls = -1, prio = -1, dr = -1, rr = -1;
  const uint8_t* ct = nullptr;
  const uint8_t* ct_end = nullptr;
  const uint8_t* p = pdu;
  // One round skips a field name and its value. A repeated field overwrites the earlier one, and a
  // null Pdu ends the loop at once.
  while (p && p < end) {
    uint8_t code = *p;
    const uint8_t* value = SkipWspValue(p, end);
    if (value <= p) break;
    const uint8_t* next = SkipWspValue(value, end);
    // A one-octet value has no room for text beside its terminator, so the default subject is
    // used. A longer value counts as a subject even if Subject returns nothing for it.
    if (code == 0x96 && next - value > 1) {
      subject = Subject(value, next);
      has_subject = true;
    } else if (value < end) {
      if (code == 0x8A) cls = *value;
      if (code == 0x8F) prio = *value;
      if (code == 0x86) dr = *value;
      if (code == 0x90) rr = *value;
    }
    // Content-Type closes the header fields: ct_end is the end of its value and also the start of
    // the body.
    if (code == 0x84) {
      ct = value;
      ct_end = next;
      p = next;
      break;
    }
    if (next <= value) break;
    p = next;
  }
  AddLine(&out, "Subject: " + (has_subject ? subject : in.DefaultSubject));
  static const char* const kClass[] = {"Personal", "Advertisement", "Informational", "Auto"};
  static const char* const kPrio[] = {"Low", "Normal", "High"};
  static const char* const kYesNo[] = {"Yes", "No"};
  if (cls >= 0) AddLine(&out, std::string("X-Mms-Message-Class: ") + Token(uint8_t(cls), kClass, 4, "Unknown"));
  if (prio >= 0) AddLine(&out, std::string("X-Mms-Priority: ") + Token(uint8_t(prio), kPrio, 3, "Unknown"));
  if (dr >= 0) AddLine(&out, std::string("X-Mms-Delivery-Report: ") + Token(uint8_t(dr), kYesNo, 2, "Unknown"));
  // Without ReadReceipt none of the three receipt headers is written. A delivery report request
  // alone is enough for Disposition-Notification-To.
  if (in.ReadReceipt && rr >= 0) {
    AddLine(&out, std::string("X-Mms-Read-Reply: ") + Token(uint8_t(rr), kYesNo, 2, "Unknown"));
  }
  if (in.ReadReceipt && rr == 0x80) AddLine(&out, "Return-Receipt-To: " + in.From);
  if (in.ReadReceipt && (rr == 0x80 || dr == 0x80)) AddLine(&out, "Disposition-Notification-To: " + in.From);
  if (!in.ExtraHeader.empty()) {
    // Only whole lines: every line of the setting ends in CR LF.
    std::string extra = in.ExtraHeader;
    size_t start = 0;
    while (start < extra.size()) {
      size_t nl = extra.find_first_of("\r\n", start);
      std::string line = extra.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      // Splitting at CR and at LF leaves an empty piece between the two. Written out, it would end
      // the mail header early.
      if (!line.empty()) AddLine(&out, line);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  char boundary[64];
  // The delimiter adds two dashes of its own, so its lines begin with four. The text is 28
  // characters plus eight hex digits.
  snprintf(boundary, sizeof boundary, "--mime-boundary-mms-message-%08X", in.MessageNumber);
  bool multipart = false;
  if (ct) {
    const uint8_t* q = ct;
    std::string media;
    std::string params;
    const uint8_t* vs;
    const uint8_t* ve;
    if (ValueLength(q, ct_end, &vs, &ve)) {
      const uint8_t* m = vs;
      media = MediaName(&m, ve);
      std::vector<char> rendered(4096);
      // The renderer reads the value after a field octet it does not look at.
      size_t n = DecodeWspContentType(ct - 1, ct_end, rendered.data(), rendered.size());
      params = TopParameters(std::string(rendered.data(), n));
    } else {
      media = MediaName(&q, ct_end);
    }
    if (TextStartsWithNoCase(media.c_str(), "application/vnd.wap.multipart.")) {
      // The prefix is 30 characters long. "application/vnd.wap.multipart.related" ends up as
      // "multipart/mixed", in line with TopParameters, which drops the start parameter that names
      // a root.
      media = "multipart/" + media.substr(30);
      if (EqualsNoCase(media, "multipart/related")) media = "multipart/mixed";
      multipart = true;
    }
    std::string line = "Content-Type: " + media + params;
    if (multipart) line += std::string("; boundary=\"") + boundary + "\"";
    AddLine(&out, line);
  }
  out += "\r\n";
  if (!ct) return out;
  if (!multipart) {
    out.append(reinterpret_cast<const char*>(ct_end), static_cast<size_t>(end - ct_end));
    return out;
  }

  // The parts: read them all first, so that SMIL references can be turned
  // into file names before anything is encoded.
  out += " This is the preamble of a MIME multipart message.\r\n\r\n";
  std::vector<MailPart> parts;
  std::vector<CidMapping> cids;
  // A deque leaves its elements in place when it grows. In a vector the strings could move and
  // leave Data pointers dangling.
  std::deque<std::string> converted;  // WAV data of converted AMR parts
  std::vector<std::pair<std::string, std::string>> renames;
  const uint8_t* b = ct_end;
  uint32_t count = 0;
  // The count is read just to get past it; the loop runs until the data ends or a part's lengths
  // do not fit.
  if (!DecodeUintvar(&b, end, &count)) b = end;
  unsigned n = 0;
  while (b < end) {
    uint32_t hl = 0, dl = 0;
    const uint8_t* q = b;
    if (!DecodeUintvar(&q, end, &hl) || !DecodeUintvar(&q, end, &dl)) break;
    // hl is tested first, so the subtraction cannot wrap. With 10 octets left, hl 4 and dl 7, the
    // loop stops because 7 exceeds 6; parts read before are kept.
    if (hl > static_cast<size_t>(end - q) || dl > static_cast<size_t>(end - q) - hl) break;
    MailPart part;
    ReadPartHeaders(q, q + hl, &part);
    part.Data = q + hl;
    part.Length = dl;
    b = q + hl + dl;
    ++n;
    DebugLogFormat(kPartTag, "body part #%u Content-Type = %s", n, Clean(part.Type).c_str());
    NameFile(&part, n);
    if (in.AmrToWav && (EqualsNoCase(part.Type, "audio/amr") || EqualsNoCase(part.Type, "audio/x-amr"))) {
      std::string wav;
      // A failed conversion leaves the part as received. On success data, type and file name
      // change together, "voice.amr" to "voice.wav", and both names are kept for the SMIL pass.
      if (in.AmrToWav(part.Data, part.Length, &wav)) {
        converted.push_back(std::move(wav));
        part.Data = reinterpret_cast<const uint8_t*>(converted.back().data());
        part.Length = converted.back().size();
        part.Type = "audio/wav";
        std::string old_name = part.FileName;
        size_t dot = part.FileName.find_last_of('.');
        part.FileName = (dot == std::string::npos ? part.FileName : part.FileName.substr(0, dot)) + ".wav";
        renames.emplace_back(old_name, part.FileName);
      }
    }
    // Comes after the conversion, so that the content-id maps to the final file name, and before
    // the SMIL check, so that a dropped part is mapped as well.
    std::string cid = Unquoted(part.ContentID);
    if (!cid.empty() && strcasecmp(cid.c_str(), part.FileName.c_str()) != 0 && cids.size() < kMaxCidMappings) {
      DebugLogFormat(kTag, "cid:%s=%s", Clean(cid).c_str(), part.FileName.c_str());
      cids.push_back({"cid:" + cid, part.FileName});
    }
    if (EqualsNoCase(part.Type, "application/smil") && !in.KeepSmil) {
      // Gives the number back, so the next part takes it.
      --n;
      continue;
    }
    parts.push_back(part);
  }
  std::string delimiter = std::string("--") + boundary + "\r\n";
  std::vector<std::string> smil_texts(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    MailPart& part = parts[i];
    const uint8_t* data = part.Data;
    size_t length = part.Length;
    std::string body;
    if (EqualsNoCase(part.Type, "application/smil") && (!cids.empty() || !renames.empty())) {
      std::string& smil = smil_texts[i];
      smil.assign(reinterpret_cast<const char*>(data), length);
      if (!cids.empty() && ReplaceSmilCidReferences(&smil, cids)) DebugLog(kTag, "SMIL cid: references updated");
      // A converted part is named by its new name, and only such a part.
      for (const auto& [from, to] : renames) {
        for (char quote : {'"', '\''}) {
          // The quotes are part of the search, so "a.amr" is not found inside "ba.amr". The search
          // resumes behind the inserted name and cannot match its own result.
          std::string old_ref = quote + from + quote, new_ref = quote + to + quote;
          for (size_t at = smil.find(old_ref); at != std::string::npos; at = smil.find(old_ref, at + new_ref.size())) {
            smil.replace(at, old_ref.size(), new_ref);
          }
        }
      }
      data = reinterpret_cast<const uint8_t*>(smil.data());
      length = smil.size();
    }
    // If the first part kept is not plain text, an empty text part goes ahead of it.
    if (i == 0 && !EqualsNoCase(part.Type, "text/plain")) {
      out += delimiter + "Content-Type: text/plain\r\n\r\n\r\n";
    }
    out += delimiter;
    const std::string type = Clean(part.Type);
    // AMR is sent as base64 whatever its bytes, without Content-location or Content-ID. Converted
    // parts are audio/wav by now and take the general path below.
    if (EqualsNoCase(part.Type, "audio/amr") || EqualsNoCase(part.Type, "audio/x-amr")) {
      AddLine(&out, "Content-Type: " + type + "; name=\"" + part.FileName + "\"");
      AddLine(&out, "Content-disposition: attachment; filename=\"" + part.FileName + "\"");
      out += "Content-Transfer-Encoding: base64\r\n\r\n";
      AppendBase64(&out, data, length);
      out += "\r\n";
      continue;
    }
    // A leading text part gets no name and no disposition. Later text parts are inline, or
    // attachments if KeepSmil is set.
    bool first_text = i == 0 && EqualsNoCase(part.Type, "text/plain");
    std::string line = "Content-Type: " + type;
    if (!first_text) line += "; name=\"" + part.FileName + "\"";
    bool ucs2 = EqualsNoCase(part.Charset, "iso-10646-ucs-2");
    if (!part.Charset.empty()) line += "; charset=\"" + (ucs2 ? std::string("utf-8") : Clean(part.Charset)) + "\"";
    AddLine(&out, line);
    if (!first_text) {
      if (!in.KeepSmil && EqualsNoCase(part.Type, "text/plain")) {
        out += "Content-disposition: inline\r\n";
      } else {
        AddLine(&out, "Content-disposition: attachment; filename=\"" + part.FileName + "\"");
      }
    }
    AddLine(&out, "Content-location: " + part.FileName);
    if (!part.ContentID.empty()) AddLine(&out, "Content-ID: " + part.ContentID);
    if (ucs2) {
      // The extra unit stays zero and ends the text for UCS2ToUTF8, which gets no input length.
      // Octets are joined high first, 0x00 0x41 to 0x0041, and an odd last one is dropped. body
      // outlives this block because data points into it.
      std::vector<uint16_t> units(length / 2 + 1, 0);
      for (size_t k = 0; k + 1 < length; k += 2) units[k / 2] = uint16_t(data[k] << 8 | data[k + 1]);
      std::vector<char> utf8(length / 2 * 4 + 4);
      size_t m = UCS2ToUTF8(units.data(), utf8.data(), utf8.size());
      body.assign(utf8.data(), m);
      data = reinterpret_cast<const uint8_t*>(body.data());
      length = body.size();
    }
    // Chosen after the SMIL and charset changes, because it depends on the bytes that are really
    // sent.
    int encoding = ChooseTransferEncoding(data, length, false, false);
    if (encoding == kTransferEncodingNone) {
      out += "\r\n";
      out.append(reinterpret_cast<const char*>(data), length);
      out += "\r\n";
    } else if (encoding == kTransferEncodingQuotedPrintable) {
      out += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
      AppendQuotedPrintable(&out, data, length);
      out += "\r\n";
    } else {
      out += "Content-Transfer-Encoding: base64\r\n\r\n";
      AppendBase64(&out, data, length);
      out += "\r\n";
    }
  }
  out += std::string("--") + boundary + "--\r\n";
  return out;
}

