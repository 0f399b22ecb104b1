/*
 * Splits a multipart mail body into decoded part files and describes each stored one in a
 * MailMmsPart. ParseAttachmentsFromInboundMessage finds a delimiter, reads the part's header into
 * PartValues, settles type and file name, then has the data decoded, converted and listed; for a
 * nested multipart it calls itself. All readers share the file position of the open mail, so a
 * helper that meets a delimiter it does not own seeks back to the line's start for the caller to
 * read again. The files on disk are shared state too: a free name is found by looking at what the
 * folder already holds.
 */
#include "mmsc/connections/mailtommsparts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/contenttypes.h"
#include "common/debuglog.h"
#include "common/filelines.h"
#include "common/text.h"
#include "gateway/media/converters.h"
#include "mmsc/core/mmscrandom.h"
#include "mmsc/delivery/audiotools.h"
#include "mmsc/delivery/blockedcontent.h"
#include "mmsc/delivery/charsetconvert.h"
#include "mmsc/delivery/contenttypeextension.h"
#include "mmsc/delivery/transferencoding.h"
#include "platform/files.h"

namespace {

constexpr char kTag[] = "ParseAttachmentsFromInboundMessage";
// A text/plain part this long or shorter that holds only white space is no
// part.
constexpr size_t kEmptyTextMax = 16;

// "-" and "_" count as word characters, so a parameter name is not matched inside a longer
// hyphenated one.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The file's name without its extension, then the new one.
std::string WithExtension(const std::string& path, const char* extension) {
  // A dot before the last slash belongs to a folder: "m.1/sound" with ".amr" becomes
  // "m.1/sound.amr", while "m.1/sound.wav" loses its ".wav" first.
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
  return path.substr(0, dot) + extension;
}

// The extension of a name (with its dot), empty when it has none.
std::string ExtensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  // A dot at the very end is no extension, so "photo." gives an empty one.
  if (dot == std::string::npos || dot + 1 >= name.size()) return "";
  if (name.find_first_of("/\\", dot) != std::string::npos) return "";
  return name.substr(dot);
}

// The buffer starts out empty, so if the lookup writes nothing the result is an empty type.
std::string TypeForExtension(const std::string& extension) {
  char type[kMailTypeSize] = "";
  GetContentTypeForExtension(extension.c_str(), type, sizeof type);
  return type;
}

bool Allowed(const std::string& type) { return IsSMTPContentTypeAllowed(type.c_str()) != 0; }

// Reads lines up to the next line of boundary and leaves the mail at its
// start. False at the end of the mail.
bool SkipToBoundary(int mail, const char* boundary) {
  char line[kMailLineSize];
  for (;;) {
    // The position is taken before each line is read, so the delimiter can be handed back unread
    // and the caller's own loop sees it.
    off_t start = lseek(mail, 0, SEEK_CUR);
    if (!ReadFileLine(mail, line, sizeof line)) return false;
    if (IsMimeBoundaryLine(line, boundary)) {
      lseek(mail, start, SEEK_SET);
      return true;
    }
  }
}

