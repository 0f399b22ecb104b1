/*
 * Writes WBXML straight from XML text in one forward pass, without building a tree.
 * RunWbxmlCompiler reads the XML declaration, finds the root, writes the header and hands the rest
 * to Scanner, whose Run alternates between Text and Tag until the text ends, a stop rule applies,
 * the output is full or a value is refused. The tag and attribute tables and flags come from the
 * WbxmlMember; a WbxmlDialect, when given, decides on tags in place of the tag table. The string
 * table can grow during the scan, so it is inserted into the header only afterwards.
 */
#include "gateway/encoders/wbxmlcompile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/debuglog.h"
#include "common/text.h"
#include "common/unicode.h"
#include "gateway/encoders/wbxmlmember.h"
#include "gateway/encoders/wspvalues.h"

namespace {

// The scanner's limits: a text piece, CDATA section or attribute value, and
// a tag name.
constexpr size_t kPieceMax = 8191;
constexpr size_t kTagNameMax = 8192;
constexpr size_t kAttrValueMax = 8192;
// Applied twice: NameOffset adds no name that would pass this limit, and RunWbxmlCompiler returns
// 0 when the finished table is larger.
constexpr size_t kStringTableMax = 16384;

// NUL is not a blank, so loops over NUL-terminated text stop at its end. The argument is unsigned
// so that octets from 128 on do not count as blanks.
bool IsSpace(unsigned char c) { return c >= 1 && c <= 32; }

bool EqualNoCase(const std::string& a, const char* b) { return CompareTextNoCase(a.c_str(), b) == 0; }

bool StartsWith(const char* p, const char* end, const char* prefix, bool ignore_case) {
  for (; *prefix; ++p, ++prefix) {
    if (p >= end) return false;
    unsigned char a = static_cast<unsigned char>(*p), b = static_cast<unsigned char>(*prefix);
    if (ignore_case ? CharToLower(a) != CharToLower(b) : a != b) return false;
  }
  return true;
}

class Scanner {
 public:
  // The scanner borrows xml, out and attr_space, which must outlive it. The text must also have a
  // NUL at xml[length], because ReadXmlAttrValue stops at the NUL and does not know end_.
  Scanner(const WbxmlMember& m, const char* xml, size_t length, OctetWriter& out,
          std::vector<uint8_t>& attr_space, unsigned code_page, bool input_utf8, bool emit_utf8,
          WbxmlDialect* dialect)
      : m_(m),
        p_(xml),
        end_(xml + length),
        out_(out),
        attrs_(attr_space.data(), static_cast<uint32_t>(attr_space.size())),
        code_page_(code_page),
        input_utf8_(input_utf8),
        emit_utf8_(emit_utf8),
        dialect_(dialect) {}

  // Compiles the body; false when the document is refused.
  bool Run(std::string& strtab) {
    // The public identifier must be at offset 0 of the table, where the header points. The
    // assignment replaces whatever the table held before.
    if (m_.flags & kWbxmlSyncML) strtab.assign(kSyncMLPublicId, sizeof kSyncMLPublicId);
    table_.data = strtab.data();
    table_.length = static_cast<uint32_t>(strtab.size());
    // The dialect works on the scanner's own table and page through these pointers, so a page
    // switch made by either side is seen by the other.
    state_ = WbxmlDialectState{&strtab, &table_, &page_, input_utf8_, emit_utf8_, code_page_};
    while (p_ < end_ && !done_ && !out_.overflow() && !refused_) {
      if (*p_ != '<') Text();
      else Tag();
    }
    // A refused document is discarded, so it gets neither closing ENDs nor repair lines in the
    // log.
    if (refused_) open_.clear();
    while (!open_.empty()) {
      DebugLogFormat(m_.log_tag, "Closing incomplete tag -- %s", open_.back().c_str());
      open_.pop_back();
      out_.Put(kWbxmlEnd);
    }
    return !refused_;
  }

