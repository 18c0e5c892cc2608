// Lists the ports of a fixture tree (argument: its root) as the program lists a machine's,
// for the test that traces which files listing opens.
#include "diagnostics/PortList.h"

#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string root = argv[1];
  const commtest::SystemRoots roots{.sys = root + "/sys", .dev = root + "/dev", .proc = root + "/proc", .etc = root + "/etc"};
  std::cout << commtest::formatPortTable(commtest::listPorts(roots, true));
  return 0;
}
