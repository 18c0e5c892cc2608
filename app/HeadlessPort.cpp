#include "app/HeadlessPort.h"

#include "diagnostics/CaptureLog.h"

namespace commtest {
namespace {

std::unique_ptr<CaptureLog> logFor(const CommandLine& options, bool& opened) {
  std::unique_ptr<CaptureLog> log;
  opened = openLogOption(options, log);
  return log;
}

}  // namespace

// The log opens before the port's parts are made, as the members stand.
HeadlessPort::HeadlessPort(const CommandLine& options) : log_(logFor(options, ready_)), port_(options) {
  if (!ready_) return;
  comm_.SetReporter(&reporter_);
  port_.prepare(comm_);
  if (log_) comm_.AddTap(log_.get());
}

HeadlessPort::~HeadlessPort() = default;

}  // namespace commtest
