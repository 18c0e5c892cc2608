// component_bench: figures for the component and the window, measured in-process
// (offscreen platform unless QT_QPA_PLATFORM says otherwise).
//   - the window's binary Receive of 4096 and of 256 bytes, and their time ratio;
//   - Comm1ReceiveData appending 4 KB chunks while Memo2 grows to 1 MB;
//   - one poll tick with a pty port open and idle;
//   - TComm::Input draining a pty that a writer thread fills;
//   - a pyserial peer writing as fast as it can while RThreshold 1 and an OnReceiveData
//     handler drain it through the real 100 ms poll;
//   - the same drain of 1 MiB written into a pty, read directly and through ser2net over
//     loopback TCP (rfc2217://), what ser2net alone delivers to a plain socket, and one
//     poll tick on an idle network port;
//   - bursts larger than a network port's queue after quiet, taken by live receive;
//   - the longest the component's thread was kept from its events by an open on a server
//     that accepts and never answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTimer>

#include <functional>
#include <random>
#include <thread>

#include "app/Unit1.h"
#include "bench/Figures.h"
#include "framework/Decoders.h"
#include "tests/support/CommOnPty.h"
#include "tests/support/Heartbeat.h"
#include "tests/support/MappedPort.h"
#include "tests/support/NetServers.h"
#include "tests/support/PtyPair.h"

using namespace commtest;
using bench::figure;
using bench::median;

namespace {

// Median time of the window's binary Receive when `bytes` bytes wait on the loopback plug.
double binaryReceiveMs(TForm1& form, int bytes) {
  QByteArray data(bytes, '\0');
  for (int i = 0; i < bytes; ++i) data[i] = static_cast<char>(i);
  std::vector<double> samples;
  for (int round = 0; round < 21; ++round) {
    form.Comm1->SendText(data);
    QElapsedTimer clock;
    clock.start();
    form.Button3->click();
    samples.push_back(clock.nsecsElapsed() / 1e6);
  }
  return median(samples);
}

void binaryReceive() {
  test::MappedPort loop(1, "loop");
  TForm1 form;
  form.show();
  form.Button1->click();
  form.Check1->setChecked(true);
  form.Edit1->setText("0");
  const double small = binaryReceiveMs(form, 256);
  const double large = binaryReceiveMs(form, 4096);
  figure("binary Receive of 256 bytes into Memo2", small, "ms", 3);
  figure("binary Receive of 4096 bytes into Memo2", large, "ms", 3);
  figure("binary Receive time ratio 4096/256 (16 is linear)", large / small, "x", 1);
  // Where the time goes: the window's own part, the listing, against Qt's text document
  // taking the same lines. The document's block tree makes n lines cost more than n times
  // one line, and the Receive inherits that.
  const auto listingOf = [](int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>(i);
    return bytes;
  };
  const auto medianMs = [](const std::function<void()>& work) {
    std::vector<double> samples;
    for (int round = 0; round < 21; ++round) {
      QElapsedTimer clock;
      clock.start();
      work();
      samples.push_back(clock.nsecsElapsed() / 1e6);
    }
    return median(samples);
  };
  const QByteArray bytes256 = listingOf(256), bytes4096 = listingOf(4096);
  const DecimalLines decimal;
  const double listing256 = medianMs([&] { decimal.feed(bytes256); });
  const double listing4096 = medianMs([&] { decimal.feed(bytes4096); });
  figure("  of which the listing (DecimalLines) 4096/256 ratio", listing4096 / listing256, "x", 1);
  const QString text256 = decimal.feed(bytes256), text4096 = decimal.feed(bytes4096);
  const auto setIntoDocument = [](const QString& text) {
    QTextDocument document;  // laid out as a memo lays out its text
    document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
    document.setPlainText(text);
  };
  const double document256 = medianMs([&] { setIntoDocument(text256); });
  const double document4096 = medianMs([&] { setIntoDocument(text4096); });
  figure("  Qt's text document given the same lines: 4096/256 ratio", document4096 / document256, "x", 1);
}

void receiveDataAppends() {
  test::MappedPort loop(1, "loop");
  TForm1 form;
  form.show();
  form.Button1->click();
  QByteArray chunk;
  while (chunk.size() < 4096) chunk += "received text, one line of sixty-four bytes: 0123456789abc\r\n";
  chunk.truncate(4096);
  constexpr int chunks = 256;  // 1 MiB in all
  std::vector<double> ms;
  for (int i = 0; i < chunks; ++i) {
    form.Comm1->SendText(chunk);
    QElapsedTimer clock;
    clock.start();
    form.Comm1ReceiveData(form.Comm1);
    ms.push_back(clock.nsecsElapsed() / 1e6);
    QCoreApplication::processEvents();  // let the memo lay out and paint as it would
  }
  std::vector<double> first(ms.begin(), ms.begin() + 8), last(ms.end() - 8, ms.end());
  const double firstMs = median(first), lastMs = median(last);
  figure("Comm1ReceiveData 4 KB append, Memo2 empty (median of 8)", firstMs, "ms", 3);
  figure("Comm1ReceiveData 4 KB append, Memo2 at 1 MB (median of 8)", lastMs, "ms", 3);
  figure("Comm1ReceiveData append cost ratio last/first (1 is flat)", lastMs / firstMs, "x", 2);
  figure("Memo2 size after the appends", form.receiveBox().text().size() / 1048576.0, "MiB", 2);
}

// Median time of one poll tick with the component's port open on target and idle.
double idleTickUs(const std::string& target) {
  test::CommOnPath onTarget(target);
  TComm& comm = onTarget.comm;
  comm.SetPortOpen(true);
  std::vector<double> us;
  for (int i = 0; i < 5000; ++i) {
    QElapsedTimer clock;
    clock.start();
    comm.PollTick();
    us.push_back(clock.nsecsElapsed() / 1e3);
  }
  return median(us);
}

void idlePollTick() {
  test::PtyPair pty;
  figure("one poll tick, pty port open and idle (median of 5000)", idleTickUs(pty.slavePath()), "us", 1);
}

void inputDrain() {
  test::PtyPair pty;
  test::CommOnPath onPty(pty.slavePath());
  TComm& comm = onPty.comm;
  comm.SetPortOpen(true);
  constexpr std::size_t total = 8 << 20;
  std::thread writer([&] {
    std::vector<unsigned char> chunk(4096);
    for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>((sent + i) % 251);
      pty.writeToDevice(chunk);
    }
  });
  QElapsedTimer clock;
  clock.start();
  std::size_t got = 0, wrong = 0;
  qint64 longestNs = 0;
  while (got < total && clock.elapsed() < 60000) {
    QElapsedTimer one;
    one.start();
    const QByteArray part = comm.Input();
    longestNs = std::max(longestNs, one.nsecsElapsed());
    for (qsizetype i = 0; i < part.size(); ++i)
      wrong += static_cast<unsigned char>(part[i]) != (got + static_cast<std::size_t>(i)) % 251;
    got += static_cast<std::size_t>(part.size());
  }
  const double seconds = clock.nsecsElapsed() / 1e9;
  writer.join();
  figure("Input draining a pty (8 MiB from a writer thread)", got / seconds / 1e6, "MB/s", 1);
  figure("Input draining a pty: bytes lost or wrong", double(total - got + wrong), "bytes", 0);
  figure("Input draining a pty: longest single Input call", longestNs / 1e6, "ms", 3);
}

