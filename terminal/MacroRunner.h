#pragma once
// The terminal's F1…F12: sends the macros of the current profile. A macro without a repeat
// goes out once a press; one with a repeat goes out at once and then every repeatMs until
// its key is pressed again, the port closes, or a send of it fails. Qt Core only: what
// "send" and "the port is open" mean is the window's, handed in as functions.

#include "framework/ProfileFile.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

namespace commtest {

class MacroRunner : public QObject {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<bool()> portOpen;
    // Sends bytes as the send bar does (shown, logged); false when they did not all go out.
    std::function<bool(const QByteArray& bytes)> send;
    // True while another send runs and events are let through it: a repeat's turn then
    // waits for the next period rather than nesting a send in it.
    std::function<bool()> busy;
    // A line for the user (a macro pressed on a closed port).
    std::function<void(const QString& line)> tell;
  };

  explicit MacroRunner(Hooks hooks, QObject* parent = nullptr);

  // Takes macros (every running repeat stops first).
  void setMacros(const MacroSet& macros);
  const MacroSet& macros() const { return macros_; }
  bool any() const;

  // Key number 1…12 pressed: sends its macro, or starts or stops its repeat. On a closed
  // port, or while another send runs, nothing is sent and the user is told; a key without
  // a macro does nothing.
  void press(int key);
  bool running(int key) const;
  void stopAll();

 signals:
  void runningChanged(int key, bool on);

 private:
  void stop(int key);
  void tick(int key);
  Macro& macro(int key) { return macros_[static_cast<std::size_t>(key - 1)]; }
  QTimer& timer(int key) { return *timers_[static_cast<std::size_t>(key - 1)]; }
  const QTimer& timer(int key) const { return *timers_[static_cast<std::size_t>(key - 1)]; }

  Hooks hooks_;
  MacroSet macros_;
  std::array<std::unique_ptr<QTimer>, kMacroKeys> timers_;
  int starting_ = 0;  // the key whose first send runs and whose repeat starts after it (0: none)
};

}  // namespace commtest
