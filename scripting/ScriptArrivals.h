#pragma once
// What arrives for a script: its unread bytes (the buffer expect(), read_line() and read()
// take from), its triggers with their Lua functions, and the matches waiting for those
// functions to run. Both are bounded; what is dropped for the bounds is told as a notice, at
// most once a second. Internal to scripting/ (its files are the only ones that include Lua's
// headers).

#include "scripting/ReceiveBuffer.h"

#include <lua.hpp>

#include <QByteArrayView>
#include <QRegularExpression>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>

namespace commtest::scripting {

class ScriptArrivals {
 public:
  using Notice = std::function<void(const QString& line)>;
  explicit ScriptArrivals(Notice notice) : notice_(std::move(notice)) {}

  // Bytes the port received: into the buffer, and through the triggers, whose matches wait
  // for runFired().
  void arrive(QByteArrayView bytes);
  ReceiveBuffer& buffer() { return buffer_; }

  // A trigger on regex that runs the function at index of at's stack; its handle.
  int on(lua_State* at, const QRegularExpression& regex, int index);
  // Ends a trigger and lets its function go (a match of it still waiting no longer runs);
  // false when there is none with that handle.
  bool off(lua_State* at, int handle);
  // Runs the functions of the matches waiting, in order, unless one of them runs already.
  // True when one failed: its error value is then on the stack.
  bool runFired(lua_State* at);

 private:
  void tellDrops();

  Notice notice_;
  ReceiveBuffer buffer_;
  Triggers triggers_;
  std::map<int, int> callbacks_;  // trigger handle -> registry reference of its function
  std::deque<Triggers::Fired> fired_;
  qsizetype firedCost_ = 0;          // of the matches in fired_ (costOf)
  std::uint64_t firingsUntold_ = 0;  // matches dropped for kFiredLimit, not told yet
  bool firing_ = false;  // a trigger's function runs: others wait for it to return
  std::chrono::steady_clock::time_point lastDropNotice_{};
  std::uint64_t droppedUntold_ = 0;
};

}  // namespace commtest::scripting
