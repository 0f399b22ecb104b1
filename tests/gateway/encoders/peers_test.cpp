// Our WBXML read back by an independent decoder (wbxml2xml of Debian's
// libwbxml2-utils), and compared with what two other encoders make of the
// same documents: xml2wbxml, and Kannel's test_ota, test_si and test_sl
// (Debian's kannel-extras). The other encoders may choose other valid
// tokens, so their output is compared after decoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gateway/encoders/wbxmlcompile.h"
#include "tests/gateway/encoders/encoders_support.h"
#include "tests/support/testsupport.h"

using namespace testsupport;

namespace {

// Checks the WBXML compilers against programs from outside the project, which must be installed
// for these tests to pass. Documents() holds the XML cases, and Source() puts the declaration and
// DOCTYPE in front so that every encoder gets the same text. One test compiles each case, has
// wbxml2xml decode it and compares the XML as a string. Another gives the same text to a second
// encoder and compares the two results once both are decoded. The last compares Kannel's octets
// directly. All runs go through files with fixed names in the fixture's directory, so they must
// follow one another.
constexpr char kKannelTests[] = "/usr/lib/kannel/test/";

// The trace in the second test shows these as numbers: Xml2Wbxml is 1, KannelSi 2, KannelSl 3 and
// KannelOta 4. Reordering them changes what a failure report means.
enum class Second { None, Xml2Wbxml, KannelSi, KannelSl, KannelOta };

// Ties a document type to the compiler under test, the DOCTYPE the outside encoders read, and the
// hint the decoder may need.
struct Kind {
  WbxmlCompiler compiler;
  const char* doctype;
  const char* language;  // wbxml2xml's -l, or "" to read the public id
};

const Kind kSi = {PushSICompile,
                  "<!DOCTYPE si PUBLIC \"-//WAPFORUM//DTD SI 1.0//EN\" \"http://www.wapforum.org/DTD/si.dtd\">",
                  ""};
const Kind kSl = {PushSLCompile,
                  "<!DOCTYPE sl PUBLIC \"-//WAPFORUM//DTD SL 1.0//EN\" \"http://www.wapforum.org/DTD/sl.dtd\">",
                  ""};
const Kind kCo = {PushCOCompile,
                  "<!DOCTYPE co PUBLIC \"-//WAPFORUM//DTD CO 1.0//EN\" \"http://www.wapforum.org/DTD/co_1.0.dtd\">",
                  ""};
const Kind kEmn = {OMAEMNCompile,
                   "<!DOCTYPE emn PUBLIC \"-//WAPFORUM//DTD EMN 1.0//EN\" \"http://www.wapforum.org/DTD/emn.dtd\">",
                   ""};
const Kind kDrm = {OMADRMCompile,
                   "<!DOCTYPE o-ex:rights PUBLIC \"-//OMA//DTD DRMREL 1.0//EN\" \"http://www.oma.org/dtd/dr\">",
                   ""};
// The two literals join into one DOCTYPE line. SyncML is the kind whose decoded form differs from
// its source, since the decoder adds namespaces.
const Kind kSyncML = {SyncMLCompile,
                      "<!DOCTYPE SyncML PUBLIC \"-//SYNCML//DTD SyncML 1.1//EN\" "
                      "\"http://www.syncml.org/docs/syncml_represent_v11_20020213.dtd\">",
                      ""};
// This DOCTYPE has a SYSTEM id and no public one, and the compiled header carries 01, the value
// for an unknown public id. The decoder therefore can't tell the language from the octets and has
// to be told with -l.
const Kind kOta = {OTACompile, "<!DOCTYPE CHARACTERISTIC-LIST SYSTEM \"/DTD/characteristic_list.xml\">",
                   "OTA"};

struct Doc {
  const char* name;
  // Points at one of the constants above, which live as long as the program, so a Doc may be
  // copied freely.
  const Kind* kind;
  // Has to be written just as the decoder prints it, because the comparison is by string: double
  // quotes, no space between elements, escaped &amp; and &lt;, and <x/> for an empty element. A
  // source in another form needs the decoded field.
  std::string xml;
  std::string decoded;  // what the decoder gives back, when not the source itself
  // An empty list keeps the case in the decoder test and out of the comparison with other
  // encoders.
  std::vector<Second> second;
};

// The table is built on the first call and shared after that, so both tests walk the same cases.
const std::vector<Doc>& Documents() {
  static const std::vector<Doc> docs = {
      {"si http www", &kSi,
       "<si><indication href=\"http://www.a.com/x\" created=\"2002-12-31T10:20:30Z\" "
       "si-expires=\"2003-01-31T00:00:00Z\" si-id=\"7\" action=\"signal-high\">hi &amp; you</indication></si>",
       "", {Second::Xml2Wbxml, Second::KannelSi}},
      {"si http", &kSi, "<si><indication href=\"http://a.com/\" action=\"signal-none\">x</indication></si>", "",
       {Second::Xml2Wbxml, Second::KannelSi}},
      {"si https www", &kSi,
       "<si><indication href=\"https://www.b.org/\" action=\"signal-low\">&lt;b&gt;</indication></si>", "",
       {Second::Xml2Wbxml, Second::KannelSi}},
      {"si https", &kSi, "<si><indication href=\"https://b.org/p?q=1\" action=\"signal-medium\">y</indication></si>",
       "", {Second::Xml2Wbxml, Second::KannelSi}},
      {"si other scheme and delete", &kSi,
       "<si><indication href=\"ftp://c.net/\" si-id=\"a@b\" action=\"delete\"/></si>", "",
       // Kannel's test_si loses the head of an address of another scheme.
       {Second::Xml2Wbxml}},
      {"si info items", &kSi,
       "<si><indication href=\"http://www.a.com/\">t</indication><info><item class=\"c\">v</item></info></si>",
       "", {Second::Xml2Wbxml}},
      {"si CDATA", &kSi, "<si><indication href=\"http://a.com/\"><![CDATA[1 < 2]]></indication></si>",
       "<si><indication href=\"http://a.com/\">1 &lt; 2</indication></si>", {Second::Xml2Wbxml}},
      {"sl http www", &kSl, "<sl href=\"http://www.a.com/x\" action=\"execute-high\"/>", "",
       {Second::Xml2Wbxml, Second::KannelSl}},
      {"sl http", &kSl, "<sl href=\"http://a.com/x\" action=\"execute-low\"/>", "",
       {Second::Xml2Wbxml, Second::KannelSl}},
      {"sl https www", &kSl, "<sl href=\"https://www.a.com/x\" action=\"cache\"/>", "",
       {Second::Xml2Wbxml, Second::KannelSl}},
      {"sl https", &kSl, "<sl href=\"https://a.com/x\"/>", "", {Second::Xml2Wbxml, Second::KannelSl}},
      // Kannel's test_sl loses the head of an address of another scheme.
      {"sl other", &kSl, "<sl href=\"wtai://wp/mc;123\"/>", "", {Second::Xml2Wbxml}},
      {"co every prefix", &kCo,
       "<co><invalidate-object uri=\"http://www.a.com/1\"/><invalidate-object uri=\"http://a.com/2\"/>"
       "<invalidate-service uri=\"https://www.a.com/3\"/><invalidate-service uri=\"https://a.com/4\"/>"
       "<invalidate-object uri=\"a.com/5\"/></co>",
       "", {Second::Xml2Wbxml}},
      {"emn mailat", &kEmn, "<emn mailbox=\"mailat:u@a.com\" timestamp=\"2002-04-16T06:40:00Z\"/>", "",
       {Second::Xml2Wbxml}},
      {"emn pop", &kEmn, "<emn mailbox=\"pop://u@a.com\" timestamp=\"2002-04-16T06:40:01Z\"/>", "", {}},
      {"emn imap", &kEmn, "<emn mailbox=\"imap://u@a.com/INBOX\"/>", "", {}},
      {"emn http www", &kEmn, "<emn mailbox=\"http://www.a.com/m\"/>", "", {}},
      {"emn http", &kEmn, "<emn mailbox=\"http://a.com/m\"/>", "", {}},
      {"emn https www", &kEmn, "<emn mailbox=\"https://www.a.com/m\"/>", "", {}},
      {"emn https", &kEmn, "<emn mailbox=\"https://a.com/m\"/>", "", {}},
      {"emn other", &kEmn, "<emn mailbox=\"x-mail:u\"/>", "", {}},
      {"drm rights", &kDrm,
       "<o-ex:rights xmlns:o-ex=\"http://odrl.net/1.1/ODRL-EX\" xmlns:o-dd=\"http://odrl.net/1.1/ODRL-DD\" "
       "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#/\"><o-ex:context><o-dd:version>1.0</o-dd:version>"
       "</o-ex:context><o-ex:agreement><o-ex:asset><o-ex:context><o-dd:uid>cid:a@b</o-dd:uid></o-ex:context>"
       "<ds:KeyInfo><ds:KeyValue>AAECAwQFBgcICQoLDA0ODw==</ds:KeyValue></ds:KeyInfo></o-ex:asset>"
       "<o-ex:permission><o-dd:play><o-ex:constraint><o-dd:count>3</o-dd:count></o-ex:constraint></o-dd:play>"
       "<o-dd:display/></o-ex:permission></o-ex:agreement></o-ex:rights>",
       "", {}},
      {"syncml", &kSyncML,
       "<SyncML><SyncHdr><VerDTD>1.1</VerDTD><VerProto>SyncML/1.1</VerProto><SessionID>1</SessionID>"
       "<MsgID>1</MsgID><Target><LocURI>http://a.com/sync</LocURI></Target><Source><LocURI>IMEI:1</LocURI>"
       "</Source><Meta><MaxMsgSize>8000</MaxMsgSize></Meta></SyncHdr><SyncBody><Alert><CmdID>1</CmdID>"
       "<Data>200</Data><Item><Target><LocURI>./contacts</LocURI></Target><Meta><Anchor><Last>1</Last>"
       "<Next>2</Next></Anchor></Meta></Item></Alert><Final/></SyncBody></SyncML>",
       // The decoder names the namespace of each code page where it starts.
       "<SyncML xmlns=\"SYNCML:SYNCML1.1\"><SyncHdr><VerDTD>1.1</VerDTD><VerProto>SyncML/1.1</VerProto>"
       "<SessionID>1</SessionID><MsgID>1</MsgID><Target><LocURI>http://a.com/sync</LocURI></Target>"
       "<Source><LocURI>IMEI:1</LocURI></Source><Meta><MaxMsgSize xmlns=\"syncml:metinf\">8000</MaxMsgSize>"
       "</Meta></SyncHdr><SyncBody><Alert><CmdID>1</CmdID><Data>200</Data><Item><Target><LocURI>./contacts"
       "</LocURI></Target><Meta><Anchor xmlns=\"syncml:metinf\"><Last>1</Last><Next>2</Next></Anchor></Meta>"
       "</Item></Alert><Final/></SyncBody></SyncML>",
       {Second::Xml2Wbxml}},
      {"ota address", &kOta,
       "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"ADDRESS\"><PARM NAME=\"BEARER\" VALUE=\"GSM/CSD\"/>"
       "<PARM NAME=\"PROXY\" VALUE=\"10.0.0.1\"/><PARM NAME=\"CSD_DIALSTRING\" VALUE=\"+4412345\"/>"
       "<PARM NAME=\"PPP_AUTHTYPE\" VALUE=\"PAP\"/><PARM NAME=\"CSD_CALLSPEED\" VALUE=\"9600\"/>"
       "</CHARACTERISTIC><CHARACTERISTIC TYPE=\"URL\" VALUE=\"http://wap.a.com/\"/>"
       "<CHARACTERISTIC TYPE=\"NAME\"><PARM NAME=\"NAME\" VALUE=\"A &amp; B\"/></CHARACTERISTIC>"
       "</CHARACTERISTIC-LIST>",
       "", {Second::KannelOta}},
      {"ota bookmark", &kOta,
       "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"BOOKMARK\"><PARM NAME=\"NAME\" VALUE=\"Home\"/>"
       "<PARM NAME=\"URL\" VALUE=\"http://a.com/\"/></CHARACTERISTIC></CHARACTERISTIC-LIST>",
       "", {Second::KannelOta}},
  };
  return docs;
}

// The document without its XML declaration and DOCTYPE.
std::string Body(std::string text) {
  // Each pass removes one leading <?...> or <!...> item. For a declaration, a DOCTYPE and then
  // <si>, two passes erase and the third returns the text from <si> on.
  for (;;) {
    size_t start = text.find_first_not_of(" \r\n\t");
    // Text that is empty or all white space ends here. The compare below would throw if it were
    // given npos as its start.
    if (start == std::string::npos) return "";
    if (text.compare(start, 2, "<?") != 0 && text.compare(start, 2, "<!") != 0) return text.substr(start);
    // The item is taken to end at the first '>', so a DOCTYPE with declarations inside square
    // brackets would be cut too early.
    size_t end = text.find('>', start);
    if (end == std::string::npos) return "";
    // Erasing through the '>' shortens the text on every pass, which is what ends the loop.
    text.erase(0, end + 1);
  }
}

// Googletest builds a new fixture for each test, so tests don't share files. Within a test the
// names repeat from one document to the next, and each write replaces the last.
class PeerTest : public testing::Test {
 protected:
  // A failed write is recorded and the path is still returned, so the program run next will
  // probably report an error too.
  std::string Write(const std::string& name, const std::string& data) {
    std::string path = dir_.File(name);
    EXPECT_TRUE(WriteFileText(path, data));
    return path;
  }
  std::string WriteOctets(const std::string& name, const std::vector<uint8_t>& data) {
    // Building the string from iterators keeps zero octets, which WBXML is full of; an empty
    // string table alone is one.
    return Write(name, std::string(data.begin(), data.end()));
  }
  // wbxml2xml's compact XML of a WBXML document, without its prolog.
  std::string Decode(const std::vector<uint8_t>& wbxml, const Kind& kind) {
    std::string in = WriteOctets("decode.wbxml", wbxml);
    std::string out = dir_.File("decode.xml");
    // The name is reused for every document. Without this, a decoder run that wrote nothing would
    // leave the XML of the previous document to be compared.
    std::remove(out.c_str());
    std::vector<std::string> argv = {"wbxml2xml", "-m", "0"};
    // Tests the first character, so an empty language adds no option.
    if (*kind.language) argv.insert(argv.end(), {"-l", kind.language});
    argv.insert(argv.end(), {"-o", out, in});
    ProcessResult r = RunProcess(argv);
    // A bad exit code is recorded with the program's output, but the method goes on and returns
    // what the file yields.
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string text;
    ReadFileText(out, &text);
    return Body(text);
  }
  std::string Source(const Doc& doc) {
    // The leading std::string makes the + signs join text; two bare character pointers can't be
    // added.
    return std::string("<?xml version=\"1.0\"?>\n") + doc.kind->doctype + "\n" + doc.xml;
  }
  std::vector<uint8_t> SecondEncoder(Second which, const Doc& doc) {
    std::string in = Write("source.xml", Source(doc));
    std::string out = dir_.File("second.out");
    // As in Decode, an old result must not pass for the output of a run that failed.
    std::remove(out.c_str());
    std::string text;
    if (which == Second::Xml2Wbxml) {
      ProcessResult r = RunProcess({"xml2wbxml", "-o", out, in});
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      ReadFileText(out, &text);
      return std::vector<uint8_t>(text.begin(), text.end());
    }
    // Whatever is not one of the first three encoders ends at test_ota, so a new enum value needs
    // a branch of its own here.
    const char* program = which == Second::KannelSi ? "test_si" : which == Second::KannelSl ? "test_sl" : "test_ota";
    ProcessResult r = RunProcess({std::string(kKannelTests) + program, "-v", "4", "-f", out, in});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    ReadFileText(out, &text);
    // For test_ota the file holds the bare octets, so it must leave before the search for the
    // report's marker.
    if (which == Second::KannelOta) return std::vector<uint8_t>(text.begin(), text.end());
    // test_si and test_sl write a report whose octets follow "content being"
    // and a line break, as \xHH escapes and plain characters.
    std::vector<uint8_t> octets;
    // The doubled backslash is meant: the report spells the line break as the four characters
    // \x0a, and the search is for those.
    const std::string marker = "content being\\x0a";
    size_t at = text.find(marker);
    EXPECT_NE(at, std::string::npos) << text;
    // With npos the start index would wrap around and the loop would read from the wrong place.
    // The empty result makes the caller's ASSERT stop the test.
    if (at == std::string::npos) return octets;
    for (size_t i = at + marker.size(); i < text.size(); ++i) {
      // An escape covers four characters, i to i + 3, so the bound makes sure both digits are
      // there. The report text \x02\x05j becomes 02 05 6A.
      if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
        octets.push_back(static_cast<uint8_t>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
        // Three here and one from the loop step over the whole escape.
        i += 3;
      } else {
        octets.push_back(static_cast<uint8_t>(text[i]));
      }
    }
    return octets;
  }

