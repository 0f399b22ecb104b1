// Entry point of the mmsc program.
#include <cstdio>

#include "common/commandline.h"

namespace {

constexpr char kUsage[] =
    "Usage: mmsc [--data DIR]\n"
    "The MMSC on the data folder DIR (default: OXEL_DATA, else ./data).\n"
    "Its service start-up is not built yet.\n"
    "  --data DIR  the data folder\n"
    "  --help      this text\n";
constexpr ProgramOption kOptions[] = {{"--data", true}};

}  // namespace

int main(int argc, char** argv) {
  int usage_status = CheckProgramOptions(argc, argv, kUsage, kOptions);
  if (usage_status >= 0) return usage_status;
  // The start-up sequence is not built yet: say so instead of pretending to run.
  std::fprintf(stderr, "mmsc: the service start-up is not built yet\n");
  return 1;
}
