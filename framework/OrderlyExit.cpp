/*
 * Turns an ending signal into an ordinary return from the Qt event loop. The handler puts one byte
 * into a pipe, the notifier sees the pipe become readable, and signalled() records the number and
 * calls exit() with 128 added, so SIGTERM (15) gives 143. The pipe and the recorded number are
 * shared by the handler and the object.
 */
#include "framework/OrderlyExit.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>

namespace commtest {
namespace {

// The self-pipe: the handler only writes the signal's number into it; the event loop
// reads it, so nothing but write(2) runs inside the handler.
int pipeFds[2] = {-1, -1};
volatile std::sig_atomic_t caughtSignal = 0;

void onSignal(int number) {
  // write() may change errno, which the interrupted code may be about to read.
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  (void)!::write(pipeFds[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

OrderlyExit::OrderlyExit() {
  caughtSignal = 0;
  // Non-blocking, so a full pipe cannot stall the handler and the read loop in signalled() ends
  // once the pipe is empty.
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipeFds[0] = pipeFds[1] = -1;
    return;  // the signals keep their default effect
  }
  notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &OrderlyExit::signalled);
  struct sigaction handler {};
  handler.sa_handler = onSignal;
  handler.sa_flags = SA_RESTART;
  ::sigemptyset(&handler.sa_mask);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    struct sigaction current {};
    ::sigaction(kEndingSignals[i], nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;
    installed_[i] = ::sigaction(kEndingSignals[i], &handler, &previous_[i]) == 0;
  }
}

OrderlyExit::~OrderlyExit() {
  // The handlers go back before the pipe closes, so none of them writes to a closed descriptor.
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
    if (installed_[i]) ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
  delete notifier_;
  for (int& fd : pipeFds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

int OrderlyExit::endingSignal() { return caughtSignal; }

void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void OrderlyExit::signalled() {
  unsigned char byte = 0;
  // Drains the pipe; of several signals the first one read stays recorded.
  while (::read(pipeFds[0], &byte, 1) == 1)
    if (caughtSignal == 0) caughtSignal = byte;
  if (caughtSignal != 0) QCoreApplication::exit(128 + caughtSignal);
}

}  // namespace commtest
