// The MIME parts of an inbound mail taken in as MMS: one file per usable
// part in the mail's part folder (DECODE/<name>/), decoded, text converted
// to UTF-8, WAV made AMR and BMP made JPEG, and the location of each for the
// message header file.
//
// Beyond the plain rules:
// - A part's file is named by the last path component of its name only,
//   made safe for a path (no "..", no separators, no control characters),
//   so no mail names a file outside the part folder.
// - Parts copied as they are keep their lines as the stored mail holds them:
//   the SMTP server took the transparency dots off on the way in, so a line
//   the author began with ".." keeps both dots.
// - Two parts of one name (or a part named like a converted file or the
//   generated presentation) get files of their own: the later one's name
//   gets "_2", "_3" and so on before its extension.
// - Nested multiparts are followed at most kMailPartMaxDepth deep; a part
//   nested deeper is skipped like a part of a type not allowed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

inline constexpr int kMailPartMaxDepth = 8;
// The presentation generated for a mail without one, in the part folder.
inline constexpr char kGeneratedSmilName[] = "qorsms.smil";
// The longest line read from the mail.
inline constexpr size_t kMailLineSize = 1024;
inline constexpr size_t kMailTypeSize = 250;   // content type, transfer encoding
inline constexpr size_t kMailValueSize = 150;  // boundary, name, charset, Content-ID

// One part file, as its location lines name it.
struct MailMmsPart {
  std::string Location;   // "<folder>/<file>"
  std::string Path;       // the file itself
  std::string Type;
  std::string Charset;    // empty: none
  std::string ContentId;  // empty: none
};

// Where the part files go and what is done to them.
struct MailPartTarget {
  std::string Folder;      // the part folder, made when missing
  std::string FolderName;  // its name, the first component of a location
  bool ConvertWavToAmr = true;
  bool ConvertBmpToJpeg = true;
};

// The value of a header line that begins with name (any case, with its
// ":"), blanks skipped; null when the line is another header.
const char* MailHeaderValue(const char* line, const char* name);
// The type a part's name tells when its own type says less: an
// application/octet-stream named with a known extension takes that
// extension's type, and a type the MMSC does not take whole
// (IsSMTPContentTypeAllowed) takes the extension's type when that one is
// allowed. type is "text/plain" when empty.
std::string MailPartTypeByName(const std::string& type, const std::string& name);
// The value of a MIME parameter in a header value: the name (any case, as a
// word of its own) followed by optional blanks and "="; the value starts
// after blanks and any number of double quotes and ends at the text's end, a
// double quote or, when it was not quoted, a blank, a control character or
// ";". Empty when the name is not there. The value is cut to out_size - 1.
std::string MimeParameter(const char* text, const char* name, size_t out_size);
// The type of a Content-Type value: after blanks; when it begins with a
// double quote, up to the next one; else up to a blank or ";".
std::string MimeTypeValue(const char* text, size_t out_size);
// The file name of a part: the last path component of name (after its last
// "/" or "\"), safe for a path. Empty when nothing is left.
std::string MailPartFileName(const std::string& name);
// The lines of a part file in the header file: "X-QorMMS-Content-Location:"
// with location, type and charset, then "X-QorMMS-Content-ID:" when it has
// one.
std::string FormatMailPartLines(const MailMmsPart& part);

// Decodes the mail's data from its current position up to the next line of
// boundary (never looked for when empty) into the file at path (created or
// replaced) by the transfer encoding: base64, quoted-printable or as it is.
// The mail is left at the boundary line. False when the file could not be
// made (the data is then skipped).
bool WriteMailPartData(int mail, const char* boundary, const char* encoding, const std::string& path);

// What is done to a part file once written: text in a charset other than
// UTF-8 converted (the charset becomes "utf-8"), then WAV to AMR or BMP to
// JPEG (the part then names the new file).
void FinishMailPart(const MailPartTarget& target, MailMmsPart* part);

// Reads the parts of the multipart body that begins at the mail's current
// position, delimited by boundary ("--" and the parameter), writing the
// part files and appending them to parts. Returns the count of part files
// written; the mail is left after the last part read. depth counts the
// nesting (0 for the mail's own body).
int ParseAttachmentsFromInboundMessage(int mail, const char* boundary, const MailPartTarget& target,
                                       std::vector<MailMmsPart>* parts, int depth = 0);
