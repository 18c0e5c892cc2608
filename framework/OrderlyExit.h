#pragma once
// Ending the program in order when it is asked to stop. SIGTERM, SIGINT, SIGHUP and
// SIGQUIT make every running event loop return with status 128 + the signal's number
// (as a shell reports a process killed by it), so main() goes on to destroy its objects
// and open ports close as Close does; a signal ignored when the program started (nohup)
// stays ignored.

#include <QObject>
#include <QSocketNotifier>

#include <array>
#include <csignal>

namespace commtest {

class OrderlyExit : public QObject {
 public:
  // Installs the handlers; the application object must exist. One at a time.
  OrderlyExit();
  // Puts the previous handlers back.
  ~OrderlyExit() override;
  OrderlyExit(const OrderlyExit&) = delete;
  OrderlyExit& operator=(const OrderlyExit&) = delete;

  // The signal that asked the program to end, 0 while none did. Code that runs events
  // for a long time (a Send's progress) ends what it does once this is not 0.
  static int endingSignal();

 private:
  void signalled();

  static constexpr std::array<int, 4> kEndingSignals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  std::array<struct sigaction, kEndingSignals.size()> previous_{};
  std::array<bool, kEndingSignals.size()> installed_{};
  QSocketNotifier* notifier_ = nullptr;
};

// Ignores SIGPIPE from here on: a write to a closed pipe (stderr read by nobody) fails
// with EPIPE instead of ending the program with its port still open.
void ignoreBrokenPipes();

}  // namespace commtest
