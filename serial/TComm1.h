#pragma once
// TComm: a serial port as a non-visual component. Its public names (TComm, PortOpen,
// SetPortOpen, OnReceiveData, ...) are the component's published interface; everything
// underneath uses ordinary C++ names.
//
// All of it runs on the thread that created it. A 100 ms poll timer runs from creation to
// destruction, also while no port is open; while a port is open each tick samples errors,
// waiting bytes and modem lines and raises the events (see PollTick).

#include "device/CommDevice.h"
#include "serial/CommReporter.h"
#include "serial/LineSettings.h"
#include "serial/PortChannel.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>


namespace commtest {

struct PreparedPort;
enum class ReconnectAttempt : std::uint8_t;

using Cardinal = std::uint32_t;

// Raised for opening failures, reading Input without a port, and a tick whose receive
// handler closed the port. Carries only its message.
class ECommError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TReceiveDataEvent = std::function<void(QObject* Sender)>;
using TReceiveErrorEvent = std::function<void(QObject* Sender, Cardinal EventMask)>;
using TModemStateChangeEvent = std::function<void(QObject* Sender, Cardinal ModemEvent)>;

// CommError bits: the driver's line errors as the component publishes them.
inline constexpr Cardinal CE_RXOVER = 0x01;
inline constexpr Cardinal CE_OVERRUN = 0x02;
inline constexpr Cardinal CE_RXPARITY = 0x04;
inline constexpr Cardinal CE_FRAME = 0x08;
inline constexpr Cardinal CE_BREAK = 0x10;

// CommEvent weights of the modem input lines.
inline constexpr Cardinal EV_CTS = 0x08;
inline constexpr Cardinal EV_DSR = 0x10;
inline constexpr Cardinal EV_RLSD = 0x20;
inline constexpr Cardinal EV_RING = 0x100;

// How the last SendText or SendBytes ended.
struct SendReport {
  Cardinal sent = 0;              // bytes the driver took: they go out
  Cardinal total = 0;             // bytes the send was given
  WriteEnd end = WriteEnd::Done;  // also Done when no write ran (no port, another send running)
  std::string why;                // "" when Done; else a short reason, as WriteOutcome's
};

// The report for a person, "" when Done: "Sent 3 of 5 bytes: output stopped (XOFF
// received, CTS low, or the other end not reading)", "...: the device is gone", or the
// system's text.
QString sendFailureText(const SendReport& report);

// Why an open failed, for a person (LastOpenError): the cause, then its remedy after "; "
// when there is one; "" when the error has no cause.
QString openFailureCause(const OpenError& error);

class TComm;
// The rate in bits per second as the component uses it: CustomBaudRate when not 0, else
// BaudRate's. Writing one goes through BaudRate (CustomBaudRate back to 0) when the table
// has it, else through CustomBaudRate; each write is a setting write (applied while open).
std::uint32_t lineRate(const TComm& comm);
void setLineRate(TComm& comm, std::uint32_t bitsPerSecond);

class TComm : public QObject {
  Q_OBJECT
  Q_PROPERTY(commtest::TComPortNumber CommPort READ CommPort WRITE SetCommPort)
  Q_PROPERTY(bool PortOpen READ PortOpen WRITE SetPortOpen)
  Q_PROPERTY(commtest::TBaudRate BaudRate READ BaudRate WRITE SetBaudRate)
  Q_PROPERTY(commtest::THWHandShaking HwHandShaking READ HwHandShaking WRITE SetHwHandShaking)
  Q_PROPERTY(commtest::TSWHandShaking SwHandShaking READ SwHandShaking WRITE SetSwHandShaking)
  Q_PROPERTY(commtest::TDataBits DataBits READ DataBits WRITE SetDataBits)
  Q_PROPERTY(commtest::TParity Parity READ Parity WRITE SetParity)
  Q_PROPERTY(commtest::TStopBits StopBits READ StopBits WRITE SetStopBits)
  Q_PROPERTY(commtest::Cardinal CommEvent READ CommEvent)
  Q_PROPERTY(commtest::Cardinal CommError READ CommError)
  Q_PROPERTY(QByteArray Input READ Input)
  Q_PROPERTY(commtest::Cardinal InputLen READ InputLen WRITE SetInputLen)
  Q_PROPERTY(commtest::Cardinal RThreshold READ RThreshold WRITE SetRThreshold)
  Q_PROPERTY(bool CDHolding READ CDHolding)
  Q_PROPERTY(bool DSRHolding READ DSRHolding)
  Q_PROPERTY(bool RIHolding READ RIHolding)
  Q_PROPERTY(bool CTSHolding READ CTSHolding)
  Q_PROPERTY(bool DTREnabled READ DTREnabled WRITE SetDTREnabled)
  Q_PROPERTY(bool RTSEnabled READ RTSEnabled WRITE SetRTSEnabled)
  Q_PROPERTY(commtest::Cardinal DataCount READ DataCount WRITE SetDataCount)
  Q_PROPERTY(commtest::TReceiveDataEvent OnReceiveData READ OnReceiveData WRITE SetOnReceiveData)
  Q_PROPERTY(commtest::TReceiveErrorEvent OnReceiveError READ OnReceiveError WRITE SetOnReceiveError)
  Q_PROPERTY(commtest::TModemStateChangeEvent OnModemStateChange READ OnModemStateChange WRITE SetOnModemStateChange)
  Q_PROPERTY(commtest::Cardinal CustomBaudRate READ CustomBaudRate WRITE SetCustomBaudRate)
  Q_PROPERTY(bool LeaveLinesOnApply READ LeaveLinesOnApply WRITE SetLeaveLinesOnApply)

