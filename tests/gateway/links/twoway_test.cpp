// Two-way commands: the command table and its choice, the variables, the
// argument vector of a program, the mail of a mailto: command (read back
// with Python's email parser), reply texts cut into parts (read back with an
// independent decoder in Python), and the step on real SMS-IN files against
// a Python HTTP server and a Python program.

#include "gateway/links/twoway.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gateway/links/receipts.h"
#include "gateway/links/twowaycommands.h"
#include "tests/gateway/links/inbound_fixture.h"

namespace {

// The ModemName that the inbound files of these tests carry.
constexpr char kLink[] = "SMPP - 127.0.0.1:2775";

// An entry that fails to parse is reported but still added, so positions in the table stay equal
// to positions in the list. ChooseTwoWayEntry answers with such a position.
std::vector<TwoWayEntry> Table(const std::vector<std::string>& values) {
  std::vector<TwoWayEntry> entries;
  for (const std::string& v : values) {
    TwoWayEntry e;
    EXPECT_TRUE(ParseTwoWayEntry(v, &e)) << v;
    entries.push_back(e);
  }
  return entries;
}

// The mail's header lines (unfolded) and body as Python's email parser
// reads them: "H <name>: <value>" lines, then "BODY " and the body with
// its line ends as "|".
std::string ParsedMail(const std::string& mail) {
  // Joining the split words of a header value undoes folding, so a long header compares as one
  // line. Only CR LF pairs become "|" in the body, so a lone LF would stay visible as a line
  // break. The last line counts the defects the parser noted.
  testsupport::ProcessResult r = testsupport::RunProcess(
      {"python3", "-c",
       "import sys, email, email.policy\n"
       "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.compat32)\n"
       "for k, v in m.items(): print('H %s: %s' % (k, ' '.join(v.split())))\n"
       "print('BODY ' + m.get_payload().replace('\\r\\n', '|'))\n"
       "print('DEFECTS %d' % len(m.defects))\n"},
      mail, 30000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// The text that the parts of a plan make, read by tests/peers/sms_parts.py,
// and the septets or units of each part.
std::string DecodedPlan(const TwoWayReplyPlan& plan, std::vector<int>* sizes) {
  // The script gets the coding, then a header and a data argument for each part. A part without a
  // header still passes an empty argument, which keeps the pairs in step.
  std::vector<std::string> argv = {"python3", testsupport::PeersDir() + "/sms_parts.py",
                                   plan.Unicode ? "08" : "00"};
  for (const TwoWayReplyPart& p : plan.Parts) {
    argv.push_back(p.Udh);
    argv.push_back(p.Data);
  }
  testsupport::ProcessResult r = testsupport::RunProcess(argv, "", 30000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  sizes->clear();
  size_t at = 0;
  // The search runs over the whole output, the text line included, so a test text must not contain
  // "PART " itself.
  while ((at = r.out.find("PART ", at)) != std::string::npos) {
    sizes->push_back(std::atoi(r.out.c_str() + at + 5));
    at += 5;
  }
  // The loop has left the position at npos, so this search starts again from the front. The text
  // comes as a JSON string on one line, hence the comparison with Json.
  at = r.out.find("TEXT ");
  return at == std::string::npos ? "" : r.out.substr(at + 5, r.out.find('\n', at) - at - 5);
}

// A JSON string of ASCII and UTF-8 text as Python's json.dumps writes it
// (non-ASCII as \uXXXX).
std::string Json(const std::string& text) {
  testsupport::ProcessResult r =
      testsupport::RunProcess({"python3", "-c", "import sys, json; print(json.dumps(sys.stdin.read()))"}, text);
  // json.dumps writes line breaks as escapes, so the first output line is the whole string.
  return r.out.substr(0, r.out.find('\n'));
}

TEST(TwoWayTable, EntriesSplitAtTabsOrAtTheirLastBlanks) {
  struct Case {
    // The fields are keyword, command, reply flag and recipients. In the INFO row @@SMS@@ ends up
    // as the reply flag, which is not Yes, and is lost to the command. A command with blanks of
    // its own therefore needs a TAB after it too, as the step tests write it.
    const char* value;
    bool usable;
    const char* keyword;
    const char* command;
    bool reply;
    const char* recipients;
  } cases[] = {
      {"HELP\thttp://x/h\tYes\t1234,5678", true, "HELP", "http://x/h", true, "1234,5678"},
      {"HELP\thttp://x/h", true, "HELP", "http://x/h", false, ""},
      // Three words, no TAB: the last two blanks become TABs.
      {"INFO c:\\bin\\info.exe @@SMS@@", true, "INFO", "c:\\bin\\info.exe", false, ""},
      // Keyword, TAB, two words: the last blank becomes the second TAB.
      {"HELP\tprog Yes", true, "HELP", "prog", true, ""},
      {"HELP prog", true, "HELP", "prog", false, ""},
      {"ALONE", false, "", "", false, ""},
      {"KEY\t", false, "KEY", "", false, ""},
  };
  for (const Case& c : cases) {
    TwoWayEntry e;
    EXPECT_EQ(ParseTwoWayEntry(c.value, &e), c.usable) << c.value;
    // For an entry that is not usable the fields are not compared, so their columns mean nothing
    // in those rows.
    if (!c.usable) continue;
    EXPECT_EQ(e.Keyword, c.keyword) << c.value;
    EXPECT_EQ(e.Command, c.command) << c.value;
    EXPECT_EQ(e.Reply, c.reply) << c.value;
    EXPECT_EQ(e.Recipients, c.recipients) << c.value;
  }
}

TEST(TwoWayTable, TheBestEntryIsChosen) {
  // The numbers are the results expected below. Recipients "*" on the last entry gives it no
  // precedence: HELP to 999 still takes entry 0, while the entry naming 1234 wins for that number
  // even over an exact keyword.
  std::vector<TwoWayEntry> table = Table({
      "HELP\thttp://a/help",            // 0
      "H*\thttp://a/h",                 // 1
      "A*\thttp://a/for1234\tNo\t1234", // 2
      "ABCDEFGH\thttp://a/long",        // 3
      "BIN*\thttp://a/bin?b=@@binary@@", // 4
      "BI*\thttp://a/bi",               // 5
      "SAME\thttp://a/first",           // 6
      "SAME\thttp://a/second",          // 7
      "*\thttp://a/any\tNo\t*",         // 8
  });
  struct Case {
    const char* text;
    const char* recipient;
    bool binary;
    int chosen;
  } cases[] = {
      {"HELP ME", "999", false, 0},      // the exact keyword scores 5 against 2
      {"help me", "999", false, 0},      // without regard to case
      {"HI", "999", false, 1},
      {"ABCDEFGH", "1234", false, 2},    // the recipient's own entry beats a longer keyword
      {"ABCDEFGH", "5678", false, 3},    // other numbers never use it
      {"ZZZ", "999", false, 8},
      {"BINARY", "999", true, 4},        // the command holds @@Binary@@
      {"BIG", "999", true, -1},          // chosen BI*, which takes no binary message
      {"SAME", "999", false, 6},         // an equal score keeps the earlier entry
      {" HELP", "999", false, 8},        // a text starting with a blank has an empty first word
  };
  for (const Case& c : cases) {
    // The first word is cut before the choice, so the table sees HELP for "HELP ME" and an empty
    // word for " HELP", which only "*" matches.
    EXPECT_EQ(ChooseTwoWayEntry(table, TwoWayFirstWord(c.text), c.recipient, c.binary), c.chosen) << c.text;
  }
  // Without a "*" entry a word that matches nothing gives -1, the same answer as for a binary
  // message whose command does not take one.
  EXPECT_EQ(ChooseTwoWayEntry(Table({"HELP\tx"}), "OTHER", "1", false), -1);
}

TEST(TwoWayTable, VariablesAreFilledInOnePass) {
  TwoWayMessage m;
  // The sender holds a variable's name to show that filled-in values are not searched again: it
  // comes out as %40%40RECIP%40%40, not as the recipient.
  m.Sender = "@@RECIP@@";
  m.Recipient = "+1 555";
  // The two blanks tell the variables apart. SMSPREFIX is HELP, SMS starts at "me" without them,
  // and FULLSMS keeps both. The &, = and % must come out escaped in a URL.
  m.Text = "HELP  me & you=100%";
  m.Pid = 0x3F;
  m.Dcs = 8;
  m.Binary = true;
  m.ReceiptMessageId = "GW00000001.REQ";
  m.MessageId = "GW00000002.in";
  m.Date = "20260101";
  m.Time = "120000";
  auto vars = TwoWayVariables(m);
  EXPECT_EQ(FillTwoWayVariables("s=@@SENDER@@&r=@@recip@@&w=@@SMSPREFIX@@&t=@@SMS@@&f=@@FULLSMS@@", vars,
                                TwoWayFill::PercentEncoded),
            "s=%40%40RECIP%40%40&r=%2B1%20555&w=HELP&t=me%20%26%20you%3D100%25&f=HELP%20%20me%20%26%20you%3D100%25");
  // PID and DCS are written as two hex digits, so 8 gives 08, and the extension of the receipt's
  // message id is put in lower case. A name that is not known is not filled in; its leading pair
  // of signs comes out as one.
  EXPECT_EQ(FillTwoWayVariables("@@PID@@ @@DCS@@ @@Binary@@ @@RECEIPTMESSAGEID@@ @@MESSAGEID@@ @@MSGDATE@@@@MSGTIME@@ "
                                "@@UNKNOWN@@ @@",
                                vars, TwoWayFill::AsIs),
            "3F 08 1 GW00000001.req GW00000002.in 20260101120000 @@UNKNOWN@@ @@");
  // A cut never splits an escape.
  EXPECT_EQ(FillTwoWayVariables("x@@TEXT@@", vars, TwoWayFill::PercentEncoded, 8), "xHELP%20");
  // The limit counts characters of the result. "xHELP" is five and %20 brings it to eight, which
  // fits the first call; with seven the whole escape is dropped, leaving five.
  EXPECT_EQ(FillTwoWayVariables("x@@TEXT@@", vars, TwoWayFill::PercentEncoded, 7), "xHELP");
  m.ReceiptMessageId = "";
  // The list is built again after the change to the message. A known variable without a value
  // gives nothing, unlike an unknown name, which leaves text behind.
  EXPECT_EQ(FillTwoWayVariables("[@@RECEIPTMESSAGEID@@]", TwoWayVariables(m), TwoWayFill::AsIs), "[]");
}

TEST(TwoWayTable, AProgramsArgumentsKeepEachVariableInItsOwnArgument) {
  TwoWayMessage m;
  m.Sender = "+4411";
  m.Text = "RUN a \"quoted\" ; rm -rf / | $(id) `id` && x\r\nnext";
  std::vector<std::string> args =
      TwoWayProgramArguments("/usr/bin/prog --from @@SENDER@@ \"text: @@SMS@@\" @@TEXT@@", TwoWayVariables(m));
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[0], "/usr/bin/prog");
  EXPECT_EQ(args[1], "--from");
  EXPECT_EQ(args[2], "+4411");
  // SMS leaves out the first word RUN, which TEXT keeps. CR and LF each become a blank, hence the
  // two before "next".
  EXPECT_EQ(args[3], "text: a \"quoted\" ; rm -rf / | $(id) `id` && x  next");
  EXPECT_EQ(args[4], "RUN a \"quoted\" ; rm -rf / | $(id) `id` && x  next");
  // An empty command gives no arguments at all, not one empty program name.
  EXPECT_TRUE(TwoWayProgramArguments("", TwoWayVariables(m)).empty());
}

TEST(TwoWayTable, SmppOptionsOfTheMessageFollowAUrl) {
  // The callback gets the name without its SMPPOption_ prefix and decides whether it is passed on.
  // Here c is turned down, and "other" has no prefix and is left out. The result starts with "&",
  // so it continues a URL that already has a query.
  std::string tail = TwoWaySmppOptionArguments("SMPPOption_a=1 2; SMPPOption_b=x&y;SMPPOption_c=z;other=1",
                                               [](const std::string& name) { return name != "c"; });
  EXPECT_EQ(tail, "&SMPPOption_a=1%202&SMPPOption_b=x%26y");
}

TEST(TwoWayMail, MailFilesAreWhatAMailParserReads) {
  struct Case {
    const char* name;
    const char* command;
    // True when the address came from the first word of the SMS. Such a command must be one plain
    // address, while a configured one may hold lists and a query.
    bool plain;
    // Only these lines are looked for, so an extra header would go unnoticed; the victim address
    // gets its own check below for that reason.
    std::vector<std::string> lines;  // expected lines of ParsedMail
  } cases[] = {
      {"addresses and query",
       "mailto:a@x.example,b@y.example?cc=c@z.example,d@z.example&bcc=e@z.example&subject=Hi%20there&to=f@z.example",
       false,
       {"H From: +4411@sms.example", "H To: a@x.example, b@y.example", "H To: f@z.example",
        "H Cc: c@z.example, d@z.example", "H Bcc: e@z.example", "H Subject: Hi there",
        "H Content-type: text/plain; charset=\"utf-8\"", "BODY line one|line two|", "DEFECTS 0"}},
      {"body parameter", "mailto:a@x.example?body=from%20the%20command", false,
       {"H To: a@x.example", "H Subject: SMS", "BODY from the command|"}},
      {"header injection", "mailto:a@x.example?subject=Hi%0D%0ABcc:%20victim@evil.example", false,
       {"H Subject: HiBcc: victim@evil.example", "DEFECTS 0"}},
      {"first word", "mailto:a@x.example", true, {"H To: a@x.example", "H Subject: SMS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string mail, reply;
    // The sender's part from "@" on is replaced by the given domain. The text becomes the body
    // unless the command has a body of its own, and the subject is SMS unless one is given.
    ASSERT_EQ(BuildTwoWayMail(c.command, c.plain, "+4411@ignored", "sms.example", "line one\nline two", &mail,
                              &reply),
              1);
    std::string parsed = ParsedMail(mail);
    // The line break is part of the search, so a header with something more after the expected
    // value does not match.
    for (const std::string& line : c.lines) EXPECT_NE(parsed.find(line + "\n"), std::string::npos) << line << "\n" << parsed;
    EXPECT_EQ(parsed.find("H Bcc: victim"), std::string::npos) << parsed;
  }
  // The first word of an SMS is one plain address or none.
  for (const char* word : {"nobody", "a@x.example,b@y.example", "a@x.example?bcc=b@y.example", "a%40x"}) {
    std::string mail, reply;
    EXPECT_EQ(BuildTwoWayMail(std::string("mailto:") + word, true, "+4411", "sms.example", "", &mail, &reply), 0)
        << word;
    // On refusal the function fills the reply with the text for the sender and returns 0.
    EXPECT_EQ(reply, std::string("Invalid e-mail recipient: ") + word +
                         ".  Please specify a valid e-mail address to start the text of your message.");
  }
}

TEST(TwoWayReply, RepliesAreCutIntoPartsThatDecodeToTheText) {
  // A single UCS-2 message holds 70 units. Of its 140 octets a six-octet header leaves 134, or 67
  // units, and a seven-octet one 133, or 66 units with an octet to spare. That gives 67 + 4 and 66
  // + 5.
  const std::string u71 = std::string(70, 'a') + "\xD0\x96";        // 71 units, needs UCS-2
  // 160 septets fit one message. With a header of six octets 153 are left, and with seven octets
  // 152, so 161 becomes 153 + 8 or 152 + 9.
  const std::string g161(161, 'g');
  // 152 septets, then an extension character that would straddle the cut.
  const std::string escape_at_cut = std::string(152, 'e') + "\xE2\x82\xAC" + std::string(20, 'f');
  // 66 units, then a character outside the 16-bit plane (a surrogate pair).
  const std::string pair_at_cut = std::string(65, 's') + "\xD0\x96" + "\xF0\x9F\x98\x80" + std::string(10, 't');
  struct Case {
    const char* name;
    std::string text;
    // Filled by position: send long text as it is, 16-bit reference, AltLongText, and the DCS of
    // GSM parts. Unicode parts have DCS 08 whatever the last one says.
    TwoWayReplySettings settings;
    bool unicode;
    std::vector<int> sizes;
    std::vector<std::string> udh;
    uint8_t dcs;
  } cases[] = {
      {"unicode 71", u71, {}, true, {67, 4}, {"0500032A0201", "0500032A0202"}, 0x08},
      {"unicode 71, 16-bit", u71, {false, true, false, 0}, true, {66, 5}, {"060804002A0201", "060804002A0202"}, 0x08},
      {"unicode 70", std::string(69, 'a') + "\xD0\x96", {}, true, {70}, {""}, 0x08},
      {"gsm 161", g161, {false, false, false, 0xF0}, false, {153, 8}, {"0500032A0201", "0500032A0202"}, 0xF0},
      {"gsm 161, 16-bit", g161, {false, true, false, 0}, false, {152, 9}, {"060804002A0201", "060804002A0202"}, 0},
      {"escape at the cut", escape_at_cut, {}, false, {152, 22}, {"0500032A0201", "0500032A0202"}, 0},
      {"surrogate at the cut", pair_at_cut, {}, true, {66, 12}, {"0500032A0201", "0500032A0202"}, 0x08},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference 2A shows up in each header, as 2A in the short form and as 002A in the 16-bit
    // one, followed by the total and the part number.
    TwoWayReplyPlan plan = PlanTwoWayReply(c.text, c.settings, 0x2A);
    EXPECT_EQ(plan.Unicode, c.unicode);
    // Parts that carry packed or UCS-2 data are binary, even the single Unicode one without a
    // header.
    EXPECT_TRUE(plan.Binary);
    EXPECT_EQ(plan.Dcs, c.dcs);
    ASSERT_EQ(plan.Parts.size(), c.udh.size());
    for (size_t i = 0; i < c.udh.size(); ++i) EXPECT_EQ(plan.Parts[i].Udh, c.udh[i]);
    std::vector<int> sizes;
    EXPECT_EQ(DecodedPlan(plan, &sizes), Json(c.text));
    EXPECT_EQ(sizes, c.sizes);
  }
  // One GSM part is the text itself; long text as it is with
  // SendLongMessagesAsIs; Greek capitals that look Latin become Latin.
  TwoWayReplyPlan one = PlanTwoWayReply("\xCE\x91LPHA \xCE\x94", {}, 1);
  ASSERT_EQ(one.Parts.size(), 1u);
  EXPECT_FALSE(one.Binary);
  EXPECT_EQ(one.Dcs, 0);
  EXPECT_EQ(one.Parts[0].Data, "ALPHA \xCE\x94");
  EXPECT_EQ(one.Parts[0].Udh, "");
  TwoWayReplyPlan as_is = PlanTwoWayReply(g161, {true, false, false, 0}, 1);
  ASSERT_EQ(as_is.Parts.size(), 1u);
  EXPECT_EQ(as_is.Parts[0].Data, g161);
  // AltLongText: a CR first in every part, then up to 152 septets.
  TwoWayReplyPlan alt = PlanTwoWayReply(g161, {false, false, true, 0}, 0x2A);
  ASSERT_EQ(alt.Parts.size(), 2u);
  std::vector<int> sizes;
  // The carriage returns are extra to the text: 152 + 9 letters make the 161, and each part spends
  // one septet more.
  EXPECT_EQ(DecodedPlan(alt, &sizes), Json("\r" + std::string(152, 'g') + "\r" + std::string(9, 'g')));
}

TEST(TwoWayReply, HostileTextsGiveClearBoundedResults) {
  std::string controls;
  // The values run from 0 to 31 over and over, so the string holds NULs as well as line breaks.
  // That is why it is built as a std::string and not from a literal.
  for (int i = 0; i < 4096; ++i) controls += static_cast<char>(i % 32);
  std::string big(8192 * 2, 'x');
  std::string long_command(2047, 'c');
  long_command.replace(0, 7, "http://");
  TwoWayMessage m;
  m.Text = controls + big;
  auto vars = TwoWayVariables(m);
  // The command is long already and each control character grows to three when escaped, so only
  // the cap keeps the result within bounds.
  EXPECT_LE(FillTwoWayVariables(long_command + "@@TEXT@@", vars, TwoWayFill::PercentEncoded).size(), kTwoWayFilledMax);
  for (const std::string& arg : TwoWayProgramArguments("prog @@TEXT@@", vars)) {
    EXPECT_EQ(arg.find_first_of(std::string("\r\n\t\x01", 4)), std::string::npos);
  }
  TwoWayEntry e;
  EXPECT_TRUE(ParseTwoWayEntry("K\t" + long_command + "\tYes", &e));
  TwoWayReplyPlan plan = PlanTwoWayReply(controls + big, {}, 0);
  // The header gives the number of parts in one octet, so a plan cannot have more than 255.
  EXPECT_LE(plan.Parts.size(), 255u);
  std::string mail, reply;
  EXPECT_EQ(BuildTwoWayMail("mailto:a@b?subject=" + std::string(4000, 'S') + "%0D%0A", false, controls, "d", big, &mail,
                            &reply),
            1);
  // The first empty line must come directly after Content-type, the last header. If a control
  // character from the sender or subject had ended the headers early, an empty line would turn up
  // before it.
  EXPECT_EQ(mail.find("\r\n\r\n"), mail.find("\r\nContent-type") + std::string("\r\nContent-type: text/plain; charset=\"utf-8\"").size());
}

// ---- The step on SMS-IN files -------------------------------------------------------

class TwoWayStepTest : public InboundTest {
 protected:
  // The keys are numbered from 1. The extra text comes after them, so it can add more [SMSGW] keys
  // or open a section of its own.
  void ConfigureCommands(const std::vector<std::string>& commands, const std::string& more = "") {
    std::string ini = "[SMSGW]\n";
    for (size_t i = 0; i < commands.size(); ++i) {
      ini += "ReceiveSMSCommand" + std::to_string(i + 1) + "=" + commands[i] + "\n";
    }
    Configure(ini + more);
  }
  // The extra lines follow Data and must bring their own line ends.
  void Message(const std::string& name, const std::string& text, const std::string& more = "") {
    Inbound(name, std::string("[SMS-IN]\r\nModemName=") + kLink + "\r\nSender=+447700900555\r\nPhoneNumber=12345\r\n" +
                      "Data=" + text + "\r\n" + more);
  }
  // The reply files in the outbound queue, by name.
  std::map<std::string, std::string> Replies() const {
    // The map sorts by file name, which the test of long replies relies on to see part one before
    // part two.
    std::map<std::string, std::string> out;
    for (const std::string& f : Files("Q", "*.req")) out[f] = Read(Data("Q/" + f));
    return out;
  }
  std::string OnlyReply() const {
    std::map<std::string, std::string> r = Replies();
    EXPECT_EQ(r.size(), 1u);
    // A wrong count is reported without ending the test, so the empty case must not reach begin().
    return r.empty() ? "" : r.begin()->second;
  }
  // Replies are compared as whole files, so an extra key or another order fails too. Sender and
  // PhoneNumber are those of the message, exchanged.
  static std::string ReplyFile(const std::string& data) {
    return "[SMS]\r\nSubmittedBy=Auto-response to +447700900555\r\nSubmitUser=localsystem-2way\r\nSender=12345\r\n"
           "PhoneNumber=+447700900555\r\nData=" + data + "\r\npid=00\r\ndcs=00\r\n";
  }
};

TEST_F(TwoWayStepTest, AProgramsOutputIsTheReply) {
  ConfigureCommands({"ECHO\tpython3 -c \"import sys; print('got:' + sys.argv[1] + '|' + sys.argv[2])\" @@SENDER@@ "
                     "\"@@SMS@@\"\tYes",
                     "QUIET\tpython3 -c \"print('unheard')\"\tNo",
                     "MISSING\t/nonexistent/program @@SMS@@\tNo"});
  Message("GW00000001.in", "ECHO hello \"world\"; $(rm x) | y");
  // The scan returns how many messages it finished with. One left waiting for another try counts
  // as 0, as the retry test shows.
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 1);
  EXPECT_FALSE(InSmsIn("GW00000001.in"));
  // The line break that print adds is not part of the reply, and the quotes, semicolon and pipe
  // reach the program as plain text.
  EXPECT_EQ(OnlyReply(), ReplyFile("got:+447700900555|hello \"world\"; $(rm x) | y"));
  EXPECT_TRUE(Files("", "*.tmp").empty());

  // The queue is emptied so that the next check sees only new replies.
  testsupport::RemoveTree(Data("Q"));
  Message("GW00000002.in", "QUIET please");
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 1);
  EXPECT_TRUE(Replies().empty());

  // A program that cannot start is answered even without the reply flag.
  Message("GW00000003.in", "MISSING it");
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 1);
  EXPECT_EQ(OnlyReply(), ReplyFile("Command not completed.  System error executing associated command."));

  // No command: kept as an SMS file.
  testsupport::RemoveTree(Data("Q"));
  Message("GW00000004.in", "NOTHING here");
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 1);
  // A message that no entry takes is kept under the extension SMS and is finished for the
  // commands.
  EXPECT_TRUE(InSmsIn("GW00000004.SMS"));
  EXPECT_TRUE(Replies().empty());
}

TEST_F(TwoWayStepTest, UrlCommandsAndTheirAnswers) {
  testsupport::PeerScript peer;
  ASSERT_TRUE(peer.Start("twoway_http_peer.py"));
  std::string base = peer.Url("");
  ConfigureCommands({"ASK\t" + base + "/reply?from=@@SENDER@@&text=@@SMS@@&to=@@RECIP@@\tYes",
                     "FAIL\t" + base + "/status/500\tYes", "HTML\t" + base + "/html\tYes",
                     "BLANK\t" + base + "/blank\tYes", "SILENT\t" + base + "/reply?text=@@SMS@@\tNo",
                     "OPT\t" + base + "/say?answer=ok\tNo"},
                    "[SMPPOptions]\nmy_tag=0x1400\n");
  Message("GW00000001.in", "ASK me & you?");
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 1);
  EXPECT_EQ(OnlyReply(), ReplyFile("You sent: me & you?"));
  std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Position 0 means the request starts with this line. The plus of the sender must be sent as
  // %2B, since a bare plus in a query is commonly read as a blank.
  EXPECT_EQ(requests[0].find("GET /reply?from=%2B447700900555&text=me%20%26%20you%3F&to=12345 HTTP/1.1\r\n"), 0u)
      << requests[0];