void peerThroughPoll() {
  constexpr qsizetype total = 1 << 20;
  QByteArray data(total, '\0');
  std::mt19937 random(7);
  for (char& c : data) c = static_cast<char>(random() & 0xFF);

  test::SocatPair pair;
  test::CommOnPath onPair(pair.devicePath());
  TComm& comm = onPair.comm;
  comm.PollTimer().start();  // delivered through the real 100 ms poll
  comm.SetBaudRate(TBaudRate::br115200);
  comm.SetPortOpen(true);
  comm.SetRThreshold(1);
  QByteArray got;
  QElapsedTimer sinceFirst;
  QEventLoop loop;
  comm.SetOnReceiveData([&](QObject*) {
    for (QByteArray part = comm.Input(); !part.isEmpty(); part = comm.Input()) {
      if (got.isEmpty()) sinceFirst.start();
      got += part;
    }
    if (got.size() >= total) loop.quit();
  });
  test::FileSendingPeer peer(PEER_SCRIPT, pair.peerPath(), data);
  QTimer::singleShot(120000, &loop, &QEventLoop::quit);
  loop.exec();
  const double seconds = sinceFirst.nsecsElapsed() / 1e9;
  comm.SendText("\x06");  // the peer may close now
  const auto result = peer.wait(std::chrono::seconds(30));
  qsizetype wrong = 0;
  for (qsizetype i = 0; i < std::min(got.size(), total); ++i) wrong += got[i] != data[i];
  figure("pyserial peer at full speed, drained by OnReceiveData (1 MiB)", got.size() / seconds / 1e3, "kB/s", 0);
  figure("pyserial peer at full speed: bytes lost or wrong", double(total - got.size() + wrong), "bytes", 0);
  if (result.exitCode != 0) std::printf("peer failed: %s\n", result.output.c_str());
}

