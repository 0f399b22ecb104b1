/*
 * Checks the credit texts, the cost of a message and the balance files of accounts. Amounts are
 * 64-bit integers in thousandths of a credit, so 1500 stands for 1.5. The file tests write SMS.CTR
 * with Python, charge the account through the store and read the bytes back with Python, so the
 * format is checked from outside the store's code. ChargeSMSCredits returns the balance left, a
 * negative shortage or a special constant; its last argument is 1 for a check and 0 for a debit
 * that writes. The last tests let threads and processes debit one file at once.
 */
#include "store/credits.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/fileutil.h"
#include "common/heap.h"
#include "tests/store/account_fixture.h"

namespace {

// Zeros at the end of the fraction are dropped, but those after the point stay: 1050 gives 1.05.
// INT64_MIN is in the table because it has no positive counterpart to negate it to.
TEST(CreditTextTest, FormatsThousandthsByTheTable) {
  struct Case {
    int64_t value;
    const char* text;
  } cases[] = {
      {1500, "1.5"},   {1050, "1.05"}, {1005, "1.005"}, {2000, "2"},    {-1500, "-1.5"},
      {0, "0"},        {1, "0.001"},   {-1, "-0.001"},  {999, "0.999"}, {1000000, "1000"},
      {123456789012345, "123456789012.345"},
      {INT64_MIN, "-9223372036854775.808"},
      {INT64_MAX, "9223372036854775.807"},
  };
  for (const Case& c : cases) {
    char out[64];
    FormatCredits(c.value, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.value;
  }
  char small[4];
  FormatCredits(123456, small, sizeof small);
  // The text 123.456 is cut to the three characters that fit beside the terminating zero.
  EXPECT_STREQ(small, "123");
}

// Digits after the third decimal are cut, not rounded, and reading stops at the first character
// that does not fit. An empty text, a lone minus or null means one credit, whereas a text such as
// abc gives 0. Numbers too large end at the limits of int64_t.
TEST(CreditTextTest, ParsesCreditTextsByTheTable) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"0.5", 500},       {".25", 250},       {"2.0005", 2000},  {"-3", -3000},
      {"", 1000},         {"-", 1000},        {"   -", 1000},    {nullptr, 1000},
      {"1.5", 1500},      {"  7", 7000},      {"1.05", 1050},    {"1.005", 1005},
      {"12abc", 12000},   {"abc", 0},         {"1.2x5", 1200},   {"+4", 4000},
      {"-0.5", -500},     {"3.", 3000},       {"0", 0},
      {"99999999999999999999999", INT64_MAX}, {"-99999999999999999999999", INT64_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseCredits(c.text), c.value) << "[" << (c.text ? c.text : "(null)") << "]";
  }
}

TEST(CreditTextTest, CostsSumTheRecipientsChargesTimesTheParts) {
  StringList* recipients = nullptr;
  StringList* charges = nullptr;
  for (const char* r : {"111", "222", "333"}) ASSERT_TRUE(StringListAdd(&recipients, r));
  for (const char* c : {"0.2", "", "2"}) ASSERT_TRUE(StringListAdd(&charges, c));
  // The empty charge counts as one credit: (200 + 1000 + 2000) * 2 parts = 6400.
  EXPECT_EQ(ComputeMessageCost(recipients, charges, 2), 6400);
  EXPECT_EQ(GetRecipientCharge(charges, 0), 200);
  EXPECT_EQ(GetRecipientCharge(charges, 1), 1000);
  EXPECT_EQ(GetRecipientCharge(charges, 2), 2000);
  EXPECT_EQ(GetRecipientCharge(charges, 3), 1000);  // beyond the list
  EXPECT_EQ(GetRecipientCharge(nullptr, 0), 1000);
  // Without a charge list every recipient costs one credit per part.
  EXPECT_EQ(ComputeMessageCost(recipients, nullptr, 3), 9000);
  // A charge list shorter than the recipients.
  StringList* short_charges = nullptr;
  ASSERT_TRUE(StringListAdd(&short_charges, "0.001"));
  // Recipients without an entry of their own cost one credit: 1 + 1000 + 1000 = 2001.
  EXPECT_EQ(ComputeMessageCost(recipients, short_charges, 1), 2001);
  EXPECT_EQ(ComputeMessageCost(nullptr, charges, 5), 0);
  EXPECT_EQ(ComputeMessageCost(recipients, charges, 0), 0);
  GWfree(recipients);
  GWfree(charges);
  GWfree(short_charges);
}

