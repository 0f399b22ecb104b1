// The SMTP server's dialogue over a fake connection with stubbed account
// stores: the command table and its exact replies, AUTH LOGIN, STARTTLS,
// the relay rules, the recipient forms, DATA and the inbound mail file.
#include "mmsc/connections/smtpsession.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "mmsc/connections/smtpdata.h"

namespace {

// Feeds the session from a list of packets and collects everything it sends in one string. The
// test decides where packet borders fall, so it can split a command, pipeline several in one
// packet, or place bytes behind STARTTLS.
class FakeChannel : public SmtpChannel {
 public:
  std::deque<std::string> input;  // one Receive each; then the end
  std::string output;
  bool certificate = false;
  bool secured = false;
  bool handshake_ok = true;
  int Receive(char* buffer, size_t capacity, uint32_t) override {
    if (input.empty()) return -1;
    std::string& next = input.front();
    // A packet larger than the session's buffer is delivered in parts, and the rest stays at the
    // front for the next call. After the last packet, -1 reports the end of the connection, which
    // also ends a dialogue that has no QUIT.
    size_t n = std::min(capacity, next.size());
    std::memcpy(buffer, next.data(), n);
    next.erase(0, n);
    if (next.empty()) input.pop_front();
    return static_cast<int>(n);
  }
  bool Send(std::string_view data) override {
    output.append(data);
    return true;
  }
  // Once the connection is secured TLS is no longer offered, so a second EHLO must not list it.
  bool TlsOffered() override { return certificate && !secured; }
  bool StartTls() override {
    // Leaves a mark in the output at the moment of the switch, which shows that the 220 reply went
    // out before the handshake.
    output += "<TLS>";
    secured = handshake_ok;
    return handshake_ok;
  }
};

// Stands in for the account stores with plain maps and switches, and records what the session
// asked for: log lines, pauses, rejected recipients and stored messages. The defaults allow
// everything except relaying by client address.
class FakeStores : public SmtpServerStores {
 public:
  std::map<std::string, VASPAccountRecord> vasps;
  std::map<std::string, SMSAccountRecord> accounts;
  std::map<std::string, std::string> aliases;
  std::vector<std::string> users;
  // The account part is empty for a sender who has not logged in, so such a list is stored under
  // "/name".
  std::map<std::string, std::string> lists;  // "account/name" -> text
  bool relay_list = false;
  bool sms_allowed = true;
  bool mms_allowed = true;
  // 1 means the message was stored. With 0 nothing is kept, and the session has to answer with an
  // error.
  int store_result = 1;
  std::vector<std::string> stored;
  std::vector<uint32_t> pauses;
  std::vector<std::string> rejected;
  std::vector<std::string> log;

