// The MMSC's housekeeping on the real program: in its first second it purges
// what is past its retention, expires a fetched message, sends a pending
// recipient's notification again and reports an expired message to its
// sender. The data folder is laid out by Python (configparser, os.utime)
// and the report read back by Python's email.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/e2e/mmsc_fixture.h"
#include "tests/support/testsupport.h"

namespace {

// Lays out the data folder given as its argument and prints two folders relative to it, the old
// one and the current hour's, with a space between. put and status set each file's modification
// time back by an age in seconds. The old message and the old log get a fresh file time, so only
// the dates in their names are old. 5E6F7A8B is the reverse: Created is now, but its files are 10
// minutes old.
constexpr char kLayout[] = R"(
import configparser, os, sys, time
data = sys.argv[1]
now = time.time()
def stamp(t, f): return time.strftime(f, time.localtime(t))
def put(rel, text, age):
    path = os.path.join(data, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f: f.write(text)
    os.utime(path, (now - age, now - age))
def status(rel, sections, age):
    c = configparser.ConfigParser(interpolation=None)
    c.optionxform = str
    for name, entries in sections:
        c.add_section(name)
        for k, v in entries: c.set(name, k, v)
    path = os.path.join(data, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f: c.write(f, space_around_delimiters=False)
    os.utime(path, (now - age, now - age))
hour = 'MMSCDATA/' + stamp(now, '%Y%m%d/%H/')
old = 'MMSCDATA/' + stamp(now - 800 * 86400, '%Y%m%d') + '/10/'
status(old + '0A0B0C0D.INI', [('Message', [('Sender', '+15550009')])], 0)
status(hour + '1A2B3C4D.INI', [
    ('Message', [('Sender', '+15550001'), ('Subject', 'Hello'),
                 ('Created', stamp(now - 30 * 60, '%Y%m%d%H%M%S'))]),
    ('Recipient Status', [('+15550002', 'Pending'), ('+15550003', 'Delivered')]),
    ('NotifyID', [('+15550002', '44')]),
    ('NotifyPDU', [('+15550002', '2C0603BEAF848C82983131')])], 0)
put(hour + '1A2B3C4D.MMS', 'm', 0)
status(hour + '5E6F7A8B.INI', [
    ('Message', [('Sender', '+15550001'), ('Created', stamp(now, '%Y%m%d%H%M%S'))]),
    ('Recipient Status', [('+15550004', 'Delivered')])], 10 * 60)
put(hour + '5E6F7A8B.MMS', 'm', 10 * 60)
put('VASPQ/0000000A.INI', '[Recipients]\n', 20 * 60)
put('MMSCLOGS/MMSC-20200101.LOG', 'old\n', 0)
print(old + ' ' + hour)
)";

TEST(MmscHousekeeping, FirstPassPurgesExpiresRetriesAndReports) {
  MmscRun mmsc;
  // The layout is built around these values: 1A2B3C4D was created 30 minutes ago, against a retry
  // delay of 15 and a timeout of 10, and the files of 5E6F7A8B are 10 minutes old against 5.
  mmsc.WriteIni("", "NotifyRetryAttempts=2\r\nNotifyRetryDelay=15\r\nNonDeliveryNotificationTimeout=10\r\n"
                    "ExpireDynamicLinks=5\r\nDomainName=example.com\r\n");
  // Must run before Start, because the first pass has to find these files in place.
  testsupport::ProcessResult layout = testsupport::RunProcess({"python3", "-c", kLayout, mmsc.data_});
  ASSERT_EQ(layout.exit_code, 0) << layout.err;
  std::string old_folder = layout.out.substr(0, layout.out.find(' '));
  // The script's closing newline has to come off: left in the path, it would make the checks for
  // removed files pass on names that never existed.
  std::string hour = layout.out.substr(layout.out.find(' ') + 1);
  while (!hour.empty() && (hour.back() == '\n' || hour.back() == '\r')) hour.pop_back();

  ASSERT_TRUE(mmsc.Start());
  auto files = [&](const std::string& folder, const char* pattern) {
    return ListFolder(mmsc.DataFile(folder).c_str(), pattern, EntryKind::Files);
  };
  // The report and the SMS may appear in either order, so both are awaited.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return !files("MMSCIN", "*.RFC").empty() && !files("Q/MMSQ__", "*.req").empty(); }, 60000))
      << mmsc.process_.Output();
  // Stopped before the checks, so that the program no longer changes the files being read.
  EXPECT_EQ(mmsc.Stop(), 0) << mmsc.process_.Output();

  // Retention: the old date folder, the orphan queue settings, the old log.
  EXPECT_FALSE(testsupport::FileExists(mmsc.DataFile(old_folder)));
  EXPECT_FALSE(testsupport::FileExists(mmsc.DataFile("VASPQ/0000000A.INI")));
  EXPECT_FALSE(testsupport::FileExists(mmsc.DataFile("MMSCLOGS/MMSC-20200101.LOG")));
  // The fetched message's copy went with its status file.
  EXPECT_FALSE(testsupport::FileExists(mmsc.DataFile(hour + "5E6F7A8B.MMS")));
  EXPECT_FALSE(testsupport::FileExists(mmsc.DataFile(hour + "5E6F7A8B.INI")));
  // Still kept, since +15550002 is pending.
  EXPECT_TRUE(testsupport::FileExists(mmsc.DataFile(hour + "1A2B3C4D.MMS")));

  // The pending recipient's notification, once.
  std::vector<std::string> sms = files("Q/MMSQ__", "*.req");
  // Only +15550002 is due; +15550003 is already Delivered. Asserted because sms[0] is read next.
  ASSERT_EQ(sms.size(), 1u);
  std::string text = mmsc.Read("Q/MMSQ__/" + sms[0]);
  // Data is the NotifyPDU entry stored for this number, unchanged.
  EXPECT_EQ(text,
            "[SMS]\r\nSubmitUser=localsystem-mmsc\r\nPhoneNumber=+15550002\r\nData=2C0603BEAF848C82983131\r\n"
            "UDH=0605040B8423F0\r\npid=00\r\ndcs=F5\r\nBinary=1\r\n");
  std::string status = mmsc.Read(hour + "1A2B3C4D.INI");
  // The layout wrote no RetryCount, so 1 counts this first repeat, out of the 2 attempts allowed.
  EXPECT_NE(status.find("RetryCount=1"), std::string::npos) << status;
  EXPECT_NE(status.find("[NonDeliveryNotification]\r\nScanned=Yes"), std::string::npos) << status;

  // One report, for the undelivered recipient, to the sender.
  std::vector<std::string> reports = files("MMSCIN", "*.RFC");
  ASSERT_EQ(reports.size(), 1u);
  testsupport::ProcessResult mail = testsupport::RunProcess(
      {"python3", "-c",
       "import email, sys\n"
       "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
       "print(m['X-Mms-Message-Type'], m['To'], m['From'], m['X-Mms-Status'], m['X-Mms-Status-Text'], sep='|')\n",
       mmsc.DataFile("MMSCIN/" + reports[0])});
  // To joins the message's Sender, +15550001, with DomainName; From is the recipient who never got
  // it.
  EXPECT_EQ(mail.out, "MM4_delivery_report.REQ|+15550001@example.com|+15550002|Expired|"
                      "Message Expired without Delivery\n")
      << mail.err;
}

}  // namespace
