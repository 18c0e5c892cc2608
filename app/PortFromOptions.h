#pragma once
// The port a run opens from the command line's options, the same way for every command
// without a window (--send/--expect, --pipe, --send-file/--receive-file, --plot) and for
// the windows: DEVICE as COM1 of a port directory of the run's own (nothing of the process
// is changed), the line settings, --reconnect, the open, one text for a failed open, one
// policy for settings the driver refused, then --dtr, --rts and --pulse, and the --log
// that records what passes.

#include "app/CommandLine.h"

#include "device/PortNames.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace commtest {

class CaptureLog;
class TComm;
struct OpenError;

// What a run does with its port, which decides what refused line settings do to it.
enum class PortUse : std::uint8_t {
  Sends,    // it puts bytes on the line (a send, a pipe, a transfer): refused settings fail it
  Watches,  // it only reads, or a person decides (a window): they are told and it goes on
};

class PortFromOptions {
 public:
  // The options are copied. DEVICE, when given, is COM1 of ports() from now on.
  explicit PortFromOptions(const CommandLine& options);
  PortFromOptions(const PortFromOptions&) = delete;
  PortFromOptions& operator=(const PortFromOptions&) = delete;

  const CommandLine& options() const { return options_; }
  // Where the run's lines about its port go (a failed open, refused settings): stderr
  // unless given (a run over several ports prefixes them with the port's name).
  void setLineSink(std::function<void(const QString& line)> sink) { say_ = std::move(sink); }
  // The run's directory; a component prepared with it refers to it, so it must outlive
  // the component.
  PortDirectory& ports() { return ports_; }

  // Makes comm's next open the command line's: COM1 through ports(), the line settings
  // given (-b outside the component's table through CustomBaudRate), --reconnect.
  void prepare(TComm& comm);
  // Opens comm's prepared port (a network port while events run), then writes --dtr and
  // --rts. nullopt when the port is open for the run; else the run's exit status with its
  // one stderr line said: 1 when it did not open (openFailureLine) or when use is Sends
  // and the driver refused the line settings (refusedSettingsLine); 128 + the signal when
  // an ending signal came during a network open.
  std::optional<int> open(TComm& comm, PortUse use);
  // The share of open() after the port opened elsewhere (the window's Open button): the
  // policy for refused settings, then --dtr and --rts. False when the run must end.
  bool opened(TComm& comm, PortUse use);

 private:
  void say(const QString& line) const;

  CommandLine options_;
  PortDirectory ports_;
  std::function<void(const QString& line)> say_;
};

// The one text of an open that failed: "commtest: " and the cause with its remedy as
// openFailureCause gives them (naming the device: "commtest: /dev/ttyUSB0: no such
// device"), or "commtest: DEVICE: WHAT" when the error has no cause.
QString openFailureLine(const QString& device, const OpenError& error, const QString& what);

// One stderr line when the driver refused the line settings of comm's last apply, naming
// the rate: "" when it took them.
QString refusedSettingsLine(const TComm& comm, const QString& device);

// Writes the line settings the command line gives to comm (-b through CustomBaudRate when
// the rate is not in the component's table); nothing for those not given.
void applyLineOptions(TComm& comm, const CommandLine& options);

// The terminal's share of the command line (--terminal): DEVICE and the port options (with
// --dtr, --rts and --pulse for its start-up open), the view and the send bar's choices;
// what is not given keeps the terminal's default.
TerminalSetup terminalSetupFor(const CommandLine& options);

// Opens --log's file into log (left empty when no --log was given). False, with its one
// stderr line said, when the file cannot be opened.
bool openLogOption(const CommandLine& options, std::unique_ptr<CaptureLog>& log);

// Runs --pulse's steps on comm's open port, timed by the event loop; done (if any) is
// called from the event loop once every line is back (true), or once a line could not be
// driven or the port was not open (false, with one stderr line saying why). The pulse
// belongs to comm.
void startPulses(TComm& comm, const std::vector<LinePulse::Step>& steps, const std::function<void(bool)>& done = {});

}  // namespace commtest
