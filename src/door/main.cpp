#include <cstdio>

// Placeholder entry; the Linux platform lands with its own tests.
int main() {
  std::fputs("wardex: the Linux platform is not built yet\n", stderr);
  return 1;
}
