#pragma once
// A file transfer run from the terminal's Transfer menu, on the window's own component: the
// port is claimed for the transfer's length (the component's receive events wait, and a
// send from the send bar is refused meanwhile), the session runs in the window's event
// loop, its progress shows in the progress row with Cancel. Its start and its end ("YMODEM
// send of fw.bin started", then how it ended) are events of the port (Transfer), so the
// views and the capture log tell them in line with the data; a protocol's own bytes do not
// show; a raw send shows as the send bar's sent data does (when Sent data is on): its
// records, the bytes the driver took.

#include "serial/PortChannel.h"
#include "serial/Record.h"
#include "transfer/TransferSession.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace commtest {

class TComm;
class TransferProgress;

class TerminalTransfer : public QObject {
  Q_OBJECT

 public:
  // Where a transfer shows in the views: lines of the window's own (what a transfer made
  // known though nothing failed: a link followed), a raw send's bytes as sent data, and
  // whether sent data shows now.
  struct Shown {
    std::function<void(const QString& text, bool done)> notice;
    std::function<void(QByteArrayView bytes, WallClock::time_point at)> sent;
    std::function<bool()> showSent;
  };
  // comm and progress must outlive this object.
  TerminalTransfer(TComm& comm, Shown shown, TransferProgress& progress, QObject* parent = nullptr);
  // A transfer still running is abandoned (see abandon()).
  ~TerminalTransfer() override;

  // Starts job on the open port; before: bytes already read from it that the transfer
  // reads first (a script's unread ones, among them the receiver's first request). False,
  // with why, when it cannot: the port is closed, a transfer runs, or a send holds the port.
  bool start(const transfer::TransferJob& job, QString& why, QByteArray before = {});
  // The user's Cancel (the peer is told: CAN CAN, ZMODEM's abort); finished() follows.
  void cancel();
  // Ends a running transfer at once, sending nothing more (a file being received is
  // removed): for a port that closed under it. finished() follows with why.
  void abandon(const QString& why);
  bool running() const { return running_ != nullptr; }
  // The status of the running transfer, else of the last one.
  const transfer::TransferStatus& status() const;

 signals:
  // The transfer ended: ok when it completed; line says how ("YMODEM: sent fw.bin: 1,024
  // bytes in 1.2 s (0.9 kB/s)", or what failed and why).
  void finished(bool ok, const QString& line);

 private:
  struct Running;
  // While a raw send runs: its sent records into the view.
  class RawEcho : public RecordSink {
   public:
    explicit RawEcho(TerminalTransfer& owner) : owner_(owner) {}
    void record(const Record& record) override;

   private:
    TerminalTransfer& owner_;
  };
  void ended();
  void finish(bool ok, const QString& line, bool raw);
  // Shows bytes of a raw send (that went out at) as sent data, whole lines at a time, each
  // with the time its first byte went out; end shows what is held.
  void echoSent(QByteArrayView bytes, WallClock::time_point at, bool end);

  TComm& comm_;
  Shown shown_;
  TransferProgress& progress_;
  std::unique_ptr<Running> running_;
  transfer::TransferStatus last_;
  RawEcho rawEcho_{*this};
  QByteArray echoHeld_;
  WallClock::time_point echoHeldAt_;  // when the first of echoHeld_ went out
};

}  // namespace commtest
