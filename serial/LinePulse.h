#pragma once
// Pulses on a component's output lines, timed by the event loop so that nothing waits:
// DTR or RTS goes to the opposite of its state for a while and back (the reset sequence
// many boards wire to DTR and RTS), or the transmit line is held in break for a while.
// The window, the line monitor and the command line's --pulse all use it.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <vector>

namespace commtest {

class TComm;

class LinePulse : public QObject {
  Q_OBJECT

 public:
  enum class Line : std::uint8_t { Dtr, Rts, Break };
  struct Step {
    Line line;
    int ms;  // how long the line stays changed
    bool operator==(const Step&) const = default;
  };

  // Pulses comm's lines. Once comm is destroyed, a pulse still running only ends.
  explicit LinePulse(TComm& comm, QObject* parent = nullptr);
  ~LinePulse() override;

  // Runs the steps one after the other. DTR and RTS are written through the component (so
  // its taps and DTREnabled/RTSEnabled follow); the state a pulse starts from is the line
  // as the driver reports it where it can, else the component's last written value. A
  // break goes to the device. False, with nothing done, while the port is closed or a
  // pulse runs; finished(true) once every line is back. A line the device refuses (a
  // pseudo-terminal has no DTR or RTS, a plain TCP port no break) ends the pulse at once,
  // false from start() when it is the first step's, with failure() saying why.
  bool start(std::vector<Step> steps);
  // Why the last pulse ended early ("/dev/pts/3 is a pseudo-terminal: it has no DTR line");
  // "" when it ran, runs, or was cancelled.
  const QString& failure() const { return failure_; }
  // The line whose drive failed, when failure() says why.
  Line failedLine() const { return failedLine_; }
  // "DTR", "RTS", "break".
  static QString lineName(Line line);
  // Whether comm's device can drive the DTR and RTS lines of steps, asked by writing each
  // line as it is now (nothing changes on the line): "" when it can, else why not, with
  // the line in refused. A break is not tried (it would be sent).
  static QString probe(TComm& comm, const std::vector<Step>& steps, Line* refused = nullptr);
  bool running() const { return timer_.isActive(); }
  // Puts the line of the running step back at once and ends the pulse (finished(false)).
  void cancel();

  // DTR or RTS as driven now: the line as the driver reports it where it can, else the
  // component's last written value (a break: false).
  static bool lineOn(const TComm& comm, Line line);

  // "dtr=100,rts=50" → steps; nullopt when malformed (each MS 1…60000).
  static std::optional<std::vector<Step>> parse(const QString& text);
  // steps as parse() reads them: "dtr=100,rts=50".
  static QString format(const std::vector<Step>& steps);

 signals:
  // The pulse ended: true when every step ran, false when cancelled or the port failed.
  void finished(bool ok);

 private:
  bool begin();  // starts steps_.front()
  void end();    // ends steps_.front() and starts the next
  bool drive(Line line, bool on);

  QPointer<TComm> comm_;
  std::vector<Step> steps_;
  bool restore_ = false;  // the state the running step's line goes back to
  QString failure_;
  Line failedLine_ = Line::Dtr;
  QTimer timer_;
};

}  // namespace commtest