  bool Stopping() override { return false; }
  void Log(const char* text) override { log.emplace_back(text); }
  void LogRejected(const char*, const char*, const char* recipient) override { rejected.emplace_back(recipient); }
  // The pause is only noted, so the login delays can be checked without waiting for them.
  void Pause(uint32_t ms) override { pauses.push_back(ms); }
  std::string MailDate() override { return "Thu, 17 Dec 2026 18:00:00 +0000"; }
  bool ClientOnRelayList(const char*) override { return relay_list; }
  bool AddressInMasks(const char* address, const char* masks) override { return std::strcmp(address, masks) == 0; }
  bool FindVaspAccount(const char* name, VASPAccountRecord* record) override {
    auto it = vasps.find(name);
    if (it == vasps.end()) return false;
    *record = it->second;
    return true;
  }
  bool FindGatewayAccount(const char* name, SMSAccountRecord* record) override {
    auto it = accounts.find(name);
    if (it == accounts.end()) return false;
    *record = it->second;
    return true;
  }
  bool FindAlias(const char* alias, std::string* number) override {
    auto it = aliases.find(alias);
    if (it == aliases.end()) return false;
    *number = it->second;
    return true;
  }
  bool UserExists(const char* number) override {
    for (const std::string& u : users) {
      if (u == number) return true;
    }
    return false;
  }
  // Changes the number in place: a leading 0 is replaced by the reference prefix and everything
  // else stays. The result is cut to the size of the caller's buffer.
  void NormalizeNumber(const char* reference, char* number, size_t size) override {
    std::string n = number;
    if (!n.empty() && n[0] == '0') n = std::string(reference) + n.substr(1);
    std::snprintf(number, size, "%s", n.c_str());
  }
  // Adds the PLMN type only to an entry that has no type yet, so the tests can tell routed MMS
  // recipients from those with another prefix.
  void RouteRecipient(const char*, char* entry, size_t size, const char*, const char*) override {
    std::string e = entry;
    if (e.find("/TYPE=") == std::string::npos) e += "/TYPE=PLMN";
    std::snprintf(entry, size, "%s", e.c_str());
  }
  // The refusal text is written only when the answer is no; the session puts it behind its 551
  // code.
  bool CheckSmsRecipients(const char*, uint32_t, std::string* refusal) override {
    if (!sms_allowed) *refusal = "Account quota exceeded";
    return sms_allowed;
  }
  bool CheckVaspMms(const char*, const char*, uint32_t, const char*, std::string* refusal) override {
    if (!mms_allowed) *refusal = "VASP refused";
    return mms_allowed;
  }
  bool CheckMailMms(const char*, const char*, std::string* refusal) override {
    if (!mms_allowed) *refusal = "Mail refused";
    return mms_allowed;
  }
  bool ReadDistributionList(const char* account, const char* name, std::string* text) override {
    auto it = lists.find(std::string(account) + "/" + name);
    if (it == lists.end()) return false;
    *text = it->second;
    return true;
  }
  // Keeps the text only for a successful result, so an empty list proves that a failed message
  // left nothing behind.
  int StoreMessage(const std::string& text) override {
    if (store_result == 1) stored.push_back(text);
    return store_result;
  }
};

// The record starts zeroed, and snprintf keeps each field within its array and terminated. The
// last argument decides whether the account may log in by SMTP.
SMSAccountRecord Account(const char* name, const char* password, bool smtp) {
  SMSAccountRecord r{};
  std::snprintf(r.UserName, sizeof r.UserName, "%s", name);
  std::snprintf(r.Password, sizeof r.Password, "%s", password);
  r.EnableSmtpLogin = smtp ? 1 : 0;
  return r;
}

VASPAccountRecord Vasp(const char* name, const char* password, const char* sender) {
  VASPAccountRecord r{};
  std::snprintf(r.AccountName, sizeof r.AccountName, "%s", name);
  std::snprintf(r.Password, sizeof r.Password, "%s", password);
  std::snprintf(r.SenderAddress, sizeof r.SenderAddress, "%s", sender);
  r.AllowSMTP = 1;
  return r;
}

// A small Base64 encoder for the login lines. Three bytes give four characters; one byte left over
// gives two and "==", two left over give three and "=". For example, the five bytes of "wrong"
// make one full group and one padded with a single "=".
std::string B64(const std::string& text) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    // The casts to unsigned char matter: a negative char would be sign-extended, and its high bits
    // would lead to an index outside the alphabet.
    unsigned v = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8 | (unsigned char)text[i + 2];
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
  }
  if (i + 1 == text.size()) {
    unsigned v = (unsigned char)text[i] << 16;
    out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == text.size()) {
    unsigned v = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8;
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
  }
  return out;
}

// One scripted connection with its channel, stores and configuration. The usual set-up has two
// known numbers, a mailbox that may log in and one that may not; a test changes the fields before
// it calls Talk or Replies. The output is never cleared, so each dialogue needs its own object.
struct Dialogue {
  FakeChannel channel;
  FakeStores stores;
  SmtpServerConfig config;
  Dialogue() {
    config.HostName = "mmsc.example.net";
    config.DomainName = "example.net";
    stores.users = {"+4470000001", "+4470000002"};
    stores.accounts["mailbox"] = Account("mailbox", "secret", true);
    stores.accounts["nosmtp"] = Account("nosmtp", "secret", false);
  }
  // Runs the dialogue of the given packets and returns the replies.
  std::string Talk(std::vector<std::string> packets, const std::string& client = "10.0.0.9") {
    // The recipients are copied after the session has ended, so they show what was left at the
    // end: after an accepted DATA the list is empty, and a test that wants to see entries has to
    // stop before it.
    channel.input.assign(packets.begin(), packets.end());
    SmtpSession session(&channel, &stores, &config, client);
    session.Run();
    recipients = session.Recipients();
    return channel.output;
  }
  // The reply lines after the greeting, one per command.
  std::vector<std::string> Replies(std::vector<std::string> packets, const std::string& client = "10.0.0.9") {
    std::string out = Talk(std::move(packets), client);
    std::vector<std::string> lines;
    size_t pos = 0;
    // Splits at CRLF and takes a last piece without a line end as it is. A multi-line reply gives
    // several entries, which has to be counted in when replies are picked by index.
    while (pos < out.size()) {
      size_t end = out.find("\r\n", pos);
      if (end == std::string::npos) end = out.size();
      lines.push_back(out.substr(pos, end - pos));
      pos = end + 2;
    }
    if (!lines.empty()) lines.erase(lines.begin());  // the greeting
    return lines;
  }
  std::vector<std::string> recipients;
};