 private:
  void SkipSpace() {
    while (p_ < end_ && IsSpace(static_cast<unsigned char>(*p_))) ++p_;
  }
  // A line break after markup is layout and goes together with the indentation behind it, but a
  // plain space is text: a line break, two spaces and "abc" leave "abc", while " abc" keeps its
  // space.
  void SkipSpaceAfterControl() {
    if (p_ < end_ && static_cast<unsigned char>(*p_) < 0x20) SkipSpace();
  }
  void PassPast(char c) {
    while (p_ < end_ && *p_ != c) ++p_;
    if (p_ < end_) ++p_;
  }

  const WbxmlTag* FindTag(const std::string& name) const {
    for (size_t i = 0; i < m_.tag_count; ++i)
      if (EqualNoCase(name, m_.tags[i].name)) return &m_.tags[i];
    return nullptr;
  }

  // SyncML text travels as opaque data with its length in front, so "abc" becomes kWbxmlOpaque,
  // 03, 61 62 63. Other kinds go through EncodeWbxmlContent, which gets the string table and the
  // character set settings.
  void WritePiece(std::string& piece) {
    if (piece.empty()) return;
    if (m_.flags & kWbxmlSyncML) {
      out_.Put(kWbxmlOpaque);
      EncodeUintvar(static_cast<uint32_t>(piece.size()), out_);
      out_.Put(piece.data(), piece.size());
      return;
    }
    EncodeWbxmlContent(table_, piece.data(), out_, code_page_, input_utf8_, emit_utf8_);
  }

  void Text() {
    // Token 0C marks a key only when its start tag came directly before this text; Tag resets
    // last_start_token_ at any other markup.
    bool key_value = (m_.flags & kWbxmlKeyValue) && last_start_token_ == 0x0C;
    piece_.clear();
    while (p_ < end_ && *p_ != '<' && piece_.size() < kPieceMax) {
      unsigned char c = static_cast<unsigned char>(*p_);
      // A control character and all blanks behind it become one space, so "a", CR, LF, two spaces
      // and "b" give "a b".
      if (c < 0x20) {
        piece_.push_back(' ');
        ++p_;
        SkipSpace();
      } else {
        piece_.push_back(*p_++);
      }
    }
    if (key_value) {
      // A key travels as its octets, not as its base64 text.
      std::vector<char> octets(piece_.size() + 1);
      size_t decoded = 0;
      Base64DecodeBuffer(piece_.c_str(), piece_.size(), octets.data(), octets.size(), &decoded);
      if (decoded) {
        out_.Put(kWbxmlOpaque);
        EncodeUintvar(static_cast<uint32_t>(decoded), out_);
        out_.Put(octets.data(), decoded);
      }
    } else {
      WritePiece(piece_);
    }
    SkipSpace();
  }

  // Leaves p_ behind the name, which ends at a blank, "/" or ">": for "<br/>" the name is "br" and
  // StartTag sees the "/". An empty name followed by "/" means an end tag.
  void Tag() {
    ++p_;  // "<"
    SkipSpace();
    std::string name;
    if (p_ < end_ && *p_ == '!') {
      name = "!";
    } else {
      const char* start = p_;
      while (p_ < end_ && static_cast<unsigned char>(*p_) > 0x20 && *p_ != '/' && *p_ != '>') ++p_;
      name.assign(start, std::min(static_cast<size_t>(p_ - start), kTagNameMax));
    }
    last_start_token_ = -1;
    if (name.empty() && p_ < end_ && *p_ == '/') {
      EndTag();
    } else if (name == "!") {
      if (StartsWith(p_, end_, "![CDATA[", true)) Cdata();
      else Declaration();
    } else {
      StartTag(name);
    }
  }

