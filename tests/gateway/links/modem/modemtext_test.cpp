// The pure readers of the modem's answers: where an unsolicited result
// ends, the telnet command loop, option names and the masking of secrets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gateway/links/modem/modemtext.h"

namespace {

// In these rows a complete +CDS or text-form +CMT result ends behind its line end: "+CDS: 25", CR
// LF, six hex digits and CR LF give 18, although the header announces 25 octets.
struct EndCase {
  const char* name;
  std::string text;
  long end;  // offset behind the result, -1: none
};

TEST(UnsolicitedEnd, Table) {
  const std::string smsc = "07911326040000F0";
  // The number in a PDU-form +CMT header leaves out the SMSC field. Here that field is 07 plus
  // seven octets, so 16 digits, and the 20 announced octets are 40 more. Behind an 11-character
  // header the result therefore ends at 67, ahead of any CR LF, and one digit less leaves it open.
  const std::string tpdu20 = "040B911326880736F4000099309251619580" "0168";
  const std::vector<EndCase> cases = {
      {"PduComplete", "+CMT: ,20\r\n" + smsc + tpdu20 + "\r\nOK\r\n", static_cast<long>(11 + 56)},
      {"PduWithAlpha", "+CMT: \"Bob\",20\r\n" + smsc + tpdu20, static_cast<long>(16 + 56)},
      {"PduOneDigitShort", "+CMT: ,20\r\n" + smsc + tpdu20.substr(0, 39), -1},
      {"PduOnlyTheHeader", "+CMT: ,20\r\n", -1},
      {"PduNonHexInside", "+CMT: ,20\r\n" + smsc + "04ZZ" + tpdu20.substr(4), -1},
      {"PduLengthPastAnything", "+CMT: ,999999999999999999999\r\n" + smsc + tpdu20, -1},
      {"PduLfOnly", "+cmt: ,20\n" + smsc + tpdu20, static_cast<long>(10 + 56)},
      {"TextComplete", "+CMT: \"+3161\",,\"25/01/01,12:00:00+04\"\r\nHi\r\nOK", 43},
      {"TextSecondLineOpen", "+CMT: \"+3161\",,\"25/01/01,12:00:00+04\"\r\nHi", -1},
      {"TextFirstLineOpen", "+CMT: \"+3161\",,\"25/01/01,12:00", -1},
      {"ZeroLengthIsTextForm", "+CMT: ,0\r\nabc\r\n", 15},
      {"CdsPdu", "+CDS: 25\r\n0006AB\r\nOK", 18},
      {"CdsPduNotHex", "+CDS: 25\r\nXX\r\n", -1},
      {"CdsPduOpen", "+CDS: 25\r\n0006AB", -1},
      {"CdsText", "+CDS: 6,12,\"+31\",145\r\nOK", 22},
      {"CdsTextOpen", "+CDS: 6,12,\"+31\",145", -1},
      {"CdsOther", "+CDS: x", -1},
      {"NotAResult", "+CMTI: \"SM\",1\r\n", -1},
  };
  for (const EndCase& c : cases) {
    const char* end = FindUnsolicitedMessageEnd(c.text.data(), c.text.data() + c.text.size());
    // A null end becomes -1, which the table uses both for a result still incomplete and for text
    // that is no such result.
    EXPECT_EQ(end ? end - c.text.data() : -1, c.end) << c.name;
  }
}

TEST(UnsolicitedEnd, FindsTheEarlierOfTheTwo) {
  std::string text = "x +cds: 1\r\n+CMT: ,1\r\n";
  EXPECT_EQ(FindUnsolicitedMessage(text.data(), text.size()) - text.data(), 2);
  text = "+CMTI: \"SM\",1\r\n+CDSI: \"SR\",2\r\n";
  EXPECT_EQ(FindUnsolicitedMessage(text.data(), text.size()), nullptr);
}

// Keeps the calls in one list, so a test checks their order across the three methods as well as
// their arguments. The strings are copied, so the list does not depend on how long the filter's
// pointers last.
struct RecordingSink : UnsolicitedSink {
  void Log(const char*, const char*) override {}
  void Acknowledge() override { events.push_back("ack"); }
  void Pdu(const char* hex) override { events.push_back(std::string("pdu ") + hex); }
  void TextMessage(const char* sender, const char* text) override {
    events.push_back(std::string("sms ") + sender + "|" + text);
  }
  std::vector<std::string> events;
};

TEST(UnsolicitedFilter, TakesEveryCompleteResultInOrder) {
  std::string text = "\r\n+CMT: \"+31 6\",,\"25/01/01,12:00:00+04\"\r\nFirst\tline\r\n"
                     "+CDS: 6,1,\"+31\",145,\"a\",\"b\",0\r\n"
                     "+CMT: ,1\r\n00AB\r\n\r\n+CMT: ,5\r\n00AB";
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  // The length leaves out the terminator pushed above.
  size_t length = text.size();
  RecordingSink sink;
  EXPECT_EQ(FilterUnsolicitedResults(buffer.data(), &length, sink), 0);
  // The CR LF pair behind 00AB stays because a PDU result ends at its last digit. The final +CMT
  // announces five octets but has one behind the SMSC octet 00, so it stays whole for a later call
  // with more bytes.
  EXPECT_EQ(std::string(buffer.data(), length), "\r\n\r\n\r\n+CMT: ,5\r\n00AB");
  // Each result is acknowledged before it is handed on. The text ends at the tab, and the +CDS in
  // text form yields an acknowledgement and nothing else.
  EXPECT_EQ(sink.events, (std::vector<std::string>{"ack", "sms +31 6|First", "ack", "ack", "pdu 00AB"}));
}

TEST(UnsolicitedFilter, PduLineThatIsNotHexStopsFiltering) {
  std::string text = "+CMT: ,1\r\nZZ\r\n";
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  size_t length = text.size();
  RecordingSink sink;
  // The end finder already refuses it: it is incomplete for ever.
  EXPECT_EQ(FilterUnsolicitedResults(buffer.data(), &length, sink), 0);
  // Nothing may be acknowledged either, since the acknowledgement belongs to a complete result.
  EXPECT_TRUE(sink.events.empty());
}

TEST(UnsolicitedFilter, LongSenderAndTextAreCut) {
  std::string text = "+CMT: \"" + std::string(80, '7') + "\",,\"x\",\"y\"\r\n" + std::string(700, 'a') + "\r\n";
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  size_t length = text.size();
  RecordingSink sink;
  EXPECT_EQ(FilterUnsolicitedResults(buffer.data(), &length, sink), 1);
  ASSERT_EQ(sink.events.size(), 2u);
  // Of 80 sender characters 49 are handed on, and of 700 text characters 499. The cut applies only
  // to what the sink gets: the length of 0 below shows that the whole result leaves the buffer.
  EXPECT_EQ(sink.events[1], "sms " + std::string(49, '7') + "|" + std::string(499, 'a'));
  EXPECT_EQ(length, 0u);
}

// A nonzero prompt makes "> " a final answer and stops OK from being one, while ERROR ends the
// wait either way once its line is closed. With a pattern, OK counts only behind it: OK ahead of
// +CMGS: is not yet the end.
struct FinalCase {
  const char* text;
  int prompt;
  const char* pattern;
  bool final;
};

TEST(FinalResult, Table) {
  const std::vector<FinalCase> cases = {
      {"\r\nOK\r\n", 0, nullptr, true},        {"\r\nOK", 0, nullptr, false},
      {"\r\nERROR", 0, nullptr, false},        {"\r\nERROR\n", 0, nullptr, true},
      {"ERROR x\r", 1, nullptr, true},         {"\r\n> ", 1, nullptr, true},
      {"\r\n> ", 0, nullptr, false},           {"OK\r\n+CMGS: 1\r\n", 0, "+CMGS:", false},
      {"+CMGS: 1\r\nOK\n", 0, "+CMGS:", true}, {"\r\nOK\r\n", 1, nullptr, false},
  };
  for (const FinalCase& c : cases) {
    EXPECT_EQ(IsFinalModemResponse(c.text, std::strlen(c.text), c.prompt, c.pattern), c.final) << c.text;
  }
  // OK needs a line end behind it but no line start before it.
  EXPECT_EQ(ModemResponseOK("x OK\r"), 1);
  EXPECT_EQ(ModemResponseOK("OK"), 0);
}

TEST(TelnetNames, Table) {
  char name[64];
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {0, "Binary Transmission"}, {3, "Suppress Go Ahead"},       {24, "Terminal Type"},
      {37, "Telnet Authentication Option"}, {38, "Unknown Option 38 (0x26)"},
      {39, "Telnet Environment Option"},    {200, "Unknown Option 200 (0xC8)"}};
  // Code 38 lies between two known options, so the gap must give the numbered fallback and not a
  // neighbour's name. The fallback shows the code in decimal and in hex.
  for (const auto& [code, want] : cases) {
    TelnetOptionName(code, name, sizeof name);
    EXPECT_EQ(name, want);
  }
}