// The component on target, drained by OnReceiveData through the real 100 ms poll while
// a thread writes 1 MiB of a counting pattern into pty's master: kB/s and bytes lost.
void drainThroughPoll(const char* what, const std::string& target, test::PtyPair& pty) {
  constexpr std::size_t total = 1 << 20;
  test::CommOnPath onTarget(target);
  TComm& comm = onTarget.comm;
  comm.PollTimer().start();
  comm.SetBaudRate(TBaudRate::br115200);
  comm.SetPortOpen(true);
  comm.SetRThreshold(1);
  QByteArray got;
  QElapsedTimer clock;
  QEventLoop loop;
  comm.SetOnReceiveData([&](QObject*) {
    for (QByteArray part = comm.Input(); !part.isEmpty(); part = comm.Input()) got += part;
    if (static_cast<std::size_t>(got.size()) >= total) loop.quit();
  });
  std::vector<unsigned char> data(total);
  for (std::size_t i = 0; i < total; ++i) data[i] = static_cast<unsigned char>(i % 251);
  clock.start();
  std::thread writer([&] { pty.writeToDevice(data); });
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  loop.exec();
  const double seconds = clock.nsecsElapsed() / 1e9;
  writer.join();
  qsizetype wrong = 0;
  for (qsizetype i = 0; i < std::min<qsizetype>(got.size(), total); ++i)
    wrong += static_cast<unsigned char>(got[i]) != data[static_cast<std::size_t>(i)];
  figure((std::string(what) + ", 1 MiB by OnReceiveData").c_str(), got.size() / seconds / 1e3, "kB/s", 0);
  figure((std::string(what) + ": bytes lost or wrong").c_str(), double(total - static_cast<std::size_t>(got.size()) + wrong),
         "bytes", 0);
}

// What ser2net itself delivers from the pty: its raw TCP port read by a plain blocking
// socket as fast as it goes, the ceiling of any client.
void ser2netAlone() {
  constexpr std::size_t total = 1 << 20;
  test::Ser2net server;
  const std::string target = server.socketTarget();
  const int port = std::stoi(target.substr(target.rfind(':') + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::printf("ser2net alone: cannot connect\n");
    ::close(fd);
    return;
  }
  const timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::vector<unsigned char> data(total, 0x55);
  QElapsedTimer clock;
  clock.start();
  std::thread writer([&] { server.pty().writeToDevice(data); });
  std::size_t got = 0;
  std::vector<char> buffer(65536);
  while (got < total) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  const double seconds = clock.nsecsElapsed() / 1e9;
  writer.join();
  ::close(fd);
  figure("pty at full speed via ser2net socket://, plain recv loop (1 MiB)", got / seconds / 1e3, "kB/s", 0);
}

// Three bursts of 600,000 random bytes written into pty's master, each after 400 ms of
// quiet, taken by live receive on target as the window's --live takes them.
void burstsThroughLive(const char* what, const std::string& target, test::PtyPair& pty) {
  constexpr qsizetype burst = 600000, bursts = 3, total = burst * bursts;
  test::CommOnPath onTarget(target);
  TComm& comm = onTarget.comm;
  comm.PollTimer().start();
  comm.SetLiveReceive(true);
  comm.SetRThreshold(1);
  QByteArray got;
  QEventLoop loop;
  comm.SetOnReceiveData([&](QObject*) {
    got += comm.Input();
    if (got.size() >= total) loop.quit();
  });
  comm.SetPortOpen(true);
  QByteArray data(total, '\0');
  std::mt19937 random(11);
  for (char& c : data) c = static_cast<char>(random() & 0xFF);
  std::thread writer([&] {
    for (qsizetype start = 0; start < total; start += burst) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      pty.writeToDevice(std::vector<unsigned char>(data.begin() + start, data.begin() + start + burst));
    }
  });
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  loop.exec();
  writer.join();
  qsizetype wrong = 0;
  for (qsizetype i = 0; i < std::min(got.size(), total); ++i) wrong += got[i] != data[i];
  figure((std::string(what) + ": bytes lost or wrong").c_str(), double(total - got.size() + wrong), "bytes", 0);
}

// SetPortOpen(true) on a server that accepts and never answers: it fails after the
// connect time-out, and a 20 ms timer on the same thread beats on meanwhile.
void stallWhileOpening() {
  const test::SilentServer silent;
  test::CommOnPath onServer(silent.target());
  const test::Heartbeat heartbeat;
  try {
    onServer.comm.SetPortOpen(true);
  } catch (const ECommError&) {
  }
  figure("open on a server that never answers: longest event-loop stall", double(heartbeat.worstLateMs()), "ms", 0);
}

void networkPort() {
  {
    test::PtyPair pty;
    drainThroughPoll("pty at full speed, read directly", pty.slavePath(), pty);
  }
  {
    test::Ser2net server;
    drainThroughPoll("pty at full speed via ser2net rfc2217://", server.rfc2217Target(), server.pty());
  }
  ser2netAlone();
  {
    test::Ser2net server;
    burstsThroughLive("bursts after quiet via ser2net rfc2217://, live", server.rfc2217Target(),
                      server.pty());
  }
  stallWhileOpening();
  test::Ser2net server;
  figure("one poll tick, rfc2217:// port open and idle (median of 5000)", idleTickUs(server.rfc2217Target()), "us",
         1);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  binaryReceive();
  receiveDataAppends();
  idlePollTick();
  inputDrain();
  peerThroughPoll();
  networkPort();
  return 0;
}