// Empty text counts as white space too.
bool OnlyWhiteSpace(const std::string& text) {
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file name in the part folder that no earlier part of the mail (nor its
// converted file, nor the generated presentation) holds: two parts of one
// name would share one file, and a later one replace the earlier's data.
std::string UnusedPartName(const std::string& folder, const std::string& file) {
  // The name is free only at the moment of asking, so the caller has to create the file before it
  // asks for another name.
  std::string extension = ExtensionOf(file);
  std::string stem = file.substr(0, file.size() - extension.size());
  std::string name = file;
  // With "photo.jpg" and "photo_2.jpg" on disk the loop tries both and ends at "photo_3.jpg". A
  // part named "qorsms.smil" in any case becomes "qorsms_2.smil" even when no such file exists
  // yet.
  for (int n = 2; FileExists(folder + "/" + name) || strcasecmp(name.c_str(), kGeneratedSmilName) == 0; ++n)
    name = stem + "_" + std::to_string(n) + extension;
  return name;
}

// The working values of one part.
struct PartValues {
  // The fields stay empty until a header line fills them. Boundary includes its leading "--", and
  // Name can come from several fields.
  std::string Type, Boundary, Name, Charset, ContentId, Encoding;
};

// Values already held survive when the line does not mention them, which lets a folded
// Content-Type be read line by line.
void ReadTypeParameters(const char* text, PartValues* v) {
  std::string boundary = MimeParameter(text, "boundary", kMailValueSize - 2);
  if (!boundary.empty()) v->Boundary = "--" + boundary;
  std::string name = MimeParameter(text, "name", kMailValueSize);
  if (!name.empty()) v->Name = name;
  std::string charset = MimeParameter(text, "charset", kMailValueSize);
  if (!charset.empty()) v->Charset = charset;
}

// A file name found here replaces the name from an earlier Content-Type; if Content-Type comes
// later, its name wins instead. The form "filename*=" is not taken, as "=" must follow the word
// directly or after blanks.
void ReadDispositionParameters(const char* text, PartValues* v) {
  std::string name = MimeParameter(text, "filename", kMailValueSize);
  if (!name.empty()) v->Name = name;
}

// The part's header lines up to an empty or blank line, the end of the
// mail, or a line of boundary (left unread).
void ReadPartHeader(int mail, const char* boundary, PartValues* v) {
  // Tells which field a folded line continues. Folded lines of fields other than these two are
  // passed over.
  enum class Last { Other, Type, Disposition } last = Last::Other;
  char line[kMailLineSize];
  for (;;) {
    off_t start = lseek(mail, 0, SEEK_CUR);
    if (!ReadFileLine(mail, line, sizeof line)) return;
    // A delimiter inside the header means a part without a body. It is put back so that the data
    // step finds it at once and does not run into the next part.
    if (IsMimeBoundaryLine(line, boundary)) {
      lseek(mail, start, SEEK_SET);
      return;
    }
    if (*SkipBlanks(line) == '\0') return;
    if (IsBlank(line[0])) {
      if (last == Last::Type) ReadTypeParameters(line, v);
      if (last == Last::Disposition) ReadDispositionParameters(line, v);
      continue;
    }
    // Reset before the field is known, so the folded lines of an unknown field are not read as
    // parameters of an earlier one.
    last = Last::Other;
    const char* value = nullptr;
    if ((value = MailHeaderValue(line, "Content-Type:"))) {
      v->Type = MimeTypeValue(value, kMailTypeSize);
      ReadTypeParameters(value, v);
      last = Last::Type;
    } else if ((value = MailHeaderValue(line, "Content-disposition:"))) {
      ReadDispositionParameters(value, v);
      last = Last::Disposition;
    } else if ((value = MailHeaderValue(line, "Content-Transfer-Encoding:"))) {
      v->Encoding = std::string(value).substr(0, kMailTypeSize - 1);
      while (!v->Encoding.empty() && std::isspace(static_cast<unsigned char>(v->Encoding.back())))
        v->Encoding.pop_back();
    } else if ((value = MailHeaderValue(line, "Content-location:"))) {
      std::string location = value;
      location.erase(std::remove(location.begin(), location.end(), '"'), location.end());
      while (!location.empty() && std::isspace(static_cast<unsigned char>(location.back()))) location.pop_back();
      // A web address is just a fallback for a missing name and gives its last component: one
      // ending in "/a/pic.gif" gives "pic.gif". Another location replaces the name already found.
      if (TextStartsWithNoCase(location.c_str(), "http://")) {
        if (v->Name.empty()) {
          size_t slash = location.find_last_of("/\\");
          v->Name = location.substr(slash + 1);
        }
      } else {
        v->Name = location;
      }
      if (v->Name.size() >= kMailValueSize) v->Name.resize(kMailValueSize - 1);
    } else if ((value = MailHeaderValue(line, "Content-ID:"))) {
      // Takes the angle brackets off: "<img1>" becomes "img1". Without a closing bracket, find
      // gives npos and the whole value stays.
      if (*value == '<') ++value;
      std::string id = value;
      id = id.substr(0, id.find('>'));
      while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
      v->ContentId = id.substr(0, kMailValueSize - 1);
    }
  }
}

}  // namespace

// The result points into line, so it has to be used or copied before the next line is read into
// that buffer. Without the ":" in name, longer field names would match as well.
const char* MailHeaderValue(const char* line, const char* name) {
  size_t n = std::strlen(name);
  if (strncasecmp(line, name, n) != 0) return nullptr;
  return SkipBlanks(line + n);
}

std::string MailPartTypeByName(const std::string& given, const std::string& name) {
  std::string type = given.empty() ? "text/plain" : given;
  std::string extension = ExtensionOf(name);
  if (extension.empty()) return type;
  if (CompareTextNoCase(type.c_str(), "application/octet-stream") == 0) {
    std::string by_name = TypeForExtension(extension);
    // The table's fallback for an unknown extension says nothing.
    if (CompareTextNoCase(by_name.c_str(), ("application/" + extension.substr(1)).c_str()) != 0) type = by_name;
  }
  // The name is a last resort here: a type that is allowed stands, whatever the extension says,
  // and an extension whose type is not allowed either changes nothing.
  if (!Allowed(type)) {
    std::string by_name = TypeForExtension(extension);
    if (Allowed(by_name)) type = by_name;
  }
  return type;
}

std::string MimeParameter(const char* text, const char* name, size_t out_size) {
  size_t n = std::strlen(name);
  for (const char* at = FindNoCase(text, name); at; at = FindNoCase(at + 1, name)) {
    // In "filename=a.txt; name=b.txt" a search for "name" first hits the end of "filename"; the
    // "e" before it rejects that hit and the search goes on to the second.
    if (at > text && IsWordChar(at[-1])) continue;
    const char* p = SkipBlanks(at + n);
    if (*p != '=') continue;
    p = SkipBlanks(p + 1);
    bool quoted = false;
    while (*p == '"') {
      quoted = true;
      ++p;
    }
    std::string value;
    for (; *p && *p != '"'; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      // Quotes decide where a value ends: name="my pic.jpg" keeps its blank, while name=my pic.jpg
      // without quotes gives "my".
      if (!quoted && (c <= ' ' || c == ';' || c == 0x7F)) break;
      value += *p;
    }
    // An out_size of 0 means no limit. Otherwise one byte is kept free, so the value also fits a
    // terminated buffer of that size.
    if (out_size && value.size() >= out_size) value.resize(out_size - 1);
    return value;
  }
  return "";
}

// Parameters are left out: "text/plain;charset=utf-8" gives "text/plain".
std::string MimeTypeValue(const char* text, size_t out_size) {
  const char* p = SkipBlanks(text);
  std::string type;
  if (*p == '"') {
    for (++p; *p && *p != '"'; ++p) type += *p;
  } else {
    for (; *p && !IsBlank(*p) && *p != ';' && *p != '\r' && *p != '\n'; ++p) type += *p;
  }
  if (out_size && type.size() >= out_size) type.resize(out_size - 1);
  return type;
}

std::string MailPartFileName(const std::string& name) {
  // Both kinds of slash are separators, as mails name files in either style: "C:\pics\a.jpg" gives
  // "a.jpg". A name ending in a separator gives an empty result, for which the parser makes up a
  // name.
  size_t slash = name.find_last_of("/\\");
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  while (!last.empty() && std::isspace(static_cast<unsigned char>(last.back()))) last.pop_back();
  if (last.empty()) return "";
  char safe[kMailValueSize];
  MakePathSafeName(last.c_str(), safe, sizeof safe);
  return safe;
}

// A text part gives, for example, "X-QorMMS-Content-Location:
// a1/body.txt;text/plain;charset=utf-8". The Content-ID line has to follow its location line
// directly, as it carries no file name of its own.
std::string FormatMailPartLines(const MailMmsPart& part) {
  std::string lines = "X-QorMMS-Content-Location: " + part.Location + ";" + part.Type;
  if (!part.Charset.empty()) lines += ";charset=" + part.Charset;
  lines += "\r\n";
  if (!part.ContentId.empty()) lines += "X-QorMMS-Content-ID: " + part.ContentId + "\r\n";
  return lines;
}

bool WriteMailPartData(int mail, const char* boundary, const char* encoding, const std::string& path) {
  int out = open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0660);
  if (out < 0) {
    // The data is passed over even though it cannot be stored, which leaves the mail at the next
    // delimiter as a successful call would.
    SkipToBoundary(mail, boundary);
    return false;
  }
  const char* e = SkipBlanks(encoding);
  // Only the beginning is compared, so text after the encoding's name does no harm. A missing
  // encoding, "7bit", "8bit" and unknown ones end up in the plain copy.
  if (strncasecmp(e, "base64", 6) == 0) {
    Base64DecodeFileSection(mail, out, boundary);
  } else if (strncasecmp(e, "quoted-printable", 16) == 0) {
    QuotedPrintableDecodeFileSection(mail, out, boundary);
  } else {
    // The SMTP server took the transparency dots off as the mail came in:
    // the file holds the lines as their author wrote them.
    CopyFileSection(mail, out, boundary);
  }
  close(out);
  return true;
}