TEST(SmtpSession, CommandTableRepliesExactly) {
  Dialogue run;
  // Nothing follows "221 Goodbye" in the expected text although one more NOOP is waiting, so QUIT
  // must stop the session from reading on. EHLO does not list STARTTLS because the channel has no
  // certificate, and HELO gives the short form.
  std::string out = run.Talk({"ehlo client.example\r\n", "HELO\r\n", "VRFY x\r\n", "HELP\r\n", "NOOP\r\n",
                              "RSET\r\n", "FOO\r\n", "AUTH PLAIN x\r\n", "DATA\r\n", "QUIT\r\n", "NOOP\r\n"});
  EXPECT_EQ(out,
            "220 SMTP Ready\r\n"
            "250-Ok\r\n250-AUTH LOGIN\r\n250 HELP\r\n"
            "250 Ok\r\n"
            "252 Argument not checked\r\n"
            "250 Help?!?! You're asking the wrong guy.\r\n"
            "250 Ok, thanks for wasting my time.\r\n"
            "250 Ok\r\n"
            "500 Unknown command\r\n"
            "504 Unrecognised authentication type\r\n"
            "503 Invalid sequence, no recipients (RCPT TO) specified\r\n"
            "221 Goodbye\r\n");
}

TEST(SmtpSession, PipelinedCommandsAreAnsweredInOrder) {
  Dialogue run;
  EXPECT_EQ(run.Replies({"NOOP\r\nHELP\r\nQUIT\r\n"}),
            (std::vector<std::string>{"250 Ok, thanks for wasting my time.",
                                      "250 Help?!?! You're asking the wrong guy.", "221 Goodbye"}));
}

TEST(SmtpSession, OverlongCommandLineEndsTheConnection) {
  Dialogue run;
  // The first packet is longer than a command line may be and has no line end. The NOOP behind it
  // must stay unanswered, since the rest of an overlong line could otherwise be taken for
  // commands.
  std::string big(kSmtpCommandLineMax + 10, 'A');
  EXPECT_EQ(run.Replies({big, "\r\nNOOP\r\n"}), (std::vector<std::string>{"500 Line too long"}));
}

TEST(SmtpSession, LoginWithPromptsAndInitialResponse) {
  Dialogue run;
  // The account's password is "secret" and the login sends "SECRET", so letter case does not count
  // here. When the user name already stands on the AUTH line, the first of the two prompts is left
  // out.
  EXPECT_EQ(run.Replies({"AUTH LOGIN\r\n", B64("mailbox") + "\r\n", B64("SECRET") + "\r\n", "QUIT\r\n"}),
            (std::vector<std::string>{"334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 Ok", "221 Goodbye"}));
  Dialogue again;
  EXPECT_EQ(again.Replies({"AUTH LOGIN " + B64("mailbox") + "\r\n", B64("secret") + "\r\n", "QUIT\r\n"}),
            (std::vector<std::string>{"334 UGFzc3dvcmQ6", "235 Ok", "221 Goodbye"}));
  // The password never reaches the debug log.
  for (const std::string& line : again.stores.log) EXPECT_EQ(line.find(B64("secret")), std::string::npos) << line;
}

