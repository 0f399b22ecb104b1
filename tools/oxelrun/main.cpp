// The oxelrun program.
#include <cstdio>

int main() {
  std::fprintf(stderr, "oxelrun: not built yet\n");
  return 1;
}