// Works on the finished file and edits part to match, so callers run it after the data is written
// and before the part is listed.
void FinishMailPart(const MailPartTarget& target, MailMmsPart* part) {
  if (!part->Charset.empty() && CompareTextNoCase(part->Charset.c_str(), "utf-8") != 0 &&
      TextStartsWithNoCase(part->Type.c_str(), "text/")) {
    std::string data;
    if (ReadWholeFile(part->Path.c_str(), &data) && !data.empty()) {
      // Room for the longest result of the units converted at most.
      std::vector<char> text(data.size() * 3 + 16, '\0');
      std::memcpy(text.data(), data.data(), data.size());
      char charset[kMailValueSize];
      CopyBounded(charset, part->Charset.c_str(), sizeof charset);
      // The conversion works on a terminated string, so data with a zero byte in it, such as
      // UTF-16 text, would be cut there; it is left as it is.
      if (std::memchr(data.data(), '\0', data.size()) == nullptr &&
          ConvertCharsetToUTF8(charset, sizeof charset, text.data(), text.size()) &&
          WriteFileAtomic(part->Path.c_str(), text.data(), std::strlen(text.data()))) {
        // Reached only after both the conversion and the write succeeded. On a failure the old
        // charset stays with the old data, so the two still agree.
        part->Charset = "utf-8";
      }
    }
  }
  // The converted file takes a name no other part holds.
  auto unused = [&](const char* extension) {
    // For "sound.wav" this gives "sound.amr", or "sound_2.amr" when another part already holds
    // that name.
    std::string path = WithExtension(part->Path, extension);
    size_t slash = path.rfind('/');
    return path.substr(0, slash + 1) + UnusedPartName(path.substr(0, slash), path.substr(slash + 1));
  };
  // Path, location and type change together, or the header file would name a file or type that
  // does not match the data. The file converted from is not removed here.
  auto replace = [&](const std::string& path, const char* type) {
    part->Path = path;
    size_t slash = part->Location.rfind('/');
    part->Location = part->Location.substr(0, slash + 1) + path.substr(path.rfind('/') + 1);
    part->Type = type;
  };
  if (target.ConvertWavToAmr && (CompareTextNoCase(part->Type.c_str(), "audio/wav") == 0 ||
                                 CompareTextNoCase(part->Type.c_str(), "audio/x-wav") == 0)) {
    std::string amr = unused(".amr");
    ConvertWAVtoAMR(part->Path.c_str(), amr.c_str());
    // Success is judged by the new file being there. That works because the name was unused
    // before; with a file already under it, a failed conversion would pass for a good one.
    if (FileExists(amr)) replace(amr, "audio/amr");
  } else if (target.ConvertBmpToJpeg && CompareTextNoCase(part->Type.c_str(), "image/bmp") == 0) {
    std::string jpg = unused(".jpg");
    ConvertImage(part->Path.c_str(), jpg.c_str(), 1, 0, 0);
    if (FileExists(jpg)) replace(jpg, "image/jpeg");
  }
}