  void EndTag() {
    ++p_;  // "/"
    const char* start = p_;
    while (p_ < end_ && static_cast<unsigned char>(*p_) > 0x20 && *p_ != '>') ++p_;
    std::string end_name(start, static_cast<size_t>(p_ - start));
    // An end tag that is not recognised writes nothing and leaves the open elements alone,
    // matching a start tag that was skipped.
    if (dialect_ ? dialect_->EndTag(end_name) : FindTag(end_name) != nullptr) {
      out_.Put(kWbxmlEnd);
      // After an END, SyncML output goes back to page 0. StartTag relies on page_ to know whether
      // the next tag needs a switch.
      if ((m_.flags & kWbxmlSyncML) && page_ != 0) {
        out_.Put(kWbxmlSwitchPage);
        out_.Put(0);
        page_ = 0;
      }
      if (m_.stop && EqualNoCase(end_name, m_.stop)) done_ = true;
      if (dialect_ && dialect_->Stops(end_name)) done_ = true;
      if (open_.empty()) {
        if (!(m_.flags & kWbxmlEndsOnlyAtStop)) done_ = true;
      } else {
        // The END already written counts for one element; each unclosed element inside adds
        // another. For "<a><b></a>" the first END is followed by one more for b, then a is popped
        // without output. ENDs carry no name, so their order does not matter.
        while (!open_.empty() && CompareTextNoCase(open_.back().c_str(), end_name.c_str()) != 0) {
          DebugLogFormat(m_.log_tag, "Closing incomplete tag -- %s (did not expect %s)",
                         open_.back().c_str(), end_name.c_str());
          open_.pop_back();
          out_.Put(kWbxmlEnd);
        }
        if (!open_.empty()) open_.pop_back();
      }
    }
    PassPast('>');
    if (p_ < end_ && static_cast<unsigned char>(*p_) < 0x20) {
      SkipSpace();
    } else {
      // Spaces after an end tag are dropped only when another tag follows; in front of text they
      // belong to the text and stay.
      const char* q = p_;
      while (q < end_ && IsSpace(static_cast<unsigned char>(*q))) ++q;
      if (q < end_ && *q == '<') p_ = q;
    }
  }

  void Cdata() {
    p_ += 8;  // "![CDATA["
    const char* start = p_;
    // Square brackets inside the section are counted, so a balanced pair does not end it:
    // "a[1]]]>" yields "a[1]". The first "]" at depth 0 is the end.
    int depth = 0;
    while (p_ < end_) {
      if (*p_ == '[') {
        ++depth;
      } else if (*p_ == ']') {
        if (depth == 0) break;
        --depth;
      }
      ++p_;
    }
    // Control characters inside CDATA are kept; a long section goes in pieces.
    for (const char* q = start; q < p_ && !out_.overflow();) {
      size_t n = std::min(static_cast<size_t>(p_ - q), kPieceMax);
      piece_.assign(q, n);
      // A NUL inside the section ends its text, as it ends the document's.
      piece_.resize(std::strlen(piece_.c_str()));
      WritePiece(piece_);
      q += n;
    }
    while (p_ < end_ && *p_ == ']') ++p_;
    SkipSpace();
    if (p_ < end_ && *p_ == '>') ++p_;
    SkipSpaceAfterControl();
  }

  void Declaration() {
    ++p_;  // "!"
    // Nested angle brackets are counted so that a DOCTYPE with an internal subset is passed as a
    // whole: each inner declaration raises the level and lowers it again, and the ">" at level 0
    // ends the outer one.
    int level = 0;
    while (p_ < end_) {
      if (*p_ == '<') {
        ++level;
      } else if (*p_ == '>') {
        if (level == 0) break;
        --level;
      }
      ++p_;
    }
    if (p_ < end_) ++p_;
    SkipSpaceAfterControl();
  }

  // The attribute of the member's list whose name starts at p_, or -1.
  long MatchAttribute(size_t* length) const {
    // The first entry that matches wins, and the character after the name is not checked. A name
    // that begins with another entry's name must therefore stand before it in the list.
    for (size_t i = 0; i < m_.attr_count; ++i) {
      const WbxmlAttrName& a = m_.attrs[i];
      if (StartsWith(p_, end_, a.name, !a.exact_case)) {
        *length = std::strlen(a.name);
        return static_cast<long>(i);
      }
    }
    return -1;
  }

