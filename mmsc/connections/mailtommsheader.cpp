/*
 * Turns one stored mail into the text header file of an MMS and the part files that go with it.
 * RunMailMmsHeaderStep claims the header file first, then gathers its text in memory: message
 * lines from the context, the mail's own header block, the part lines and perhaps a generated
 * presentation. The text is written in one go at the end. The open mail's file position is shared
 * state: CopyMailHeaderBlock has to stop just after the blank line, because the body readers start
 * from there. Delivery and read reports take neither the mail's header block nor its body.
 */
#include "mmsc/connections/mailtommsheader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/contenttypes.h"
#include "common/debuglog.h"
#include "common/filelines.h"
#include "common/text.h"
#include "mmsc/connections/mailtommsparts.h"
#include "mmsc/connections/mailtommssmil.h"
#include "mmsc/connections/newstorename.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/blockedcontent.h"
#include "mmsc/delivery/charsetconvert.h"
#include "mmsc/delivery/contenttypeextension.h"
#include "platform/files.h"

namespace {

constexpr char kTag[] = "ThreadRouteSMTPIn";
constexpr size_t kSubjectPartMax = 49;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// At most max bytes of UTF-8 text, never ending inside a character.
std::string CutUtf8(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  // text[n] is the first byte left out. While it is a continuation byte the cut moves back, so
  // with max 49 and a two-byte character at bytes 48 and 49 the cut lands on 48 and the whole
  // character goes.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// Decodes in place in a buffer of fixed size, so a long folded subject is bounded to that size
// before its encoded words are decoded.
std::string DecodedSubject(const std::string& line) {
  std::vector<char> text(kMailLineSize + 1, '\0');
  CopyBounded(text.data(), line.c_str(), text.size());
  DecodeMimeHeaderWords(text.data(), text.size());
  return text.data();
}

// The values the mail's own header block gives the body.
struct BodyValues {
  // Boundary holds the leading "--" already, ready to compare with a delimiter line. An empty Type
  // means the mail had no usable Content-Type.
  std::string Type, Boundary, Name, Charset, Encoding;
};

// Called for the Content-Type value and again for its folded lines. A parameter replaces the
// earlier value only when it is found, so a folded line without a charset does not erase one read
// before.
void ReadBodyTypeParameters(const char* text, BodyValues* body, InboundMailContext* context,
                            bool take_applic_ids) {
  // The two bytes held back leave room for the "--" put in front, which keeps the finished
  // boundary below kMailValueSize: 147 characters at most, 149 with the dashes.
  std::string boundary = MimeParameter(text, "boundary", kMailValueSize - 2);
  if (!boundary.empty()) body->Boundary = "--" + boundary;
  std::string name = MimeParameter(text, "name", kMailValueSize);
  if (!name.empty()) body->Name = name;
  std::string charset = MimeParameter(text, "charset", kMailValueSize);
  if (!charset.empty()) body->Charset = charset;
  if (!take_applic_ids) return;
  // This does not pick up the tail of "Reply-To-Application-ID": MimeParameter rejects a match
  // that follows a word character, and "-" counts as one.
  std::string id = MimeParameter(text, "Application-ID", kMailValueSize);
  if (!id.empty()) context->ApplicId = id;
  std::string reply = MimeParameter(text, "Reply-To-Application-ID", kMailValueSize);
  if (!reply.empty()) context->ReplyApplicId = reply;
}

// Copies the mail's header block (read from its start; the mail is left
// after it) into the header text, and takes the body's values.
void CopyMailHeaderBlock(int mail, const std::string& no_subject, InboundMailContext* context, BodyValues* body,
                         std::string* out, std::string* subject) {
  // Remembers what became of the last field, because a folded line shares its field's fate:
  // copied, dropped, searched for parameters or joined to the subject.
  enum class Last { Copied, Dropped, Type, Subject } last = Last::Dropped;
  // Decided once, before any line is read. Testing again at each line would let an Application-ID
  // found on one line block a Reply-To-Application-ID on the next.
  const bool take_applic_ids = context->ApplicId.empty() && context->ReplyApplicId.empty();
  bool has_subject = false;
  std::string pending_subject;
  // The subject's end shows only when another field or the end of the block follows, so this runs
  // at both places. It does nothing unless a subject was the last field.
  auto flush_subject = [&] {
    if (last != Last::Subject) return;
    *subject = DecodedSubject(pending_subject);
    *out += "Subject: " + *subject + "\r\n";
  };
  char line[kMailLineSize];
  // A line of blanks alone ends the block like an empty one. It is consumed here, which leaves the
  // mail at the first line of the body.
  while (ReadFileLine(mail, line, sizeof line) && *SkipBlanks(line) != '\0') {
    if (IsBlank(line[0])) {
      if (last == Last::Type) ReadBodyTypeParameters(line, body, context, take_applic_ids);
      else if (last == Last::Subject) pending_subject += line;  // unfolded before decoding
      else if (last == Last::Copied) *out += std::string(line) + "\r\n";
      continue;
    }
    flush_subject();
    const char* value = nullptr;
    // The step has already written To and X-Mms-Message-ID lines from the context, so the mail's
    // own recipient and id fields are left out.
    if (MailHeaderValue(line, "To:") || MailHeaderValue(line, "Cc:") || MailHeaderValue(line, "Bcc:") ||
        MailHeaderValue(line, "X-MMSC-RCPT-TO:") || MailHeaderValue(line, "Message-ID:") ||
        TextStartsWithNoCase(line, "X-QorMMS-")) {
      // A mail's own part lines would name files the MMSC never wrote.
      last = Last::Dropped;
    } else if ((value = MailHeaderValue(line, "Content-Type:"))) {
      // Type and encoding describe the body as the mail carried it. They go into the body values
      // instead of the header text, since the parts are stored decoded and get type lines of their
      // own.
      body->Type = MimeTypeValue(value, kMailTypeSize);
      ReadBodyTypeParameters(value, body, context, take_applic_ids);
      last = Last::Type;
    } else if ((value = MailHeaderValue(line, "Content-Transfer-Encoding:"))) {
      body->Encoding = std::string(value).substr(0, kMailTypeSize - 1);
      last = Last::Dropped;
    } else if ((value = MailHeaderValue(line, "Subject:"))) {
      // Set even when the value is empty: a mail with an empty Subject field keeps it, and the
      // default text serves mails without the field.
      has_subject = true;
      pending_subject = value;
      last = Last::Subject;
    } else {
      *out += std::string(line) + "\r\n";
      last = Last::Copied;
    }
  }
  flush_subject();
  if (!has_subject) {
    *subject = no_subject;
    *out += "Subject: " + no_subject + "\r\n";
  }
}

// The part that stands for a body the MMSC cannot take: the subject as text.
bool WriteSubjectPart(const MailPartTarget& target, const std::string& subject, std::vector<MailMmsPart>* parts) {
  // The result is not checked, as the folder may exist already. If it is really missing, the write
  // below fails and no part is added.
  mkdir(target.Folder.c_str(), 0770);
  MailMmsPart part;
  part.Path = target.Folder + "/body.txt";
  part.Location = target.FolderName + "/body.txt";
  part.Type = "text/plain";
  std::string text = CutUtf8(subject, kSubjectPartMax) + "\r\n";
  if (!WriteFileAtomic(part.Path.c_str(), text.data(), text.size())) return false;
  parts->push_back(part);
  return true;
}

// The body of a mail that is not multipart (or a multipart type the MMSC
// takes whole).
void WriteSingleBody(int mail, const BodyValues& body, const MailPartTarget& target, const std::string& subject,
                     std::vector<MailMmsPart>* parts) {
  std::string type = body.Type.empty() ? "text/plain" : body.Type;
  size_t dot = body.Name.rfind('.');
  // The name is consulted when the declared type is not allowed and something follows the last
  // dot: "photo.jpg" is looked up as ".jpg", while "photo." is not looked up at all.
  if (!IsSMTPContentTypeAllowed(type.c_str()) && dot != std::string::npos && dot + 1 < body.Name.size()) {
    char by_name[kMailTypeSize] = "";
    GetContentTypeForExtension(body.Name.c_str() + dot, by_name, sizeof by_name);
    if (IsSMTPContentTypeAllowed(by_name)) type = by_name;
  }
  if (!IsSMTPContentTypeAllowed(type.c_str())) {
    // The body itself is not stored in this case; the recipient gets the subject in its place.
    WriteSubjectPart(target, subject, parts);
    return;
  }
  char extension[64] = "";
  GetContentTypeExtension(type.c_str(), extension, sizeof extension);
  mkdir(target.Folder.c_str(), 0770);
  MailMmsPart part;
  // The file is called "body" plus the extension of the final type. The name given in the mail
  // served to find the type and does not reach the path.
  std::string file = std::string("body") + extension;
  part.Path = target.Folder + "/" + file;
  part.Location = target.FolderName + "/" + file;
  part.Type = type;
  part.Charset = body.Charset;
  // The empty boundary makes the data run to the end of the mail, as a body that is not split has
  // no closing delimiter.
  if (!WriteMailPartData(mail, "", body.Encoding.c_str(), part.Path)) return;
  struct stat st;
  // An empty body becomes a single space, so the part file has at least one byte.
  if (stat(part.Path.c_str(), &st) == 0 && st.st_size == 0) WriteFileAtomic(part.Path.c_str(), " ", 1);
  // Has to come before the part is stored in the list, because a conversion can change its path,
  // location, type and charset.
  FinishMailPart(target, &part);
  parts->push_back(part);
}

}  // namespace

MailMmsHeaderResult RunMailMmsHeaderStep(InboundMailContext* context) {
  MailMmsHeaderResult result;
  // The shared pointer keeps this configuration alive for the whole step; settings is a reference
  // into it.
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const MmscSettingsRecord& settings = config->Values;

  const std::string& mail_path = context->MailPath;
  // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the folder part is empty and the
  // name is the whole path. "MMSCIN/a1.eml" gives "MMSCIN/DECODE/a1.HDR" and the part folder
  // "MMSCIN/DECODE/a1".
  size_t slash = mail_path.rfind('/');
  std::string decode = mail_path.substr(0, slash + 1) + "DECODE";
  std::string name = mail_path.substr(slash + 1);
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  result.HeaderPath = decode + "/" + stem + ".HDR";
  result.PartFolder = decode + "/" + stem;

  mkdir(decode.c_str(), 0770);
  // Creating the file claims the mail's stem. Nothing else has been made but the DECODE folder, so
  // a failure here needs no cleanup.
  int header = CreateNewFile(result.HeaderPath.c_str());
  if (header < 0) {
    DebugLogFormat(kTag, "Unable to create %s", result.HeaderPath.c_str());
    context->Keep = context->Error = true;
    return result;
  }
  result.StoreName = NewMmsStoreName(&result.Number);
  if (result.StoreName.empty()) {
    DebugLog(kTag, "Unable to make a store name for the message");
    close(header);
    // The empty header file is removed again, since one left behind would make the creation above
    // fail when the kept mail is tried again.
    unlink(result.HeaderPath.c_str());
    context->Keep = context->Error = true;
    return result;
  }
  if (context->MessageId.empty()) context->MessageId = result.StoreName;

  const bool report = context->DeliveryReport || context->ReadReport;
  std::string text;
  // A context with both report flags set counts as a delivery report.
  text += context->DeliveryReport ? "X-Mms-Message-Type: m-delivery-ind\r\n"
          : context->ReadReport   ? "X-Mms-Message-Type: m-read-rec-ind\r\n"
                                  : "X-Mms-Message-Type: m-retrieve-conf\r\n";
  char number[16];
  // Padded with zeros to eight hexadecimal digits: 0x1A2B is written as "00001A2B".
  std::snprintf(number, sizeof number, "%08X", result.Number);
  text += std::string("X-Mms-Transaction-ID: ") + number + "\r\n";
  const bool applic = !context->ApplicId.empty() || !context->ReplyApplicId.empty() ||
                      !context->AuxApplicInfo.empty();
  text += applic ? "X-Mms-Mms-Version: 1.3\r\n" : "X-Mms-Mms-Version: Auto\r\n";
  if (report) {
    // Reports, and messages that ask for one, carry the context's message id so that the two can
    // be matched. Other messages carry the store name, even when the mail brought an id.
    text += "X-Mms-Message-ID: " + context->MessageId + "\r\n";
  } else if (context->DeliveryReportRequested || context->ReadReplyRequested) {
    text += "X-Mms-Message-ID: " + context->MessageId + "\r\n";
    if (context->DeliveryReportRequested) text += "X-Mms-Delivery-Report: Yes\r\n";
    // With read receipts switched off the request line is left out, though the message id line
    // above still goes by the request.
    if (context->ReadReplyRequested && settings.EnableReadReceipt) text += "X-Mms-Read-Reply: Yes\r\n";
  } else {
    text += "X-Mms-Message-ID: " + result.StoreName + "\r\n";
  }
  if (!context->Status.empty()) text += "X-Mms-Status: " + context->Status + "\r\n";
  if (!context->ReadStatus.empty()) text += "X-Mms-Read-Status: " + context->ReadStatus + "\r\n";
  for (const std::string& to : context->MmsRecipients) text += "To: " + to + "\r\n";

  int mail = -1;
  BodyValues body;
  std::string subject;
  if (!report) {
    mail = open(mail_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (mail >= 0) CopyMailHeaderBlock(mail, settings.MMSNoSubject, context, &body, &text, &subject);
  }
  // These lines follow the header block because reading it can fill in both ids from the
  // Content-Type parameters.
  if (!context->ApplicId.empty()) text += "X-Mms-Applic-ID: " + context->ApplicId + "\r\n";
  if (!context->ReplyApplicId.empty()) text += "X-Mms-Reply-Applic-ID: " + context->ReplyApplicId + "\r\n";
  if (!context->AuxApplicInfo.empty()) text += "X-Mms-Aux-Applic-Info: " + context->AuxApplicInfo + "\r\n";

  if (!report) {
    MailPartTarget target;
    target.Folder = result.PartFolder;
    target.FolderName = stem;
    target.ConvertWavToAmr = settings.ConvertEMailWAVAMR;
    target.ConvertBmpToJpeg = settings.ConvertEMailBMPJPG;
    std::vector<MailMmsPart> parts;
    if (mail >= 0) {
      // A boundary alone does not make the body be split: a multipart type that is allowed whole
      // is stored as one file by WriteSingleBody.
      if (!body.Boundary.empty() && !IsSMTPContentTypeAllowed(body.Type.c_str())) {
        // Zero means that not one part, nested ones included, was usable; the subject then stands
        // in for the body.
        if (ParseAttachmentsFromInboundMessage(mail, body.Boundary.c_str(), target, &parts) == 0)
          WriteSubjectPart(target, subject, &parts);
      } else {
        WriteSingleBody(mail, body, target, subject, &parts);
      }
      close(mail);
    }
    // The part lines can be written before the presentation is touched, since the loop below
    // changes a SMIL file's content but not its name or type.
    for (const MailMmsPart& part : parts) text += FormatMailPartLines(part);

    bool has_smil = false;
    for (const MailMmsPart& part : parts) {
      if (CompareTextNoCase(part.Type.c_str(), "application/vnd.wap.mms-message") == 0 && FileExists(part.Path)) {
        DebugLog(kTag, "Found MMS message as file attachment");
        result.MmsAttachment = part.Path;
        // An attached MMS ends the search, and with MmsAttachment set no presentation is
        // generated.
        break;
      }
      if (CompareTextNoCase(part.Type.c_str(), "application/smil") == 0) {
        has_smil = true;
        if (!settings.ConvertEMailWAVAMR && !settings.ConvertEMailBMPJPG) continue;
        std::string smil;
        if (!ReadWholeFile(part.Path.c_str(), &smil)) continue;
        // Converted parts now have other file names, so a presentation that came with the mail
        // must have its sources renamed to match.
        std::string renamed = RenameSmilSources(smil, settings.ConvertEMailWAVAMR, settings.ConvertEMailBMPJPG);
        if (renamed != smil) WriteFileAtomic(part.Path.c_str(), renamed.data(), renamed.size());
      }
    }
    if (result.MmsAttachment.empty() && !has_smil && settings.EMailAutoSmil) {
      std::string smil = BuildMailAutoSmil(parts, settings);
      std::string path = result.PartFolder + "/" + kGeneratedSmilName;
      // The folder may not exist yet, as it is otherwise made when a part is stored.
      mkdir(result.PartFolder.c_str(), 0770);
      // The header names the presentation only once its file is in place, so a failed write leaves
      // no line pointing at nothing.
      if (!smil.empty() && WriteFileAtomic(path.c_str(), smil.data(), smil.size())) {
        text += "X-QorMMS-Content-Location: " + stem + "/" + kGeneratedSmilName + ";application/smil;charset=utf-8\r\n";
      }
    }
  } else if (mail >= 0) {
    close(mail);
  }

  if (!WriteAll(header, text.data(), text.size())) {
    DebugLogFormat(kTag, "Unable to write %s", result.HeaderPath.c_str());
    close(header);
    context->Keep = context->Error = true;
    return result;
  }
  close(header);
  result.Ok = true;
  return result;
}