// All answers run together in one string, so the tests check the bytes and their order, not how
// they were split over calls.
struct TelnetRecorder : TelnetSink {
  void Log(const char* text) override { lines.push_back(text); }
  void Dump(const uint8_t*, size_t) override {}
  void Send(const uint8_t* bytes, size_t count) override { sent.append(reinterpret_cast<const char*>(bytes), count); }
  std::vector<std::string> lines;
  std::string sent;
};

// Commands are taken only from the start of the buffer: one behind a data byte or behind an
// escaped FF FF stays. A DO without its option byte also stays, while an open subnegotiation is
// dropped. Inputs holding a zero byte need the string constructor with a length, or they would end
// at that byte.
struct TelnetCase {
  const char* name;
  std::string in;
  // While this is false, a DO first draws FF FD 03 FF FB 03 and then its own answer, FF FC 01 for
  // option 1.
  bool first_do_answered;
  std::string sent;
  std::string left;
  size_t kept;
};

TEST(TelnetCommands, Table) {
  const std::vector<TelnetCase> cases = {
      {"FirstDoEcho", "\xFF\xFD\x01", false, "\xFF\xFD\x03\xFF\xFB\x03\xFF\xFC\x01", "", 0},
      {"LaterDoSga", "\xFF\xFD\x03", true, "\xFF\xFB\x03", "", 0},
      {"DontEcho", "\xFF\xFE\x01login", true, "\xFF\xFC\x01", "login", 0},
      {"WillAndWontNeedNoAnswer", "\xFF\xFB\x01\xFF\xFC\x03", true, "", "", 0},
      {"SubNegotiation", "\xFF\xFA\x18\x01\xFF\xF0x", true, "", "x", 0},
      {"SubNegotiationOpen", "\xFF\xFA\x18\x01\x02", true, "", "", 0},
      {"TwoByteCommands", "\xFF\xF1\xFF\xF9\xFF\xF0ok", true, "", "ok", 0},
      {"OptionNotYetHere", "\xFF\xFD", true, "", "\xFF\xFD", 0},
      {"EscapedByte", "\xFF\xFF\xFF\xFD\x01", true, "", "\xFF\xFF\xFD\x01", 1},
      {"DataFirst", "x\xFF\xFD\x01", true, "", "x\xFF\xFD\x01", 0},
      {"DoBinaryAnsweredWont", std::string("\xFF\xFD\x00", 3), true, std::string("\xFF\xFC\x00", 3), "", 0},
  };
  for (const TelnetCase& c : cases) {
    std::vector<uint8_t> buffer(c.in.begin(), c.in.end());
    buffer.push_back(0);
    size_t length = c.in.size();
    // The function takes a pointer to the flag, so it gets a copy and the const row stays as it
    // is.
    bool first = c.first_do_answered;
    TelnetRecorder sink;
    EXPECT_EQ(TakeTelnetCommands(buffer.data(), &length, &first, sink), c.kept) << c.name;
    EXPECT_EQ(sink.sent, c.sent) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), length), c.left) << c.name;
    // The terminator must move along with the remaining bytes.
    EXPECT_EQ(buffer[length], 0) << c.name;
  }
}

