// Entry point of the mmsc program.
#include <cstdio>

int main() {
  // The start-up sequence is not built yet: say so instead of pretending to run.
  std::fprintf(stderr, "mmsc: the service start-up is not built yet\n");
  return 1;
}
