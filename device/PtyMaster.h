#pragma once
// A pseudo-terminal made for an application: the application opens its slave side through
// a symbolic link, as it would open a port, and this side holds the master. The master is
// in packet mode and the slave has EXTPROC on, so a change of the slave's settings wakes a
// reader of the master as data does; opens and closes of the slave are watched (inotify),
// so the holder knows whether an application has it open. Nothing here blocks.

#include "device/LineConfig.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace commtest {

class PtyMaster {
 public:
  struct Made {
    std::unique_ptr<PtyMaster> pty;  // null on failure
    std::string why;                 // on failure: "PATH exists and is not a symbolic link", the system's text
  };
  // Makes the pty, its slave raw at config (a pty keeps 8 data bits and no parity whatever
  // it is asked), and linkPath leading to the slave. linkPath must not exist or must be a
  // symbolic link to a pseudo-terminal or to nothing (a stale one of an earlier run), which
  // is replaced in one step; a link to anything else is refused.
  static Made create(const std::string& linkPath, const LineConfig& config);
  // Removes the link if it still leads to this slave, and closes the master: an
  // application that holds the slave then reads end of file or EIO.
  ~PtyMaster();
  PtyMaster(const PtyMaster&) = delete;
  PtyMaster& operator=(const PtyMaster&) = delete;

  const std::string& slavePath() const { return slavePath_; }
  const std::string& linkPath() const { return linkPath_; }
  // Readable when the application wrote, changed its settings, or closed its last
  // descriptor of the slave (then it polls as hung up until the slave is opened again).
  int masterHandle() const { return master_; }
  // Readable when the slave was opened or closed (applicationPresent() takes the news).
  int watchHandle() const { return watch_; }

  struct Reading {
    std::uint32_t got = 0;         // data bytes the application wrote, now in the buffer
    bool settingsChanged = false;  // the application set the slave's settings (read them with settings())
    bool hungUp = false;           // no application holds the slave: nothing to read until one opens it
    bool failed = false;           // the master failed otherwise (lastError() says why)
  };
  // One read of the master, at most count data bytes; got 0 and no news when nothing waits.
  Reading read(std::uint8_t* buffer, std::uint32_t count);
  // Hands the slave's input what it has room for of count bytes, without waiting: how many
  // it took, nullopt when the master failed. Bytes written while no application holds the
  // slave stay there for the next one to open it: a caller that does not want that asks
  // applicationPresent() first.
  std::optional<std::uint32_t> write(const std::uint8_t* data, std::uint32_t count);
  // The settings the application set on the slave (rate, stop bits, flow control and the
  // XON/XOFF characters; data bits and parity as the pty keeps them), read through the
  // master; the output lines' modes from base. nullopt when the master cannot tell.
  std::optional<LineConfig> settings(const LineConfig& base = {}) const;
  // Whether the slave's settings still have EXTPROC on (else a change wakes nobody and must
  // be looked for: before each write of the application is passed on, and now and then).
  bool changesWake() const;
  // Whether an application holds the slave open now: one has opened it (the watch) and
  // its last descriptor has not been closed (the master does not poll as hung up).
  bool applicationPresent();
  // The slave has been opened since the pty was made (as of the last applicationPresent()).
  bool opened() const { return opened_; }
  const std::string& lastError() const { return lastError_; }

 private:
  PtyMaster(int master, int watch, std::string slavePath, std::string linkPath);

  int master_;
  int watch_;
  std::string slavePath_, linkPath_;
  bool opened_ = false;
  std::string lastError_;
};

}  // namespace commtest
