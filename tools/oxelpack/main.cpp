// The oxelpack program.
#include <cstdio>

int main() {
  std::fprintf(stderr, "oxelpack: not built yet\n");
  return 1;
}