TEST(TelnetCommands, BufferFullOfCommandsEnds) {
  std::string in;
  // Two-byte commands fill all 6000 bytes, so the loop must stop exactly at the end of the data.
  // Each command logs one line.
  for (int i = 0; i < 3000; ++i) in += "\xFF\xF1";
  std::vector<uint8_t> buffer(in.begin(), in.end());
  buffer.push_back(0);
  size_t length = in.size();
  bool first = false;
  TelnetRecorder sink;
  TakeTelnetCommands(buffer.data(), &length, &first, sink);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(sink.lines.size(), 3000u);
}

// The mask is four asterisks for one digit as for eight, so the output does not give away the
// length. Every value of the command is masked, quotes are kept, a query is left alone, and the
// command is found in lower case or behind a semicolon too.
TEST(Secrets, PinIsMasked) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"AT+CPIN=\"1234\"\r", "AT+CPIN=\"****\"\r"},
      {"AT+CPIN=1234\r", "AT+CPIN=****\r"},
      {"at+cpin=\"12345678\",\"0000\"\r", "at+cpin=\"****\",\"****\"\r"},
      {"AT+CPIN?\r", "AT+CPIN?\r"},
      {"AT+CMGF=0;+CPIN=\"9\"\r", "AT+CMGF=0;+CPIN=\"****\"\r"},
  };
  char out[128];
  for (const auto& [in, want] : cases) {
    MaskModemSecrets(in.c_str(), out, sizeof out);
    EXPECT_EQ(out, want);
  }
}

}  // namespace