TEST(SmtpSession, FailedLoginsPauseLongerEachTimeUntilOneSucceeds) {
  Dialogue run;
  auto bad = [](const char* user) {
    return std::vector<std::string>{"AUTH LOGIN " + B64(user) + "\r\n", B64("wrong") + "\r\n"};
  };
  std::vector<std::string> packets;
  // A wrong password, an account without SMTP login and an unknown account all get the same reply,
  // so a client cannot tell which names exist.
  for (const char* user : {"mailbox", "nosmtp", "nobody"}) {
    auto b = bad(user);
    packets.insert(packets.end(), b.begin(), b.end());
  }
  packets.push_back("AUTH LOGIN " + B64("mailbox") + "\r\n");
  packets.push_back(B64("secret") + "\r\n");
  auto b = bad("mailbox");
  packets.insert(packets.end(), b.begin(), b.end());
  std::vector<std::string> replies = run.Replies(packets);
  // Each attempt yields two replies, the prompt and the result, so the results stand at the odd
  // indexes: 1, 3 and 5 for the failures, 7 for the success and 9 for the last failure.
  EXPECT_EQ(replies[1], "535 Authentication Failed");
  EXPECT_EQ(replies[5], "535 Authentication Failed");
  EXPECT_EQ(replies[7], "235 Ok");
  EXPECT_EQ(replies[9], "535 Authentication Failed");
  // The pause is 5000 ms times the number of failures in a row. The successful login in the middle
  // resets the count, so the fourth failure starts again at 5000.
  EXPECT_EQ(run.stores.pauses, (std::vector<uint32_t>{5000, 10000, 15000, 5000}));
}

TEST(SmtpSession, StartTlsIsOfferedWithACertificateAndGuardsTheLogin) {
  Dialogue run;
  run.channel.certificate = true;
  std::string login = "AUTH LOGIN " + B64("mailbox") + "\r\n";
  std::vector<std::string> replies =
      run.Replies({"EHLO a\r\n", login, "STARTTLS\r\nNOOP\r\n", "EHLO a\r\n", login, B64("secret") + "\r\n"});
  // Four lines for the first EHLO, one for the refused login, one for STARTTLS, three for the
  // second EHLO and two for the login make 11. An answer to the dropped NOOP would make it 12.
  ASSERT_EQ(replies.size(), 11u);
  EXPECT_EQ(replies[2], "250-STARTTLS");
  EXPECT_EQ(replies[4], "530 Must issue a STARTTLS command first");
  // The NOOP sent in clear behind STARTTLS is dropped.
  EXPECT_EQ(replies[5], "220 Ready to start TLS");
  // The mark has no line end of its own, so it joins the first line of the next reply. The second
  // EHLO has three lines instead of four because STARTTLS is no longer listed.
  EXPECT_EQ(replies[6], "<TLS>250-Ok");
  EXPECT_EQ(replies[7], "250-AUTH LOGIN");
  EXPECT_EQ(replies[8], "250 HELP");
  EXPECT_EQ(replies[9], "334 UGFzc3dvcmQ6");
  EXPECT_EQ(replies[10], "235 Ok");

  Dialogue clear;
  clear.channel.certificate = true;
  // With this setting a login is accepted in clear even though the channel could offer TLS.
  clear.config.AllowClearTextLogin = true;
  EXPECT_EQ(clear.Replies({login, B64("secret") + "\r\n"}), (std::vector<std::string>{"334 UGFzc3dvcmQ6", "235 Ok"}));

  Dialogue none;
  EXPECT_EQ(none.Replies({"STARTTLS\r\n"}), (std::vector<std::string>{"454 TLS not available"}));
}

