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
#include "serial/CommTap.h"
#include "serial/LineSettings.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

class QSocketNotifier;

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace commtest {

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

// Size of the receive buffer: no read takes more.
inline constexpr Cardinal kRxBufferSize = 4096;
// Live receive: how long after bytes arrive they are handed out as one batch (two display
// frames: a box shown live repaints at most 30 times a second, smooth to the eye and half
// the cost of 60), and the most bytes one batch holds.
inline constexpr int kLiveBatchMs = 33;
inline constexpr Cardinal kLiveBatchLimit = 256 * 1024;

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
QString SendFailureText(const SendReport& report);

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

 public:
  // Port pnCOM2 at 9600 8N1, no handshaking, InputLen 0, no events; the poll running.
  explicit TComm(QObject* Owner = nullptr);
  // Stops the poll and closes an open port, so the device is free for others at once;
  // destroyed by an event that a running Send let run, as soon as that write returns.
  ~TComm() override;

  // The port the next open uses; writing it never touches an open port.
  TComPortNumber CommPort() const { return commPort_; }
  void SetCommPort(TComPortNumber value) { commPort_ = value; }

  // Writing false closes the port (if any); during a Send (from an event it let run) the
  // port reads as closed at once and the device is released as that write returns.
  // Writing true opens CommPort, purges both queues and applies the line settings; raises
  // ECommError "Error opening serial port" or "Cannot setup comm buffer" and stays closed
  // on failure. Writing true while open shows the error dialog "COM Port has been
  // opened!" and changes nothing. A good open tells Reporter().Notice one line for each
  // other process that has the device open ("pid N (NAME) also has DEVICE open: received
  // bytes will be split between you").
  bool PortOpen() const { return portOpen_; }
  void SetPortOpen(bool value);
  // Why the last open failed; cause None after a good open (and before any).
  const OpenError& LastOpenError() const { return lastOpenError_; }
  // What the open port is ("/dev/pts/3", "loop"); "" while closed.
  std::string DeviceName() const;

  // Line settings. Writing an equal value does nothing; a new one is stored and, while a
  // port is open, the whole block is applied at once (which lowers DTR, and RTS unless
  // handshaking drives it).
  TBaudRate BaudRate() const { return settings_.BaudRate; }
  void SetBaudRate(TBaudRate value) { setSetting(settings_.BaudRate, value); }
  THWHandShaking HwHandShaking() const { return settings_.HwHandShaking; }
  void SetHwHandShaking(THWHandShaking value) { setSetting(settings_.HwHandShaking, value); }
  TSWHandShaking SwHandShaking() const { return settings_.SwHandShaking; }
  void SetSwHandShaking(TSWHandShaking value) { setSetting(settings_.SwHandShaking, value); }
  TDataBits DataBits() const { return settings_.DataBits; }
  void SetDataBits(TDataBits value) { setSetting(settings_.DataBits, value); }
  TParity Parity() const { return settings_.Parity; }
  void SetParity(TParity value) { setSetting(settings_.Parity, value); }
  TStopBits StopBits() const { return settings_.StopBits; }
  void SetStopBits(TStopBits value) { setSetting(settings_.StopBits, value); }
  // True exactly when Parity is not None, as of the last apply.
  bool ParityCheck() const { return parityCheck_; }

  // Sum of the weights (EV_*) of the modem input lines held on.
  Cardinal CommEvent() const { return commEvent_; }
  // The CE_* mask of the last error query made by the poll or by a read of Input.
  Cardinal CommError() const { return commError_; }

  // Takes waiting bytes: InputLen of them (capped at kRxBufferSize), or with InputLen 0
  // all that wait (at most kRxBufferSize; the rest stays queued). Every byte read is in
  // the result, zero bytes included. A request for more than has arrived waits at most
  // the device's read deadline (line time plus 100 ms, at most 1 s) and returns what came.
  // Nothing waiting, or a failed read: an empty result. Without a port: ECommError
  // "COM Port is not opened yet!".
  QByteArray Input();
  Cardinal InputLen() const { return inputLen_; }
  void SetInputLen(Cardinal value) { inputLen_ = value; }

  // Bytes waiting at which each tick raises OnReceiveData; 0 turns it off.
  Cardinal RThreshold() const { return rThreshold_; }
  void SetRThreshold(Cardinal value) { rThreshold_ = value; }

  // Live receive (off by default; not a stored property). While on, with a port open,
  // RThreshold not 0 and OnReceiveData assigned: what arrives is taken as it comes, not
  // once a tick. Where the device has a pollHandle() bytes are read as soon as they
  // arrive (so the driver's buffers never hold up the sender) and handed out as one batch
  // kLiveBatchMs after the first of them (a trickle, where the driver never held half a
  // buffer during a batch, is simply read again kLiveBatchMs later); otherwise each tick
  // reads and hands out a batch.
  // Reading starts when at least RThreshold bytes wait, reads until nothing waits (each
  // read at most InputLen, capped at kRxBufferSize) and stops at kLiveBatchLimit bytes
  // (the batch is then handed out at once). Each batch raises OnReceiveData once; Input
  // read inside that event returns the whole batch, later reads in it read the port as
  // always. Bytes read but not yet handed out count in DataCount, come first in an Input
  // outside the event (the Receive button: at most one buffer, as always), go with a
  // DataCount = 0 purge, and are handed out before the port closes or is found gone.
  // Line errors seen by a batch are raised by the next tick. A batch goes out once it holds
  // RThreshold bytes or kLiveBatchLimit, whichever is less.
  bool LiveReceive() const { return liveReceive_; }
  void SetLiveReceive(bool on);

  // The modem input lines as last sampled; kept while closed.
  bool CDHolding() const { return cdHeld_; }
  bool DSRHolding() const { return dsrHeld_; }
  bool RIHolding() const { return riHeld_; }
  bool CTSHolding() const { return ctsHeld_; }

  // The last DTR/RTS value written while a port was open. Writing while closed does
  // nothing. Neither is reset by close or open nor re-applied by them, so after an open
  // the value may differ from the line (an open leaves DTR off).
  bool DTREnabled() const { return dtrEnabled_; }
  void SetDTREnabled(bool value);
  bool RTSEnabled() const { return rtsEnabled_; }
  void SetRTSEnabled(bool value);

  // Bytes waiting in the receive queue; 0 with no port. Writing 0 empties the receive
  // queue; any other value, or any write with no port, does nothing.
  Cardinal DataCount();
  void SetDataCount(Cardinal value);

  TReceiveDataEvent OnReceiveData() const { return onReceiveData_; }
  void SetOnReceiveData(TReceiveDataEvent value) { onReceiveData_ = std::move(value); }
  TReceiveErrorEvent OnReceiveError() const { return onReceiveError_; }
  void SetOnReceiveError(TReceiveErrorEvent value) { onReceiveError_ = std::move(value); }
  TModemStateChangeEvent OnModemStateChange() const { return onModemStateChange_; }
  void SetOnModemStateChange(TModemStateChangeEvent value) { onModemStateChange_ = std::move(value); }

  // Sends Data in one write. Without a port: the error dialog "COM Port is not opened
  // yet!" and false. Otherwise true only when every byte went to the driver. While the
  // write runs, Reporter().SendProgress hears how far it is (and may let events run).
  // False when the device failed; when its output did not move for the stall time
  // (Stalled), unless the reporter WaitsWhileStalled; or when the reporter cancelled it,
  // the port was closed or the component destroyed meanwhile (Cancelled). Bytes the
  // driver took still go out; those of earlier sends are never dropped. One send at a
  // time: a send asked for while another runs returns false at once and writes nothing.
  bool SendText(const QByteArray& Data);
  // Sends each byte with a write of its own, in order, and stops at the first byte the
  // driver refuses (after the stall time at most): true when all went out (or Data is
  // empty). Lets no events run. Without a port: the same dialog, and false.
  bool SendBytes(std::span<const std::uint8_t> Data);
  // How the last SendText or SendBytes ended.
  const SendReport& LastSend() const { return lastSend_; }

  // One poll cycle (the timer's tick; an exception escaping a timer tick goes to
  // Reporter().TickFailed and no further). With a port open: takes the error mask and the
  // count of waiting bytes; raises OnReceiveData when RThreshold is met; samples the
  // modem lines; lets pending events run; raises OnModemStateChange(CommEvent) when any
  // line is on; lets events run; raises OnReceiveError(CommError) when the mask is not 0;
  // lets events run. Conditions hold per tick, not per change. Raises ECommError "COM
  // Port is not opened yet!" when a receive handler closed the port. A device found gone
  // (unplugged) instead closes the port as Close does, keeps the modem lines as last
  // sampled, and is told once through Reporter().PortLost(its name), the taps getting
  // Lost and then Closed; with Reconnect on
  // it is waited for instead (see there).
  void PollTick();

  QTimer& PollTimer() { return pollTimer_; }

  // Holds the transmit line in break for Milliseconds, then releases it; returns after
  // that time (the window waits that long, no longer). Without a port: the error dialog
  // "COM Port is not opened yet!" and false. False when the device refused the break.
  bool SendBreak(Cardinal Milliseconds);

  // The open port's device, nullptr while closed, for observers beside the window (the
  // line monitor). They may only use what clears nothing the poll reads: modemLines(),
  // counters(), outputLines(), watchLines()/stopWatching().
  CommDevice* Device() const { return portHandle_.get(); }

  // Where the dialogs, a failed poll tick, notices, a Send's progress and a lost port go.
  // Not owned (it must outlive the component or be replaced first, and outlive a Send
  // that is running); nullptr restores the default reporter, which writes to stderr.
  void SetReporter(CommReporter* reporter) { reporter_ = reporter; }
  CommReporter& Reporter() const;

  // Bits per second used in place of BaudRate's when not 0 (any rate the driver takes,
  // such as 250000 or 1500000); 0 = BaudRate decides. A setting write like BaudRate's.
  Cardinal CustomBaudRate() const { return settings_.CustomBaudRate; }
  void SetCustomBaudRate(Cardinal value) { setSetting(settings_.CustomBaudRate, value); }
  // Whether the driver took the block of the last apply (true before any). A refused
  // block leaves the port as it was; nothing else reports it.
  bool LastApplyAccepted() const { return lastApplyAccepted_; }

  // Taps that see every read, write and port event from now on (see CommTap). Not owned:
  // remove a tap before it is destroyed. Add and remove them on the component's thread
  // while no read runs elsewhere.
  void AddTap(CommTap* tap);
  void RemoveTap(CommTap* tap);

  // With Reconnect on, a device the poll finds gone is closed without being reported as a
  // failure (the taps get Lost), and the same port name is opened again once its device
  // is back: a path is looked for when its folder changes and at least every 500 ms (no
  // busy waiting), other targets are tried every 500 ms. The reopened port gets the current settings, CustomBaudRate included, and
  // the DTR and RTS values written since the port was opened; the taps get Reconnected
  // and the reporter the notice "reconnected". Off by default. Closing or opening the
  // port meanwhile ends the wait.
  bool Reconnect() const { return reconnect_; }
  void SetReconnect(bool value);
  // True while a gone device is waited for.
  bool Reconnecting() const { return reconnectTimer_.isActive(); }

 private:
  template <class T>
  void setSetting(T& field, T value) {
    if (field == value) return;
    field = value;
    if (portHandle_) ApplySettings();
  }
  template <class F>
  void guarded(F&& step) noexcept;
  // Every read of the port goes through here: count bytes into buffer, got the number read;
  // the bytes read (those before a failure too) go to the taps.
  bool readPort(std::uint8_t* buffer, Cardinal count, std::uint32_t& got);
  // Live receive: starts watching the open port's handle, or stops.
  void watchLive();
  // The watched handle has bytes: they are read now and handed out within kLiveBatchMs.
  void liveReadable();
  // Reads what waits into livePending_ when RThreshold bytes wait (counting those already
  // read) and a handler is assigned, up to kLiveBatchLimit. Returns the bytes read.
  qsizetype takeLive();
  // Raises OnReceiveData with livePending_ as the batch, when RThreshold bytes are there.
  // False when the component was destroyed by the handler.
  bool handOutLive();
  // A tick's live batch, for devices without a handle: take and hand out. False when the
  // component was destroyed by the handler.
  bool ReceiveLive();
  // Bytes at which live receive reads and hands out: RThreshold, at most a full batch.
  qsizetype liveThreshold() const;
  // livePending_ makes a batch: it holds liveThreshold() bytes, and at least one.
  bool liveBatchWaiting() const;
  // The most one read of live receive, or an Input of bytes it read, takes: InputLen, at
  // most the buffer.
  Cardinal liveReadSize() const;
  void liveBatchDue();
  void ApplySettings();
  // Opens CommPort; the taps get opened (Opened or Reconnected).
  void OpenPort(TapEvent event = TapEvent::Opened);
  void ClosePort();
  // The device is gone: the taps get Lost (with the device's reason) and then Closed, once;
  // returns the device's name.
  QString CloseGonePort();
  // The poll found the device gone: closes the port and tells the reporter.
  void LosePort();
  // The send of count bytes with progress reports, safe against events it lets run.
  bool WriteReported(const std::uint8_t* data, Cardinal count);
  // The poll found the device gone while Reconnect is on: close it and start waiting.
  void WaitForDevice();
  void TryReconnect();
  void StopWaiting();
  void ReadInput();
  // Hands the bytes one send got out (outcome.sent of count) to the taps, and its failure
  // as an Error event.
  void tapSent(const std::uint8_t* data, std::uint32_t count, const WriteOutcome& outcome);
  void tapEvent(TapEvent event, const QString& detail);
  // The driver's status: returns the bytes waiting and, when commError is given, stores
  // the error mask there as CE_* bits.
  Cardinal queryStatus(Cardinal* commError);
  void UpdateModemLines();
  void DoReceiveData();
  void DoModemStateChange(Cardinal ModemEvent);
  void DoReceiveError(Cardinal EventMask);
  // Lets pending events run; false when this component was destroyed meanwhile.
  bool processPendingEvents();

  QTimer pollTimer_;
  CommReporter* reporter_ = nullptr;
  std::array<std::uint8_t, kRxBufferSize> rxBuffer_{};
  std::unique_ptr<CommDevice> portHandle_;
  TComPortNumber commPort_ = TComPortNumber::pnCOM2;
  bool portOpen_ = false;
  LineSettings settings_;
  bool parityCheck_ = false;
  Cardinal inputLen_ = 0;
  Cardinal rThreshold_ = 0;
  bool dtrEnabled_ = false;
  bool rtsEnabled_ = false;
  QByteArray inputText_;
  Cardinal commEvent_ = 0;
  Cardinal commError_ = 0;
  bool cdHeld_ = false, ctsHeld_ = false, dsrHeld_ = false, riHeld_ = false;
  bool liveReceive_ = false;
  bool inLiveBatch_ = false;         // a batch is being handed out
  bool liveBatchReady_ = false;      // Input hands out liveBatch_ next
  QByteArray liveBatch_;
  QByteArray livePending_;           // read by live receive, not yet handed out
  Cardinal largestLiveWaiting_ = 0;  // most bytes the driver held at a read since the last batch
  Cardinal liveErrors_ = 0;          // CE_* bits seen by batches, for the next tick
  QSocketNotifier* liveNotifier_ = nullptr;  // owned (child); only while open and live
  QTimer liveBatchTimer_;            // hands out livePending_
  TReceiveDataEvent onReceiveData_;
  TReceiveErrorEvent onReceiveError_;
  TModemStateChangeEvent onModemStateChange_;
  OpenError lastOpenError_;
  bool lastApplyAccepted_ = true;
  SendReport lastSend_;
  // The Send whose write is running, while it lets events run: a close hands it the device
  // (released as the write returns), and the destructor tells it that the component is gone.
  struct RunningSend;
  RunningSend* runningSend_ = nullptr;
  std::vector<CommTap*> taps_;
  bool reconnect_ = false;
  QTimer reconnectTimer_;
  QFileSystemWatcher* folderWatcher_ = nullptr;  // watches the lost path's folder while waiting
  std::string lostDevice_;  // what the gone port was, looked for while reconnecting
  // The DTR and RTS values written since the port was opened or its settings last
  // applied (which set both lines afresh): what a reconnect writes again.
  std::optional<bool> dtrWritten_, rtsWritten_;
};

}  // namespace commtest
