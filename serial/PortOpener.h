#pragma once
// Opening a component's port up to the moment the component takes it over: the device
// opened through the port directory, its receive queue probed, both queues purged and the
// line settings applied. A port on a network server is opened on a worker thread
// (BackgroundOpen): its connection and the server's answers take their time, which the
// component's thread spends on its events. Every other port is ready once the opener is
// made, as it always was.

#include "device/BackgroundOpen.h"
#include "device/CommDevice.h"
#include "serial/LineSettings.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QEventLoop;

namespace commtest {

class PortDirectory;

// Lets this thread's events run (timers, paints, sockets; user input stays queued until the
// wait is over) while something else finishes. With no application object it blocks.
class EventWait {
 public:
  EventWait() = default;
  EventWait(const EventWait&) = delete;
  EventWait& operator=(const EventWait&) = delete;
  // Runs events until finished() holds, looked at every few ms and whenever handle (when
  // not -1) turns readable; finished() itself must not block. Ends early when end() is
  // called from one of those events or the application quits. Returns finished().
  bool run(const std::function<bool()>& finished, int handle = -1);
  // Ends a run() below the caller.
  void end();

 private:
  QEventLoop* loop_ = nullptr;
  bool ended_ = false;
};

struct PreparedPort {
  OpenResult opened;      // device null when the open failed; opened.error then says why
  bool noQueue = false;   // it opened but cannot report its receive queue (closed again)
  LineConfig asked;       // the settings applied
  bool accepted = false;  // the device took them (CommDevice::setConfig)
};

// Makes an opened device ready: both queues emptied (the receive queue kept with
// keepInput), the settings applied. Touches nothing but the device: it runs on any thread.
PreparedPort preparePort(OpenResult opened, const LineSettings& settings, bool leaveLines, bool keepInput = false);

class PortOpener {
 public:
  // Opens portName as ports resolves it, or target in its place when one is given (where
  // a reconnect found the device now), with these settings (copied). A target of a slow
  // kind (a network port) is opened by its kind on a worker thread; anything else through
  // ports, now.
  PortOpener(PortDirectory& ports, const std::string& portName, const LineSettings& settings, bool leaveLines,
             bool keepInput = false, const std::string& target = {});
  // Abandons an open still running on its worker; never waits.
  ~PortOpener();
  PortOpener(const PortOpener&) = delete;
  PortOpener& operator=(const PortOpener&) = delete;

  // The outcome is there; never blocks.
  bool done() const;
  // Waits until done() while this thread's events run (see EventWait); false when cancel()
  // or the application quitting ended the wait first.
  bool waitWithEvents();
  // Ends a waitWithEvents() running below the caller, for good: it returns false.
  void cancel();
  // The outcome, once done(): moved out, so only the first call has it.
  PreparedPort take();

 private:
  std::optional<PreparedPort> ready_;
  std::unique_ptr<BackgroundOpen<PreparedPort>> background_;
  EventWait wait_;
  bool cancelled_ = false;
};

}  // namespace commtest