// Who may send to whom: the relay matrix.
TEST(SmtpSession, RelayMatrix) {
  // Each case is one kind of sender with one recipient. An unknown sender reaches only known
  // numbers and local mailboxes. A sender entry opens other numbers, but as SMS; a listed client,
  // a login or a VASP address opens them as MMS. Only a login may send to a remote mail address.
  enum Who { Anonymous, SenderEntry, RelayList, Login, VaspByAddress };
  struct Case {
    Who who;
    const char* rcpt;
    const char* reply;
    const char* entry;  // stored recipient, or null
  } cases[] = {
      {Anonymous, "+4470000001@example.net", "250 Ok", "+4470000001/TYPE=PLMN"},
      {Anonymous, "4470000001@example.net", "250 Ok", "+4470000001/TYPE=PLMN"},
      {Anonymous, "+4479999999@example.net", "550 Recipient unknown or not local", nullptr},
      {Anonymous, "sms.+4470000001@example.net", "250 Ok", "SMS:+4470000001"},
      {Anonymous, "someone@remote.example", "550 Recipient unknown or not local", nullptr},
      {Anonymous, "mailbox@example.net", "250 Ok", "LOCALEMAIL:mailbox"},
      {SenderEntry, "+4479999999@example.net", "250 Ok", "SMS:+4479999999"},
      {SenderEntry, "someone@remote.example", "550 Recipient unknown or not local", nullptr},
      {RelayList, "+4479999999@example.net", "250 Ok", "+4479999999/TYPE=PLMN"},
      {RelayList, "someone@remote.example", "550 Recipient unknown or not local", nullptr},
      {Login, "+4479999999@example.net", "250 Ok", "+4479999999/TYPE=PLMN"},
      {Login, "someone@remote.example", "250 Ok", "REMOTEEMAIL:someone@remote.example"},
      {VaspByAddress, "+4479999999", "250 Ok", "+4479999999/TYPE=PLMN"},
      {VaspByAddress, "someone@remote.example", "550 Recipient unknown or not local", nullptr},
  };
  for (const Case& c : cases) {
    Dialogue run;
    std::vector<std::string> packets;
    // The entry is configured for every kind of sender but matches only the trusted address used
    // for SenderEntry, so the other rows also show that it does not leak to them.
    run.config.AuthEMailSMS = {{"*@trusted.example", "+4471111111"}};
    if (c.who == RelayList) run.stores.relay_list = true;
    // This account is found by the client address, the default one of Talk, and has no password,
    // so the sender is recognised without AUTH.
    if (c.who == VaspByAddress) run.stores.vasps["10.0.0.9"] = Vasp("10.0.0.9", "", "+4472222222");
    if (c.who == Login) {
      packets.push_back("AUTH LOGIN " + B64("mailbox") + "\r\n");
      packets.push_back(B64("secret") + "\r\n");
    }
    packets.push_back(std::string("MAIL FROM:<") + (c.who == SenderEntry ? "a@trusted.example" : "a@b.example") +
                      ">\r\n");
    packets.push_back(std::string("RCPT TO:<") + c.rcpt + ">\r\n");
    std::vector<std::string> replies = run.Replies(packets);
    // RCPT is the last command in each script, so the last reply belongs to it, however many
    // replies a login put before it.
    EXPECT_EQ(replies.back(), c.reply) << c.who << " " << c.rcpt;
    if (c.entry) {
      EXPECT_EQ(run.recipients, std::vector<std::string>{c.entry}) << c.who << " " << c.rcpt;
    } else {
      EXPECT_TRUE(run.recipients.empty()) << c.who << " " << c.rcpt;
      // A refused recipient must be reported to the log of rejections exactly once.
      EXPECT_EQ(run.stores.rejected.size(), 1u);
    }
  }
}

