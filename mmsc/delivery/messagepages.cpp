/*
 * Turns a decoded message, its header file and part files, into as many as two finished pages. Run
 * reads the header, cuts each page's template into pieces and writes the filled head first, then
 * hands the parts one by one to Part. Part does the work on files once (text conversion, renaming,
 * previews) and appends the result to each usable page, since the pages differ in template and
 * escaping but share links and previews. The page states carry the growing text and its limit from
 * step to step, so Run must set limit and pieces before anything is appended. The closing pieces
 * and the write to disk come last.
 */
#include "mmsc/delivery/messagepages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <span>
#include <vector>

#include "common/debuglog.h"
#include "common/text.h"
#include "common/unicode.h"
#include "gateway/media/converters.h"
#include "mmsc/delivery/charsetconvert.h"
#include "mmsc/delivery/drmpart.h"
#include "mmsc/delivery/mmsdecode.h"
#include "mmsc/delivery/pageheader.h"
#include "mmsc/delivery/pagelabels.h"
#include "platform/files.h"

namespace {

constexpr char kTemplateTag[] = "DeliverMMSMessage";
// Longest charset name kept; the name buffer in TextInUtf8 is sized from it, so raise the two
// together.
constexpr size_t kCharsetMax = 99;
// Line limit given to ReadDrmPartLayout for pages with access-query links; the next one serves
// pages with rooted links.
constexpr size_t kLegacyDrmLine = 1024;
constexpr size_t kExternalDrmLine = 500;

// ---- Templates ------------------------------------------------------------------

struct TemplatePieces {
  bool usable = false;
  bool has_begin_text = false;
  bool has_begin_content = false;
  // head ends at the earlier BEGIN marker. middle and tail are what follows the first and the
  // second END marker in template order.
  std::string head, text, content, middle, tail;
};

// Position of the first match, or npos. Writing the test as i + n <= size keeps a text shorter
// than the needle from wrapping the unsigned arithmetic.
size_t FindNoCaseIn(const std::string& text, const char* needle) {
  size_t n = std::strlen(needle);
  for (size_t i = 0; i + n <= text.size(); ++i)
    if (strncasecmp(text.data() + i, needle, n) == 0) return i;
  return std::string::npos;
}

// Example: "H@@BEGINTEXT@@ T@@ENDTEXT@@M@@BEGINCONTENT@@C@@ENDCONTENT@@Z" gives head "H", text
// "T", middle "M", content "C" and tail "Z". The markers may stand in another order, because each
// piece is found from its own marker's position.
TemplatePieces CutTemplate(const std::string& t) {
  static const char* const kMarkers[4] = {"@@BEGINTEXT@@", "@@BEGINCONTENT@@", "@@ENDTEXT@@", "@@ENDCONTENT@@"};
  size_t at[4];
  // Only the first occurrence of a marker counts; a repeated one stays in its piece as ordinary
  // text.
  for (int i = 0; i < 4; ++i) at[i] = FindNoCaseIn(t, kMarkers[i]);
  TemplatePieces p;
  p.has_begin_text = at[0] != std::string::npos;
  p.has_begin_content = at[1] != std::string::npos;
  if (!p.has_begin_text || !p.has_begin_content) return p;
  p.usable = true;
  // The piece after a marker: blanks and line ends skipped, up to the next
  // marker or the end.
  auto after = [&](int m) {
    size_t start = at[m] + std::strlen(kMarkers[m]);
    // The skip cannot run over the next marker, since markers begin with "@". If nothing but
    // blanks lies between, start equals end and the piece is empty.
    while (start < t.size() && (t[start] == ' ' || t[start] == '\t' || t[start] == '\r' || t[start] == '\n'))
      ++start;
    size_t end = t.size();
    for (int i = 0; i < 4; ++i)
      if (at[i] != std::string::npos && at[i] > at[m] && at[i] < end) end = at[i];
    return start < end ? t.substr(start, end - start) : std::string();
  };
  p.head = t.substr(0, std::min(at[0], at[1]));
  p.text = after(0);
  p.content = after(1);
  // Both END markers are needed for closing pieces; with one or none, middle and tail stay empty
  // and Run appends nothing after the parts.
  if (at[2] != std::string::npos && at[3] != std::string::npos) {
    p.middle = after(at[2] < at[3] ? 2 : 3);
    p.tail = after(at[2] < at[3] ? 3 : 2);
  }
  return p;
}

// ---- Small helpers ----------------------------------------------------------------

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "/" is kept so that a store name made of several folders remains a path. The loop variable is
// unsigned so that c >> 4 stays within 0 to 15 for bytes above 0x7F. Example: "a b.jpg" becomes
// "a%20b.jpg".
std::string UrlEncoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HexDigitChar(c >> 4);
      out += HexDigitChar(c & 0x0F);
    }
  }
  return out;
}

