#include "serial/PortOpener.h"

#include "device/PortNames.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <thread>

namespace commtest {
namespace {

// How often a wait looks whether what it waits for is done (a descriptor, where there is
// one, wakes it at once).
constexpr int kLookMs = 10;

}  // namespace

PreparedPort preparePort(OpenResult opened, const LineSettings& settings, bool leaveLines, bool keepInput) {
  PreparedPort port;
  port.opened = std::move(opened);
  CommDevice* device = port.opened.device.get();
  if (!device) return port;
  // The receive queue must be there to be read: a device that cannot even say what waits
  // in it is given up at once.
  CommStatus probe;
  if (!device->status(probe)) {
    port.opened.error = OpenError::of(OpenError::Cause::Other, device->name(), device->lastError());
    port.opened.device.reset();
    port.noQueue = true;
    return port;
  }
  device->purge(keepInput ? Queues(Queue::Output) : Queue::Input | Queue::Output);
  LineConfig current;
  device->getConfig(current);
  port.asked = settingsToLineConfig(current, settings, leaveLines);
  port.accepted = device->setConfig(port.asked);
  return port;
}

PortOpener::PortOpener(PortDirectory& ports, const std::string& portName, const LineSettings& settings,
                       bool leaveLines, bool keepInput, const std::string& instead) {
  const std::optional<std::string> target = instead.empty() ? ports.resolve(portName) : instead;
  const PortKind* kind = target ? ports.kinds().kindOf(*target) : nullptr;
  if (!kind || !kind->slow) {
    ready_ = preparePort(instead.empty() ? ports.open(portName) : ports.openTarget(instead), settings, leaveLines,
                         keepInput);
    return;
  }
  // The worker owns its copies: it may outlive the opener, the component and the directory.
  background_ = std::make_unique<BackgroundOpen<PreparedPort>>([target = *target, open = kind->open, settings, leaveLines,
                                                                 keepInput] {
    return preparePort(open(target), settings, leaveLines, keepInput);
  });
}

PortOpener::~PortOpener() = default;

bool PortOpener::done() const { return !background_ || background_->done(); }

bool PortOpener::waitWithEvents() {
  wait_.run([this] { return cancelled_ || done(); }, background_ ? background_->doneHandle() : -1);
  return !cancelled_ && done();
}

void PortOpener::cancel() {
  cancelled_ = true;
  wait_.end();
}

bool EventWait::run(const std::function<bool()>& finished, int handle) {
  if (ended_ || finished()) return finished();
  if (!QCoreApplication::instance()) {
    while (!finished()) std::this_thread::sleep_for(std::chrono::milliseconds(kLookMs));
    return true;
  }
  QEventLoop loop;
  const auto look = [&] {
    if (ended_ || finished()) loop.quit();
  };
  std::optional<QSocketNotifier> notifier;
  if (handle >= 0) {
    notifier.emplace(handle, QSocketNotifier::Read);
    QObject::connect(&*notifier, &QSocketNotifier::activated, &loop, look);
  }
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, &loop, look);
  timer.start(kLookMs);
  loop_ = &loop;
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  loop_ = nullptr;
  return finished();
}

void EventWait::end() {
  ended_ = true;
  if (loop_) loop_->quit();
}

PreparedPort PortOpener::take() {
  if (ready_) {
    PreparedPort port = std::move(*ready_);
    ready_.reset();
    return port;
  }
  return background_->take();
}

}  // namespace commtest
