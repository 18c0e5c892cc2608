#pragma once
// The text cursor blinks while the user works and stands still, shown, once kBlinkForMs
// pass without a key or a click, as GTK desktops have it (their cursor-blink timeout): a
// window left alone then wakes only for its own timers, not twice a second to blink. One
// for the application (install()), living as long as it; its end gives back the flash time
// it found.

#include <QObject>
#include <QTimer>

namespace commtest {

class CursorBlink : public QObject {
  Q_OBJECT

 public:
  // The application's, made on the first call.
  static CursorBlink& install();
  ~CursorBlink() override;

  bool blinking() const { return blinking_; }
  // How long it blinks after the last key or click (kBlinkForMs unless set).
  void setBlinkFor(int ms) { idle_.start(ms); }
  static constexpr int kBlinkForMs = 10000;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit CursorBlink(QObject* parent);
  void wake();
  void rest();

  int flashTime_;
  bool blinking_ = true;
  QTimer idle_;
};

}  // namespace commtest