  // Attributes are collected in attrs_ before the tag is written, because the tag's octet comes
  // first and must already tell whether attributes and content follow.
  void StartTag(const std::string& name) {
    WbxmlTag dialect_tag{nullptr, 0, 0};
    bool literal = false;
    uint32_t literal_offset = 0;
    const WbxmlTag* tag = nullptr;
    if (dialect_) {
      bool refuse = false;
      if (dialect_->StartTag(name, state_, &dialect_tag.token, &dialect_tag.page, &literal, &literal_offset,
                             &refuse))
        tag = &dialect_tag;
      if (refuse) {
        refused_ = true;
        return;
      }
    } else {
      tag = FindTag(name);
    }
    // Only the tag itself is dropped, with its attributes. It is not put on open_, and its content
    // is still scanned as part of the enclosing element.
    if (!tag) {
      PassPast('>');
      return;
    }
    if (dialect_ && !literal && tag->page != page_) {
      // Attribute tokens may switch the page too, so the tag's switch comes
      // before its attributes are read.
      out_.Put(kWbxmlSwitchPage);
      out_.Put(tag->page);
      page_ = tag->page;
    }
    // Pushed before the attributes are read, since the "/" of an empty element pops it again
    // below.
    open_.push_back(name);
    // A new writer over the same memory forgets the previous tag's attributes without another
    // allocation.
    attrs_ = OctetWriter(attrs_.data(), attrs_.capacity());
    WbxmlAttrContext ctx{attrs_, table_, code_page_, input_utf8_, emit_utf8_, m_.log_tag};
    bool recognised = false;
    bool closed = false;
    if (dialect_) {
      bool refuse = false;
      p_ = dialect_->Attributes(p_, end_, state_, attrs_, &recognised, &refuse);
      if (refuse) {
        refused_ = true;
        return;
      }
    }
    while (p_ < end_ && *p_ != '>') {
      size_t name_length = 0;
      long which = MatchAttribute(&name_length);
      if (*p_ == '/') {
        closed = true;
        open_.pop_back();
        while (p_ < end_ && *p_ != '>') ++p_;
        break;
      } else if (which >= 0) {
        recognised = true;
        p_ += name_length;
        SkipSpace();
        // An attribute without "=" reaches the rule as an empty value, not as the value of the
        // attribute before it.
        value_[0] = 0;
        if (p_ < end_ && *p_ == '=') p_ = ReadXmlAttrValue(p_, value_, sizeof value_);
        m_.rule(static_cast<size_t>(which), value_, ctx);
        if (ctx.refuse) {
          refused_ = true;
          return;
        }
      } else if (*p_ == '"' || *p_ == '\'') {
        // The quoted value of an attribute that is not in the list is passed whole, so a "/" or
        // ">" inside it does not end the tag.
        char quote = *p_++;
        PassPast(quote);
      } else {
        ++p_;
      }
      SkipSpace();
    }
    bool with_content = !closed;
    if (with_content && (m_.flags & kWbxmlRoapEmpty) && EmptyElementFollows(name)) {
      // "<x></x>": the end tag goes with the start tag.
      with_content = false;
      open_.pop_back();
    }
    if ((m_.flags & kWbxmlSyncML) && tag->page != page_) {
      out_.Put(kWbxmlSwitchPage);
      out_.Put(tag->page);
      page_ = tag->page;
    }
    // A recognised attribute may produce no output. The attribute bit must then stay clear,
    // because a reader would otherwise expect a list and its END.
    bool with_attrs = recognised && attrs_.length() > 0;
    // Token 05 with both attributes and content goes out as C5: 80 for attributes, 40 for content.
    out_.Put(static_cast<uint8_t>(tag->token | (with_attrs ? kWbxmlHasAttributes : 0) |
                                  (with_content ? kWbxmlHasContent : 0)));
    if (literal) EncodeUintvar(literal_offset, out_);
    if (with_attrs) {
      out_.Put(attrs_.data(), attrs_.length());
      // This END closes the attribute list only; the element's own END comes from EndTag or from a
      // repair.
      out_.Put(kWbxmlEnd);
    }
    // An overflow in the attribute buffer is carried over to the output, so that a shortened list
    // does not pass as complete.
    if (attrs_.overflow()) out_.Refuse();
    if (p_ < end_) ++p_;  // ">"
    SkipSpace();
    last_start_token_ = tag->token;
  }