  struct Case {
    const char* text;
    const char* kept_as;  // the copy in SMS-IN, "" when processed
    const char* reply;    // "" when none
  } cases[] = {
      {"FAIL now", "GW00000002.BAD", ""},
      {"HTML please", "", "Command not completed.  Request returned invalid content type:  text/html"},
      {"BLANK answer", "", ""},
      {"SILENT please", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testsupport::RemoveTree(Data("Q"));
    Message("GW00000002.in", c.text);
    EXPECT_EQ(InboundSmsScan(InboundKindMessages), 1);
    EXPECT_FALSE(InSmsIn("GW00000002.in"));
    if (c.kept_as[0]) {
      EXPECT_TRUE(InSmsIn(c.kept_as));
    }
    if (c.reply[0]) {
      EXPECT_EQ(OnlyReply(), ReplyFile(c.reply));
    } else {
      EXPECT_TRUE(Replies().empty());
    }
  }
  // The message's SMPP options named in [SMPPOptions] follow the URL.
  Message("GW00000003.in", "OPT", "SMPPOptions=SMPPOption_my_tag=abc;SMPPOption_other=1\r\n");
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 1);
  requests = peer.Requests();
  EXPECT_EQ(requests.back().find("GET /say?answer=ok&SMPPOption_my_tag=abc HTTP/1.1\r\n"), 0u) << requests.back();

