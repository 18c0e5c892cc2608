// open_probe device|plain|cause PATH: opens PATH as the program does (device) or with a
// bare open(2) (plain); exits 0 when it opened, 3 when it could not, printing why.
// cause prints the open's cause as "cause N", then its description and remedy on lines
// of their own. open_probe lock PATH FOLDER takes PATH's lock file in FOLDER and prints
// what came of it ("locked", "busy" or "no lock", then the note).
#include "device/LockFile.h"
#include "device/PosixCommDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  const std::string mode = argv[1];
  if (mode == "lock") {  // takes, reports and releases the lock of a device in folder argv[3]
    const commtest::LockFile::Taken taken = commtest::LockFile::take(argv[2], argv[3]);
    std::printf("%s, %s\n", taken.lock ? "locked" : taken.holder ? "busy" : "no lock", taken.note.c_str());
    return 0;
  }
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
  if (mode == "cause") {
    std::printf("cause %d\n%s\n%s\n", static_cast<int>(opened.error.cause), opened.error.describe().c_str(),
                opened.error.remedy().c_str());
    return opened.device ? 0 : 3;
  }
  if (!opened.device) {
    std::printf("refused: %s\n", opened.error.describe().c_str());
    return 3;
  }
  std::printf("opened\n");
  return 0;
}