  TempDir dir_;
};

TEST_F(PeerTest, IndependentDecoderReadsOurDocumentsBack) {
  for (const Doc& doc : Documents()) {
    SCOPED_TRACE(doc.name);
    std::vector<uint8_t> ours = Compile(doc.kind->compiler, Source(doc));
    // Without this, a compiler that refused the document would hand the decoder an empty file and
    // the failure would look like the decoder's.
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(Decode(ours, *doc.kind), doc.decoded.empty() ? doc.xml : doc.decoded) << ToHex(ours);
  }
}

// Compares meaning and not octets: one encoder may put a string in the table where another writes
// it inline, and both decode to the same XML.
TEST_F(PeerTest, SecondEncodersAgreeAfterDecoding) {
  for (const Doc& doc : Documents()) {
    for (Second which : doc.second) {
      SCOPED_TRACE(std::string(doc.name) + " / encoder " + std::to_string(static_cast<int>(which)));
      std::vector<uint8_t> theirs = SecondEncoder(which, doc);
      ASSERT_FALSE(theirs.empty());
      std::vector<uint8_t> ours = Compile(doc.kind->compiler, Source(doc));
      // Both calls write to the same two file names. That works in either order, because Decode
      // returns its text as a string before the other call starts.
      EXPECT_EQ(Decode(ours, *doc.kind), Decode(theirs, *doc.kind)) << ToHex(ours) << "\n" << ToHex(theirs);
    }
  }
}

TEST_F(PeerTest, KannelWritesTheOtaExampleOctetForOctet) {
  // This Doc stands outside the table, since here the raw octets have to match.
  Doc doc = {"ota example", &kOta,
             "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"ADDRESS\"><PARM NAME=\"BEARER\" VALUE=\"GSM/CSD\"/>"
             "</CHARACTERISTIC></CHARACTERISTIC-LIST>",
             "", {}};
  std::vector<uint8_t> theirs = SecondEncoder(Second::KannelOta, doc);
  // The head is version 1.1, unknown public id, UTF-8 (6A) and an empty string table. Then 45
  // opens the list and C6 a CHARACTERISTIC with attributes and content, whose TYPE is 06. 87 is a
  // PARM with attributes and no content: 12 for its name, 45 for its value. The three closing 01
  // end the PARM's attributes, the CHARACTERISTIC and the list.
  EXPECT_EQ(ToHex(theirs), "01 01 6A 00 45 C6 06 01 87 12 45 01 01 01");
  // Compared with Kannel's own octets, so the two encoders are held to each other as well as to
  // the written example.
  EXPECT_EQ(ToHex(Compile(OTACompile, Source(doc))), ToHex(theirs));
}

}  // namespace
