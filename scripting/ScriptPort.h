#pragma once
// The seam between a script and its port: what the engine asks of the port it runs on,
// and how the port tells it what happened. The engine (ScriptEngine.h) knows nothing of
// components, devices or transfers; the command that runs scripts brings a port to this
// interface, and tests bring their own.
//
// Everything runs on the engine's thread. Operations that take time (a send, a pulse, a
// transfer) start here and run in that thread's event loop, which the engine runs while
// the script waits; the port tells its listener when something changed.

#include "serial/LineSettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace commtest::scripting {

// How a call on the port came out: done; failed (the script gets false and why); or the
// script's own fault (a wrong argument the port found, such as an unknown protocol: raised
// as an error at the script's line).
struct PortResult {
  enum class Kind : std::uint8_t { Done, Failed, Fault };
  Kind kind = Kind::Done;
  QString why;
  static PortResult done() { return {}; }
  static PortResult failed(QString why) { return {Kind::Failed, std::move(why)}; }
  static PortResult fault(QString why) { return {Kind::Fault, std::move(why)}; }
};

enum class PortLine : std::uint8_t { Dtr, Rts, Break };

// Flow control as the command line's --flow names it: hard = RTS/CTS, soft = XON/XOFF.
enum class Flow : std::uint8_t { None, Hard, Soft };

// set{...}: what is given changes, the rest stays.
struct PortSettings {
  std::optional<std::uint32_t> baud;  // bits per second
  std::optional<TDataBits> dataBits;
  std::optional<TParity> parity;
  std::optional<TStopBits> stopBits;
  std::optional<Flow> flow;
};

// send_file() and receive_file(): a path and the protocol as the script named it.
struct TransferRequest {
  bool sending = true;
  QString path;
  QString protocol;
};

class PortListener {
 public:
  virtual ~PortListener() = default;
  // Bytes the port received (never empty), in order, while it is reading.
  virtual void received(QByteArrayView bytes) = 0;
  // Something the engine may wait for changed: bytes went out, a pulse or transfer ended,
  // the port failed.
  virtual void changed() = 0;
};

class ScriptPort {
 public:
  virtual ~ScriptPort() = default;
  // Where arrivals and changes go from now on; reading starts.
  virtual void listen(PortListener* listener) = 0;
  // Why the port cannot be used any more (the device went away, refused a write); "" while
  // it can. Once not "", the script ends.
  virtual QString failure() const = 0;
  // Queues bytes to go out in order; unsent() counts those the driver has not taken yet.
  virtual void send(const QByteArray& bytes) = 0;
  virtual qsizetype unsent() const = 0;
  virtual PortResult setLine(PortLine line, bool on) = 0;
  // Turns line (DTR, RTS) to its opposite for ms and back, or holds a break for ms; done
  // is called once with how it ended (a pulse refused at once: before this returns).
  virtual void pulse(PortLine line, int ms, std::function<void(PortResult)> done) = 0;
  // reset(): the board's reset sequence as the run was given it (the pulses of --reset, or
  // the terminal's Reset board), a capture log moving on to a new file as it starts; done
  // is called once with how it ended. A port given no sequence fails it.
  virtual void reset(std::function<void(PortResult)> done) {
    done(PortResult::failed(QStringLiteral("no reset sequence was given")));
  }
  virtual PortResult apply(const PortSettings& settings) = 0;
  // Runs a transfer over the port; done is called once with how it ended. While it runs
  // the port's arrivals go to the transfer, not to the listener; bytes already received
  // and not read by the script are handed to the transfer first (its peer's first request
  // may be among them).
  virtual void transfer(const TransferRequest& request, QByteArray unread, std::function<void(PortResult)> done) = 0;
  // Ends a running pulse or transfer at once (the script is being stopped); its done is
  // still called.
  virtual void cancel() = 0;
  // log(text): into the capture log and where the run shows the script's output.
  virtual void log(const QByteArray& text) = 0;
};

}  // namespace commtest::scripting