std::string FileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool StartsNoCase(const std::string& text, const char* prefix) {
  return TextStartsWithNoCase(text.c_str(), prefix) != 0;
}

// The "charset=" parameter of a content type's parameters.
std::string CharsetParameter(const std::string& params) {
  // Example: "; charset=\"utf-8\"; x=1" gives "utf-8". The 8 added below is the length of
  // "charset=".
  size_t at = FindNoCaseIn(params, "charset=");
  if (at == std::string::npos) return "";
  size_t p = at + 8;
  std::string value;
  if (p < params.size() && params[p] == '"') {
    // Inside quotes blanks, commas and semicolons belong to the value; only the closing quote, a
    // control character or the end stops it.
    for (++p; p < params.size() && params[p] != '"' && static_cast<unsigned char>(params[p]) >= 0x20; ++p)
      value += params[p];
  } else {
    for (; p < params.size(); ++p) {
      unsigned char c = static_cast<unsigned char>(params[p]);
      if (c == ';' || c == ',' || c == ' ' || c == '"' || c < 0x20) break;
      value += static_cast<char>(c);
    }
  }
  return value.substr(0, kCharsetMax);
}

// 16-bit text (big-endian unless a byte-order mark says otherwise) as UTF-8;
// byte-order marks are dropped.
std::string Ucs2ToUtf8(const std::string& bytes) {
  // Only the bytes FF FE select little-endian. Example: FF FE 41 00 reads as the units FEFF, which
  // is dropped, and 0041, the letter "A".
  bool little = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                static_cast<unsigned char>(bytes[1]) == 0xFE;
  std::vector<uint16_t> units;
  // An odd last byte has no partner and is ignored.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint8_t a = static_cast<uint8_t>(bytes[i]), b = static_cast<uint8_t>(bytes[i + 1]);
    uint16_t u = little ? static_cast<uint16_t>(b << 8 | a) : static_cast<uint16_t>(a << 8 | b);
    // Zero units are skipped and do not end the text, unlike the NUL in the 8-bit branch of
    // TextInUtf8.
    if (u == 0xFEFF || u == 0) continue;
    units.push_back(u);
  }
  // Four bytes per unit is more than UTF-8 needs: one unit takes at most three, a surrogate pair
  // four for its two units.
  std::string out(units.size() * 4 + 8, '\0');
  size_t n = UnitsToUTF8(units.data(), static_cast<int>(units.size()), out.data(), out.size());
  out.resize(n);
  return out;
}

std::string TextInUtf8(const std::string& bytes, const std::string& charset) {
  // Must come before the cut at the first NUL: in 16-bit text a Latin letter has a zero byte, so
  // the cut would leave next to nothing.
  if (CompareTextNoCase(charset.c_str(), "iso-10646-ucs-2") == 0) return Ucs2ToUtf8(bytes);
  std::string text(bytes.c_str());  // a text ends at its first NUL
  if (charset.empty() || CompareTextNoCase(charset.c_str(), "utf-8") == 0) return text;
  // The conversion works in place, so the buffer holds the source text and has room for it to grow
  // fourfold.
  std::vector<char> work(text.size() * 4 + 16, '\0');
  std::memcpy(work.data(), text.data(), text.size());
  char name[kCharsetMax + 16];
  CopyBounded(name, charset.c_str(), sizeof name);
  ConvertCharsetToUTF8(name, sizeof name, work.data(), work.size());
  return std::string(work.data());
}

// The preview of a file: everything from the file name's last "." replaced
// by "-N-small.jpg" (appended when the name has no ".").
std::string PreviewPathOf(const std::string& path, unsigned counter) {
  // The "." counts only behind the last "/", so a dotted folder is left alone: "/a.b/photo" with
  // counter 1 gives "/a.b/photo-1-small.jpg", and "/a/p.gif" with 2 gives "/a/p-2-small.jpg".
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot)
                                                                                              : path;
  return stem + "-" + std::to_string(counter) + "-small.jpg";
}

// ---- One page ---------------------------------------------------------------------

