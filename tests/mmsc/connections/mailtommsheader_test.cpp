// Mail taken in as MMS, the header-file step: the message header file's
// lines, the part files (decoded, converted, named inside the part folder)
// and the generated presentation, for mails written here, built by Python's
// email package and by swaks; SMIL read back with xml.etree, BMP and WAV
// parts converted by ImageMagick and SoX.
#include "mmsc/connections/mailtommsheader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "mmsc/connections/mailtommsparts.h"
#include "mmsc/connections/mailtosms.h"
#include "mmsc/connections/mailtommssmil.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/blockedcontent.h"
#include "mmsc/delivery/contenttypeextension.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/queuedirs.h"
#include "tests/support/testsupport.h"

namespace {

// Plain substring search, case-sensitive and not tied to line starts, so a check that must pin the
// end of a header line has to carry the CR LF in the text it looks for.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The last argument acts as a buffer size that includes the terminator: with 4, abcdef is cut to
// abc. Parameter names are compared whole and without regard to case, so name is not found inside
// filename.
TEST(MailMmsText, ParametersTypesAndNames) {
  EXPECT_EQ(MimeParameter("multipart/mixed; boundary=\"a b\"; x=1", "boundary", 150), "a b");
  EXPECT_EQ(MimeParameter("text/plain;CHARSET = iso-8859-1 ;x", "charset", 150), "iso-8859-1");
  EXPECT_EQ(MimeParameter("a; filename=\"f.jpg\"", "name", 150), "");
  EXPECT_EQ(MimeParameter("a; filename=\"f.jpg\"; name=g.jpg", "name", 150), "g.jpg");
  // A run of opening quotes is skipped as one, so the doubled quote does not end the value as an
  // empty string.
  EXPECT_EQ(MimeParameter("a; name=\"\"\"q.jpg\"", "name", 150), "q.jpg");
  EXPECT_EQ(MimeParameter("a; name=abcdef", "name", 4), "abc");
  EXPECT_EQ(MimeTypeValue("  \"image/jpeg\"; name=x", 250), "image/jpeg");
  EXPECT_EQ(MimeTypeValue("text/plain;charset=x", 250), "text/plain");
  // Both slash kinds separate folders and only the last piece is kept. A piece made of two dots
  // becomes two dashes, a control byte becomes one dash, and a name ending in a separator gives an
  // empty result that the caller must replace. The literal with \x01 is split in two because the b
  // after it would otherwise be read as another hex digit.
  struct Case {
    const char* name;
    const char* file;
  } names[] = {
      {"../x/y.jpg", "y.jpg"},       {"..\\..\\evil.gif", "evil.gif"}, {"/etc/passwd", "passwd"},
      {"..", "--"},                   {"a\x01" "b.txt", "a-b.txt"},      {"dir/", ""},
      {"plain name.png", "plain name.png"},
  };
  for (const Case& c : names) EXPECT_EQ(MailPartFileName(c.name), c.file) << c.name;
}

// The first flag turns .wav into .amr, the second .bmp into .jpg. Suffixes match in either letter
// case and come out in lower case, while quote style and the blanks around the equals sign stay as
// written.
TEST(MailMmsText, SmilSourcesRenamed) {
  const std::string smil = "<img src=\"a.BMP\"/> alt=\"b.wav\" <audio SRC = 'c.Wav' x=\"d.bmp\"/>";
  EXPECT_EQ(RenameSmilSources(smil, true, true),
            "<img src=\"a.jpg\"/> alt=\"b.wav\" <audio SRC = 'c.amr' x=\"d.jpg\"/>");
  EXPECT_EQ(RenameSmilSources(smil, false, true),
            "<img src=\"a.jpg\"/> alt=\"b.wav\" <audio SRC = 'c.Wav' x=\"d.jpg\"/>");
  // With both flags off the text must come back byte for byte.
  EXPECT_EQ(RenameSmilSources(smil, false, false), smil);
}

// Each test gets its own data directory and settings, passes a mail through Run and then checks
// header_, the part files and the returned result. header_ holds the header file of the latest
// Run, so its checks belong before the next one.
class MailMmsHeader : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings, queue folders, log and part files are all placed below the temporary directory, so
    // the data directory and INI names have to be set before settings are loaded further down.
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    // Debug output is switched on because one test looks for the note about a skipped part in the
    // log.
    Runtime.Debug = true;
    SetDebugLogFile(dir_.Path().c_str(), "MMSCDEBUG.LOG");
    // Types listed here add to what the tests rely on: image/gif and image/jpeg parts are expected
    // to be kept although this table does not name them.
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSCTYPE.INI"),
                                           "[MMS Content Types]\r\naudio/amr=.amr\r\naudio/wav=.wav\r\n"
                                           "audio/x-wav=.wav\r\nimage/bmp=.bmp\r\nimage/png=.png\r\n"
                                           "video/3gpp=.3gp\r\napplication/vnd.wap.mms-message=.mms\r\n"));
    SetMmsContentTypesFolder((dir_.Path() + "/").c_str());
    SetMmsBlockListFolder(dir_.Path() + "/");
    Settings("");
    // The step expects its mail inside MMSCIN, and Run writes there without creating the folder.
    CreateFolders(dir_.File("MMSCIN/").c_str(), false);
  }
  // These settings outlive the fixture object, so they are put back for the next test. The log is
  // closed here, while dir_ still exists, since members are destroyed only after TearDown.
  void TearDown() override {
    SetMmsContentTypesFolder(nullptr);
    SetMmsBlockListFolder("");
    Runtime.Debug = false;
    CloseDebugLog();
    ResetMmscCachedTexts();
  }
  // Both INI files are written anew and then reloaded, so a second call replaces the earlier
  // settings and does not add to them. DomainName is present in each version.
  void Settings(const std::string& mmsc) {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n"));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\nDomainName=mmsc.test\r\n" + mmsc));
    ReloadMmscSettings();
  }
  // Runs the step over the mail text as MMSCIN/<name>.RFC.
  MailMmsHeaderResult Run(const std::string& mail, InboundMailContext* context, const std::string& name = "M1") {
    // The file name without .RFC becomes the name of the part folder and of the header file:
    // M1.RFC gives DECODE/M1 and DECODE/M1.HDR. Two runs under one name therefore collide unless
    // DECODE is removed in between.
    context->MailPath = dir_.File("MMSCIN/" + name + ".RFC");
    EXPECT_TRUE(testsupport::WriteFileText(context->MailPath, mail));
    // The default recipient is added only when the test named none, so a test can set its own list
    // before calling.
    if (context->MmsRecipients.empty()) context->MmsRecipients.push_back("+4470000001/TYPE=PLMN");
    MailMmsHeaderResult r = RunMailMmsHeaderStep(context);
    // EXPECT is used here because the ASSERT macros return without a value and cannot stand in a
    // function that returns a result.
    EXPECT_TRUE(r.Ok);
    // Cleared first so that a header file that cannot be read leaves an empty text, not the lines
    // of the previous mail.
    header_.clear();
    testsupport::ReadFileText(r.HeaderPath, &header_);
    return r;
  }
  // Looks only in the folder of M1. A test that runs under another name has to build the path
  // itself.
  std::string Part(const std::string& file) {
    std::string text;
    EXPECT_TRUE(testsupport::ReadFileText(dir_.File("MMSCIN/DECODE/M1/" + file), &text)) << file;
    return text;
  }
  // The header file's location lines, without the prefix.
  std::vector<std::string> Locations() const {
    // Lines come back in file order without the prefix, for example M1/body.txt;text/plain. The
    // prefix is compared with its exact letter case, which also pins how the step spells it.
    std::vector<std::string> out;
    for (const std::string& line : testsupport::CrlfLines(header_)) {
      const std::string prefix = "X-QorMMS-Content-Location: ";
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
    }
    return out;
  }
  // The script parses the generated presentation of M1 and prints it as one line of JSON, so tests
  // compare its structure and not its spacing. A presentation that came with the mail is not read
  // here.
  std::string Slides() {
    testsupport::ProcessResult r = testsupport::RunProcess(
        {"/usr/bin/python3", testsupport::PeersDir() + "/smil_slides.py", dir_.File("MMSCIN/DECODE/M1/qorsms.smil")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  std::string ReadLog() {
    std::string text;
    testsupport::ReadFileText(dir_.File("MMSCDEBUG.LOG"), &text);
    return text;
  }
  // The mail is built outside MMSCIN and returned as text; Run then stores it under the name the
  // step needs. The optional extra argument is passed on only when it is not empty, so the script
  // sees two or three arguments.
  std::string PythonMail(const std::string& which, const std::string& extra = "") {
    std::string out = dir_.File(which + ".eml");
    std::vector<std::string> argv = {"/usr/bin/python3", testsupport::PeersDir() + "/mail_mms_build.py", which, out};
    if (!extra.empty()) argv.push_back(extra);
    testsupport::ProcessResult r = testsupport::RunProcess(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string text;
    testsupport::ReadFileText(out, &text);
    return text;
  }

  testsupport::TempDir dir_;
  std::string header_;
};

TEST_F(MailMmsHeader, LinesInOrderAndHeaderBlockRules) {
  // Read receipts are turned off, which is why the expected text below has no X-Mms-Read-Reply
  // line although the context asks for one.
  Settings("EnableReadReceipt=No\r\n");
  InboundMailContext c;
  // The two recipients come from the context. The mail's own To, Cc, Bcc and X-MMSC-RCPT-TO lines
  // are dropped, folded continuation included, while the folded Received line is kept as it
  // stands.
  c.MmsRecipients = {"+4470000001/TYPE=PLMN", "+4470000002/TYPE=PLMN"};
  c.MessageId = "abc@mail.test";
  c.DeliveryReportRequested = true;
  c.ReadReplyRequested = true;
  c.AuxApplicInfo = "aux";
  // Lines in the mail that carry the step's own X-QorMMS names are dropped in either letter case,
  // since later readers take such lines as the list of part files. The Message-ID gives way to the
  // one in the context, the folded Subject becomes one UTF-8 line, and Application-ID is taken
  // from the Content-Type parameters.
  MailMmsHeaderResult r = Run(
      "Received: from a\r\n\tby b\r\nTo: x@y.test\r\n  more@y.test\r\nCc: c@y.test\r\nBcc: b@y.test\r\n"
      "X-MMSC-RCPT-TO: +4470000001\r\nMessage-ID: <m@y.test>\r\nx-qormms-content-location: /etc/passwd;text/plain\r\n"
      "X-QORMMS-Content-ID: <z>\r\nFrom: a@mail.test\r\n"
      "Subject: =?utf-8?B?w6l0w6k=?=\r\n =?utf-8?B?IGhpdmVy?=\r\n"
      "Content-Type: text/plain;\r\n charset=\"iso-8859-1\"; Application-ID=app.one\r\n"
      "Content-Transfer-Encoding: 8bit\r\nX-Other: kept\r\n\r\nCaf\xE9\r\n..dot\r\n",
      &c);
  // The transaction id is the result's number as eight upper-case hex digits with leading zeros;
  // with the terminator that fits easily in 16 bytes.
  char number[16];
  std::snprintf(number, sizeof number, "%08X", r.Number);
  // The version line is written before the header block is read, so an
  // application id found there does not change it.
  const std::string expected =
      "X-Mms-Message-Type: m-retrieve-conf\r\n"
      "X-Mms-Transaction-ID: " + std::string(number) + "\r\n"
      "X-Mms-Mms-Version: 1.3\r\n"
      "X-Mms-Message-ID: abc@mail.test\r\n"
      "X-Mms-Delivery-Report: Yes\r\n"
      "To: +4470000001/TYPE=PLMN\r\nTo: +4470000002/TYPE=PLMN\r\n"
      "Received: from a\r\n\tby b\r\n"
      "From: a@mail.test\r\n"
      "Subject: \xC3\xA9t\xC3\xA9 hiver\r\n"
      "X-Other: kept\r\n"
      "X-Mms-Applic-ID: app.one\r\n"
      "X-Mms-Aux-Applic-Info: aux\r\n"
      "X-QorMMS-Content-Location: M1/body.txt;text/plain;charset=utf-8\r\n"
      "X-QorMMS-Content-Location: M1/qorsms.smil;application/smil;charset=utf-8\r\n";
  // Comparing the whole text checks the order of the lines and also that none of the dropped ones
  // came through.
  EXPECT_EQ(header_, expected);
  // The Latin-1 byte E9 becomes two UTF-8 bytes, which is why the location line says charset=utf-8
  // and not the mail's charset. The line starting with two dots is kept as it is.
  EXPECT_EQ(Part("body.txt"), "Caf\xC3\xA9\r\n..dot\r\n");
  // A store name has the form 20261217/21/0000ABCD: 8 digits, a slash, 2 digits, a slash and 8 hex
  // digits make 20 characters.
  EXPECT_EQ(r.StoreName.size(), 20u);
  char store[kQueueFolderSize] = "";
  GetMMSCDataDir(store);
  // The first 11 characters, such as 20261217/21, are the folder part of the store name. The step
  // has to have created that folder by the time it returns.
  EXPECT_TRUE(PathIsFolder((std::string(store) + "/" + r.StoreName.substr(0, 11)).c_str())) << store;
  EXPECT_EQ(r.PartFolder, dir_.File("MMSCIN/DECODE/M1"));
  // An id that the caller supplied is left alone; only an empty one is filled in.
  EXPECT_EQ(c.MessageId, "abc@mail.test");
  // A second pass over the same name finds the header file there: the mail stays.
  InboundMailContext again;
  // The step is called directly here because Run expects success and would also write the mail
  // again.
  again.MailPath = c.MailPath;
  MailMmsHeaderResult second = RunMailMmsHeaderStep(&again);
  EXPECT_FALSE(second.Ok);
  // Keep tells the caller to leave the mail in place, so a name clash does not lose it.
  EXPECT_TRUE(again.Keep);
  EXPECT_TRUE(again.Error);
}

TEST_F(MailMmsHeader, ReportsAndDefaults) {
  // This text replaces a missing subject. The second mail below has no Subject line and shows it
  // in use.
  Settings("MMSNoSubject=(none)\r\n");
  InboundMailContext report;
  // With DeliveryReport set, the mail serves only as the carrier: the id and status come from the
  // context, and neither the sender nor the body reaches the header file.
  report.DeliveryReport = true;
  report.MessageId = "20261217/21/0000ABCD";
  report.Status = "Retrieved";
  Run("From: a@mail.test\r\nSubject: s\r\n\r\nbody\r\n", &report);
  EXPECT_TRUE(Has(header_, "X-Mms-Message-Type: m-delivery-ind\r\n")) << header_;
  // One long piece is searched for so that the order of version, id, status and recipient is
  // checked along with the values.
  EXPECT_TRUE(Has(header_, "X-Mms-Mms-Version: Auto\r\nX-Mms-Message-ID: 20261217/21/0000ABCD\r\n"
                           "X-Mms-Status: Retrieved\r\nTo: +4470000001/TYPE=PLMN\r\n"))
      << header_;
  // The mail does have a From line, so its absence shows that the header block was not copied for
  // a report.
  EXPECT_FALSE(Has(header_, "From:"));
  // The shared prefix covers location and content-id lines alike, so no part and no presentation
  // was listed.
  EXPECT_FALSE(Has(header_, "X-QorMMS"));

  InboundMailContext plain;
  plain.ReadReplyRequested = true;
  // M2 is used because the header file of M1 is still in DECODE and a second run under that name
  // would be refused.
  MailMmsHeaderResult r = Run("From: a@mail.test\r\n\r\n", &plain, "M2");
  // The context came in without an id, so the step writes the store name back into it for the
  // caller to use.
  EXPECT_EQ(plain.MessageId, r.StoreName);
  // With default settings the requested read reply does produce its line, unlike in the test above
  // that turns receipts off.
  EXPECT_TRUE(Has(header_, "X-Mms-Message-ID: " + r.StoreName + "\r\nX-Mms-Read-Reply: Yes\r\n")) << header_;
  EXPECT_TRUE(Has(header_, "Subject: (none)\r\n")) << header_;
  // An empty single body: one blank.
  std::string body;
  testsupport::ReadFileText(dir_.File("MMSCIN/DECODE/M2/body.txt"), &body);
  // The part file is not left with zero length; a single blank stands for an empty body.
  EXPECT_EQ(body, " ");
}

// The edge cases of parts and presentation over mails written here.
TEST_F(MailMmsHeader, PartCases) {
  // The delimiter is the boundary XYZ with two dashes before it; two more dashes after it end the
  // multipart.
  const std::string b = "--XYZ";
  // Wraps the parts in a mail with text before the first delimiter and after the last one. That
  // text must show up in no part file, so the cases built with it check this as well. The mail has
  // a Subject because a mail without usable parts falls back to it.
  auto multipart = [&](const std::string& parts) {
    return "From: a@mail.test\r\nSubject: The subject\r\nContent-Type: multipart/mixed; boundary=XYZ\r\n\r\n"
           "preamble\r\n" + parts + b + "--\r\nepilogue\r\n";
  };
  // A few numbers behind the rows: 14 blanks plus CR LF are 16 bytes and the part is dropped, 15
  // plus CR LF are 17 and it is kept. Four base64 characters decode to the three bytes FF D8 FF. A
  // part whose header is cut off by a delimiter still gets its file, with no bytes in it, while a
  // delimiter directly after another gives no part.
  struct Case {
    const char* name;
    std::string mail;
    // Names must be unique without regard to case, and the name of the generated presentation is
    // taken from the start. So a second d.gif becomes d_2.gif, and QORSMS.SMIL becomes
    // QORSMS_2.SMIL even when it is the first part of that name.
    std::vector<std::string> locations;  // without the generated SMIL
    // Pairs of file name and exact bytes. An empty list means that only the location lines are
    // checked, as for the bad base64 and quoted-printable input, where the part must survive but
    // its bytes are not pinned.
    std::vector<std::pair<std::string, std::string>> files;
  } cases[] = {
      {"unknown only part gives the subject",
       multipart(b + "\r\nContent-Type: application/x-strange; name=\"a.zzq\"\r\n\r\ndata\r\n"),
       {"M1/body.txt;text/plain"},
       {{"body.txt", "The subject\r\n"}}},
      {"octet-stream known by its name",
       multipart(b + "\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment;\r\n"
                     " filename=\"p.jpg\"\r\nContent-Transfer-Encoding: base64\r\n\r\n/9j/\r\n"),
       {"M1/p.jpg;image/jpeg"},
       {{"p.jpg", "\xFF\xD8\xFF"}}},
      {"16 blanks dropped, 17 kept",
       multipart(b + "\r\nContent-Type: text/plain\r\n\r\n" + std::string(14, ' ') + "\r\n" + b +
                 "\r\nContent-Type: text/plain\r\nContent-ID: <t2>\r\n\r\n" + std::string(15, ' ') + "\r\n"),
       {"M1/t2;text/plain"},
       {{"t2", std::string(15, ' ') + "\r\n"}}},
      {"relative folder names stay in the part folder",
       multipart(b + "\r\nContent-Type: image/gif; name=\"../x/y.gif\"\r\n\r\nGIF\r\n" + b +
                 "\r\nContent-Type: image/gif\r\nContent-Location: ..\\..\\z.gif\r\n\r\nGIF2\r\n" + b +
                 "\r\nContent-Type: image/gif\r\nContent-Location: http://host/dir/w.gif\r\n\r\nGIF3\r\n"),
       {"M1/y.gif;image/gif", "M1/z.gif;image/gif", "M1/w.gif;image/gif"},
       {{"y.gif", "GIF\r\n"}, {"z.gif", "GIF2\r\n"}, {"w.gif", "GIF3\r\n"}}},
      {"quoted-printable, charset, and a copied line of two dots kept as the author wrote it",
       multipart(b + "\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-ID: <c1>\r\n"
                     "Content-Transfer-Encoding: quoted-printable\r\n\r\nK=F6ln =\r\nsoft\r\n..x\r\n" +
                 b + "\r\nContent-Type: text/plain; name=n.txt\r\n\r\n..y\r\n"),
       {"M1/c1;text/plain;charset=utf-8", "M1/n.txt;text/plain"},
       {{"c1", "K\xC3\xB6ln soft\r\n.x\r\n"}, {"n.txt", "..y\r\n"}}},
      {"one name twice, and the generated presentation's name",
       multipart(b + "\r\nContent-Type: image/gif; name=d.gif\r\n\r\nONE\r\n" + b +
                 "\r\nContent-Type: image/gif; name=d.gif\r\n\r\nTWO\r\n" + b +
                 "\r\nContent-Type: text/plain; name=QORSMS.SMIL\r\n\r\nnot a presentation\r\n"),
       {"M1/d.gif;image/gif", "M1/d_2.gif;image/gif", "M1/QORSMS_2.SMIL;text/plain"},
       {{"d.gif", "ONE\r\n"}, {"d_2.gif", "TWO\r\n"}, {"QORSMS_2.SMIL", "not a presentation\r\n"}}},
      {"unknown charset and bad quoted-printable stay as they are",
       multipart(b + "\r\nContent-Type: text/plain; charset=x-nonsense; name=u.txt\r\n"
                     "Content-Transfer-Encoding: quoted-printable\r\n\r\nbad =ZZ and =4\r\n"),
       {"M1/u.txt;text/plain;charset=x-nonsense"},
       {}},
      {"multipart without a boundary gives the subject",
       "From: a@mail.test\r\nSubject: No boundary\r\nContent-Type: multipart/mixed\r\n\r\n--XYZ\r\n"
       "Content-Type: text/plain\r\n\r\nlost\r\n--XYZ--\r\n",
       {"M1/body.txt;text/plain"},
       {{"body.txt", "No boundary\r\n"}}},
      {"a part header cut by the next delimiter, and a repeated delimiter",
       multipart(b + "\r\nContent-Type: image/gif; name=h.gif\r\n" + b + "\r\n" + b +
                 "\r\nContent-Type: image/gif; name=i.gif\r\n\r\nI\r\n"),
       {"M1/h.gif;image/gif", "M1/i.gif;image/gif"},
       {{"h.gif", ""}, {"i.gif", "I\r\n"}}},
      {"unterminated multipart and bad base64",
       "From: a@mail.test\r\nContent-Type: multipart/mixed; boundary=XYZ\r\n\r\n" + b +
           "\r\nContent-Type: image/jpeg; name=j.jpg\r\nContent-Transfer-Encoding: base64\r\n\r\n!!!!\r\n/9j/",
       {"M1/j.jpg;image/jpeg"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases run as M1, and a header file left from the case before would make the step refuse
    // the mail.
    testsupport::RemoveTree(dir_.File("MMSCIN/DECODE"));
    InboundMailContext context;
    Run(c.mail, &context);
    std::vector<std::string> locations = Locations();
    // This has to stop the test, since back() and pop_back() on an empty vector are undefined.
    ASSERT_FALSE(locations.empty()) << header_;
    // The presentation is listed after the parts, because it can be written only when their final
    // names are known. It is taken off here so that the table holds just the mail's own parts.
    EXPECT_EQ(locations.back(), "M1/qorsms.smil;application/smil;charset=utf-8");
    locations.pop_back();
    EXPECT_EQ(locations, c.locations) << header_;
    for (const auto& [file, data] : c.files) EXPECT_EQ(Part(file), data) << file;
    // Compares two yes or no answers: a content-id line must appear when the mail has a Content-ID
    // and must be absent when it has none.
    EXPECT_TRUE(Has(header_, "X-QorMMS-Content-ID: ") == Has(c.mail, "Content-ID")) << header_;
    // Part files belong in the M1 subfolder, so beside it only the header file may remain and no
    // working file from decoding or converting.
    EXPECT_EQ(ListFolder(dir_.File("MMSCIN/DECODE").c_str(), "*", EntryKind::Files),
              std::vector<std::string>{"M1.HDR"});
  }
}

TEST_F(MailMmsHeader, NestingBoundedAndOldFormat) {
  // The old presentation format has no head and no regions, which is why the slides below show an
  // empty region list and null as the region of the text.
  Settings("EMailAutoSmilOldFormat=Yes\r\n");
  std::string mail = "From: a@mail.test\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
  // The first boundary is b0 and the loop opens b1 to b39, each inside the one before, so the text
  // part sits 40 multiparts deep. Only b39 is closed; the others run to the end of the mail.
  for (int i = 1; i < 40; ++i)
    mail += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) +
            "\r\n\r\n";
  mail += "--b39\r\nContent-Type: text/plain\r\n\r\ndeep text here, deep\r\n--b39--\r\n";
  InboundMailContext c;
  Run(mail, &c);
  // Too deep to follow: the subject part stands in.
  EXPECT_EQ(Locations(), (std::vector<std::string>{"M1/body.txt;text/plain",
                                                   "M1/qorsms.smil;application/smil;charset=utf-8"}));
  EXPECT_EQ(Slides(),
            "{\"head\": false, \"regions\": [], \"root\": \"smil\", \"slides\": [{\"dur\": \"3s\", \"items\": "
            "[[\"text\", \"body.txt\", null]]}]}\n");
}

TEST_F(MailMmsHeader, ConfiguredSmilHeadAndDurations) {
  // The doubled backslashes put a literal \r\n into the INI value, because an INI value cannot
  // span lines. The step has to turn these into real line breaks, as the expected presentation
  // shows.
  Settings("EMailAutoSmilHeader=<head>\\r\\n<layout><region id=\"Text\" fit=\"hidden\"/></layout>\\r\\n</head>\r\n"
           "EMailAutoSmilParDurText=7s\r\nEMailAutoSmilParDurImage=2s\r\n");
  InboundMailContext c;
  Run("From: a@mail.test\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nContent-Type: image/gif; "
      "name=g.gif\r\n\r\nGIF\r\n--B\r\nContent-Type: text/plain\r\nContent-ID: <t>\r\n\r\nwords\r\n--B--\r\n",
      &c);
  // Image and text each get a slide with the duration set for their kind, 2s and 7s. The image
  // refers to region Image although the configured head defines only Text, so the region names do
  // not depend on that head. The text is named t after its Content-ID without the angle brackets.
  EXPECT_EQ(Part("qorsms.smil"),
            "<smil>\r\n<head>\r\n<layout><region id=\"Text\" fit=\"hidden\"/></layout>\r\n</head>\r\n<body>\r\n"
            "<par dur=\"2s\">\r\n<img src=\"g.gif\" region=\"Image\"/>\r\n</par>\r\n"
            "<par dur=\"7s\">\r\n<text src=\"t\" region=\"Text\"/>\r\n</par>\r\n</body>\r\n</smil>\r\n");
}

TEST_F(MailMmsHeader, PythonMailsTextImageAudioAndNested) {
  InboundMailContext c;
  Run(PythonMail("iso-qp"), &c);
  // The mail's charset has been converted, so the location line names utf-8; the presentation
  // lists that same file.
  EXPECT_EQ(Locations(), (std::vector<std::string>{"M1/body.txt;text/plain;charset=utf-8",
                                                   "M1/qorsms.smil;application/smil;charset=utf-8"}));
  EXPECT_EQ(Part("body.txt"), "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln\r\n.hidden dot\r\n");
  EXPECT_TRUE(Has(header_, "Subject: Gr\xC3\xBC\xC3\x9F" "e\r\n")) << header_;
  EXPECT_EQ(Slides(),
            "{\"head\": true, \"regions\": [\"Image\", \"Text\"], \"root\": \"smil\", \"slides\": [{\"dur\": \"3s\", "
            "\"items\": [[\"text\", \"body.txt\", \"Text\"]]}]}\n");

  // Removed before each further mail because all of them run as M1.
  testsupport::RemoveTree(dir_.File("MMSCIN/DECODE"));
  InboundMailContext c2;
  Run(PythonMail("image-text-audio"), &c2);
  std::vector<std::string> loc = Locations();
  // Three parts and the presentation. The ASSERT protects the indexing below.
  ASSERT_EQ(loc.size(), 4u) << header_;
  // The middle entry is left out of these checks because the text part has no fixed name here. The
  // slide check below reads the name from the location line: with M1/body.txt;text/plain the
  // semicolon is at 11, so 8 characters from position 3 give body.txt.
  EXPECT_EQ(loc[0], "M1/photo.jpg;image/jpeg");
  EXPECT_EQ(loc[2], "M1/voice.amr;audio/amr");
  // The image alone, then the text with the audio.
  EXPECT_EQ(Slides(),
            "{\"head\": true, \"regions\": [\"Image\", \"Text\"], \"root\": \"smil\", \"slides\": [{\"dur\": \"5s\", "
            "\"items\": [[\"img\", \"photo.jpg\", \"Image\"]]}, {\"dur\": \"3s\", \"items\": [[\"text\", \"" +
                loc[1].substr(3, loc[1].find(';') - 3) +
                "\", \"Text\"], [\"audio\", \"voice.amr\", null]]}]}\n");

  testsupport::RemoveTree(dir_.File("MMSCIN/DECODE"));
  InboundMailContext c3;
  Run(PythonMail("nested-alternative"), &c3);
  loc = Locations();
  // The plain text, the picture and the presentation. The HTML alternative gets no file, and the
  // log is the only place that mentions it.
  ASSERT_EQ(loc.size(), 3u) << header_;
  EXPECT_TRUE(Has(loc[0], ";text/plain;charset=utf-8")) << loc[0];
  EXPECT_EQ(loc[1], "M1/a.gif;image/gif");
  EXPECT_EQ(Part(loc[0].substr(3, loc[0].find(';') - 3)), "plain words\n");
  EXPECT_TRUE(Has(ReadLog(), "Skipping ")) << "html part";

  testsupport::RemoveTree(dir_.File("MMSCIN/DECODE"));
  InboundMailContext c4;
  Run(PythonMail("folded-subject"), &c4);
  std::string subject;
  // Twelve words of six two-byte letters and a blank make 156 bytes, more than one encoded word
  // may hold. The subject therefore arrives in several folded pieces, which must join without
  // extra blanks or broken letters.
  for (int i = 0; i < 12; ++i) subject += "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ";
  EXPECT_TRUE(Has(header_, "Subject: " + subject)) << header_;
}

// The SMS step reads the same header file and its text parts.
TEST_F(MailMmsHeader, SmsStepReadsTheHeaderFile) {
  InboundMailContext c;
  MailMmsHeaderResult r = Run(PythonMail("iso-qp"), &c);
  MailSmsInput in;
  // The folder is DECODE and not DECODE/M1, since the location lines already start with M1/.
  ASSERT_TRUE(ReadMailSmsHeaderFile(r.HeaderPath, dir_.File("MMSCIN/DECODE/"), &in));
  EXPECT_EQ(in.From, "Alice Example <alice@mail.test>");
  EXPECT_EQ(in.Subject, "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(in.Text, "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln\r\n.hidden dot\r\n");
}

// The header file compiles: oxelpack turns it into a PDU that tshark's
// mmse dissector reads with the mail's values.
TEST_F(MailMmsHeader, HeaderFileCompilesToAPduTsharkReads) {
  // The context has no message id, so the PDU must show the store name that the step made up.
  InboundMailContext c;
  c.MmsRecipients = {"+4470000001/TYPE=PLMN"};
  MailMmsHeaderResult r = Run(PythonMail("image-text-audio"), &c);
  ASSERT_TRUE(testsupport::FileExists(testsupport::BinDir() + "/oxelpack"));
  testsupport::ProcessResult packed = testsupport::RunProcess({testsupport::BinDir() + "/oxelpack", r.HeaderPath});
  EXPECT_EQ(packed.exit_code, 0) << packed.err;
  // oxelpack leaves the PDU beside its input. Cutting the three letters HDR and adding MMS gives
  // that name, here M1.MMS.
  const std::string pdu = r.HeaderPath.substr(0, r.HeaderPath.size() - 3) + "MMS";
  testsupport::ProcessResult view =
      testsupport::RunProcess({"/usr/bin/python3", testsupport::PeersDir() + "/mmse_dissect.py", pdu});
  ASSERT_EQ(view.exit_code, 0) << view.err;
  EXPECT_TRUE(Has(view.out, "mmse.message_type\tm-retrieve-conf\n")) << view.out;
  EXPECT_TRUE(Has(view.out, "mmse.message_id\t" + r.StoreName + "\n")) << view.out;
  EXPECT_TRUE(Has(view.out, "mmse.to\t+4470000001/TYPE=PLMN\n")) << view.out;
  EXPECT_TRUE(Has(view.out, "mmse.from\tAlice Example <alice@mail.test>\n")) << view.out;
  EXPECT_TRUE(Has(view.out, "mmse.subject\tPictures\n")) << view.out;
  // The PDU must be a related multipart whose start part is the generated presentation, otherwise
  // a phone would not know which part lays out the others.
  EXPECT_TRUE(Has(view.out, "content_type\tapplication/vnd.wap.multipart.related; type=application/smil; "
                            "Start=<qorsms.smil>"))
      << view.out;

  // A delivery report's header file holds only report fields.
  InboundMailContext report;
  report.DeliveryReport = true;
  report.MessageId = "20261217/21/0000ABCD";
  report.Status = "Retrieved";
  // A new name, because the header file of M1 from the first half is still there.
  MailMmsHeaderResult rr = Run("From: a@mail.test\r\nSubject: s\r\n\r\nbody\r\n", &report, "R1");
  ASSERT_EQ(testsupport::RunProcess({testsupport::BinDir() + "/oxelpack", rr.HeaderPath}).exit_code, 0);
  view = testsupport::RunProcess({"/usr/bin/python3", testsupport::PeersDir() + "/mmse_dissect.py",
                                  rr.HeaderPath.substr(0, rr.HeaderPath.size() - 3) + "MMS"});
  char number[16];
  std::snprintf(number, sizeof number, "%08X", rr.Number);
  // The whole output is compared, so a sender, subject or part that slipped into the report would
  // fail the test. The header file says Auto for the version, and the packed report carries 1.0.
  EXPECT_EQ(view.out, "mmse.message_type\tm-delivery-ind\nmmse.transaction_id\t" + std::string(number) +
                          "\nmmse.mms_version\t1.0\nmmse.message_id\t20261217/21/0000ABCD\nmmse.status\tRetrieved\n"
                          "mmse.to\t+4470000001/TYPE=PLMN\n");
}

TEST_F(MailMmsHeader, AttachedMmsMessageFound) {
  const std::string pdu_path = dir_.File("send.mms");
  // The length of 10 is given because the bytes include a zero; without it the string would end
  // after the fifth byte.
  ASSERT_TRUE(testsupport::WriteFileText(pdu_path, std::string("\x8C\x80\x98T1\x00\x8D\x90\x84\xA3", 10)));
  InboundMailContext c;
  MailMmsHeaderResult r = Run(PythonMail("mms-attachment", pdu_path), &c);
  // The result carries the full path of the attached message so that the caller can take it up
  // directly. No presentation is generated beside it.
  EXPECT_EQ(r.MmsAttachment, dir_.File("MMSCIN/DECODE/M1/message.mms"));
  EXPECT_EQ(Part("message.mms"), std::string("\x8C\x80\x98T1\x00\x8D\x90\x84\xA3", 10));
  EXPECT_FALSE(Has(header_, "qorsms.smil")) << header_;
}

TEST_F(MailMmsHeader, SwaksAttachmentsConvertedAndOwnSmilRenamed) {
  const std::string bmp = dir_.File("pic.bmp");
  const std::string wav = dir_.File("tone.wav");
  ASSERT_EQ(testsupport::RunProcess({"/usr/bin/env", "convert", "-size", "8x8", "xc:red", bmp}).exit_code, 0);
  // One channel at 8000 Hz is what narrowband AMR works with. A tone of 0.2 seconds is 1600
  // samples, enough for ten AMR frames of 20 ms.
  ASSERT_EQ(testsupport::RunProcess({"/usr/bin/sox", "-n", "-r", "8000", "-c", "1", "-b", "16", wav, "synth",
                                     "0.2", "sine", "440"})
                .exit_code,
            0);
  // With --dump-mail swaks prints the finished mail and connects to no server, so its output is
  // the mail text. The extra arguments keep their order, because --attach-type applies to the
  // attachments that follow it.
  auto swaks = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"/usr/bin/swaks", "--dump-mail", "--to", "4470000001@mmsc.test", "--from",
                                     "a@mail.test", "--header", "Subject: Swaks", "--body", "hello"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    testsupport::ProcessResult r = testsupport::RunProcess(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  };
  InboundMailContext c;
  Run(swaks({"--attach-type", "image/bmp", "--attach", "@" + bmp, "--attach-type", "audio/x-wav", "--attach",
             "@" + wav}),
      &c);
  std::vector<std::string> loc = Locations();
  ASSERT_EQ(loc.size(), 4u) << header_;
  // Name and type both change with the conversion, so the location line matches the bytes in the
  // file.
  EXPECT_EQ(loc[1], "M1/pic.jpg;image/jpeg");
  EXPECT_EQ(loc[2], "M1/tone.amr;audio/amr");
  std::string amr = Part("tone.amr");
  // The first bytes are checked, not just the name: AMR files start with this line and JPEG files
  // with FF D8.
  EXPECT_EQ(amr.compare(0, 6, "#!AMR\n"), 0);
  EXPECT_EQ(Part("pic.jpg").compare(0, 2, "\xFF\xD8"), 0);
  // The unconverted picture stays in the part folder, although no location line lists it.
  EXPECT_TRUE(testsupport::FileExists(dir_.File("MMSCIN/DECODE/M1/pic.bmp")));
  EXPECT_TRUE(Has(Slides(), "[\"img\", \"pic.jpg\", \"Image\"]"));

  // A mail with its own presentation: its sources follow the conversions.
  const std::string smil = dir_.File("show.smil");
  // The presentation uses the names from before the conversion. Its tone.wav is not attached to
  // this mail and is still expected to become tone.amr, so the renaming does not wait for a WAV
  // part.
  ASSERT_TRUE(testsupport::WriteFileText(
      smil, "<smil><body><par><img src=\"pic.bmp\"/><audio src=\"tone.wav\"/></par></body></smil>\n"));
  testsupport::RemoveTree(dir_.File("MMSCIN/DECODE"));
  InboundMailContext c2;
  Run(swaks({"--attach-type", "application/smil", "--attach", "@" + smil, "--attach-type", "image/bmp", "--attach",
             "@" + bmp}),
      &c2);
  EXPECT_EQ(Part("show.smil"),
            "<smil><body><par><img src=\"pic.jpg\"/><audio src=\"tone.amr\"/></par></body></smil>\n");
  // A mail that brings its own presentation gets no generated one, which would compete with it as
  // the start part.
  EXPECT_FALSE(Has(header_, "qorsms.smil")) << header_;
}

}  // namespace