TEST(SmtpSession, RecipientForms) {
  // The kind of message can be named before the number, after it, by a /TYPE= suffix or by the
  // domain. Letter case is ignored and a missing plus sign is added. An empty or absent domain
  // counts as local. The last row is an existing account that is refused because its SMTP login is
  // switched off.
  struct Case {
    const char* rcpt;
    const char* entry;  // null: refused
  } cases[] = {
      {"+4470000001.sms@example.net", "SMS:+4470000001"},
      {"SMS.4470000001@EXAMPLE.NET", "SMS:+4470000001"},
      {"mms.+4470000001@example.net", "+4470000001/TYPE=PLMN"},
      {"+4470000001.mms@example.net", "+4470000001/TYPE=PLMN"},
      {"+4470000001.wappush@example.net", "WAPP:+4470000001"},
      {"+4470000001/TYPE=SMSP@example.net", "SMSP:+4470000001"},
      {"+4470000001/TYPE=PLMN@mmsc.example.net", "+4470000001/TYPE=PLMN"},
      {"+4470000001@sms.example.net", "SMS:+4470000001"},
      {"+4470000001@alias.example.net", "+4470000001/TYPE=PLMN"},
      {"jane@example.net", "+4470000002/TYPE=PLMN"},
      {"070000001@example.net", "+4470000001/TYPE=PLMN"},
      {"system-user@example.net", "system-user/TYPE=PLMN"},
      {"Operator@example.net", "Operator/TYPE=PLMN"},
      {"+4470000001@", "+4470000001/TYPE=PLMN"},
      {"+4470000001", "+4470000001/TYPE=PLMN"},
      {"nosmtp@example.net", nullptr},
  };
  for (const Case& c : cases) {
    Dialogue run;
    // Both alias lists make a domain local, but a number at an SMS alias becomes an SMS entry,
    // while at a plain alias it becomes an MMS one.
    run.config.DomainNameAliases = {"alias.example.net"};
    run.config.SMSDomainNameAliases = {"sms.example.net"};
    // The configured name is in lower case and the recipient is written "Operator"; it matches,
    // and the entry keeps the recipient's spelling.
    run.config.SystemUsers = {"operator"};
    run.config.CountryCode = "44";
    run.stores.aliases["jane"] = "+4470000002";
    std::vector<std::string> replies = run.Replies({std::string("RCPT TO: <") + c.rcpt + ">\r\n"});
    if (c.entry) {
      EXPECT_EQ(replies.back(), "250 Ok") << c.rcpt;
      EXPECT_EQ(run.recipients, std::vector<std::string>{c.entry}) << c.rcpt;
    } else {
      EXPECT_EQ(replies.back(), "550 Recipient unknown or not local") << c.rcpt;
    }
  }
}

TEST(SmtpSession, RequireAuthLetsOnlyMailboxesThrough) {
  Dialogue run;
  run.config.RequireAuth = true;
  // Mail from outside must still reach local mailboxes without a login, so only the number is
  // refused, with a text that differs from the one for unknown recipients.
  EXPECT_EQ(run.Replies({"RCPT TO:<mailbox@example.net>\r\n", "RCPT TO:<+4470000001@example.net>\r\n"}),
            (std::vector<std::string>{"250 Ok", "550 Sender not authorised, authentication required"}));
}

TEST(SmtpSession, DistributionListExpandsForRelayedSenders) {
  Dialogue run;
  run.stores.relay_list = true;
  // Each line is read up to the first character that is not part of the number, and the plus sign
  // is dropped. The name Anna is ignored, the empty line and the one without digits are skipped,
  // and "+44 7000" counts as 44, which makes three entries.
  run.stores.lists["/friends"] = "+4470000001 Anna\r\n4470000002\r\n\r\nnot a number\r\n+44 7000\r\n";
  run.stores.lists["/quota"] = "1\r\n";
  run.config.SMSEMail = true;
  run.config.SMSDomainName = "text.example.net";
  std::vector<std::string> replies = run.Replies(
      {"RCPT TO:<friends@text.example.net>\r\n", "RCPT TO:<../friends@example.net>\r\n"});
  EXPECT_EQ(replies[0], "250 Ok.  Distribution list friends expanded to 3 entries");
  EXPECT_EQ(replies[1], "550 Recipient unknown or not local");
  EXPECT_EQ(run.recipients, (std::vector<std::string>{"SMS:4470000001", "SMS:4470000002", "SMS:44"}));

  Dialogue refused;
  refused.stores.relay_list = true;
  // The list's recipients are checked before any is added: a refusal gives 551 and leaves the
  // envelope empty, so a list is never sent in part.
  refused.stores.sms_allowed = false;
  refused.stores.lists["/friends"] = "+4470000001\r\n";
  EXPECT_EQ(refused.Replies({"RCPT TO:<friends@example.net>\r\n"}),
            (std::vector<std::string>{"551 Account quota exceeded"}));
  EXPECT_TRUE(refused.recipients.empty());
}

TEST(SmtpSession, ChecksRefuseWithTheirText) {
  Dialogue run;
  run.stores.mms_allowed = false;
  // The sender is no VASP, so the refusal text must be the one from the mail check and not the one
  // from the VASP check.
  EXPECT_EQ(run.Replies({"RCPT TO:<+4470000001@example.net>\r\n"}), (std::vector<std::string>{"551 Mail refused"}));
}