  // With ReceiveSMSCharset the text reaches the URL in that character set.
  ConfigureCommands({"CP\t" + base + "/say?answer=ok&t=@@SMS@@\tNo"}, "ReceiveSMSCharset=iso-8859-1\n");
  testsupport::RemoveTree(Data("Q"));
  Message("GW00000004.in", "CP caf\xC3\xA9");
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 1);
  requests = peer.Requests();
  // In ISO 8859-1 the e-acute is the single octet E9, where UTF-8 would have given %C3%A9. The
  // conversion thus comes before the escaping.
  EXPECT_EQ(requests.back().find("GET /say?answer=ok&t=caf%E9 HTTP/1.1\r\n"), 0u) << requests.back();
}

TEST_F(TwoWayStepTest, AnUnreachableUrlIsTriedAgainOnScheduleThenSetAside) {
  ConfigureCommands({"HELP\thttp://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/help\tYes"},
                    "RetryMaxAttempts=3\n");
  FakeClock& clock = UseFakeClock(ClockNowMs());
  Message("GW00000001.in", "HELP");
  // The failed try leaves the message in place and it does not count as finished. The retry count
  // is written into the file itself.
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 0);
  EXPECT_NE(Read(Data("SMS-IN/GW00000001.in")).find("[ErrorDetail]\r\nRetryCount=1\r\n"), std::string::npos);
  // The second try comes a minute after the first, the third two minutes
  // after the second, and then the message is set aside.
  clock.Advance(59 * 1000);
  ForgetWaitingInboundFiles();
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 0);
  // Only 59 seconds have passed, so no try was made and the count is still 1. Two more seconds
  // bring it to 61 and past the minute.
  EXPECT_NE(Read(Data("SMS-IN/GW00000001.in")).find("RetryCount=1\r\n"), std::string::npos);
  clock.Advance(2 * 1000);
  ForgetWaitingInboundFiles();
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 0);
  EXPECT_NE(Read(Data("SMS-IN/GW00000001.in")).find("RetryCount=2\r\n"), std::string::npos);
  clock.Advance(121 * 1000);
  ForgetWaitingInboundFiles();
  // The third failure reaches RetryMaxAttempts, which ends the message and so counts as 1, with no
  // reply to the sender despite the Yes.
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 1);
  EXPECT_FALSE(InSmsIn("GW00000001.in"));
  EXPECT_TRUE(InSmsIn("GW00000001.BAD"));
  EXPECT_TRUE(Replies().empty());
}

