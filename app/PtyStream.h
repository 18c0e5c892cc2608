#pragma once
// A pseudo-terminal made for an application (device/PtyMaster) moved by the event loop:
// what the application writes is read as it comes, its settings changes are told, and
// queued bytes are handed to it as it takes them. Like the streams of ByteStreams.h it
// never blocks and its queue has a bound its owner watches (full()).

#include "device/PtyMaster.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

namespace commtest {

class PtyStream : public QObject {
  Q_OBJECT

 public:
  // pty stays the caller's and must outlive the stream. Reading starts on; limit is the
  // queue size at which full() turns true.
  PtyStream(PtyMaster& pty, qsizetype limit, QObject* parent = nullptr);

  // Queues bytes for the application; they go as it takes them. Bytes queued while no
  // application holds the pty are dropped, as they would be on a line nobody listens to:
  // a later application must not read them as new.
  void send(const QByteArray& bytes);
  qsizetype unsent() const { return out_.size() - offset_; }
  bool full() const { return unsent() >= limit_; }
  void setReading(bool on);
  // An application holds the pty open now.
  bool present() { return pty_.applicationPresent(); }
  PtyMaster& pty() { return pty_; }

 signals:
  void received(const QByteArray& bytes);
  void settingsChanged();
  void opened();          // an application opened the pty (the first, or again after all had closed)
  void closed();          // the application's last descriptor of the pty was closed
  void room();            // full() turned false
  void failed(const QString& why);  // the master failed (nothing more is read or written)

 private:
  void readSome();
  void writeSome();
  void watchOpens();
  void update();

  PtyMaster& pty_;
  qsizetype limit_;
  QByteArray out_;
  qsizetype offset_ = 0;
  bool reading_ = true;
  bool hungUp_ = false;    // no application holds the slave: the master is not read until one opens it
  bool stopped_ = false;   // the master failed
  QSocketNotifier readable_, writable_, watch_;
};

}  // namespace commtest
