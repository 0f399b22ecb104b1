// The POP3 dialogue over a scripted connection and a mailbox of fakes:
// every command in each state with its exact reply, logins (USER/PASS in
// any letter case, APOP over the time stamp, refusals before TLS), message
// numbers that are not numbers, and what QUIT deletes.
#include "mmsc/connections/pop3session.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/md5.h"

namespace {

// Runs RunPop3Session on scripted client lines and compares everything it sends.
// ScriptedConnection feeds the lines and logs replies, message data and the TLS start in one list,
// so their order is checked too, while FakeMailboxes serves the single account alice and records
// deletions and pauses. Dialogue joins the two and returns the results as an Outcome. The stamp
// goes both to the session and into Apop's digest, so the two must use the same string.
constexpr char kStamp[] = "<1896.697170952@dbc.mtview.ca.us>";

class ScriptedConnection : public Pop3Connection {
 public:
  explicit ScriptedConnection(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  bool ReadCommand(std::string* line, bool* too_long) override {
    *too_long = false;
    // Running out of lines acts as a client that hangs up: false, with too_long left false.
    if (next_ >= lines_.size()) return false;
    *line = lines_[next_++] + "\r\n";
    return true;
  }
  bool SendLine(const std::string& line) override {
    replies_.push_back(line);
    return true;
  }
  bool SendLineAndData(const std::string& line, const std::string& data) override {
    replies_.push_back(line);
    // Logged as a separate entry, so a successful RETR adds two entries to replies_.
    replies_.push_back("DATA:" + data);
    return true;
  }
  bool StartTls() override {
    // Logged before the result is returned, so a failed handshake leaves this entry as well.
    replies_.push_back("TLS");
    return tls_ok_;
  }
  std::vector<std::string> lines_;
  size_t next_ = 0;
  std::vector<std::string> replies_;
  bool tls_ok_ = true;
};

class FakeMailboxes : public Pop3Mailboxes {
 public:
  bool TlsOffered() override { return tls_; }
  bool ClearTextLoginAllowed() override { return clear_text_; }
  // The mixed-case password matters: the letter-case tests for PASS and APOP depend on this
  // spelling.
  bool MailboxPassword(const std::string& user, std::string* password) override {
    if (user != "alice") return false;
    *password = "Secret7";
    return true;
  }
  void PauseAfterFailedLogin() override { ++pauses_; }
  // The sizes add up to the 24 that STAT reports (12 + 7 + 5). They differ from the real text
  // lengths, which shows that RETR counts the text it read: 19 octets for message 1, not 12.
  void ListMailbox(const std::string&, std::vector<Pop3Message>* messages) override {
    *messages = {{"00000001.req", 12}, {"sub/00000002.req", 7}, {"0000ABCD.rfc", 5}};
  }
  bool ReadMessage(const std::string&, const std::string& name, std::string* text) override {
    // Listed but unreadable, which gives RETR 3 its error reply.
    if (name == "0000ABCD.rfc") return false;
    *text = name == "00000001.req" ? "Subject: x\r\n\r\nhello" : "a\r\n..b\r\n";
    return true;
  }
  void DeleteMessage(const std::string&, const std::string& name) override { deleted_.push_back(name); }
  bool tls_ = false;
  bool clear_text_ = false;
  int pauses_ = 0;
  std::vector<std::string> deleted_;
};

struct Outcome {
  std::vector<std::string> replies;
  std::vector<std::string> deleted;
  int pauses;
  size_t read;  // commands read
};

Outcome Dialogue(const std::vector<std::string>& lines, bool tls = false, bool clear_text = false) {
  ScriptedConnection c(lines);
  FakeMailboxes m;
  m.tls_ = tls;
  m.clear_text_ = clear_text;
  RunPop3Session(&c, &m, kStamp, "test");
  return {c.replies_, m.deleted_, m.pauses_, c.next_};
}

using Lines = std::vector<std::string>;

std::string Apop(const std::string& password) {
  // 32 hex digits and the closing null.
  char hex[33];
  MD5HexDigest((std::string(kStamp) + password).c_str(), hex);
  return hex;
}

TEST(Pop3Session, LoginAndTransactionCommands) {
  // PASS ignores letter case, so SECRET7 matches the stored Secret7. In the RETR replies, message
  // 1 lacks a final line break and gets one before the closing dot; message 2 ends with one and
  // gets only the dot. Its "..b" goes out unchanged, so the session adds no dots of its own.
  Outcome r = Dialogue({"user alice", "pass SECRET7", "STAT", "LIST", "LIST 2", "UIDL", "UIDL 3", "RETR 1", "RETR 2",
                    "RETR 3", "NOOP", "USER bob", "QUIT"});
  EXPECT_EQ(r.replies,
            (Lines{"+OK Password Required", "+OK", "+OK 3 24", "+OK\r\n1 12\r\n2 7\r\n3 5\r\n.", "+OK 2 7",
                   "+OK\r\n1 00000001.req\r\n2 sub/00000002.req\r\n3 0000ABCD.rfc\r\n.", "+OK 3 0000ABCD.rfc",
                   "+OK 19 octets", "DATA:Subject: x\r\n\r\nhello\r\n.\r\n", "+OK 8 octets", "DATA:a\r\n..b\r\n.\r\n",
                   "-ERR Unable to locate message file", "+OK", "-ERR Invalid Command", "+OK"}));
  EXPECT_EQ(r.pauses, 0);
}

TEST(Pop3Session, MessageNumbersThatAreNoNumbers) {
  // With three messages, 4 is the first number out of range. 4294967297 is 2^32 + 1, which would
  // pass as message 1 if cut to 32 bits.
  for (const char* arg : {"0", "4", "-1", "99999999999", "1x", "x", "+1", "1 2", "4294967297"}) {
    for (const char* command : {"LIST ", "UIDL ", "RETR ", "DELE "}) {
      Outcome r = Dialogue({"USER alice", "PASS Secret7", std::string(command) + arg, "QUIT"});
      ASSERT_EQ(r.replies.size(), 4u) << command << arg;
      EXPECT_EQ(r.replies[2], "-ERR Invalid Message Number") << command << arg;
      EXPECT_TRUE(r.deleted.empty());
    }
  }
  // Trailing blanks and leading zeros are accepted, though "1 2" above is not.
  EXPECT_EQ(Pop3MessageNumber("3  ", 3), 3u);
  EXPECT_EQ(Pop3MessageNumber("03", 3), 3u);
}

TEST(Pop3Session, DeleteMarksUntilQuitAndRsetClears) {
  // RSET drops the marks on 2 and 3, so QUIT deletes only message 1, marked afterwards.
  Outcome r = Dialogue({"USER alice", "PASS Secret7", "DELE 2", "DELE 2", "DELE 3", "STAT", "RSET", "DELE 1", "QUIT"});
  EXPECT_EQ(r.deleted, Lines{"00000001.req"});
  EXPECT_EQ(r.replies[5], "+OK 3 24");  // marked messages stay listed
  r = Dialogue({"USER alice", "PASS Secret7", "DELE 2", "RSET", "QUIT"});
  EXPECT_TRUE(r.deleted.empty());
  // Marking a message twice must still delete it once.
  r = Dialogue({"USER alice", "PASS Secret7", "DELE 2", "DELE 2", "QUIT"});
  EXPECT_EQ(r.deleted, Lines{"sub/00000002.req"});
  // A connection that ends without QUIT deletes nothing.
  r = Dialogue({"USER alice", "PASS Secret7", "DELE 1"});
  EXPECT_TRUE(r.deleted.empty());
}

// Each case runs without TLS on offer. A NOOP after a failed login gets no reply, which shows that
// the session has ended. A digest cannot be compared regardless of letter case, so APOP accepts
// the password as stored, in capitals or in small letters, but not SeCrEt7. An APOP without a
// digest counts as a failed login and pauses.
TEST(Pop3Session, AuthorizationStateTable) {
  struct Case {
    Lines lines;
    Lines replies;
    int pauses;
  } cases[] = {
      // QUIT before a login ends the connection at once, deleting nothing.
      {{"QUIT", "NOOP"}, {"+OK"}, 0},
      {{"STAT", "LIST", "RETR 1", "DELE 1", "RSET", "UIDL", "HELO", ""},
       {"-ERR Invalid Command", "-ERR Invalid Command", "-ERR Invalid Command", "-ERR Invalid Command",
        "-ERR Invalid Command", "-ERR Invalid Command", "-ERR Invalid Command", "-ERR Invalid Command"},
       0},
      {{"USER alice", "PASS wrong", "NOOP"}, {"+OK Password Required", "-ERR"}, 1},
      {{"USER bob", "PASS Secret7", "NOOP"}, {"+OK Password Required", "-ERR"}, 1},
      {{"PASS Secret7"}, {"-ERR"}, 1},
      {{"APOP alice " + Apop("Secret7"), "STAT"}, {"+OK", "+OK 3 24"}, 0},
      {{"APOP alice " + Apop("SECRET7")}, {"+OK"}, 0},
      {{"APOP alice " + Apop("secret7")}, {"+OK"}, 0},
      {{"APOP alice " + Apop("SeCrEt7")}, {"-ERR"}, 1},
      {{"APOP alice"}, {"-ERR"}, 1},
      {{"   noop\x01junk"}, {"+OK"}, 0},
      {{"CAPA"}, {"+OK Capability list follows", "USER", "UIDL", "."}, 0},
  };
  for (const Case& c : cases) {
    Outcome r = Dialogue(c.lines);
    EXPECT_EQ(r.replies, c.replies) << c.lines[0];
    EXPECT_EQ(r.pauses, c.pauses) << c.lines[0];
  }
}

TEST(Pop3Session, ClearTextLoginWaitsForTls) {
  // Before TLS, CAPA offers STLS and leaves out USER, and refused logins neither pause nor end the
  // session. After the handshake CAPA shows the reverse, a second STLS is invalid, and the login
  // starts again from USER.
  Outcome r = Dialogue({"CAPA", "USER alice", "PASS Secret7", "STLS", "CAPA", "STLS", "USER alice", "PASS Secret7", "STAT"},
                   true);
  EXPECT_EQ(r.replies, (Lines{"+OK Capability list follows", "UIDL", "STLS", ".",
                              "-ERR Must issue a STLS command first", "-ERR Must issue a STLS command first",
                              "+OK Begin TLS negotiation", "TLS", "+OK Capability list follows", "USER", "UIDL", ".",
                              "-ERR Invalid Command", "+OK Password Required", "+OK", "+OK 3 24"}));
  // With AllowClearTextLogin, or by APOP, no TLS is needed.
  r = Dialogue({"USER alice", "PASS Secret7"}, true, true);
  EXPECT_EQ(r.replies, (Lines{"+OK Password Required", "+OK"}));
  // APOP sends a digest instead of the password, so it is accepted before TLS even with clear-text
  // login off.
  r = Dialogue({"APOP alice " + Apop("Secret7")}, true, false);
  EXPECT_EQ(r.replies, Lines{"+OK"});
  // No certificate: no STLS.
  r = Dialogue({"STLS"});
  EXPECT_EQ(r.replies, Lines{"-ERR Invalid Command"});
  // A failed handshake ends the connection.
  ScriptedConnection c({"STLS", "NOOP"});
  // Dialogue has no switch for this, so the fakes are set up by hand. The NOOP stays unanswered
  // because the session stops.
  c.tls_ok_ = false;
  FakeMailboxes m;
  m.tls_ = true;
  RunPop3Session(&c, &m, kStamp, "test");
  EXPECT_EQ(c.replies_, (Lines{"+OK Begin TLS negotiation", "TLS"}));
}

TEST(Pop3Session, LongLineIsRefused) {
  class LongLine : public ScriptedConnection {
   public:
    LongLine() : ScriptedConnection({}) {}
    bool ReadCommand(std::string*, bool* too_long) override {
      *too_long = true;
      // The same false as a closed connection; too_long alone tells the session to send its error
      // before ending.
      return false;
    }
  } c;
  FakeMailboxes m;
  RunPop3Session(&c, &m, kStamp, "test");
  EXPECT_EQ(c.replies_, Lines{"-ERR Line too long"});
}

}  // namespace
