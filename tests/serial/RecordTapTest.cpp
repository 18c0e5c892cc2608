// The port's one tap: every read and every piece of a write the driver took is one record,
// handed once to every sink in the order things passed, with times that never go back; on
// a real pty with a stream offered at 20 MB/s one way and the component sending the other
// way meanwhile, and a write the far side holds back.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <random>
#include <thread>

#include "device/PortNames.h"
#include "serial/TComm1.h"
#include "tests/support/FakeCommDevice.h"
#include "tests/support/PtyPair.h"
#include "tests/support/RecordingReporter.h"
#include "tests/support/Records.h"
#include "tests/support/RunUntil.h"

namespace commtest {
namespace {

using namespace std::chrono_literals;

QByteArray randomBytes(qsizetype size, unsigned seed) {
  QByteArray bytes(size, '\0');
  std::mt19937 random(seed);
  for (char& c : bytes) c = static_cast<char>(random() % 256);
  return bytes;
}

// Writes bytes to fd, no faster than bytesPerSecond.
void offer(int fd, const QByteArray& bytes, double bytesPerSecond, const std::atomic<bool>& stop) {
  const auto start = std::chrono::steady_clock::now();
  qsizetype done = 0;
  while (done < bytes.size() && !stop) {
    const auto due = start + std::chrono::duration<double>(static_cast<double>(done) / bytesPerSecond);
    std::this_thread::sleep_until(due);
    pollfd room{fd, POLLOUT, 0};
    if (::poll(&room, 1, 100) <= 0) continue;
    const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(std::min<qsizetype>(bytes.size() - done, 16384)));
    if (n > 0) done += n;
  }
}

// Reads fd until want bytes came or stop.
QByteArray drain(int fd, qsizetype want, const std::atomic<bool>& stop) {
  QByteArray got;
  char buffer[65536];
  while (got.size() < want && !stop) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 100) <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, n);
  }
  return got;
}

TEST(RecordTap, EveryReadAndWriteReachesEverySinkOnceInOrderUnderA20MBsStream) {
  const QByteArray incoming = randomBytes(8 << 20, 7);
  const QByteArray outgoing = randomBytes(2 << 20, 8);
  test::PtyPair pty;
  PortDirectory ports;
  ports.setOverride(1, pty.slavePath());
  TComm comm;
  comm.SetPortDirectory(&ports);
  comm.SetCommPort(TComPortNumber::pnCOM1);
  comm.SetBaudRate(TBaudRate::br115200);
  comm.SetRThreshold(1);
  comm.SetOnReceiveData([](QObject*) {});  // live receive reads; the sinks have the records
  comm.SetLiveReceive(true);
  comm.Channel().setPortIndex(1);
  test::RecordLog sinks[3];
  for (test::RecordLog& sink : sinks) comm.AddTap(&sink);
  const MonoClock::time_point started = MonoClock::now();
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.PortOpen());

  std::atomic<bool> stop = false;
  QByteArray atPeer;
  std::thread writer([&] { offer(pty.master(), incoming, 20e6, stop); });
  std::thread reader([&] { atPeer = drain(pty.master(), outgoing.size(), stop); });
  qsizetype queued = 0;
  QTimer sender;
  QObject::connect(&sender, &QTimer::timeout, [&] {
    if (queued == outgoing.size()) return;
    const qsizetype part = std::min<qsizetype>(16384, outgoing.size() - queued);
    ASSERT_TRUE(comm.SendText(outgoing.mid(queued, part)));
    queued += part;
  });
  sender.start(2);
  const bool all = test::runUntil([&] {
    return sinks[0].bytes(Direction::Received).size() >= incoming.size() && queued == outgoing.size();
  }, 60000);
  sender.stop();
  comm.SetPortOpen(false);
  stop = true;
  writer.join();
  reader.join();
  ASSERT_TRUE(all) << sinks[0].bytes(Direction::Received).size() << " of " << incoming.size() << " bytes read";
  const MonoClock::time_point ended = MonoClock::now();

  const std::vector<Record>& first = sinks[0].records;
  EXPECT_TRUE(sinks[0].bytes(Direction::Received) == incoming) << "each read once, none lost or repeated";
  EXPECT_TRUE(sinks[0].bytes(Direction::Sent) == outgoing);
  EXPECT_TRUE(atPeer == outgoing) << "a sent record is what reached the line";
  MonoClock::time_point last = started;
  std::size_t reads = 0, writes = 0;
  for (const Record& r : first) {
    EXPECT_GE(r.monotonic, last) << "a record older than the one before it";
    last = r.monotonic;
    EXPECT_EQ(r.port, 1);
    if (r.kind != RecordKind::Data) continue;
    EXPECT_FALSE(r.bytes.isEmpty());
    ++(r.direction == Direction::Received ? reads : writes);
  }
  EXPECT_LE(last, ended);
  EXPECT_GT(reads, 1u);
  EXPECT_GE(writes, static_cast<std::size_t>(outgoing.size() / 16384)) << "a record per piece the driver took: one or more a write";
  EXPECT_EQ(first.front().event, TapEvent::Opened);
  EXPECT_EQ(first.back().event, TapEvent::Closed);
  for (const test::RecordLog& other : {std::cref(sinks[1]), std::cref(sinks[2])}) {
    ASSERT_EQ(other.records.size(), first.size()) << "every sink gets every record";
    for (std::size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(other.records[i].monotonic, first[i].monotonic) << i;
      EXPECT_EQ(other.records[i].wall, first[i].wall) << i;
      EXPECT_TRUE(other.records[i].bytes.constData() == first[i].bytes.constData()) << "the bytes are shared, not copied";
    }
  }
  for (test::RecordLog& sink : sinks) comm.RemoveTap(&sink);
}

