#include <cstdio>

int main() {
  std::puts("commtest: the device layer is built; the test window is not there yet.");
  return 0;
}