TEST_F(TwoWayStepTest, MailCommandsWriteMailForTheMmsc) {
  ConfigureCommands({"MAIL\tmailto:desk@example.com?subject=From%20@@SENDER@@&cc=boss@example.com",
                     "TO\tmailto:@@SMSPREFIX@@"});
  Put(Data("MMSC.INI"), "[MMSC]\nSMSDomainName=sms.example.net\n");
  // MMSC.INI was written after the commands were configured, so the settings have to be read again
  // for the domain to take effect.
  ReloadGatewaySettings();
  Message("GW00000001.in", "MAIL the printer is on fire");
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 1);
  std::vector<std::string> mails = Files("MMSCOUT", "*.RFC");
  ASSERT_EQ(mails.size(), 1u);
  std::string parsed = ParsedMail(Read(Data("MMSCOUT/" + mails[0])));
  for (const char* line : {"H From: +447700900555@sms.example.net\n", "H To: desk@example.com\n",
                           "H Cc: boss@example.com\n", "H Subject: From +447700900555\n",
                           "BODY MAIL the printer is on fire|\n"}) {
    EXPECT_NE(parsed.find(line), std::string::npos) << line << parsed;
  }
  // The first word as the address: the rest of the text is the body; a
  // word that is no plain address is answered.
  testsupport::RemoveTree(Data("MMSCOUT"));
  Message("GW00000002.in", "someone@example.org  hello there");
  ConfigureCommands({"*@*\tmailto:@@SMSPREFIX@@", "*\tmailto:@@SMSPREFIX@@"});
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 1);
  mails = Files("MMSCOUT", "*.RFC");
  ASSERT_EQ(mails.size(), 1u);
  parsed = ParsedMail(Read(Data("MMSCOUT/" + mails[0])));
  EXPECT_NE(parsed.find("H To: someone@example.org\n"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("BODY hello there|\n"), std::string::npos) << parsed;
  Message("GW00000003.in", "a@b.example,c@d.example?bcc=e@f.example hi");
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 1);
  // Still the one mail from before: the refused address wrote none and was answered instead.
  EXPECT_EQ(Files("MMSCOUT", "*.RFC").size(), 1u);
  EXPECT_EQ(OnlyReply(), ReplyFile("Invalid e-mail recipient: a@b.example,c@d.example?bcc=e@f.example.  Please "
                                   "specify a valid e-mail address to start the text of your message."));
}

