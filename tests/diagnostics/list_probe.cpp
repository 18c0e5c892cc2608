// Lists the ports of a fixture tree (argument: its root) as the program lists a machine's,
// with its notes on stderr, for the tests that trace which files listing opens and that
// list as an unprivileged user.
#include "diagnostics/PortList.h"

#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string root = argv[1];
  const commtest::SystemRoots roots{.sys = root + "/sys", .dev = root + "/dev", .proc = root + "/proc", .etc = root + "/etc",
                                    .lock = root + "/run/lock"};
  const commtest::PortListing listing = commtest::listPorts(roots, true, commtest::Caller::current());
  std::cout << commtest::formatPortTable(listing.ports);
  for (const std::string& note : listing.notes) std::cerr << "note: " << note << "\n";
  return 0;
}