 public:
  // Port pnCOM2 at 9600 8N1, no handshaking, InputLen 0, no events; the poll running.
  explicit TComm(QObject* Owner = nullptr);
  // Stops the poll and closes an open port, so the device is free for others at once;
  // destroyed by an event that a running Send let run, as soon as that write returns.
  ~TComm() override;

  // Where port names lead and how devices are opened: a directory of the component's own
  // (the environment's COMMTEST_COM<n>, or the default paths) unless another is handed
  // over (not owned; it must outlive the component; nullptr goes back to its own). Used by
  // the next open.
  void SetPortDirectory(PortDirectory* ports);
  PortDirectory& Ports() const;

  // The port the next open uses; writing it never touches an open port.
  TComPortNumber CommPort() const;
  void SetCommPort(TComPortNumber value);

  // Writing false closes the port (if any); during a Send (from an event it let run) the
  // port reads as closed at once and the device is released as that write returns.
  // Writing true opens CommPort, purges both queues and applies the line settings; raises
  // ECommError "Error opening serial port" or "Cannot setup comm buffer" (the device
  // cannot report its receive queue) and stays closed on failure. Writing true while open
  // shows the error dialog "COM Port has been opened!" and changes nothing. A good open
  // tells Reporter().notice and the sinks (Notice) the device's notes (no lock file could
  // be made, a stale one was taken over) and, in one line (the sinks: Shared), the other
  // processes that read the device too ("NAME (pid N) also has DEVICE open: received
  // bytes will be split between you").
  // A network port is opened on a worker thread (seconds, on a slow server): the write of
  // true returns once it is open or has failed, and lets events other than user input run
  // meanwhile. A write of true from such an event changes nothing; a write of false ends
  // the open, which then leaves the port closed without raising.
  bool PortOpen() const;
  void SetPortOpen(bool value);
  // Why the last open failed; cause None after a good open (and before any).
  const OpenError& LastOpenError() const;
  // What the open port is ("/dev/pts/3", "loop"); "" while closed.
  std::string DeviceName() const;

