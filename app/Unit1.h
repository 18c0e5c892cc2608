#pragma once
// The test window: the controls of its stored form (Unit1.ui), the serial component
// Comm1 with its stored settings, and the ten handlers behind them. Every handler is
// entered through Guarded(), so an error it raises is shown and goes no further.

#include "serial/TComm1.h"
#include "ui_Unit1.h"

#include <QTimer>
#include <QWidget>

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

 private:
  void applyStoredSettings();
};

}  // namespace commtest