struct PageState {
  // Points into the caller's request, which has to outlive the generator.
  const MessagePage* page;
  TemplatePieces pieces;
  std::string text;  // the page so far
  // Most bytes the page may hold, without the NUL. While it is 0, Append adds nothing.
  size_t limit = 0;

  // Adds what still fits and cuts a longer piece between UTF-8 characters. Example: with room for
  // 2 bytes and the piece 61 E2 82 AC, byte 2 is a continuation byte, so n steps back to 1 and
  // only the letter "a" is added. Reading piece[n] is in range because the piece is longer than
  // the room.
  void Append(const std::string& piece) {
    if (text.size() >= limit) return;
    size_t room = limit - text.size();
    if (piece.size() <= room) {
      text += piece;
      return;
    }
    size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(piece[n]) & 0xC0) == 0x80) --n;
    text.append(piece, 0, n);
  }
  std::string Fill(const std::string& piece, std::initializer_list<PageTag> tags) const {
    return FillPageTags(piece, std::span<const PageTag>(tags.begin(), tags.size()), limit);
  }
  // For values built into markup that is later filled in with PageEscape::None; without it they
  // would reach the page raw.
  std::string Escaped(const std::string& value) const { return EscapePageValue(value, page->escape); }
};

// What one part puts into the content section of a page.
struct PartLinks {
  std::string file;     // the part's file path
  std::string preview;  // the preview's path, empty when none
  std::string label;
  std::string name;     // shown in the link (protected parts: without ".dm")
  // Decides the wording of the link. Image also covers video on pages with rooted links.
  enum { Image, Protected, Other } form = Other;
};

class Generator {
 public:
  explicit Generator(const MessagePagesRequest& r) : r_(r) {
    folder_ = MmsPartFolderOf(r.header_path);
    folder_name_ = FileNameOf(folder_);
  }

  int Run() {
    std::string text;
    ReadWholeFile(r_.header_path.c_str(), &text);
    PageHeader header;
    ReadPageHeader(text, folder_name_, &header);
    // A message without a subject gets the translated general title.
    std::string subject = header.subject.empty() ? TranslateMultimediaMessage() : header.subject;

    int filled = 0;
    for (int i = 0; i < 2; ++i) {
      PageState& s = states_[i];
      s.page = &r_.pages[i];
      // A capacity of 0 must not wrap round to a huge limit.
      s.limit = r_.capacity > 0 ? r_.capacity - 1 : 0;
      // The template is shortened before it is searched, so a marker beyond the limit counts as
      // absent.
      s.pieces = CutTemplate(s.page->template_text.substr(0, s.limit));
      if (!s.pieces.usable) {
        DebugLogFormat(kTemplateTag, "Invalid %s file -- no %s marker", MessagePageTemplateName(s.page->which),
                       s.pieces.has_begin_text ? "@@BEGINCONTENT@@" : "@@BEGINTEXT@@");
        continue;
      }
      // Bit i stands for page i; later steps test it so that a page without a usable template is
      // left untouched.
      filled |= 1 << i;
      // Sender and subject in one pass: neither is searched for the other's tag.
      s.Append(s.Fill(s.pieces.head, {PageTag{"@@FROM@@", r_.sender_text, s.page->escape},
                                      PageTag{"@@SUBJECT@@", subject, s.page->escape}}));
    }
    // Leaving here means that no part is renamed or converted when there is no page to show it.
    if (!filled) return 0;

    // Parts keep the order of the header, so text and content sections alternate as the message
    // does.
    for (const PagePart& part : header.parts) Part(folder_ + "/" + part.file, part.content_type, filled);
    for (int i = 0; i < 2; ++i) {
      if (!(filled & (1 << i))) continue;
      PageState& s = states_[i];
      if (!s.pieces.middle.empty()) s.Append(s.pieces.middle);
      if (!s.pieces.tail.empty()) s.Append(s.pieces.tail);
      if (!WriteFileAtomic(s.page->page_path.c_str(), s.text.data(), s.text.size()))
        DebugLogFormat(kTemplateTag, "Error %d writing %s", errno, s.page->page_path.c_str());
    }
    return filled;
  }

 private:
  // The converter returns nothing, so success is judged by whether the preview file exists. An
  // empty result makes ContentSection leave the image out.
  std::string Convert(const std::string& source, const std::string& preview) {
    PreviewConverter convert = r_.convert ? r_.convert : ConvertImage;
    convert(source.c_str(), preview.c_str(), 1, GetImagePreviewWidth(), GetImagePreviewHeight());
    return IsFile(preview) ? preview : std::string();
  }