  // Line settings. Writing an equal value does nothing; a new one is stored and, while a
  // port is open, the whole set is applied at once (which lowers DTR, and RTS unless
  // handshaking drives it, unless LeaveLinesOnApply). Settings the device did not take are
  // told to Reporter().notice ("DEVICE kept 8 data bits and no parity (7O asked)") and the
  // sinks (SettingsKept); those a network server did not confirm in time, to the notice
  // ("DEVICE: 9600 bit/s not confirmed within 1 s") and the sinks as an Error. A network
  // server's answers are waited for with events other than user input running.
  TBaudRate BaudRate() const;
  void SetBaudRate(TBaudRate value);
  THWHandShaking HwHandShaking() const;
  void SetHwHandShaking(THWHandShaking value);
  TSWHandShaking SwHandShaking() const;
  void SetSwHandShaking(TSWHandShaking value);
  TDataBits DataBits() const;
  void SetDataBits(TDataBits value);
  TParity Parity() const;
  void SetParity(TParity value);
  TStopBits StopBits() const;
  void SetStopBits(TStopBits value);
  // True exactly when Parity is not None, as of the last apply.
  bool ParityCheck() const;

  // Sum of the weights (EV_*) of the modem input lines held on.
  Cardinal CommEvent() const;
  // The CE_* mask of the last error query made by the poll or by a read of Input.
  Cardinal CommError() const;

  // Takes waiting bytes: InputLen of them (capped at kRxBufferSize), or with InputLen 0
  // all that wait (at most kRxBufferSize; the rest stays queued). Every byte read is in
  // the result, zero bytes included. A request for more than has arrived waits at most
  // the device's read deadline (line time plus 100 ms, at most 1 s) and returns what came.
  // Nothing waiting, a failed read, or the port claimed by a protocol: an empty result.
  // Without a port: ECommError "COM Port is not opened yet!".
  QByteArray Input();
  Cardinal InputLen() const;
  void SetInputLen(Cardinal value);

  // Bytes waiting at which each tick raises OnReceiveData; 0 turns it off.
  Cardinal RThreshold() const;
  void SetRThreshold(Cardinal value);

  // Live receive (off by default; not a stored property; see LiveReceiver). While on, with
  // a port open, RThreshold not 0 and OnReceiveData assigned: what arrives is taken as it
  // comes, not once a tick, and handed out in batches, each raising OnReceiveData once.
  // Input read inside that event returns the whole batch; later reads in it read the port
  // as always. Bytes read but not yet handed out count in DataCount, come first in an
  // Input outside the event (at most InputLen of them, as always), go with a DataCount = 0
  // purge, and are handed out before the port closes or is found gone. Line errors seen
  // by a batch are raised by the next tick. A batch goes out once it holds RThreshold
  // bytes or kLiveBatchLimit, whichever is less. Reads always take a whole buffer.
  bool LiveReceive() const;
  void SetLiveReceive(bool on);

  // The modem input lines as last sampled; kept while closed.
  bool CDHolding() const;
  bool DSRHolding() const;
  bool RIHolding() const;
  bool CTSHolding() const;

  // The last DTR/RTS value written while a port was open. Writing while closed does
  // nothing. Neither is reset by close or open nor re-applied by them, so after an open
  // the value may differ from the line (an open leaves DTR off).
  bool DTREnabled() const;
  void SetDTREnabled(bool value);
  bool RTSEnabled() const;
  void SetRTSEnabled(bool value);
  // Whether the last DTR or RTS write reached the line: false when the device refused it
  // (a pseudo-terminal has no modem lines; Device()->lastError() says why, and the sinks
  // got an Error event naming the line). True before any write.
  bool LastLineWriteTaken() const;

  // Bytes waiting in the receive queue; 0 with no port. Writing 0 empties the receive
  // queue; any other value, or any write with no port, does nothing.
  Cardinal DataCount();
  void SetDataCount(Cardinal value);

