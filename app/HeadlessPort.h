#pragma once
// What a command without a window opens its port with, in the order it must end: the
// orderly exit on signals, the --log file (it outlives the component, so the close is
// logged), the reporter, the port's options and directory (the component refers to them),
// and the component, prepared for the command line's open and tapped by the log. The open
// is each command's own, with the PortUse it has.

#include "app/EndingReporter.h"
#include "app/PortFromOptions.h"
#include "framework/OrderlyExit.h"
#include "serial/TComm1.h"

#include <memory>
#include <optional>

namespace commtest {

class CaptureLog;

class HeadlessPort {
 public:
  explicit HeadlessPort(const CommandLine& options);
  ~HeadlessPort();
  HeadlessPort(const HeadlessPort&) = delete;
  HeadlessPort& operator=(const HeadlessPort&) = delete;

  // False when --log's file could not be opened (its line said): the run ends with
  // kExitUsage then, its component never prepared.
  bool ready() const { return ready_; }
  // PortFromOptions::open on the component: nullopt when it is open for the run, else the
  // run's exit status with its line said.
  std::optional<int> open(PortUse use) { return port_.open(comm_, use); }

  TComm& comm() { return comm_; }
  // Its lost, when set, is called once the device went away; the run clears it before
  // what it calls goes away.
  EndingReporter& reporter() { return reporter_; }

 private:
  const OrderlyExit endOnSignals_;
  bool ready_ = false;
  std::unique_ptr<CaptureLog> log_;
  EndingReporter reporter_;
  PortFromOptions port_;
  TComm comm_;
};

}  // namespace commtest
