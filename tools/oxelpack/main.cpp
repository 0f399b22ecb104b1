// The oxelpack program.
#include <cstdio>

#include "common/commandline.h"

namespace {

constexpr char kUsage[] =
    "Usage: oxelpack\n"
    "Not built yet: it takes no options but --help.\n"
    "  --help  this text\n";

}  // namespace

int main(int argc, char** argv) {
  int usage_status = CheckProgramOptions(argc, argv, kUsage, {});
  if (usage_status >= 0) return usage_status;
  std::fprintf(stderr, "oxelpack: not built yet\n");
  return 1;
}