  TReceiveDataEvent OnReceiveData() const;
  void SetOnReceiveData(TReceiveDataEvent value);
  TReceiveErrorEvent OnReceiveError() const;
  void SetOnReceiveError(TReceiveErrorEvent value);
  TModemStateChangeEvent OnModemStateChange() const;
  void SetOnModemStateChange(TModemStateChangeEvent value);

  // Sends Data in one write. Without a port: the error dialog "COM Port is not opened
  // yet!" and false. Otherwise true only when every byte went to the driver. While the
  // write runs, Reporter().sendProgress hears how far it is (and may let events run).
  // False when the device failed; when its output did not move for the stall time
  // (Stalled), unless the reporter waitsWhileStalled(); or when the reporter cancelled it,
  // the port was closed or the component destroyed meanwhile (Cancelled). Bytes the
  // driver took still go out; those of earlier sends are never dropped. One send at a
  // time: a send asked for while another runs, or while a protocol holds the port's
  // claim, returns false at once and writes nothing.
  bool SendText(const QByteArray& Data);
  // Sends each byte with a write of its own, in order, and stops at the first byte the
  // driver refuses (after the stall time at most): true when all went out (or Data is
  // empty). Lets no events run. Without a port: the same dialog, and false.
  bool SendBytes(std::span<const std::uint8_t> Data);
  // How the last SendText or SendBytes ended.
  const SendReport& LastSend() const;

  // One poll cycle (the timer's tick; an exception escaping a timer tick goes to
  // Reporter().tickFailed and no further). With a port open: takes the error mask and the
  // count of waiting bytes; raises OnReceiveData when RThreshold is met (not while the
  // port is claimed); samples the modem lines; lets pending events run; raises
  // OnModemStateChange(CommEvent) when any line is on; lets events run; raises
  // OnReceiveError(CommError) when the mask is not 0; lets events run. Conditions hold
  // per tick, not per change. Raises ECommError "COM Port is not opened yet!" when a
  // receive handler closed the port. A device found gone (unplugged) instead closes the
  // port as Close does, keeps the modem lines as last sampled, and is told once through
  // Reporter().portLost(its name), the sinks getting Lost and then Closed; with Reconnect
  // on it is waited for instead (see there). Received bytes lost anywhere are told to
  // Reporter().notice ("COM1 (DEVICE): N bytes lost (REASON), T in all") and the sinks
  // (BytesLost), at most once a second while it goes on.
  void PollTick();

  QTimer& PollTimer();

  // The open port's device, nullptr while closed, for observers beside the window (the
  // line monitor): see PortChannel::device().
  CommDevice* Device() const;
  // The port's channel: its tap, its device, and claim() for a protocol that needs the
  // read and write path for a while.
  PortChannel& Channel();

  // Where the dialogs, a failed poll tick, notices, a Send's progress and a lost port go.
  // Not owned (it must outlive the component or be replaced first, and outlive a Send
  // that is running); nullptr restores the default reporter, which writes them to the
  // logging category "commtest.serial" (warnings).
  void SetReporter(CommReporter* reporter);
  CommReporter& Reporter() const;

  // Bits per second used in place of BaudRate's when not 0 (any rate the driver takes,
  // such as 250000 or 1500000); 0 = BaudRate decides. A setting write like BaudRate's.
  Cardinal CustomBaudRate() const;
  void SetCustomBaudRate(Cardinal value);
  // Whether the driver took the settings of the last apply (true before any). Refused
  // settings leave the port as it was.
  bool LastApplyAccepted() const;
  // What the device has after the last apply ("115200 8N1, no handshaking"), and what of
  // the settings it did not take ("" when it took them all); both "" before any apply.
  QString AppliedSettings() const;
  QString UntakenSettings() const;