  // After a start tag's ">" (at p_): its own end tag, with blanks and control
  // characters allowed between the parts. Consumed when found.
  bool EmptyElementFollows(const std::string& name) {
    // The search uses its own position, leaving p_ at the start tag's ">" when it fails. "<x> </x
    // >" counts as empty; "<x>a</x>" and "<x></xy>" do not.
    const char* q = p_ < end_ ? p_ + 1 : p_;
    auto skip = [&] {
      while (q < end_ && IsSpace(static_cast<unsigned char>(*q))) ++q;
    };
    skip();
    if (q >= end_ || *q != '<') return false;
    ++q;
    skip();
    if (q >= end_ || *q != '/') return false;
    ++q;
    skip();
    if (!StartsWith(q, end_, name.c_str(), true)) return false;
    q += name.size();
    skip();
    if (q >= end_ || *q != '>') return false;
    p_ = q;  // the end tag's ">" is passed like the start tag's
    return true;
  }

  const WbxmlMember& m_;
  const char* p_;
  const char* end_;
  OctetWriter& out_;
  OctetWriter attrs_;
  unsigned code_page_;
  bool input_utf8_;
  bool emit_utf8_;
  WbxmlDialect* dialect_;
  // Holds pointers to members of this object once Run has started, so the scanner must not be
  // copied or moved from then on.
  WbxmlDialectState state_{};
  WbxmlStringTable table_;
  std::vector<std::string> open_;  // the open elements, innermost last
  std::string piece_;
  char value_[kAttrValueMax];
  int last_start_token_ = -1;
  // The code page in force at the current end of the output.
  uint8_t page_ = 0;
  // Ends the scan with the output kept, whereas refused_ makes the whole result 0.
  bool done_ = false;
  bool refused_ = false;
};

// The XML declaration: its encoding gives the code page, "UTF-8" anywhere in
// it makes the input UTF-8.
void ReadDeclaration(const char* xml, unsigned* code_page, bool* input_utf8) {
  const char* decl = std::strstr(xml, "<?xml");
  if (!decl) return;
  const char* gt = std::strchr(decl, '>');
  if (!gt) return;
  std::string d(decl, static_cast<size_t>(gt - decl));
  // The flag is only ever set here, so a caller that already knows the text is UTF-8 is not
  // overruled by the declaration.
  if (FindNoCase(d.c_str(), "UTF-8")) *input_utf8 = true;
  const char* enc = FindAfterNoCase(d.c_str(), "encoding");
  if (!enc) return;
  while (*enc == ' ' || *enc == '\t') ++enc;
  if (*enc == '=') ++enc;
  while (*enc == ' ' || *enc == '\t') ++enc;
  bool quoted = *enc == '"';
  if (quoted) ++enc;
  char name[100];
  size_t n = 0;
  while (enc[n] && n < sizeof name - 1 && static_cast<unsigned char>(enc[n]) >= 0x20 &&
         enc[n] != '"' && !(enc[n] == ' ' && !quoted)) {
    name[n] = enc[n];
    ++n;
  }
  name[n] = 0;
  // Without a usable name the code page keeps the caller's value.
  if (n) *code_page = CharsetToCodePage(name);
}

}  // namespace