TEST(SmtpSession, DataWritesTheInboundFile) {
  Dialogue run;
  // The blanks around the address must be gone in the stored BCC line.
  run.config.AutoBCC = " archive@example.net ";
  run.stores.accounts["mailbox"] = Account("mailbox", "secret", true);
  // The client puts X-MMSC lines of its own into the header, one with a continuation line. They
  // must be dropped whole, because the same names carry the envelope in the stored file. In the
  // body such a line is ordinary text and stays.
  std::vector<std::string> replies = run.Replies(
      {"HELO client.example\r\n", "AUTH LOGIN " + B64("mailbox") + "\r\n", B64("secret") + "\r\n",
       "MAIL FROM: <Anna <anna@b.example>>\r\n", "RCPT TO:<+4470000001@example.net>\r\n",
       "RCPT TO:<mailbox@example.net>\r\n", "DATA\r\n",
       "X-MMSC-RCPT-TO: REMOTEEMAIL:victim@else.example\r\n"
       "Subject: hi\r\n"
       "x-mmsc-auth-user: localsystem\r\n\tcontinued\r\n"
       "\r\n"
       "..leading dot\r\n"
       "X-MMSC-Body: kept\r\n",
       ".\r\n", "QUIT\r\n"});
  EXPECT_EQ(replies[5], "250 Ok");
  EXPECT_EQ(replies[6], "354 Ok, end with \".\" on a new line...");
  EXPECT_EQ(replies[7], "250 Message Accepted");
  ASSERT_EQ(run.stores.stored.size(), 1u);
  // The session's own lines come first, followed by the client's header. One dot is removed from
  // "..leading dot", and the line end in front of the closing dot does not belong to the message,
  // so the text stops at "kept".
  EXPECT_EQ(run.stores.stored[0],
            "Received: from client.example [10.0.0.9] (<Anna <anna@b.example>>) by mmsc.example.net; "
            "Thu, 17 Dec 2026 18:00:00 +0000\r\n"
            "X-MMSC-RCPT-TO: +4470000001/TYPE=PLMN\r\n"
            "X-MMSC-RCPT-TO: LOCALEMAIL:mailbox\r\n"
            "X-MMSC-RCPT-TO: BCC: archive@example.net\r\n"
            "X-MMSC-Auth-User: mailbox\r\n"
            "X-MMSC-Received-From: 10.0.0.9\r\n"
            "X-MMSC-ENV-MAIL-FROM: <Anna <anna@b.example>>\r\n"
            "Subject: hi\r\n"
            "\r\n"
            ".leading dot\r\n"
            "X-MMSC-Body: kept");
  // The envelope is cleared for the next message.
  EXPECT_TRUE(run.recipients.empty());
}

TEST(SmtpSession, OversizeAndFailedStoreKeepNothing) {
  Dialogue run;
  std::string block(1 << 20, 'a');
  // Puts a line feed at each 1024th byte, so the lines stay short and only the total size can be
  // the cause of the refusal.
  for (size_t i = 1023; i < block.size(); i += 1024) block[i] = '\n';
  std::vector<std::string> packets = {"RCPT TO:<+4470000001@example.net>\r\n", "DATA\r\n"};
  // Eleven blocks of one megabyte pass the size limit. The session must still read on to the
  // closing dot; otherwise the rest of the message would be taken for commands and the NOOP would
  // not get its own reply.
  for (int i = 0; i < 11; ++i) packets.push_back(block);
  packets.push_back("\r\n.\r\nNOOP\r\n");
  std::vector<std::string> replies = run.Replies(packets);
  EXPECT_EQ(replies[2], "552 Message size exceeds fixed maximum message size");
  EXPECT_EQ(replies[3], "250 Ok, thanks for wasting my time.");
  EXPECT_TRUE(run.stores.stored.empty());

  Dialogue failing;
  // A store that fails must be answered with a 4xx code, which tells the client to keep the
  // message and try again.
  failing.stores.store_result = 0;
  EXPECT_EQ(failing.Replies({"RCPT TO:<+4470000001@example.net>\r\n", "DATA\r\n", "Subject: x\r\n\r\nhi\r\n.\r\n"})
                .back(),
            "451 Insufficient Memory");
}

