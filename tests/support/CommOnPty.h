#pragma once
// The component on a pseudo-terminal, for tests and benchmarks: COM6 mapped to a path,
// reads gathered until enough came, and the pyserial peer sending a file's bytes.
// Header-only: users link the serial library themselves.

#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "serial/TComm1.h"
#include "tests/support/MappedPort.h"
#include "tests/support/Subprocess.h"

namespace commtest::test {

// A TComm on COM6, mapped to path (a pty, or one end of a socat pair). Its poll is
// stopped, so callers drive ticks themselves or start it again; the port is not opened.
class CommOnPath {
 public:
  explicit CommOnPath(const std::string& path) : mapped_(6, path) {
    comm.PollTimer().stop();
    comm.SetCommPort(TComPortNumber::pnCOM6);
  }

 private:
  MappedPort mapped_;

 public:
  TComm comm;
};

// Reads Input until want bytes came or timeout passed.
inline QByteArray collect(TComm& comm, qsizetype want,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  QByteArray got;
  QElapsedTimer clock;
  clock.start();
  while (got.size() < want && clock.elapsed() < timeout.count()) {
    const QByteArray part = comm.Input();
    if (part.isEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    got += part;
  }
  return got;
}

// The pyserial peer (peerScript --send-file) writing bytes to path as fast as it takes
// them, then holding the line open until the device answers ACK (0x06).
class FileSendingPeer {
 public:
  FileSendingPeer(const std::string& peerScript, const std::string& path, const QByteArray& bytes)
      : file_(writeFile(bytes)), process_({"/usr/bin/python3", peerScript, path, "--send-file", file_}) {}
  ~FileSendingPeer() { std::filesystem::remove(file_); }
  FileSendingPeer(const FileSendingPeer&) = delete;
  FileSendingPeer& operator=(const FileSendingPeer&) = delete;

  ProcessResult wait(std::chrono::milliseconds timeout) { return process_.wait(timeout); }

 private:
  static std::string writeFile(const QByteArray& bytes) {
    static int count = 0;
    const std::string file =
        "/tmp/commtest-peer-" + std::to_string(::getpid()) + "-" + std::to_string(++count) + ".bin";
    std::ofstream(file, std::ios::binary).write(bytes.constData(), bytes.size());
    return file;
  }

  std::string file_;
  BackgroundProcess process_;
};

}  // namespace commtest::test