uint32_t RunWbxmlCompiler(const WbxmlMember& member, const char* xml, uint8_t* out,
                          uint32_t capacity, uint32_t* out_length, bool input_utf8,
                          bool emit_utf8, int* code_page_out, WbxmlDialect* dialect) {
  // Cleared first and set again only on success, so every failing return leaves 0.
  if (out_length) *out_length = 0;
  if (!xml || !out) return 0;
  try {
    unsigned code_page = 0;
    ReadDeclaration(xml, &code_page, &input_utf8);
    if (code_page_out) *code_page_out = input_utf8 ? -1 : static_cast<int>(code_page);
    // The scan starts at the first occurrence, and nothing before it is compiled. This search
    // respects case, unlike the tag lookup.
    const char* root = std::strstr(xml, member.root);
    if (!root) return 0;

    OctetWriter w(out, capacity);
    w.Put(member.version);
    if (member.flags & kWbxmlSyncML) {
      // A public identifier of 0 means that an index into the string table follows.
      w.Put(0x00);
      EncodeUintvar(0, w);  // the public identifier at offset 0 of the table
    } else {
      w.Put(member.public_id);
    }
    w.Put(0x6A);  // UTF-8
    // The place for the table's length and content, which are not known until the scan is over.
    uint32_t table_at = w.length();

    // A tag's attribute list never needs more than four octets a character
    // of the text (nor more than the whole output).
    size_t text_length = std::strlen(root);
    // A 100-character text gets 1424 octets, or the capacity if that is smaller. The test against
    // 1 << 29 keeps the multiplication from overflowing a 32-bit size_t.
    std::vector<uint8_t> attr_space(
        std::min<size_t>(capacity, text_length > (1u << 29) ? capacity : text_length * 4 + 1024));
    std::string strtab;
    if (dialect) dialect->FillStringTable(xml, strtab);
    Scanner scanner(member, root, text_length, w, attr_space, code_page, input_utf8, emit_utf8, dialect);
    if (!scanner.Run(strtab)) {
      if (out_length) *out_length = 0;
      return 0;
    }
    if (strtab.size() > kStringTableMax) return 0;
    uint8_t head[5];
    OctetWriter length_octets(head, sizeof head);
    EncodeUintvar(static_cast<uint32_t>(strtab.size()), length_octets);
    // Both inserts go to the same place, so the table goes in first and its length then lands in
    // front of it. A table of 200 octets gets the length 81 48; an empty one still gets 00.
    w.Insert(table_at, strtab.data(), strtab.size());
    w.Insert(table_at, head, length_octets.length());
    // Checked after the inserts because they can exceed the capacity even when the body did fit.
    if (w.overflow()) return 0;
    if (out_length) *out_length = w.length();
    return w.length();
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

const char* ReadXmlAttrValue(const char* eq, char* out, size_t max) {
  const char* p = eq + 1;
  while (*p && IsSpace(static_cast<unsigned char>(*p))) ++p;
  size_t n = 0;
  auto keep = [&](char c) {
    // Characters beyond the limit are passed but not kept, so the returned position is behind the
    // value even when the value was cut.
    if (n + 1 < max) out[n++] = c;
  };
  if (*p == '"' || *p == '\'') {
    char quote = *p++;
    while (*p && *p != quote) keep(*p++);
    if (*p) ++p;
  } else {
    while (*p && *p != '"' && *p != '\'' && *p != '>' && *p != '/') keep(*p++);
  }
  if (max) out[n] = 0;
  return p;
}

size_t PackDateTimeDigits(char* text) {
  size_t digits = 0;
  for (const char* p = text; *p; ++p)
    if (*p >= '0' && *p <= '9') text[digits++] = *p;
  size_t octets = (digits + 1) / 2;
  // Octet i is stored after digits 2i and 2i + 1 have been read, so packing in place loses
  // nothing. "123" gives 12 30. The result is binary without a NUL, so callers must use the
  // returned length.
  for (size_t i = 0; i < octets; ++i) {
    unsigned high = static_cast<unsigned>(text[2 * i] - '0');
    unsigned low = 2 * i + 1 < digits ? static_cast<unsigned>(text[2 * i + 1] - '0') : 0;
    text[i] = static_cast<char>((high << 4) | low);
  }
  while (octets > 1 && text[octets - 1] == 0) --octets;
  return octets;
}

bool WbxmlDialectState::NameOffset(const std::string& name, uint32_t* offset) {
  // Walks the table entry by entry, comparing with case. With "ab" and "cd" stored, the offsets
  // are 0 and 3, and a new name gets 6. An existing entry is reused.
  for (size_t at = 0; at < strtab->size();) {
    const char* entry = strtab->c_str() + at;
    size_t length = std::strlen(entry);
    if (name == entry) {
      *offset = static_cast<uint32_t>(at);
      return true;
    }
    at += length + 1;
  }
  if (strtab->size() + name.size() + 1 > kStringTableMax) return false;
  *offset = static_cast<uint32_t>(strtab->size());
  strtab->append(name.c_str(), name.size() + 1);
  // The append may have moved the string's memory, so the view that the encoders read has to be
  // set again.
  table->data = strtab->data();
  table->length = static_cast<uint32_t>(strtab->size());
  return true;
}
