// One SMTP reply: the final line of multi-line replies, NUL bytes, the size
// cap, a hyphen line followed by silence, and the one-line form of a reply
// for status texts.
#include "mmsc/connections/smtpreply.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.h"

namespace {

// The position is the offset of the final line, not its number: "250-first" with CRLF takes 11
// bytes, with a bare line feed 10. A final line needs three digits and a blank, so "220" is
// incomplete while "220 " counts even without a line end. Codes starting with 2 or 3 are positive,
// and a reply without a final line is not.
TEST(SmtpReply, FinalLineIsTheFirstWithCodeAndBlank) {
  struct Case {
    std::string text;
    size_t final_at;
    bool positive;
  };
  const Case cases[] = {
      {"250 OK\r\n", 0, true},
      {"250-first\r\n250 second\r\n", 11, true},
      {"250-first\n250 second\n", 10, true},
      {"354 go ahead\r\n", 0, true},
      {"451 later\r\n", 0, false},
      {"550-no\r\n550 really no\r\n", 8, false},
      {"250-only a hyphen line\r\n", std::string::npos, false},
      {"25 short\r\n", std::string::npos, false},
      {"", std::string::npos, false},
      {"220", std::string::npos, false},
      {"220 ", 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindSmtpFinalLine(c.text), c.final_at) << c.text;
    EXPECT_EQ(SmtpReplyPositive(c.text), c.positive) << c.text;
  }
  // Only a code starting with 5 is permanent; a 4 asks the sender to try again later.
  EXPECT_TRUE(SmtpReplyPermanent("550 5.1.1 unknown\r\n"));
  EXPECT_FALSE(SmtpReplyPermanent("451 4.3.0 later\r\n"));
}

TEST(SmtpReply, OneLineForm) {
  // Each line break turns into one blank, the last one is dropped, and the codes with their
  // hyphens stay in the text.
  EXPECT_EQ(SmtpReplyOneLine("550-5.1.1 no such user\r\n550 5.1.1 really\r\n"),
            "550-5.1.1 no such user 550 5.1.1 really");
  EXPECT_EQ(SmtpReplyOneLine(std::string("451 a\0b\r\n", 9)), "451 a b");
}

// The reply read from the other end of a socket pair, written by writer.
struct Pair {
  // The value -1 marks an end that is already closed. A test that closes an end itself must set
  // it, or the destructor would close that descriptor number a second time.
  int fds[2] = {-1, -1};
  Pair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fds); }
  ~Pair() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
};

TEST(SmtpReply, ReadsUntilTheFinalLineAcrossPieces) {
  Pair p;
  std::thread writer([&] {
    // The pieces break inside the final line: "250 th" arrives first and "ree" later.
    WriteAll(p.fds[1], "250-one\r\n", 9);
    WriteAll(p.fds[1], "250-two\r\n250 th", 15);
    WriteAll(p.fds[1], "ree\r\n", 5);
  });
  std::string reply;
  EXPECT_TRUE(WaitForResponseSMTP(p.fds[0], &reply, 10));
  writer.join();
  // The full text is not compared, because "250 th" already counts as a final line and the read
  // may end there.
  EXPECT_NE(FindSmtpFinalLine(reply), std::string::npos);
}

TEST(SmtpReply, NulBytesBecomeBlanks) {
  Pair p;
  WriteAll(p.fds[1], "550 no\0pe\r\n", 11);
  std::string reply;
  // The code 550 makes the result false, yet the reply is still handed back for use in a status
  // text.
  EXPECT_FALSE(WaitForResponseSMTP(p.fds[0], &reply, 10));
  EXPECT_EQ(reply, "550 no pe\r\n");
}

TEST(SmtpReply, HyphenLineThenSilenceFails) {
  Pair p;
  WriteAll(p.fds[1], "250-more to come\r\n", 18);
  std::string reply;
  EXPECT_FALSE(WaitForResponseSMTP(p.fds[0], &reply, 1));
  // What arrived before the wait ran out is kept, although the read failed.
  EXPECT_EQ(reply, "250-more to come\r\n");
}

TEST(SmtpReply, ClosedConnectionEndsTheRead) {
  Pair p;
  WriteAll(p.fds[1], "250-half", 8);
  close(p.fds[1]);
  p.fds[1] = -1;
  std::string reply;
  EXPECT_FALSE(WaitForResponseSMTP(p.fds[0], &reply, 10));
}

TEST(SmtpReply, ReplyIsCappedAtOneMegabyte) {
  Pair p;
  std::thread writer([&] {
    // Each line has 1026 bytes, so 1100 of them make 1128600, which is above the cap. They are
    // written from a thread because the socket buffer cannot hold them while nobody reads.
    std::string line = "250-" + std::string(1020, 'x') + "\r\n";
    for (int i = 0; i < 1100; ++i) {
      if (!WriteAll(p.fds[1], line.data(), line.size())) break;
    }
    shutdown(p.fds[1], SHUT_WR);
  });
  std::string reply;
  EXPECT_FALSE(WaitForResponseSMTP(p.fds[0], &reply, 10));
  EXPECT_EQ(reply.size(), kSmtpReplyMaxBytes);
  // The reader stops at the cap and leaves the writer with unsent lines. Closing this end makes a
  // blocked WriteAll fail, so the join below can return; joining first could hang.
  shutdown(p.fds[0], SHUT_RD);
  close(p.fds[0]);
  p.fds[0] = -1;
  writer.join();
}

}  // namespace