class CreditFileTest : public AccountFilesTest {
 protected:
  // Writes the account's SMS.CTR with Python's struct module.
  void PutWithStruct(const std::string& account, const std::string& format, const std::string& value) {
    // With true only the folders above SMS.CTR are made, and the script creates the file itself.
    std::string path = Data("USERS/" + account + "/SMS.CTR");
    ASSERT_EQ(CreateFolders(path.c_str(), true), 1);
    // The value is pasted in as Python source, so it can be a number, a bytes literal or several
    // arguments such as 4321, 99. The path goes in as an argument and needs no quoting. An empty
    // format writes a file of no bytes.
    std::string script = "import struct,sys\nopen(sys.argv[1],'wb').write(" +
                         (format.empty() ? std::string("b''") : "struct.pack('" + format + "'," + value + ")") +
                         ")\n";
    testsupport::ProcessResult r = testsupport::RunProcess({"python3", "-c", script, path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // The file as Python's struct module reads it: its length and the
  // balance of an 8-byte file.
  std::string ReadWithStruct(const std::string& account) {
    std::string path = Data("USERS/" + account + "/SMS.CTR");
    // Prints the length and the little-endian balance, as in "8 6500". A file under 8 bytes has no
    // such balance and shows a hyphen, as in "4 -".
    testsupport::ProcessResult r = testsupport::RunProcess(
        {"python3", "-c",
         "import struct,sys\nb=open(sys.argv[1],'rb').read()\n"
         "print(len(b), struct.unpack('<q', b[:8])[0] if len(b) >= 8 else '-')",
         path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
    return r.out;
  }
  // Checks a charge of 0, which returns the current balance and leaves the file unchanged.
  int64_t Balance(const char* account) { return ChargeSMSCredits(account, nullptr, 0, 0, 1); }

  char text_[300] = "";
};

TEST_F(CreditFileTest, FilesOfEveryLengthReadByTheirRules) {
  struct Case {
    const char* account;
    const char* format;  // Python struct format, "" for an empty file
    const char* value;
    int64_t balance;
  } cases[] = {
      {"empty", "", "", 0},
      {"three", "<3s", "b'abc'", 0},
      {"legacy", "<i", "7", 7000},           // the older form, whole credits
      {"legacyneg", "<i", "-7", 0},          // a negative balance reads as 0
      {"five", "<5s", "b'\\x01\\x02\\x03\\x04\\x05'", 0},
      {"seven", "<7s", "b'\\xff' * 7", 0},
      {"eight", "<q", "123456", 123456},
      {"eightneg", "<q", "-5", 0},
      {"longer", "<qq", "4321, 99", 4321},   // the first 8 bytes count
  };
  // Even an empty or odd-sized file counts as present, so the account is tracked with a balance of
  // 0 instead of going uncharged.
  for (const Case& c : cases) {
    PutWithStruct(c.account, c.format, c.value);
    EXPECT_EQ(SMSCreditFileExists(c.account), 1) << c.account;
    EXPECT_EQ(Balance(c.account), c.balance) << c.account;
  }
}

TEST_F(CreditFileTest, TheOlderFormIsRewrittenAsEightBytesAtTheNextDebit) {
  PutWithStruct("ann", "<i", "7");
  // The check already returns what the debit would leave, 7000 - 500 = 6500, while the file keeps
  // its 4 bytes.
  EXPECT_EQ(ChargeSMSCredits("ann", text_, sizeof text_, 500, 1), 6500);
  EXPECT_EQ(ReadWithStruct("ann"), "4 -");  // a check writes nothing
  EXPECT_EQ(ChargeSMSCredits("ann", text_, sizeof text_, 500, 0), 6500);
  EXPECT_EQ(ReadWithStruct("ann"), "8 6500");
  EXPECT_STREQ(text_, "");
}

TEST_F(CreditFileTest, ADebitBeyondTheBalanceIsRefusedAndDebitsNothing) {
  SetGatewayKey("AlertEMailRecip", "ops@example.com");
  SetGatewayKey("DisableEventLog", "Yes");
  PutWithStruct("ben", "<q", "1000");
  // The negative result is the amount missing: 1000 - 1500 = -500. The refusal also leaves a
  // QUOTA.ERR in the account's folder and one message in MMSCOUT.
  EXPECT_EQ(ChargeSMSCredits("ben", text_, sizeof text_, 1500, 0), -500);
  EXPECT_STREQ(text_, "Account ben:  credit limit exceeded.");
  EXPECT_EQ(ReadWithStruct("ben"), "8 1000");  // the balance stays for a message that fits
  EXPECT_TRUE(FileExists(Data("USERS/ben/QUOTA.ERR").c_str()));
  EXPECT_EQ(CountFiles(Data("MMSCOUT/*.RFC").c_str()), 1u);
  // Without a text buffer: the same result, no text and no alert asked.
  EXPECT_EQ(ChargeSMSCredits("ben", nullptr, 0, 1001, 1), -1);
  // What the balance covers is debited, to the last thousandth.
  EXPECT_EQ(ChargeSMSCredits("ben", text_, sizeof text_, 1000, 0), 0);
  EXPECT_EQ(ReadWithStruct("ben"), "8 0");
  EXPECT_EQ(ChargeSMSCredits("ben", text_, sizeof text_, 1, 0), -1);
  // A negative amount adds credits.
  EXPECT_EQ(ChargeSMSCredits("ben", text_, sizeof text_, -2500, 0), 2500);
  EXPECT_EQ(ReadWithStruct("ben"), "8 2500");
}

TEST_F(CreditFileTest, WholeCreditsCutTheFractionAndGiveMinusOneWhenShort) {
  PutWithStruct("cat", "<q", "2500");
  EXPECT_EQ(ChargeSMSCreditsWhole("cat", text_, sizeof text_, 1, 1), 1);
  // 2500 - 3000 is short by half a credit, which cut to whole credits would be 0 and look like
  // success; a shortage is therefore given as -1.
  EXPECT_EQ(ChargeSMSCreditsWhole("cat", text_, sizeof text_, 3, 1), -1);
  // 0 is a success here: 500 thousandths remain in the file, less than one whole credit.
  EXPECT_EQ(ChargeSMSCreditsWhole("cat", text_, sizeof text_, 2, 0), 0);
  EXPECT_EQ(ReadWithStruct("cat"), "8 500");
  // An account without a credit file is not charged, and the whole-credit form reports 1000 for
  // it.
  EXPECT_EQ(ChargeSMSCreditsWhole("nofile", text_, sizeof text_, 5, 0), 1000);
}

TEST_F(CreditFileTest, TrackingFollowsTheFilesPresence) {
  EXPECT_EQ(SMSCreditFileExists("dan"), 0);
  // Charging an account without a file neither creates one nor makes its folder, since that would
  // turn tracking on.
  EXPECT_EQ(ChargeSMSCredits("dan", text_, sizeof text_, 5000, 0), kCreditsNotTracked);
  EXPECT_FALSE(FileExists(Data("USERS/dan").c_str()));
  // The new file is empty, which already means tracked with a balance of 0, so the smallest charge
  // is refused until credits are added.
  ASSERT_EQ(CreateSMSCreditFile("dan"), 1);
  EXPECT_EQ(ReadWithStruct("dan"), "0 -");
  EXPECT_EQ(ChargeSMSCredits("dan", text_, sizeof text_, 1, 1), -1);
  EXPECT_EQ(ChargeSMSCredits("dan", text_, sizeof text_, -3000, 0), 3000);
  // Creating again keeps the balance.
  ASSERT_EQ(CreateSMSCreditFile("dan"), 1);
  EXPECT_EQ(Balance("dan"), 3000);
  ASSERT_EQ(DeleteSMSCreditFile("dan"), 1);
  EXPECT_EQ(SMSCreditFileExists("dan"), 0);
  EXPECT_EQ(Balance("dan"), kCreditsNotTracked);
  // Deleting a file that is already gone still counts as success.
  EXPECT_EQ(DeleteSMSCreditFile("dan"), 1);
}

TEST_F(CreditFileTest, LocalSystemAndEmptyAccountsAreNeverCharged) {
  // With a balance of 0 a tracked account would be refused, so the result shows that this file is
  // not consulted.
  PutWithStruct("localsystem", "<q", "0");
  for (const char* account : {"localsystem", "LOCALSYSTEM", ""}) {
    EXPECT_EQ(ChargeSMSCredits(account, text_, sizeof text_, 99000, 0), kCreditsNotTracked)
        << account;
  }
  EXPECT_EQ(ChargeSMSCredits(nullptr, nullptr, 0, 1, 0), kCreditsNotTracked);
  EXPECT_EQ(ReadWithStruct("localsystem"), "8 0");
}

TEST_F(CreditFileTest, OtherLetterCaseIsTheSameAccount) {
  AddAccount("Eve");
  // The file must land in the folder spelled as the account was added; a second folder in lower
  // case would split the balance in two.
  ASSERT_EQ(CreateSMSCreditFile("eve"), 1);
  EXPECT_TRUE(FileExists(Data("USERS/Eve/SMS.CTR").c_str()));
  EXPECT_FALSE(FileExists(Data("USERS/eve").c_str()));
  EXPECT_EQ(ChargeSMSCredits("EVE", text_, sizeof text_, -5000, 0), 5000);
  EXPECT_EQ(ChargeSMSCredits("eVe", text_, sizeof text_, 1000, 0), 4000);
  EXPECT_EQ(SMSCreditFileExists("eve"), 1);
  EXPECT_EQ(ReadWithStruct("Eve"), "8 4000");
}

// Another process holds the credit file beyond the 60-second wait (in
// virtual time): a check only looks and passes, a debit is refused.
TEST_F(CreditFileTest, AFileHeldByAnotherProcessRefusesTheDebit) {
  UseFakeClock(2026, 6, 1);
  PutWithStruct("fay", "<q", "9000");
  LockHolder holder;
  ASSERT_TRUE(holder.Hold(Data("USERS/fay/SMS.CTR")));
  int64_t before = ClockNowMs();
  // After the wait the check answers as for an untracked account, so a busy file does not block
  // it. The debit below cannot be recorded and is refused with its own constant, which the
  // whole-credit form turns into -1.
  EXPECT_EQ(ChargeSMSCredits("fay", text_, sizeof text_, 1000, 1), kCreditsNotTracked);
  EXPECT_GE(ClockNowMs() - before, 60000);
  EXPECT_EQ(ChargeSMSCredits("fay", text_, sizeof text_, 1000, 0), kCreditsUnavailable);
  EXPECT_STREQ(text_, "Account fay:  credit balance cannot be read.");
  EXPECT_EQ(ChargeSMSCreditsWhole("fay", nullptr, 0, 1, 0), -1);
  holder.Release();
  // The refused debits took nothing, so 9000 - 1000 = 8000 remains.
  EXPECT_EQ(ChargeSMSCredits("fay", text_, sizeof text_, 1000, 0), 8000);
  EXPECT_EQ(ReadWithStruct("fay"), "8 8000");
}

TEST_F(CreditFileTest, FiftyThreadsDebitingOneAccountEndExact) {
  PutWithStruct("gus", "<q", "100000");
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 50; ++t) {
    threads.emplace_back([&refused, t] {
      char text[300];
      for (int i = 0; i < 20; ++i) {
        // Both spellings must end at the same file and exclude each other, or updates would be
        // lost. 50 threads * 20 debits * 7 = 7000, which leaves 93000 of 100000.
        if (ChargeSMSCredits(t % 2 ? "gus" : "GUS", text, sizeof text, 7, 0) < 0) ++refused;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(ReadWithStruct("gus"), "8 93000");
}

TEST_F(CreditFileTest, FiftyThreadsNeverSpendTheLastCreditTwice) {
  PutWithStruct("hal", "<q", "30000");
  std::atomic<int> debited{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 50; ++t) {
    threads.emplace_back([&debited] {
      char text[300];
      for (int i = 0; i < 2; ++i) {
        // The last debit that fits returns 0, so 0 has to count as paid. Of 100 tries at one
        // credit each, the balance of 30000 covers exactly 30.
        if (ChargeSMSCredits("hal", text, sizeof text, 1000, 0) >= 0) ++debited;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(debited.load(), 30);
  EXPECT_EQ(ReadWithStruct("hal"), "8 0");
}

TEST_F(CreditFileTest, TwoProcessesDebitingAtOnceEndExact) {
  PutWithStruct("ida", "<q", "50000");
  pid_t pids[2];
  int pipes[2][2];
  for (int p = 0; p < 2; ++p) {
    ASSERT_EQ(pipe(pipes[p]), 0);
    pids[p] = fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      // Each process tries 40 debits of one credit: 80 tries for 50 credits.
      unsigned char done = 0;
      for (int i = 0; i < 40; ++i) {
        if (ChargeSMSCredits("ida", nullptr, 0, 1000, 0) >= 0) ++done;
      }
      // The number of debits goes through the pipe, which leaves the exit status free to report
      // failure. It is 40 at most and fits one byte.
      if (write(pipes[p][1], &done, 1) != 1) _exit(2);
      _exit(0);
    }
    // The parent gives up its write end before the next fork, so no other process keeps it open.
    // If a child dies without writing, the read below then sees the end of the pipe instead of
    // waiting forever.
    close(pipes[p][1]);
  }
  int total = 0;
  for (int p = 0; p < 2; ++p) {
    unsigned char done = 0;
    ASSERT_EQ(read(pipes[p][0], &done, 1), 1);
    close(pipes[p][0]);
    total += done;
    int status = 0;
    ASSERT_EQ(waitpid(pids[p], &status, 0), pids[p]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // How the 50 debits divide between the processes depends on timing, so only their sum is fixed.
  EXPECT_EQ(total, 50);
  EXPECT_EQ(ReadWithStruct("ida"), "8 0");
}

}  // namespace