TEST_F(TwoWayStepTest, LongRepliesGoAsPartFilesAndReceiptsRunCommandsToo) {
  Settings.LongTextDCS = 0;
  // The text has 101 units, above the 70 of one UCS-2 message, so it goes as 67 + 34. The first
  // argument is the number the reply goes to and the second the one it comes from.
  BuildSMSReply("+4411", "12345", std::string(100, 'a') + "\xD0\x96", "route1", "SMPPOption_x=1");
  std::map<std::string, std::string> parts = Replies();
  ASSERT_EQ(parts.size(), 2u);
  std::vector<std::string> texts;
  for (const auto& [name, text] : parts) {
    EXPECT_EQ(name.find("SAR-"), 0u) << name;
    texts.push_back(text);
  }
  // The reference octet between 050003 and 0201 is not known here, so the header is checked on
  // both sides of it.
  EXPECT_NE(texts[0].find("\r\nUDH=050003"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("0201\r\npid=00\r\ndcs=08\r\nBinary=1\r\nSMSCRoute=route1\r\nSMPPOptions=SMPPOption_x=1\r\n"),
            std::string::npos)
      << texts[0];
  EXPECT_NE(texts[1].find("0202\r\npid=00\r\ndcs=08\r\nBinary=1\r\n"), std::string::npos) << texts[1];
  // The queue size goes up by each part file, not by each reply.
  EXPECT_EQ(GetStatsCounter(SMSQSIZE), 2u);

  // A receipt no account takes runs the commands; the reply goes to its
  // sender from the number it was sent to.
  testsupport::RemoveTree(Data("Q"));
  // The keyword is matched against the first word of the receipt, "id:X1", just as for a message.
  ConfigureCommands({"id:*\tpython3 -c \"print('receipt seen')\"\tYes"});
  Inbound("GW00000009.rct", std::string("[SMS-IN]\r\nModemName=") + kLink +
                                "\r\nSender=+447700900555\r\nPhoneNumber=12345\r\nData=id:X1 stat:DELIVRD\r\n"
                                "ReceiptDelivered=Yes\r\n");
  EXPECT_EQ(InboundReceiptScan(), 1);
  EXPECT_FALSE(InSmsIn("GW00000009.rct"));
  EXPECT_EQ(OnlyReply(), ReplyFile("receipt seen"));
}

}  // namespace
