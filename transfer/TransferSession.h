#pragma once
// One file transfer over a port, run from the Qt event loop of the thread that owns it: the
// command line's --send-file/--receive-file and the terminal's Transfer menu both run one.
//
// It never blocks that thread: arrivals are watched with a notifier on the port's poll
// handle (every 10 ms where the port has none), writes wait at most about 50 ms for room
// (PortWriter), and the protocol's timeouts are timers. Use:
//
//   TransferSession session(port, job);            // port: a TransferPort held for the transfer
//   connect(&session, &TransferSession::progressed, ...);  // read session.status()
//   connect(&session, &TransferSession::finished, ...);    // status().result says how it ended
//   session.start();
//   ... session.cancel();                           // the user's Cancel, at any time
//
// XMODEM, YMODEM (XYModem.h) and Kermit (Kermit.h) are the program's own engines. Raw sends the file's bytes
// exactly, optionally pausing after each byte or each line. ZMODEM runs lrzsz's sz or rz as
// a child process whose standard input and output are relayed to and from the port. While
// a session runs it alone reads and writes the port; a raw send reads nothing (what arrives
// stays queued for whoever reads next).

#include "transfer/TransferPort.h"
#include "transfer/XYModem.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace commtest::transfer {

enum class Protocol : std::uint8_t { Raw, Xmodem, Xmodem1k, Ymodem, Zmodem, Kermit };
enum class Direction : std::uint8_t { Send, Receive };

// "raw", "xmodem", "xmodem-1k", "ymodem", "zmodem", "kermit" (any case) ↔ Protocol.
std::optional<Protocol> protocolNamed(const QString& name);
const char* protocolName(Protocol protocol);
// XMODEM is one file; YMODEM, ZMODEM and Kermit receive into a folder and may send several.
bool carriesNames(Protocol protocol);
// YMODEM and ZMODEM tell the receiver each file's size first: they send regular files only.
bool announcesSize(Protocol protocol);

struct TransferJob {
  Direction direction = Direction::Send;
  Protocol protocol = Protocol::Raw;
  std::vector<std::string> files;  // Send: the files, in order (raw and XMODEM: exactly one)
  std::string target;              // Receive: the file (XMODEM) or the folder (YMODEM, ZMODEM, Kermit)
  int charDelayMs = 0;             // raw: pause after each byte
  int lineDelayMs = 0;             // raw: pause after each LF (instead of the byte pause)
  bool trimPadding = false;        // XMODEM receive: drop trailing 0x1A bytes of the last block
  bool overwrite = false;          // receive: an existing file may be replaced
  Timing timing;                   // XMODEM, YMODEM and Kermit
};

// Where a transfer stands; final once finished() was emitted.
struct TransferStatus {
  Result result = Result::Running;
  std::string why;                      // one line for a person when it failed
  std::string name;                     // the file being transferred (its path when sending)
  std::uint64_t bytes = 0;              // file bytes confirmed (XMODEM/YMODEM/Kermit), handed to the driver (raw), relayed (ZMODEM)
  std::optional<std::uint64_t> total;   // bytes to send, when known
  std::uint32_t retries = 0;            // blocks (Kermit: packets) sent or asked for again
  std::vector<std::string> files;       // files completed: sent, or written (their paths)
  std::vector<std::string> notices;     // what a person should know though nothing failed, each once
  std::vector<std::uint8_t> trailing;   // XMODEM/YMODEM: read after the protocol's last byte, the next reader's
  std::int64_t elapsedMs = 0;           // since start()
};

class TransferSession : public QObject {
  Q_OBJECT
 public:
  // port must outlive the session; nothing is read or written before start().
  TransferSession(TransferPort& port, TransferJob job, QObject* parent = nullptr);
  // A transfer still running is abandoned: nothing more is sent (a ZMODEM child is killed),
  // and a file being received is removed.
  ~TransferSession() override;

  // Starts the transfer once; it runs in the event loop. A file that cannot be opened, or
  // lrzsz missing, ends it at once (finished() is emitted from the event loop).
  void start();
  // The user's Cancel: XMODEM/YMODEM send CAN CAN, Kermit an error packet, ZMODEM the abort
  // sequence, raw stops.
  // The result is Cancelled. Nothing once finished.
  void cancel();
  bool running() const { return started_ && status_.result == Result::Running; }
  const TransferStatus& status() const { return status_; }
  const TransferJob& job() const { return job_; }

 signals:
  // The status moved on; at most ten times a second.
  void progressed();
  // The transfer ended, once; the port's driver has every byte it was to send.
  void finished();

 public:
  // The runners' side: each protocol's runner reports through these.
  class Runner;
  TransferStatus& mutableStatus() { return status_; }
  void noteProgress();
  // The outcome is decided though the runner stays a while (to answer a repeat of its last
  // packet): the transfer's time ends here.
  void settle();
  void end(Result result, std::string why);

 private:
  TransferPort& port_;
  TransferJob job_;
  TransferStatus status_;
  std::unique_ptr<Runner> runner_;
  QElapsedTimer clock_;
  qint64 lastProgressMs_ = -1000;
  qint64 settledMs_ = -1;
  bool started_ = false;
};

class TransferSession::Runner {
 public:
  virtual ~Runner() = default;
  virtual void start() = 0;
  virtual void cancel() = 0;
};

// The runners: XMODEM and YMODEM (EngineRunner.cpp), raw (RawRunner.cpp), ZMODEM (Lrzsz.cpp).
std::unique_ptr<TransferSession::Runner> makeEngineRunner(TransferSession& session, TransferPort& port);
std::unique_ptr<TransferSession::Runner> makeRawRunner(TransferSession& session, TransferPort& port);
std::unique_ptr<TransferSession::Runner> makeZmodemRunner(TransferSession& session, TransferPort& port);

}  // namespace commtest::transfer
