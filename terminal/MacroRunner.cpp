#include "terminal/MacroRunner.h"

#include <algorithm>

namespace commtest {

MacroRunner::MacroRunner(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {
  for (int key = 1; key <= kMacroKeys; ++key) {
    auto& slot = timers_[static_cast<std::size_t>(key - 1)];
    slot = std::make_unique<QTimer>();
    // Precise: a repeat's count over a time is what a user measures on the far side.
    slot->setTimerType(Qt::PreciseTimer);
    connect(slot.get(), &QTimer::timeout, this, [this, key] { tick(key); });
  }
}

void MacroRunner::setMacros(const MacroSet& macros) {
  stopAll();
  starting_ = 0;
  macros_ = macros;
}

bool MacroRunner::any() const {
  return std::any_of(macros_.begin(), macros_.end(), [](const Macro& m) { return !m.value.isEmpty(); });
}

bool MacroRunner::running(int key) const { return key >= 1 && key <= kMacroKeys && timer(key).isActive(); }

void MacroRunner::stopAll() {
  for (int key = 1; key <= kMacroKeys; ++key) stop(key);
}

void MacroRunner::stop(int key) {
  if (starting_ == key) starting_ = 0;
  if (!timer(key).isActive()) return;
  timer(key).stop();
  emit runningChanged(key, false);
}

void MacroRunner::press(int key) {
  if (key < 1 || key > kMacroKeys || macro(key).value.isEmpty()) return;
  // Pressed again while its first send still runs: the repeat it would start is called off.
  if (running(key) || starting_ == key) {
    stop(key);
    return;
  }
  if (!hooks_.portOpen()) {
    hooks_.tell(QStringLiteral("F%1: the port is not open, nothing sent").arg(key));
    return;
  }
  if (hooks_.busy()) {
    hooks_.tell(QStringLiteral("F%1: another send is running, nothing sent").arg(key));
    return;
  }
  const EncodedInput bytes = macroBytes(macro(key).value);
  // Values are checked where they are read and edited; one that still fails is not sent.
  if (const InputError* error = std::get_if<InputError>(&bytes)) {
    hooks_.tell(QStringLiteral("F%1: not sent: %2").arg(key).arg(error->why));
    return;
  }
  const int repeatMs = macro(key).repeatMs;
  // The send may run the event loop: its key pressed again, the port closing or the macros
  // replaced meanwhile each call the repeat off (starting_ no longer this key).
  starting_ = repeatMs > 0 ? key : 0;
  const bool sent = hooks_.send(std::get<QByteArray>(bytes));
  const bool wanted = starting_ == key;
  if (wanted) starting_ = 0;
  if (!sent || !wanted) return;
  timer(key).start(repeatMs);
  emit runningChanged(key, true);
}

void MacroRunner::tick(int key) {
  if (!hooks_.portOpen()) {
    stop(key);
    return;
  }
  if (hooks_.busy()) return;
  const EncodedInput bytes = macroBytes(macro(key).value);
  if (!hooks_.send(std::get<QByteArray>(bytes))) stop(key);
}

}  // namespace commtest