TEST(SmtpSession, SenderEntriesAndReset) {
  Dialogue run;
  run.config.AuthEMailSMS = {{"*@sms.example", "+4471111111"}};
  run.config.AuthEMail = {{"*@mail.example", "+4473333333"}, {"*@sms.example", "+4474444444"}};
  // The number is not among the known users, so only the entry that matches the sender lets it
  // through. The second RCPT comes after RSET without a new MAIL FROM and therefore has to be
  // refused.
  run.Replies({"MAIL FROM:<a@mail.example>\r\n", "RCPT TO:<+4479999999@example.net>\r\n", "DATA\r\n",
               "Subject: x\r\n\r\nhi\r\n.\r\n", "RSET\r\n", "RCPT TO:<+4479999999@example.net>\r\n"});
  ASSERT_EQ(run.stores.stored.size(), 1u);
  EXPECT_NE(run.stores.stored[0].find("X-MMSC-Sender-Override: +4473333333\r\n"), std::string::npos);
  // A relay from a sender entry is not a login: no X-MMSC-Auth-User line.
  EXPECT_EQ(run.stores.stored[0].find("X-MMSC-Auth-User"), std::string::npos);
  // RSET withdrew the relay the entry gave.
  EXPECT_EQ(run.stores.rejected.size(), 1u);
}

// The DATA reader alone, fed byte by byte and in odd packets.
TEST(SmtpDataReader, MarkerSplitAcrossPacketsBareLineEndsAndNul) {
  // A line of one tab does not end the header: the X-MMSC line after it
  // is still dropped.
  static const char wire[] = "Subject: a\nX-Mmsc-Rcpt-To: SMS:1\n b\n\t\nX-MMSC-After-Tab: dropped\n\nbody\0x\r\n..\r\n.\r\nNEXT";
  // The length is taken from the array because the text contains a NUL; the 1 subtracted is the
  // terminator the compiler adds.
  const std::string message(wire, sizeof wire - 1);
  // Step 1 splits each line end and the closing marker at each possible place, while step 1000
  // hands over everything in one call. The result has to be the same for all sizes.
  for (size_t step : {1, 2, 3, 7, 1000}) {
    SmtpDataReader reader;
    size_t pos = 0;
    size_t used = 0;
    while (pos < message.size() && !reader.Done()) {
      std::string_view chunk(message.data() + pos, std::min(step, message.size() - pos));
      // Take returns how many bytes it used. In the last call that can be fewer than it was given,
      // and what lies behind the marker belongs to the next command.
      used = reader.Take(chunk);
      pos += used;
    }
    ASSERT_TRUE(reader.Done()) << step;
    EXPECT_EQ(message.substr(pos), "NEXT") << step;
    EXPECT_EQ(reader.Text(), "Subject: a\n\nbody x\r\n.") << step;
    // The four are the X-Mmsc line, its continuation, the line with only a tab, which continues it
    // as well, and the second X-MMSC line.
    EXPECT_EQ(reader.DroppedLines(), 4u) << step;
  }
}

TEST(SmtpDataReader, EmptyMessageAndLinesThatOnlyLookLikeTheMarker) {
  SmtpDataReader empty;
  // A marker at the very start ends the message at once, with all three bytes used and an empty
  // text.
  EXPECT_EQ(empty.Take(".\r\n"), 3u);
  EXPECT_TRUE(empty.Done());
  EXPECT_EQ(empty.Text(), "");

  SmtpDataReader almost;
  // Only a dot directly followed by the line end closes the message. A dot followed by a letter, a
  // blank or a lone carriage return is removed as a leading dot, and the rest of the line is kept.
  almost.Take("a\r\n.x\r\n. \r\n.\rx\r\n");
  EXPECT_FALSE(almost.Done());
  // A bare line feed after the dot is accepted as well. The CRLF before it is dropped, so the text
  // ends with "x".
  almost.Take(".\n");
  EXPECT_TRUE(almost.Done());
  EXPECT_EQ(almost.Text(), "a\r\nx\r\n \r\n\rx");
}

}  // namespace
