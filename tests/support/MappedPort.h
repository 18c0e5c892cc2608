#pragma once
// Maps a port name to a device path (COMMTEST_COM<n>) for the object's lifetime, so a test
// opens a pty through the component exactly as the program opens a real adapter.

#include <stdlib.h>

#include <string>

namespace commtest::test {

class MappedPort {
 public:
  MappedPort(int number, const std::string& path) : variable_("COMMTEST_COM" + std::to_string(number)) {
    ::setenv(variable_.c_str(), path.c_str(), 1);
  }
  ~MappedPort() { ::unsetenv(variable_.c_str()); }
  MappedPort(const MappedPort&) = delete;
  MappedPort& operator=(const MappedPort&) = delete;

 private:
  std::string variable_;
};

}  // namespace commtest::test