  // Sorts a part by its type: plain text fills the text section, SMIL adds nothing, and the rest
  // becomes links in the content section, with a preview for images.
  void Part(const std::string& path, const std::string& type, int filled) {
    if (StartsNoCase(type, "text/plain")) {
      // 10 is the length of "text/plain"; what follows are the parameters.
      std::string charset = CharsetParameter(type.substr(10));
      std::fprintf(stderr, "charset for text is %s\r\n", charset.c_str());
      std::string bytes;
      if (!ReadWholeFile(path.c_str(), &bytes)) {
        std::fprintf(stderr, "Unable to open %s\r\n", path.c_str());
        return;
      }
      // Bounds the conversion, whose buffer is four times the size of the text.
      if (bytes.size() > r_.capacity) bytes.resize(r_.capacity);
      std::string text = TextInUtf8(bytes, charset);
      for (int i = 0; i < 2; ++i) {
        if (!(filled & (1 << i))) continue;
        // The text is passed unescaped because each page applies its own escaping while filling.
        PageState& s = states_[i];
        s.Append(s.Fill(s.pieces.text, {PageTag{"@@TEXT@@", text, s.page->escape}}));
      }
      return;
    }
    PartLinks links;
    links.file = path;
    links.name = FileNameOf(path);
    links.label = LabelOf(type);
    if (StartsNoCase(type, "image/") || (r_.rooted_links && StartsNoCase(type, "video/"))) {
      // An image whose file is missing gets no section at all.
      if (!IsFile(path)) return;
      links.form = PartLinks::Image;
      // The counter keeps previews apart when names differ only in extension: "a.gif" and "a.png"
      // give "a-1-small.jpg" and "a-2-small.jpg".
      links.preview = Convert(path, PreviewPathOf(path, ++previews_));
    } else if (StartsNoCase(type, "application/vnd.oma.drm.message")) {
      if (!Protected(path, &links)) return;
    } else if (StartsNoCase(type, "application/smil")) {
      return;
    }
    for (int i = 0; i < 2; ++i)
      if (filled & (1 << i)) ContentSection(states_[i], links);
  }

  // A type that matches none of the groups gets the general file label.
  static std::string LabelOf(const std::string& type) {
    if (StartsNoCase(type, "image/")) return TranslateDownloadImage();
    if (StartsNoCase(type, "audio/") || StartsNoCase(type, "text/x-imelody")) return TranslateDownloadAudio();
    if (StartsNoCase(type, "video/")) return TranslateDownloadVideo();
    return TranslateDownloadFile();
  }

  bool Protected(const std::string& path, PartLinks* links) {
    std::string file = path;
    if (file.size() < 3 || CompareTextNoCase(file.c_str() + file.size() - 3, ".dm") != 0) {
      std::string moved = file + ".dm";
      // A ".dm" file already there, as after an earlier run over the same message, is taken as it
      // is. If the move fails, the part keeps its old name and the check below decides.
      if (IsFile(moved) || MoveFileNoReplace(file.c_str(), moved.c_str())) file = moved;
    }
    if (!IsFile(file)) return false;
    links->file = file;
    links->form = PartLinks::Protected;
    std::string name = FileNameOf(file);
    // The reader sees "song.mid" for "song.mid.dm", while the URL keeps the full name.
    if (name.size() >= 3 && CompareTextNoCase(name.c_str() + name.size() - 3, ".dm") == 0)
      name.resize(name.size() - 3);
    links->name = name;
    std::string bytes;
    DrmPartLayout layout;
    // The layout is read only after the file was; if either fails, the part still gets a link,
    // with the general label and no preview.
    bool read = ReadWholeFile(file.c_str(), &bytes) &&
                ReadDrmPartLayout(bytes, r_.rooted_links ? kExternalDrmLine : kLegacyDrmLine, &layout);
    links->label = LabelOf(read ? layout.content_type : "");
    bool image = StartsNoCase(layout.content_type, "image/") ||
                 (r_.rooted_links && StartsNoCase(layout.content_type, "video/"));
    if (read && image && !layout.boundary.empty()) {
      std::string inner = DrmLocationFileName(layout.location);
      // The converter takes paths, so the inner content is written to a file of its own first.
      std::string temp = folder_ + "/temp-" + inner;
      std::string preview = PreviewPathOf(folder_ + "/" + inner, ++previews_);
      DebugLogFormat("Debug", "%s", temp.c_str());
      DebugLogFormat("Debug", "%s", preview.c_str());
      if (WriteFileAtomic(temp.c_str(), bytes.data() + layout.content_start, layout.content_length))
        links->preview = Convert(temp, preview);
      // Removed whether or not the conversion worked, because it holds the content without its
      // protective wrapper.
      unlink(temp.c_str());
    }
    return true;
  }

