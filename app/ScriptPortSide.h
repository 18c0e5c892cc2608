#pragma once
// A script's port: an open component brought to the script engine's ScriptPort. Reads and
// writes go through the component's claimed channel (its taps, the capture log among them,
// see everything), lines and pulses through the component, set{} through its settings, and
// transfers through a TransferSession on the same open port.

#include "scripting/ScriptPort.h"
#include "serial/LinePulse.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace commtest {

class PortStream;
class TComm;
struct TransferHold;
namespace transfer {
class TransferSession;
}

class CommScriptPort final : public QObject, public scripting::ScriptPort {
 public:
  // comm must be open and outlive this port; logged gets each log() text after the
  // capture log has it (the run shows it with the script's output).
  CommScriptPort(TComm& comm, std::function<void(const QByteArray&)> logged);
  ~CommScriptPort() override;

  // The component's poll found the device gone: the script ends (failure() says so).
  void lost(const QString& why);
  // reset()'s sequence (--reset; empty: the script's reset() fails) and what tells the
  // reset to the port's records as it starts (the capture log moving on with it).
  void setReset(std::vector<LinePulse::Step> steps, std::function<void(const QString& steps)> told);

  void listen(scripting::PortListener* listener) override;
  QString failure() const override { return failure_; }
  void send(const QByteArray& bytes) override;
  qsizetype unsent() const override;
  scripting::PortResult setLine(scripting::PortLine line, bool on) override;
  void pulse(scripting::PortLine line, int ms, std::function<void(scripting::PortResult)> done) override;
  void reset(std::function<void(scripting::PortResult)> done) override;
  scripting::PortResult apply(const scripting::PortSettings& settings) override;
  void transfer(const scripting::TransferRequest& request, QByteArray unread,
                std::function<void(scripting::PortResult)> done) override;
  void cancel() override;
  void log(const QByteArray& text) override;

 private:
  void startStream();
  void fail(const QString& why);

  TComm& comm_;
  std::function<void(const QByteArray&)> logged_;
  scripting::PortListener* listener_ = nullptr;
  std::unique_ptr<PortStream> stream_;  // the claim while the script reads and writes
  QPointer<LinePulse> pulse_;
  std::vector<LinePulse::Step> resetSteps_;
  std::function<void(const QString&)> resetTold_;
  std::unique_ptr<TransferHold> hold_;  // a transfer's claim, while it runs
  std::unique_ptr<transfer::TransferSession> session_;
  QString failure_;
};

}  // namespace commtest