// A write the far side holds back is told a piece at a time, as the driver takes each: the
// peer starts reading only once the first piece was heard (the pty holds a few KiB), so the
// write can end only if its pieces are told while it runs. In order, they are its bytes.
TEST(RecordTap, AWriteIsToldAPieceAtATimeAsTheDriverTakesIt) {
  const QByteArray outgoing = randomBytes(256 << 10, 9);
  test::PtyPair pty;
  PortDirectory ports;
  ports.setOverride(1, pty.slavePath());
  test::RecordingReporter reporter;
  TComm comm;
  comm.SetReporter(&reporter);
  comm.SetPortDirectory(&ports);
  comm.SetCommPort(TComPortNumber::pnCOM1);
  struct Pieces : RecordSink {
    std::vector<QByteArray> sent;
    std::atomic<bool> heard = false;
    void record(const Record& r) override {
      if (r.kind != RecordKind::Data || r.direction != Direction::Sent) return;
      sent.push_back(r.bytes);
      heard = true;
    }
  } pieces;
  comm.AddTap(&pieces);
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.PortOpen());
  // Without a piece told, the held write stalls and is given up; once one was, it waits.
  reporter.waitStalled = true;
  reporter.onProgress = [&](std::uint32_t, std::uint32_t, bool stalled) { return !stalled || pieces.heard; };

  std::atomic<bool> stop = false;
  QByteArray atPeer;
  std::thread reader([&] {
    while (!pieces.heard && !stop) std::this_thread::sleep_for(1ms);
    atPeer = drain(pty.master(), outgoing.size(), stop);
  });
  const bool sent = comm.SendText(outgoing);
  if (!sent) stop = true;
  reader.join();
  comm.RemoveTap(&pieces);
  ASSERT_TRUE(sent) << comm.LastSend().sent << " of " << outgoing.size() << " bytes went out";
  ASSERT_GE(pieces.sent.size(), 2u);
  EXPECT_LT(pieces.sent.front().size(), outgoing.size()) << "the first piece was told before the rest went";
  QByteArray joined;
  for (const QByteArray& piece : pieces.sent) {
    EXPECT_FALSE(piece.isEmpty());
    joined += piece;
  }
  EXPECT_TRUE(joined == outgoing) << "the pieces in order are the write's bytes";
  EXPECT_TRUE(atPeer == outgoing);
}

// A sink may take itself or another off, or add one, while it hears a record: those taken
// off hear nothing more, one added hears from the next record on.
TEST(RecordTap, SinksMayComeAndGoWhileARecordIsHandedOut) {
  test::FakePort port;
  TComm comm;
  comm.SetPortDirectory(&port.directory);
  comm.SetPortOpen(true);
  test::RecordLog later, removed;
  struct Changing : RecordSink {
    TComm* comm = nullptr;
    RecordSink *remove = nullptr, *add = nullptr;
    int heard = 0;
    void record(const Record&) override {
      if (++heard != 1) return;
      comm->RemoveTap(remove);
      comm->RemoveTap(this);
      comm->AddTap(add);
    }
  } changing;
  changing.comm = &comm;
  changing.remove = &removed;
  changing.add = &later;
  comm.AddTap(&changing);
  comm.AddTap(&removed);
  comm.SetDTREnabled(true);
  comm.SetDTREnabled(false);
  EXPECT_EQ(changing.heard, 1);
  EXPECT_TRUE(removed.records.empty()) << "taken off before its turn";
  ASSERT_EQ(later.records.size(), 1u);
  EXPECT_EQ(later.records[0].detail, "off");
  comm.RemoveTap(&later);
}

}  // namespace
}  // namespace commtest