  // Applies leave DTR, and RTS unless the handshake drives it, as they are instead of
  // lowering them (a workspace that changes the rate of a running board must not reset
  // it). Off by default. Not re-applied when changed.
  bool LeaveLinesOnApply() const;
  void SetLeaveLinesOnApply(bool value);
  // An open keeps the bytes already waiting in the receive queue instead of emptying it
  // first (a transfer whose receiver asked before the port opened: its first request is
  // among them). Off by default; a reconnect always starts empty.
  bool KeepInputOnOpen() const;
  void SetKeepInputOnOpen(bool value);

  // Sinks that get a record of every read, write and port event from now on (see
  // serial/Record.h), from the channel's one tap. Not owned: remove a sink before it is
  // destroyed. Add and remove them on the component's thread.
  void AddTap(RecordSink* sink);
  void RemoveTap(RecordSink* sink);

  // With Reconnect on, a device the poll finds gone is closed without being reported as a
  // failure (the sinks get Lost), and the same device is opened again once it is back:
  // the port name, a link followed, or a USB adapter at the node it came back as, never
  // another device that took the name (see Reconnector; a network port's attempts run on
  // a worker thread and never hold this one). A bare pseudo-terminal is not waited for: it
  // is lost as without Reconnect, and the reporter is told so when the port opens with
  // Reconnect on (or Reconnect is turned on while it is open). The reopened port gets the
  // current settings,
  // CustomBaudRate included, and the DTR and RTS values written since the port was
  // opened; the sinks get Reconnected and the reporter the notice "reconnected". Off by
  // default. Closing or opening the port meanwhile ends the wait.
  bool Reconnect() const;
  void SetReconnect(bool value);
  // True while a gone device is waited for.
  bool Reconnecting() const;

 private:
  struct Parts;
  template <class T>
  void setSetting(T LineSettings::*field, T value);
  template <class F>
  void guarded(F&& step) noexcept;
  // Applies the settings to the open port, waiting for a network server's answers with
  // events running, and tells what was not taken.
  void applySettings();
  // Makes an apply's outcome the published one (LastApplyAccepted, AppliedSettings, ...).
  void publish(const ApplyOutcome& outcome);
  // Tells the reporter what the last apply did not take or could not confirm.
  void tellUntaken();
  // Opens CommPort, waiting for a network port with events running; the sinks get Opened.
  void openPort();
  // Takes over a port the opener made ready; the sinks get event (Opened or Reconnected).
  // Raises ECommError as PortOpen does when it failed.
  void takeOver(PreparedPort prepared, TapEvent event);
  void closePort();
  // The poll found the device gone: closes the port and tells the reporter.
  void losePort();
  // The poll found the device gone while Reconnect is on: close it and start waiting.
  void waitForDevice();
  ReconnectAttempt tryReconnect(const std::string& target);
  // Tells the reporter when a loss of the open port would not be waited for.
  void tellNotReopened();
  // A notice about the port: to the sinks (Notice) and the reporter.
  void tell(const QString& line);
  // After a DTR or RTS write: the sinks get event (taken) or an Error naming line.
  void writeLine(const char* line, bool taken, TapEvent event, bool value);
  // Ends the wait for a lost device and drops a reconnect attempt still running.
  void stopReconnecting();
  // The send of count bytes with progress reports, safe against events it lets run.
  bool writeReported(const std::uint8_t* data, Cardinal count);
  void readInput();
  // The driver's status: the bytes waiting; when commError is given, the CE_* mask there.
  Cardinal queryStatus(Cardinal* commError);
  // Tells received bytes lost since the last report: now, or once a second has passed
  // since that report.
  void reportLosses(bool now = false);
  void updateModemLines();
  void doReceiveData();
  void doModemStateChange(Cardinal ModemEvent);
  void doReceiveError(Cardinal EventMask);
  // Lets pending events run; false when this component was destroyed meanwhile.
  bool processPendingEvents();

  std::unique_ptr<Parts> parts_;
};

}  // namespace commtest
