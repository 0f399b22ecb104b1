// UMSGREF.DAT: the per-link counter of user message references.

#include "smpp/msgref.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/smpp/smpptest.h"

namespace {

// Checks the counter that numbers user messages per link and keeps its state in a small file below
// SMPPData. A link name is first turned into a folder name, which decides which links share a
// counter; the number then comes from the file in that folder and is stored back. The tests look
// at both ends, the returned numbers and the stored octets, and also write broken files to see the
// counter start again. The fixture gives each test its own data folder, so a count does not carry
// over.
class UserMessageReference : public ::testing::Test {
 protected:
  std::string CounterFile(const std::string& folder) const {
    return data_.Path() + "/SMPPData/" + folder + "/UMSGREF.DAT";
  }
  std::string Stored(const std::string& folder) const {
    std::string text;
    testsupport::ReadFileText(CounterFile(folder), &text);
    return text;
  }
  smpptest::DataFolder data_;
};

TEST_F(UserMessageReference, CountsFromZeroAndPersists) {
  const char* link = "SMPP - smsc.example:2775";
  EXPECT_EQ(NextUserMessageReference(link), 0);
  EXPECT_EQ(NextUserMessageReference(link), 1);
  EXPECT_EQ(NextUserMessageReference(link), 2);
  // The file holds the last number given out and not the next one, as two octets with the low one
  // first: after 0, 1 and 2 it reads 02 00.
  EXPECT_EQ(Stored("SMPP - smsc.example_2775"), std::string("\x02\x00", 2));
  // Another link has its own counter.
  EXPECT_EQ(NextUserMessageReference("SMPP - other:2775"), 0);
  EXPECT_EQ(NextUserMessageReference(link), 3);
}

TEST_F(UserMessageReference, NumberedInstancesShareOneCounter) {
  // "#2" and "#17" before the colon and the trailing spaces are dropped, so the three spellings
  // lead to the folder "SMPP - smsc_2775" and count 0, 1, 2 together.
  EXPECT_EQ(NextUserMessageReference("SMPP - smsc#2:2775"), 0);
  EXPECT_EQ(NextUserMessageReference("SMPP - smsc:2775  "), 1);
  EXPECT_EQ(NextUserMessageReference("SMPP - smsc#17:2775"), 2);
  EXPECT_TRUE(testsupport::FileExists(CounterFile("SMPP - smsc_2775")));
  // A "#" not followed by digits and a ":" stays part of the name.
  EXPECT_EQ(NextUserMessageReference("SMPP - smsc#a:2775"), 0);
}

TEST_F(UserMessageReference, FolderNames) {
  // Most forbidden characters become "_", while "<", ">" and "|" become "-". A name of just dots
  // must not reach a parent folder, so ".." gives "--", and an empty name still gives a usable
  // folder, "-".
  struct Case {
    const char* link;
    const char* folder;
  } cases[] = {
      {"SMPP - smsc:2775", "SMPP - smsc_2775"},
      {"SMPP - smsc#3:2775 ", "SMPP - smsc_2775"},
      {"SMPP - a*b?c/d\\e\"f'g:1", "SMPP - a_b_c_d_e_f_g_1"},
      {"SMPP - a<b>|c", "SMPP - a-b--c"},
      {"..", "--"},
      {"", "-"},
  };
  for (const Case& c : cases) {
    char folder[256];
    UserMessageReferenceFolder(c.link, folder, sizeof folder);
    EXPECT_STREQ(folder, c.folder) << c.link;
  }
  std::string long_name(400, 'x');
  char folder[512];
  UserMessageReferenceFolder(long_name.c_str(), folder, sizeof folder);
  // The buffer has room for 511 characters, so the cut at 249 is the function's own limit.
  EXPECT_EQ(std::string(folder), long_name.substr(0, 249));
}

TEST_F(UserMessageReference, WrapsAtSixteenBitsAndRestartsOnAForeignFile) {
  const char* link = "SMPP - wrap:1";
  // The first call also creates the folder and the file that are overwritten next.
  ASSERT_EQ(NextUserMessageReference(link), 0);
  ASSERT_TRUE(testsupport::WriteFileText(CounterFile("SMPP - wrap_1"), std::string("\xFE\xFF", 2)));
  // FE FF is 0xFFFE with the low octet first, so the next number is 0xFFFF and the one after it
  // wraps to 0.
  EXPECT_EQ(NextUserMessageReference(link), 0xFFFF);
  EXPECT_EQ(NextUserMessageReference(link), 0);
  ASSERT_TRUE(testsupport::WriteFileText(CounterFile("SMPP - wrap_1"), "abc"));
  EXPECT_EQ(NextUserMessageReference(link), 0) << "not 2 octets: starts again";
  // The restart also replaced the three-octet file with a valid one, or this call would give 0
  // again.
  EXPECT_EQ(NextUserMessageReference(link), 1);
}

TEST_F(UserMessageReference, AnUnusableCounterGivesZero) {
  // The counter's name is taken by a folder: it cannot be read.
  ASSERT_TRUE(CreateFolders((CounterFile("SMPP - dir_1") + "/x").c_str(), true));
  EXPECT_EQ(NextUserMessageReference("SMPP - dir:1"), 0);
  // The second call is the real check: a counter that could be stored would give 1 here.
  EXPECT_EQ(NextUserMessageReference("SMPP - dir:1"), 0);
  // The SMPPData folder cannot be made: a file has its name.
  smpptest::DataFolder other;
  ASSERT_TRUE(testsupport::WriteFileText(other.File("SMPPData"), "not a folder"));
  EXPECT_EQ(NextUserMessageReference("SMPP - smsc:2775"), 0);
  EXPECT_EQ(NextUserMessageReference("SMPP - smsc:2775"), 0);
}

}  // namespace