int ParseAttachmentsFromInboundMessage(int mail, const char* boundary, const MailPartTarget& target,
                                       std::vector<MailMmsPart>* parts, int depth) {
  // Counts what this call and its nested calls stored, not the length of parts, which may hold
  // entries from before.
  int count = 0;
  char line[kMailLineSize];
  for (;;) {
    // The next delimiter; the end of the mail or the closing one ends the body.
    for (;;) {
      // Text before the first delimiter, or left after a nested multipart, is read and dropped
      // here.
      if (!ReadFileLine(mail, line, sizeof line)) return count;
      // Tested before the plain delimiter, because the closing line begins with the same
      // characters.
      if (IsMimeEndBoundaryLine(line, boundary)) return count;
      if (IsMimeBoundaryLine(line, boundary)) break;
    }
    PartValues v;
    ReadPartHeader(mail, boundary, &v);
    // The Content-ID serves as a name when no field gave one, so it can also supply the extension
    // used to find the type.
    if (v.Name.empty() && !v.ContentId.empty()) v.Name = v.ContentId;
    // As with the mail's own body, a multipart type that is allowed whole is not opened but stored
    // as one file.
    if (!v.Boundary.empty() && !Allowed(v.Type)) {
      // The mail's own body has depth 0, so with a limit of 8 the levels 0 to 7 are read and a
      // multipart found at level 7 is skipped.
      if (depth + 1 < kMailPartMaxDepth) {
        count += ParseAttachmentsFromInboundMessage(mail, v.Boundary.c_str(), target, parts, depth + 1);
      } else {
        DebugLogFormat(kTag, "Skipping %s, nested too deep", v.Type.c_str());
        if (!SkipToBoundary(mail, boundary)) return count;
      }
      continue;
    }
    std::string type = MailPartTypeByName(v.Type, v.Name);
    std::string file = MailPartFileName(v.Name);
    // Nameless parts get eight random hexadecimal digits and the extension of their type.
    if (file.empty()) {
      char random[16];
      std::snprintf(random, sizeof random, "%08X", NextRandom());
      char extension[64] = "";
      GetContentTypeExtension(type.c_str(), extension, sizeof extension);
      file = std::string(random) + extension;
    }
    // Checked before the folder is made, so a mail with no usable part leaves no empty folder
    // behind.
    if (!Allowed(type)) {
      DebugLogFormat(kTag, "Skipping %s, content type %s", file.c_str(), type.c_str());
      if (!SkipToBoundary(mail, boundary)) return count;
      continue;
    }
    mkdir(target.Folder.c_str(), 0770);
    // The free name is looked up just before the file is created; later parts and conversions then
    // see it as taken.
    file = UnusedPartName(target.Folder, file);
    MailMmsPart part;
    part.Path = target.Folder + "/" + file;
    part.Location = target.FolderName + "/" + file;
    part.Type = type;
    part.Charset = v.Charset;
    part.ContentId = v.ContentId;
    // The data has been skipped by then, so the loop goes on with the next part.
    if (!WriteMailPartData(mail, boundary, v.Encoding.c_str(), part.Path)) continue;
    if (TextStartsWithNoCase(type.c_str(), "text/plain")) {
      struct stat st;
      std::string data;
      // A part holding just two line ends is 4 bytes long and is dropped. One of 17 blanks or more
      // is over the limit and is kept without being read.
      if (stat(part.Path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) <= kEmptyTextMax &&
          ReadWholeFile(part.Path.c_str(), &data) && OnlyWhiteSpace(data)) {
        // Removing the file also frees its name for a later part.
        unlink(part.Path.c_str());
        DebugLog(kTag, "Skipping empty text/plain body part");
        continue;
      }
    }
    FinishMailPart(target, &part);
    parts->push_back(part);
    ++count;
  }
}