  // The links of a part for one page, and its content section.
  void ContentSection(PageState& s, const PartLinks& l) {
    std::string file = FileNameOf(l.file);
    std::string url, preview_element;
    const std::string label = s.Escaped(l.label);
    if (r_.rooted_links) {
      // Example: store name "d/h/1F" and file "a b.jpg" give "/d/h/1F/a%20b.jpg".
      std::string root = "/" + UrlEncoded(r_.store_name) + "/";
      url = root + UrlEncoded(file);
      if (!l.preview.empty())
        preview_element = "<a href=\"" + url + "\"><img src=\"" + root + UrlEncoded(FileNameOf(l.preview)) +
                          "\" alt=\"Image\"/></a>\r\n<br/>\r\n";
    } else {
      // The file name stands twice, as the relative path and as the value that ends the query:
      // "a.jpg" with "?Code=1&amp;Ref=" gives "a.jpg?Code=1&amp;Ref=a.jpg". The query arrives
      // escaped for markup, so it is not escaped again.
      url = UrlEncoded(file) + r_.access_query + UrlEncoded(file);
      if (!l.preview.empty()) {
        std::string p = UrlEncoded(FileNameOf(l.preview));
        preview_element = "<img src=\"" + p + r_.access_query + p + "\" alt=\"Image\"/>\r\n<br/>\r\n";
      }
    }
    std::string link;
    switch (l.form) {
      case PartLinks::Image:
        link = "<a href=\"" + url + "\">" + label + " " + s.Escaped(file) + "</a>\r\n<br/>\r\n";
        break;
      case PartLinks::Protected:
        link = r_.rooted_links
                   ? "<a href=\"" + url + "\">" + label + " " + s.Escaped(l.name) + "</a>\r\n<br/>\r\n"
                   : label + ":  <a href=\"" + url + "\">" + s.Escaped(l.name) + "</a>\r\n<br/>\r\n";
        break;
      case PartLinks::Other:
        link = r_.rooted_links
                   ? "<a href=\"" + url + "\">" + label + "  " + s.Escaped(file) + "</a>\r\n<br/>\r\n"
                   : label + ":  <a href=\"" + url + "\">" + s.Escaped(file) + "</a>\r\n<br/>\r\n";
        break;
    }
    // Preview, link and URL were built from escaped or encoded values and go in as they are;
    // escaping them here would show their tags as text. The bare file name still needs it.
    s.Append(s.Fill(s.pieces.content, {PageTag{"@@CONTENTPREVIEW@@", preview_element, PageEscape::None},
                                       PageTag{"@@CONTENTLINK@@", link, PageEscape::None},
                                       PageTag{"@@CONTENTURL@@", url, PageEscape::None},
                                       PageTag{"@@CONTENTFILENAME@@", file, s.page->escape}}));
  }

  const MessagePagesRequest& r_;
  std::string folder_, folder_name_;
  // Same index as the request's pages and as the bits of filled.
  PageState states_[2];
  // Shared by plain and protected images, so a number is used once per message.
  unsigned previews_ = 0;
};

}  // namespace

const char* MessagePageTemplateName(MessagePageTemplate which) {
  switch (which) {
    case MessagePageTemplate::LegacyWml: return "MSGTEMPLATE.WML";
    case MessagePageTemplate::LegacyXhtml: return "MSGTEMPLATE.HTM";
    case MessagePageTemplate::ExternalWml: return "MMWAP-TEMPLATE.WML";
    case MessagePageTemplate::ExternalXhtml: return "MMWAP-TEMPLATE.HTM";
  }
  return "";
}

// A generator serves one run, since its page texts and preview counter only grow.
int GenerateMessagePages(const MessagePagesRequest& request) {
  Generator generator(request);
  return generator.Run();
}

// Examples: 10 gives "A", 35 "Z", 36 "a", 61 "z" and 62 "0"; 300 is first reduced to 44 and gives
// "i".
char EncodeBase62Digit(unsigned value) {
  unsigned v = value & 0xFF;
  if (v < 10) return static_cast<char>('0' + v);
  if (v < 36) return static_cast<char>('A' + v - 10);
  if (v < 62) return static_cast<char>('a' + v - 36);
  return '0';
}
