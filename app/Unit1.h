#pragma once
// The test window: the controls of its stored form (Unit1.ui), the serial component
// Comm1 with its stored settings, and the ten handlers behind them. Every handler is
// entered through guarded(), so an error it raises is shown and goes no further.

#include "framework/MemoText.h"
#include "serial/TComm1.h"
#include "ui_Unit1.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

namespace commtest {

class TForm1 : public QWidget, public ::Ui::TForm1 {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);

  QTimer* Timer1;
  TComm* Comm1;

  void Button1Click(QObject* Sender);  // Open
  void Button2Click(QObject* Sender);  // Send
  void Button3Click(QObject* Sender);  // Receive
  void Button4Click(QObject* Sender);  // Close the port
  void Button5Click(QObject* Sender);  // toggle DTR
  void Button6Click(QObject* Sender);  // toggle RTS
  void Button7Click(QObject* Sender);  // close the window
  void Timer1Timer(QObject* Sender);   // lamps
  void Comm1ModemStateChange(QObject* Sender, Cardinal ModemEvent);
  void Comm1ReceiveData(QObject* Sender);

  // Live mode: a log view keeping scrollbackLines lines takes Memo2's place (installLogView)
  // and shows what is received from then on. Memo2 is null afterwards, so no call can reach
  // a memo that no longer shows.
  LogView& showReceivedInLogView(int scrollbackLines);
  // The box received bytes show in: Memo2, or the log view in its place.
  TextSink& receiveBox() const { return memo2Text_->box(); }

 private:
  void applyStoredSettings();
  // As Binary says: text, or one decimal value a line.
  ReceivedText::Mode receiveMode() const;

  // Memo2 as a text sink, while it is the box; and the box's decoders, which keep what a
  // read cut from one Receive or batch to the next.
  std::unique_ptr<MemoSink> memo2Sink_;
  std::unique_ptr<ReceivedText> memo2Text_;
  // The value Label5 shows since the first modem event (none before it).
  std::optional<Cardinal> modemShown_;
};

}  // namespace commtest
