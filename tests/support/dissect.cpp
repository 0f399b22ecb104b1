// tshark's view of a frame.

#include "tests/support/dissect.h"

#include <cstdio>

#include "tests/support/testsupport.h"

namespace testsupport {

std::vector<std::string> TsharkFields(const std::string& bytes, const std::string& proto,
                                      const std::vector<std::string>& fields, std::string* error) {
  TempDir dir;
  // A hex dump line begins with its offset. The whole frame goes on one line, so 0000 is the only
  // one needed.
  std::string hex = "0000";
  for (unsigned char c : bytes) {
    char two[4];
    snprintf(two, sizeof two, " %02x", c);
    hex += two;
  }
  hex += "\n";
  if (!WriteFileText(dir.File("frame.hex"), hex)) {
    *error = "cannot write the hex dump";
    return {};
  }
  // The second port is the destination and must be the one that the -d option below assigns to the
  // protocol.
  ProcessResult made = RunProcess({"text2pcap", "-q", "-T", "40000,7777", dir.File("frame.hex"),
                                   dir.File("frame.pcap")});
  if (made.exit_code != 0) {
    *error = "text2pcap: " + made.err;
    return {};
  }
  std::vector<std::string> argv = {"tshark", "-r", dir.File("frame.pcap"), "-d", "tcp.port==7777," + proto,
                                   "-T", "fields", "-E", "separator=|", "-E", "occurrence=a"};
  for (const std::string& field : fields) {
    argv.push_back("-e");
    argv.push_back(field);
  }
  ProcessResult shown = RunProcess(argv, "", 60000, {"HOME=" + dir.Path()});
  if (shown.exit_code != 0) {
    *error = "tshark: " + shown.err;
    return {};
  }
  // The capture holds one frame, so the first line is the whole answer.
  std::string line = shown.out.substr(0, shown.out.find('\n'));
  std::vector<std::string> values;
  size_t start = 0;
  // Empty fields are kept: "a||c" has bars at 1 and 2 and gives "a", "" and "c".
  for (;;) {
    const size_t bar = line.find('|', start);
    values.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  // Exactly one value for each requested field, so callers can index the result by field position.
  values.resize(fields.size());
  return values;
}

}  // namespace testsupport
