// open_probe device|plain PATH: opens PATH as the program does (device) or with a bare
// open(2) (plain); exits 0 when it opened, 3 when it could not, printing why.
#include "device/PosixCommDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  if (mode == "plain") {
    const int fd = ::open(argv[2], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      std::printf("refused: %s\n", std::strerror(errno));
      return 3;
    }
    std::printf("opened\n");
    ::close(fd);
    return 0;
  }
  const commtest::OpenResult opened = commtest::PosixCommDevice::open(argv[2]);
  if (!opened.device) {
    std::printf("refused: %s\n", opened.error.describe().c_str());
    return 3;
  }
  std::printf("opened\n");
  return 0;
}
