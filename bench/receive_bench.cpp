// receive_bench: figures for the receive path.
//  1. TComm::Input draining a pty that a writer thread fills with 1 MiB: throughput, and
//     the longest single Input call (the longest the window could be held by a read).
//  2. The window's binary Receive of a full 4096-byte read: the listing built once and
//     set once, against setting the memo's text again for every byte.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/Unit1.h"
#include "framework/MemoText.h"
#include "tests/support/PtyPair.h"

using namespace commtest;

namespace {

void inputThroughput() {
  test::PtyPair pty;
  ::setenv("COMMTEST_COM6", pty.slavePath().c_str(), 1);
  TComm comm;
  comm.PollTimer().stop();
  comm.SetCommPort(TComPortNumber::pnCOM6);
  comm.SetBaudRate(TBaudRate::br115200);
  comm.SetPortOpen(true);
  constexpr std::size_t total = 1 << 20;
  std::thread writer([&] {
    std::vector<unsigned char> chunk(4096);
    for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>((sent + i) % 251);
      pty.writeToDevice(chunk);
    }
  });
  QElapsedTimer clock;
  clock.start();
  std::size_t got = 0, reads = 0, wrong = 0;
  qint64 longestNs = 0;
  while (got < total && clock.elapsed() < 30000) {
    QElapsedTimer one;
    one.start();
    const QByteArray part = comm.Input();
    longestNs = std::max(longestNs, one.nsecsElapsed());
    for (qsizetype i = 0; i < part.size(); ++i)
      wrong += static_cast<unsigned char>(part[i]) != (got + static_cast<std::size_t>(i)) % 251;
    got += static_cast<std::size_t>(part.size());
    reads += part.isEmpty() ? 0 : 1;
  }
  const double seconds = clock.nsecsElapsed() / 1e9;
  writer.join();
  std::printf("Input over a pty: %zu bytes in %.3f s = %.1f MB/s, %zu reads (%.0f bytes each), "
              "%zu wrong bytes, longest Input call %.2f ms\n",
              got, seconds, got / seconds / 1e6, reads, reads ? double(got) / reads : 0.0, wrong,
              longestNs / 1e6);
}

void binaryListing() {
  ::setenv("COMMTEST_COM1", "loop", 1);
  TForm1 form;
  form.Button1->click();
  form.Check1->setChecked(true);
  QByteArray data(4096, '\0');
  for (int i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
  constexpr int rounds = 10;
  QElapsedTimer clock;
  clock.start();
  for (int r = 0; r < rounds; ++r) {
    form.Comm1->SendText(data);
    form.Button3->click();
  }
  const double onceMs = clock.nsecsElapsed() / 1e6 / rounds;
  const qsizetype lines = form.Memo2->document()->blockCount() - 1;

  clock.restart();
  QByteArray text;
  for (const char byte : data) {  // what re-setting the text for every byte costs
    text += QByteArray::number(static_cast<unsigned char>(byte)) + "\r\n";
    SetMemoText(*form.Memo2, text);
  }
  const double perByteMs = clock.nsecsElapsed() / 1e6;
  std::printf("binary Receive of 4096 bytes: %.1f ms with the listing set once (%lld lines); "
              "%.1f ms re-setting the text per byte\n",
              onceMs, static_cast<long long>(lines), perByteMs);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  inputThroughput();
  binaryListing();
  return 0;
}
