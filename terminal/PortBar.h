#pragma once
// The terminal's port bar: the port chooser, the line settings (applied at once while the
// port is open; what the device did not take is told), Open/Close, the DTR and RTS lines
// as buttons that show their state, Pulse DTR, Pulse RTS and Break, lamps for CTS, DSR,
// DCD and RI with their names on them, Reconnect, and the capture log's button. It works on
// the window's component; the window shows its messages and follows its changes.

#include "serial/LinePulse.h"
#include "terminal/TerminalSetup.h"

#include <QLabel>
#include <QWidget>

#include <array>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;

namespace commtest {

class PortChooser;
class PortDirectory;
class TComm;
struct SystemRoots;

// A modem input line's lamp: its name with a filled (on) or hollow (off) circle, green or
// grey, so that the state is told by shape and words as well as colour.
class LineLamp : public QLabel {
  Q_OBJECT

 public:
  LineLamp(const QString& name, QWidget* parent = nullptr);
  void setOn(bool on);
  bool on() const { return on_; }

 private:
  QString name_;
  bool on_ = true;
};

class PortBar : public QWidget {
  Q_OBJECT

 public:
  // Works on comm, whose port COM1 leads through ports (the window's own directory) to the
  // chosen target; the chooser lists the ports under roots.
  PortBar(TComm& comm, PortDirectory& ports, const SystemRoots& roots, QWidget* parent = nullptr);

  // Shows setup's port and settings and writes them to the component (the port closed).
  void load(const TerminalSetup& setup);
  // What the bar holds now, as a setup's port part.
  void save(TerminalSetup& setup) const;
  // The settings boxes show the component's settings (what a script set), writing nothing.
  void showSettings();

  // Opens the chosen target with the settings shown; on failure the message says why and
  // what to do. False when it did not open.
  bool openPort();
  void closePort();
  void toggleOpen();
  // DTR or RTS to the opposite state for the pulse time and back, or a break for the break
  // time. False when the port is closed, a pulse runs, or the device refused the line.
  bool pulse(LinePulse::Line line);
  // Steps one after the other, as pulse() runs one (a board's reset sequence). False when
  // the port is closed, a pulse runs, or the device refused the first line.
  bool pulseSteps(const std::vector<LinePulse::Step>& steps);
  // DTR or RTS to the opposite of its state now.
  void toggleLine(LinePulse::Line line);
  // A line the device refused (a pseudo-terminal has no DTR or RTS, a plain TCP port no
  // break) is told once (told(), and the port's Error event in the views); its buttons are
  // then off, their tip saying why, until the port is opened again. Why, "" when it moves.
  const QString& refusal(LinePulse::Line line) const { return refused_[static_cast<std::size_t>(line)]; }
  // Brings lamps, line buttons and enabled states up to the component's state.
  void refresh();
  // The capture log's button: what it offers.
  void setLogging(bool on, const QString& path);

  PortChooser& chooser() const { return *chooser_; }
  LinePulse& linePulse() { return pulse_; }
  static constexpr int kDefaultPulseMs = 100;
  static constexpr int kDefaultBreakMs = 250;

 signals:
  // A line for the window's message line; "" clears it.
  void message(const QString& text);
  // Opened, closed, or a setting written: the title and status follow.
  void portChanged();
  // The capture log's button was pressed.
  void logClicked();
  // A line for the status bar, gone after a while ("DTR: /dev/pts/3 is a pseudo-terminal:
  // it has no DTR line").
  void told(const QString& text);

 private:
  void applyRate();
  void applyFraming();
  // After a setting write: a refusal is told (what was not taken the component tells).
  void settingWritten();
  // Writes DTR or RTS; a refusal is told.
  void writeLine(LinePulse::Line line, bool on);
  // The line driven last (pulsing_) was refused, why.
  void refused(const QString& why);

  TComm& comm_;
  PortDirectory& ports_;
  LinePulse pulse_;
  PortChooser* chooser_;
  QComboBox* rate_;
  QComboBox* dataBits_;
  QComboBox* parity_;
  QComboBox* stopBits_;
  QComboBox* flow_;
  QPushButton* open_;
  QPushButton* dtr_;
  QPushButton* rts_;
  QPushButton* pulseDtr_;
  QPushButton* pulseRts_;
  QSpinBox* pulseMs_;
  QPushButton* break_;
  QSpinBox* breakMs_;
  std::array<LineLamp*, 4> lamps_{};  // CTS, DSR, DCD, RI
  QCheckBox* reconnect_;
  QPushButton* log_;
  LinePulse::Line pulsing_ = LinePulse::Line::Dtr;  // the line driven last
  std::array<QString, 3> refused_;  // why DTR, RTS, break were refused ("" while they move)
};

}  // namespace commtest
