#pragma once
// Bytes moved by the event loop, for the commands without a window: a claimed port, the
// program's stdin and its stdout. Nothing here blocks without bound: a descriptor is read
// or written only when poll says it is ready (a write at most one pipe buffer at a time),
// and every queue has a bound its owner watches (full(), unsent()) to stop taking bytes,
// so a slow end holds the other back instead of growing memory or losing bytes.

#include "serial/PortChannel.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>

namespace commtest {

class TComm;

// Drops what a queue has written (its first offset bytes) once that is more than half of
// it, so neither the copy nor the queue grows with the stream.
void compact(QByteArray& queue, qsizetype& offset);

// Most bytes read from a port at one readiness, so stdout and stdin get their turns.
inline constexpr qsizetype kPortReadBurst = 64 * 1024;

// A description of its own for fd, opened again, that never waits: O_NONBLOCK on it leaves
// the one fd shares with the shell and other programs as it is. For a pipe or a terminal;
// -1 for anything else, or when it cannot be had. The caller closes it.
int unwaitingDescription(int fd);

// A descriptor written from a queue (stdout). Bytes are never dropped: write() always
// queues; full() tells the writer to stop giving more. A pipe or a terminal is written
// through a description of its own that never waits (the one it shares with other
// programs keeps its flags), a file or a device directly, anything else only when poll
// says it is ready, at most one pipe buffer at a time.
class OutputStream : public QObject {
  Q_OBJECT

 public:
  // fd stays the caller's; limit is the queue size at which full() turns true.
  OutputStream(int fd, qsizetype limit, QObject* parent = nullptr);
  ~OutputStream() override;
  void write(const QByteArray& bytes);
  bool full() const { return queued() >= limit_; }
  bool empty() const { return queued() == 0; }
  qsizetype queued() const { return queue_.size() - offset_; }

 signals:
  void room();     // full() turned false
  void drained();  // empty() turned true
  // The descriptor refused a write, or was a standard one closed when the program started
  // (Console.h): nothing more is written.
  void failed(const QString& why);

 private:
  void flush();  // writes while the descriptor is ready

  enum class Way : std::uint8_t { Unwaiting, Direct, Polled };
  int fd_;
  int own_ = -1;  // the description of its own, when it has one
  Way way_ = Way::Polled;
  qsizetype limit_;
  QByteArray queue_;
  qsizetype offset_ = 0;  // bytes of queue_ already written
  bool broken_ = false;
  QSocketNotifier notifier_;
};

// A descriptor read as bytes come (stdin), while reading is on.
class InputStream : public QObject {
  Q_OBJECT

 public:
  // fd stays the caller's. Reading starts off.
  explicit InputStream(int fd, QObject* parent = nullptr);
  void setReading(bool on);
  bool ended() const { return ended_; }

 signals:
  void received(const QByteArray& bytes);
  void finished();                  // end of file: nothing more comes
  void failed(const QString& why);  // a read failed (nothing more is read)

 private:
  void readSome();

  int fd_;
  bool ended_ = false;
  QSocketNotifier notifier_;
};

// An open port's read and write path, claimed from its component: what arrives is read as
// it comes (while reading is on), and queued bytes are handed to the driver as it takes
// them. A port the device has no descriptor for (the loopback plug) is polled instead.
// The component's poll goes on: it finds a device that is gone and tells its reporter.
class PortStream : public QObject {
  Q_OBJECT

 public:
  // comm must be open and outlive the stream; the claim is held until destruction.
  // Reading starts on. readBurst: most bytes read at one readiness before they are handed
  // on (a relay hands on small pieces, so both of its lines stay busy).
  explicit PortStream(TComm& comm, QObject* parent = nullptr, qsizetype readBurst = kPortReadBurst);
  ~PortStream() override;

  // Queues bytes to go out in order; they go as the driver takes them.
  void send(const QByteArray& bytes);
  qsizetype unsent() const { return out_.size() - offset_; }
  void setReading(bool on);

 signals:
  void received(const QByteArray& bytes);
  void sent();  // unsent() became 0
  // The device refused a write for another reason than being gone (which the component's
  // poll tells); nothing more is written.
  void failed(const QString& why);

 private:
  void readSome();
  void writeSome();
  void updateNotifiers();

  PortChannel::Claim claim_;
  QByteArray out_;
  qsizetype offset_ = 0;
  qsizetype readBurst_;
  bool reading_ = true;
  bool stopped_ = false;  // the device failed: nothing more is tried
  std::unique_ptr<QSocketNotifier> readable_, writable_;
  QTimer poll_;  // without a descriptor
};

}  // namespace commtest
