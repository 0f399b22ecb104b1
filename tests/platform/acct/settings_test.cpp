/*
 * Checks how INI settings are looked up and how the platform reports its folders, using real files
 * in the fixture's temporary data folder. Two small wrappers turn the buffer-filling lookups into
 * calls that return a string, so most checks read as key in, value out. Which file the SMS lookups
 * read is state inside the library: a redirect stays in force for the lookups that follow it. One
 * test starts a copy of this same binary as a child process, because the settings it checks are
 * looked for beside the running executable.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/platform/acct/acct_fixture.h"

namespace {

using AcctSettings = AcctTest;

std::string SmsIni(const char* section, const char* key, const char* def = "dflt", uint32_t size = 100) {
  char buf[200];
  // The fill makes a missing terminator show up as trailing junk. The size passed in must lie
  // between 1 and 200: with 0 nothing is written and the returned string would have no NUL to end
  // at.
  std::memset(buf, 'Z', sizeof buf);
  SMSIniGetProfileString(section, key, def, buf, size);
  return buf;
}

std::string MmscIni(const char* section, const char* key, const char* def = "dflt") {
  char buf[100];
  MMSCIniGetProfileString(section, key, def, buf, sizeof buf);
  return buf;
}

TEST_F(AcctSettings, ReadsTheFilesOfTheDataFolderUntilPointedElsewhere) {
  testsupport::WriteFileText(DataPath("SMSGW.INI"), "[SMSGW]\r\nWebPort = 8800\r\nEmpty=\r\n");
  testsupport::WriteFileText(DataPath("MMSC.INI"), "[MMSC]\nDomainName=mms.example\n");
  EXPECT_EQ(SmsIni("SMSGW", "WebPort"), "8800");
  EXPECT_EQ(SmsIni("smsgw", "webport"), "8800");
  // A key that is present but empty gives the empty string; the default stands in for absent keys
  // and sections.
  EXPECT_EQ(SmsIni("SMSGW", "Empty"), "");
  EXPECT_EQ(SmsIni("SMSGW", "Missing"), "dflt");
  EXPECT_EQ(SmsIni("Nowhere", "WebPort", ""), "");
  EXPECT_EQ(MmscIni("MMSC", "DomainName"), "mms.example");
  EXPECT_EQ(MmscIni("SMSGW", "WebPort"), "dflt");

  std::string other = DataPath("other.ini");
  testsupport::WriteFileText(other, "[SMSGW]\nWebPort=9900\n");
  SMSIniSetFilename(other.c_str());
  EXPECT_EQ(SmsIni("SMSGW", "WebPort"), "9900");
  // A redirect to a missing file gives defaults and does not fall back to SMSGW.INI, which still
  // holds 8800.
  SMSIniSetFilename(DataPath("missing.ini").c_str());
  EXPECT_EQ(SmsIni("SMSGW", "WebPort"), "dflt");
  EXPECT_EQ(MmscIni("MMSC", "DomainName"), "mms.example");
}

TEST_F(AcctSettings, ValuesAreCutToTheBuffer) {
  testsupport::WriteFileText(DataPath("SMSGW.INI"), "[SMSGW]\nLong=abcdefghij\n");
  // The size counts the terminator: 5 leaves room for four characters. The default is cut by the
  // same rule, so 4 gives "012".
  EXPECT_EQ(SmsIni("SMSGW", "Long", "", 5), "abcd");
  EXPECT_EQ(SmsIni("SMSGW", "Missing", "0123456789", 4), "012");
  EXPECT_EQ(SmsIni("SMSGW", "Long", "", 1), "");
  // A zero-sized buffer is left alone.
  char buf[4] = {'Z', 'Z', 'Z', 0};
  SMSIniGetProfileString("SMSGW", "Long", "", buf, 0);
  EXPECT_STREQ(buf, "ZZZ");
}

TEST_F(AcctSettings, SharedVolumeSettingsLieInTheProgramFolder) {
  // The child runs this same test, and the variable steers it into printing its result instead of
  // making yet another copy.
  if (std::getenv("OXEL_ACCT_SHOW_SHARED_VOLUME")) {
    // The copy of this program started below.
    char buf[100];
    SharedVolumeIniGetProfileString("SharedVolume", "MessageIDPrefix", "none", buf, sizeof buf);
    std::printf("prefix=[%s]\n", buf);
    return;
  }
  // A copy of this test program in a folder of its own, with the file beside it.
  std::string copy = dir_.File("acct_copy");
  std::filesystem::copy_file("/proc/self/exe", copy);
  chmod(copy.c_str(), 0700);
  testsupport::WriteFileText(dir_.File("SHAREDVOLUME.INI"), "[SharedVolume]\nMessageIDPrefix=GW7-\n");
  auto run = testsupport::RunProcess(
      {copy, "--gtest_filter=AcctSettings.SharedVolumeSettingsLieInTheProgramFolder"}, "", 120000,
      {"OXEL_ACCT_SHOW_SHARED_VOLUME=1"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("prefix=[GW7-]"), std::string::npos) << run.out;

  // Beside this program there is no such file: the default.
  char buf[100];
  SharedVolumeIniGetProfileString("SharedVolume", "MessageIDPrefix", "none", buf, sizeof buf);
  EXPECT_STREQ(buf, "none");
}

TEST_F(AcctSettings, FoldersEndInASlashAndExist) {
  const std::string data = dir_.Path() + "/";
  struct Case {
    int (*get)(char*);
    std::string want;
  } cases[] = {
      {GetProgramDataDirectory, data},
      {GetPrivateDataDirectory, data},
      {GetLogDirectory, data + "LOGS/"},
      {GetDebugLogDirectory, data + "LOGS/"},
      {GetMMSCLogDirectory, data + "MMSCLOGS/"},
      {GetMMSCDebugLogDirectory, data + "MMSCLOGS/"},
  };
  for (const Case& c : cases) {
    char buf[OXELACCT_PATH_SIZE];
    ASSERT_EQ(c.get(buf), 1) << c.want;
    EXPECT_EQ(std::string(buf), c.want);
    struct stat st;
    EXPECT_EQ(stat(buf, &st), 0) << buf;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << buf;
  }
  char buf[OXELACCT_PATH_SIZE];
  ASSERT_EQ(GetRealProgramDirectory(buf), 1);
  EXPECT_EQ(std::string(buf), std::string(ProgramDirectory()));
  EXPECT_EQ(buf[std::strlen(buf) - 1], '/');
}

TEST_F(AcctSettings, AFolderThatDoesNotFitIsNotHandedOut) {
  std::string deep = dir_.Path();
  while (deep.size() < OXELACCT_PATH_SIZE) deep += "/deeper-and-deeper";
  ASSERT_EQ(SetDataDirectory(deep.c_str()), 1);
  // The 16 bytes past the documented size are a guard: the one at index OXELACCT_PATH_SIZE must
  // still be 'Z' after the refused call.
  char buf[OXELACCT_PATH_SIZE + 16];
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(GetProgramDataDirectory(buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(buf[OXELACCT_PATH_SIZE], 'Z');
}

}  // namespace
