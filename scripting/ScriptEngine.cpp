#include "scripting/ScriptEngine.h"

#include "framework/Console.h"
#include "framework/SendInput.h"
#include "scripting/ReceiveBuffer.h"

#include <lua.hpp>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>

// Lua reports errors with longjmp. An API function here is therefore written in two
// halves: the C++ half (a State method) does its work with objects that have destructors
// and never raises; it returns how many results it pushed, or that an error value is on
// the stack. The thin C half (api<>) raises that error once the C++ half's frame is gone.
// Arguments are read with the non-raising helpers below, never with luaL_check*.

namespace commtest::scripting {
namespace {

using Clock = std::chrono::steady_clock;

// The error value that ends a script in order (exit(), a stop, a failed port): no handler
// in the script can keep it from ending, since the instruction hook raises it again right
// after any pcall that caught it.
char endOfScript;

// How often (in VM instructions) Lua code that never waits checks for a stop.
constexpr int kHookCount = 1000;
// How long a stopped script waits for a cancelled transfer or pulse to end.
constexpr int kCancelWaitMs = 5000;
// Most compiled patterns kept for reuse.
constexpr qsizetype kCompiledKept = 256;
// The fewest milliseconds between two notices of dropped received bytes or trigger matches.
constexpr int kDropNoticeMs = 1000;
// Most that trigger matches waiting for their functions may hold: their bytes and
// kFiredCost each. One read's matches fit many times over; a function slower than what
// arrives has the newest dropped (told), never the program's memory taken.
constexpr qsizetype kFiredLimit = 8 << 20;
constexpr qsizetype kFiredCost = 64;

// The C half's codes: the error value on top is raised as it is, or after the script's
// position ("FILE:LINE: ") is put before it.
constexpr int kRaise = -1;
constexpr int kRaiseHere = -2;

enum class WaitEnd : std::uint8_t { Ready, TimedOut, Ending, Raise };

// What the script's Lua state holds, and its limit: an allocation beyond it fails as Lua's
// own "not enough memory", so a script that allocates without end fails as its own fault.
struct MemoryBudget {
  std::size_t used = 0;
  std::size_t limit = 0;
  bool refused = false;  // an allocation was refused for the limit
};

void* allocate(void* budget, void* block, std::size_t oldSize, std::size_t newSize) {
  MemoryBudget& b = *static_cast<MemoryBudget*>(budget);
  if (!block) oldSize = 0;  // Lua passes the kind of object there
  if (newSize == 0) {
    std::free(block);
    b.used -= oldSize;
    return nullptr;
  }
  if (newSize > oldSize && newSize - oldSize > b.limit - b.used) {
    b.refused = true;
    return nullptr;  // Lua collects garbage and tries once more before it fails
  }
  void* moved = std::realloc(block, newSize);
  if (moved) b.used = b.used - oldSize + newSize;
  return moved;
}

qsizetype costOf(const Triggers::Fired& fired) {
  qsizetype cost = kFiredCost;
  for (const std::optional<QByteArray>& group : fired.match.groups) cost += group ? group->size() : 0;
  return cost;
}

// A message on one line: a file name or an error value may hold line breaks.
QString oneLine(QString text) {
  return text.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(u'\n', u' ').replace(u'\r', u' ');
}

}  // namespace

struct ScriptEngine::State final : public PortListener {
  State(ScriptPort& p, ScriptSetup s) : port(p), setup(std::move(s)) {}
  ~State() override {
    if (L) lua_close(L);
  }

  ScriptPort& port;
  ScriptSetup setup;
  lua_State* L = nullptr;
  MemoryBudget memory;
  QObject context;  // the engine's thread's object, for stop()'s wake-up

  ReceiveBuffer buffer;
  Triggers triggers;
  std::map<int, int> callbacks;  // trigger handle -> registry reference of its function
  std::deque<Triggers::Fired> fired;
  qsizetype firedCost = 0;           // of the matches in fired (costOf)
  std::uint64_t firingsUntold = 0;   // matches dropped for kFiredLimit, not told yet
  bool firing = false;  // a trigger's function runs: others wait for it to return

  QEventLoop* loop = nullptr;  // the innermost wait's
  std::atomic<int> stopStatus{-1};
  bool ending = false;  // the script is being ended: every call raises endOfScript
  std::optional<int> exitCode;
  QString portFailure;
  QHash<QString, QRegularExpression> regexes;  // compiled patterns, by pattern
  Clock::time_point lastDropNotice{};
  std::uint64_t droppedUntold = 0;

  // PortListener
  void received(QByteArrayView bytes) override {
    buffer.append(bytes);
    if (!triggers.empty())
      for (Triggers::Fired& one : triggers.feed(bytes)) {
        const qsizetype cost = costOf(one);
        if (firedCost + cost > kFiredLimit) {
          ++firingsUntold;
          continue;
        }
        firedCost += cost;
        fired.push_back(std::move(one));
      }
    tellDrops();
    wake();
  }
  void changed() override { wake(); }

  void wake() {
    if (loop) loop->quit();
  }
  bool stopAsked() const { return ending || stopStatus.load() >= 0; }

  void tellDrops() {
    droppedUntold += buffer.takeDropped();
    if ((droppedUntold == 0 && firingsUntold == 0) || !setup.notice) return;
    const Clock::time_point now = Clock::now();
    if (now - lastDropNotice < std::chrono::milliseconds(kDropNoticeMs)) return;
    lastDropNotice = now;
    if (droppedUntold != 0)
      setup.notice(QStringLiteral("%1 received bytes dropped: the script did not read them (the newest %2 KiB are kept)")
                       .arg(droppedUntold)
                       .arg(kUnreadLimit / 1024));
    if (firingsUntold != 0)
      setup.notice(QStringLiteral("%1 trigger matches dropped: the trigger functions did not keep up with what arrived")
                       .arg(firingsUntold));
    droppedUntold = 0;
    firingsUntold = 0;
  }

  // Marks the script as ending and leaves endOfScript on the stack for the C half.
  int end(lua_State* at) {
    ending = true;
    lua_sethook(at, &State::hook, LUA_MASKCOUNT, 1);
    // The main thread too: an end inside a coroutine that its resumer caught stops it at
    // its next instruction.
    if (at != L) lua_sethook(L, &State::hook, LUA_MASKCOUNT, 1);
    lua_pushlightuserdata(at, &endOfScript);
    return kRaise;
  }

  static void hook(lua_State* at, lua_Debug*) {
    State& state = of(at);
    if (!state.stopAsked()) return;
    state.ending = true;
    // From now on at every instruction: a pcall that caught the end does not keep it.
    lua_sethook(at, &State::hook, LUA_MASKCOUNT, 1);
    lua_pushlightuserdata(at, &endOfScript);
    lua_error(at);
  }

  static State& of(lua_State* at) { return **static_cast<State**>(lua_getextraspace(at)); }

  // warn(): off until a script says "@on", each warning one notice "Lua warning: TEXT" (its
  // pieces joined), as Lua's own stand-alone interpreter tells them.
  static void warning(void* data, const char* piece, int continued) {
    State& state = *static_cast<State*>(data);
    if (state.warningText.isEmpty() && !state.warningOpen && piece[0] == '@') {
      if (std::strcmp(piece, "@on") == 0) state.warningsOn = true;
      else if (std::strcmp(piece, "@off") == 0) state.warningsOn = false;
      return;
    }
    state.warningOpen = continued != 0;
    if (!state.warningsOn) return;
    state.warningText += piece;
    if (state.warningOpen) return;
    if (state.setup.notice) state.setup.notice(QStringLiteral("Lua warning: ") + QString::fromUtf8(state.warningText));
    state.warningText.clear();
  }
  bool warningsOn = false, warningOpen = false;
  QByteArray warningText;

  // Runs the thread's events until ready() holds, the deadline passes or the script is
  // being ended; the triggers that fired meanwhile run first. Raise: a trigger's function
  // failed, its error value on the stack. untilDone waits through a stop (a cancelled
  // operation's end).
  WaitEnd waitFor(lua_State* at, const std::function<bool()>& ready, std::optional<Clock::time_point> deadline,
                  bool throughStop = false) {
    QCoreApplication::processEvents();
    for (;;) {
      if (!throughStop) {
        if (runFired(at)) return WaitEnd::Raise;
        if (stopAsked()) return WaitEnd::Ending;
        if (const QString why = port.failure(); !why.isEmpty()) {
          portFailure = why;
          return WaitEnd::Ending;
        }
      }
      if (ready()) return WaitEnd::Ready;
      const Clock::time_point now = Clock::now();
      if (deadline && now >= *deadline) return WaitEnd::TimedOut;
      QEventLoop wait;
      QEventLoop* outer = std::exchange(loop, &wait);
      QTimer timer;
      if (deadline) {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &wait, &QEventLoop::quit);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
        timer.start(static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
      }
      wait.exec();
      loop = outer;
    }
  }

  // Runs the triggers that fired, in order, unless one runs already. True when one
  // failed: its error value is then on the stack.
  bool runFired(lua_State* at) {
    if (firing) return false;
    while (!fired.empty()) {
      Triggers::Fired one = std::move(fired.front());
      fired.pop_front();
      firedCost -= costOf(one);
      const auto callback = callbacks.find(one.handle);
      if (callback == callbacks.end()) continue;  // turned off meanwhile
      lua_rawgeti(at, LUA_REGISTRYINDEX, callback->second);
      for (const std::optional<QByteArray>& group : one.match.groups) pushGroup(at, group);
      firing = true;
      const int status = lua_pcall(at, static_cast<int>(one.match.groups.size()), 0, 0);
      firing = false;
      if (status != LUA_OK) return true;
    }
    return false;
  }

  static void pushGroup(lua_State* at, const std::optional<QByteArray>& group) {
    if (group)
      lua_pushlstring(at, group->constData(), static_cast<std::size_t>(group->size()));
    else
      lua_pushnil(at);
  }

  // After a wait: the results for a timeout, the end, or a trigger's error.
  int afterWait(lua_State* at, WaitEnd how) {
    switch (how) {
      case WaitEnd::TimedOut: lua_pushnil(at); return 1;
      case WaitEnd::Ending: return end(at);
      case WaitEnd::Raise: return kRaise;
      case WaitEnd::Ready: break;
    }
    return 0;
  }

  // --- arguments, read without raising: false with the error message pushed -----------

  static int argError(lua_State* at, int index, const char* function, const QString& why) {
    lua_pushstring(at, QStringLiteral("bad argument #%1 to '%2' (%3)")
                           .arg(index)
                           .arg(QLatin1String(function), why)
                           .toUtf8()
                           .constData());
    return kRaiseHere;
  }
  static QString gotType(lua_State* at, int index) {
    return QStringLiteral("got %1").arg(QLatin1String(luaL_typename(at, index)));
  }
  // A string (or a number, as Lua turns it into one).
  static std::optional<QByteArray> bytesArg(lua_State* at, int index) {
    if (lua_type(at, index) == LUA_TSTRING) {
      std::size_t length = 0;
      const char* text = lua_tolstring(at, index, &length);
      return QByteArray(text, static_cast<qsizetype>(length));
    }
    if (lua_type(at, index) != LUA_TNUMBER) return std::nullopt;
    // A copy is turned into text: the value itself stays a number (lua_next needs its keys
    // untouched, and set{} reads the number afterwards).
    lua_pushvalue(at, index);
    std::size_t length = 0;
    const char* text = lua_tolstring(at, -1, &length);
    QByteArray bytes(text, static_cast<qsizetype>(length));
    lua_pop(at, 1);
    return bytes;
  }
  // Seconds, or the default when absent or nil; nullopt when not a number of 0 or more.
  std::optional<Clock::time_point> deadlineArg(lua_State* at, int index, bool& bad) const {
    bad = false;
    if (lua_isnoneornil(at, index)) return Clock::now() + std::chrono::milliseconds(setup.timeoutMs);
    if (lua_type(at, index) != LUA_TNUMBER) {
      bad = true;
      return std::nullopt;
    }
    const double seconds = lua_tonumber(at, index);
    if (!(seconds >= 0) || !std::isfinite(seconds)) {
      bad = true;
      return std::nullopt;
    }
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(seconds, 1e9)));
  }
  int badSeconds(lua_State* at, int index, const char* function) {
    return argError(at, index, function,
                    lua_type(at, index) == LUA_TNUMBER ? QStringLiteral("seconds must be 0 or more")
                                                       : QStringLiteral("number expected, ") + gotType(at, index));
  }

  // A compiled pattern, or the error pushed.
  const QRegularExpression* regexArg(lua_State* at, int index, const char* function) {
    const std::optional<QByteArray> pattern = bytesArg(at, index);
    if (!pattern) {
      argError(at, index, function, QStringLiteral("string expected, ") + gotType(at, index));
      return nullptr;
    }
    const QString text = QString::fromUtf8(*pattern);
    auto at_ = regexes.find(text);
    if (at_ == regexes.end()) {
      QRegularExpression regex = receivedBytesRegex(text);
      if (!regex.isValid()) {
        argError(at, index, function,
                 QStringLiteral("'%1' is not a regular expression: %2 at offset %3")
                     .arg(text, regex.errorString())
                     .arg(regex.patternErrorOffset()));
        return nullptr;
      }
      regex.optimize();
      // Patterns a script builds as it goes (one per value it waits for) are not kept for ever.
      if (regexes.size() >= kCompiledKept) regexes.clear();
      at_ = regexes.insert(text, regex);
    }
    return &*at_;
  }

  static int pushResult(lua_State* at, const PortResult& result) {
    if (result.kind == PortResult::Kind::Fault) {
      lua_pushstring(at, result.why.toUtf8().constData());
      return kRaiseHere;
    }
    lua_pushboolean(at, result.kind == PortResult::Kind::Done);
    if (result.kind == PortResult::Kind::Done) return 1;
    lua_pushstring(at, result.why.toUtf8().constData());
    return 2;
  }

  // --- the API: the C++ halves ------------------------------------------------------------

  int send(lua_State* at, QByteArray bytes) {
    const qsizetype total = bytes.size();
    if (total == 0) {
      lua_pushboolean(at, 1);
      return 1;
    }
    port.send(bytes);
    const auto deadline = Clock::now() + std::chrono::milliseconds(setup.timeoutMs);
    const WaitEnd how = waitFor(at, [this] { return port.unsent() == 0; }, deadline);
    if (how == WaitEnd::TimedOut) {
      return pushResult(at, PortResult::failed(QStringLiteral("%1 of %2 bytes went out within %3 s: output stopped")
                                                   .arg(total - std::min(total, port.unsent()))
                                                   .arg(total)
                                                   .arg(QString::number(setup.timeoutMs / 1000.0))));
    }
    if (how != WaitEnd::Ready) return afterWait(at, how);
    lua_pushboolean(at, 1);
    return 1;
  }

  int sendText(lua_State* at) {
    const std::optional<QByteArray> text = bytesArg(at, 1);
    if (!text) return argError(at, 1, "send", QStringLiteral("string expected, ") + gotType(at, 1));
    return send(at, *text);
  }

  int sendHex(lua_State* at) {
    const std::optional<QByteArray> text = bytesArg(at, 1);
    if (!text) return argError(at, 1, "send_hex", QStringLiteral("string expected, ") + gotType(at, 1));
    const QString hex = QString::fromUtf8(*text);
    EncodedInput bytes = parseHexBytes(hex);
    if (const InputError* error = std::get_if<InputError>(&bytes))
      return argError(at, 1, "send_hex", QStringLiteral("'%1': %2").arg(hex, error->why));
    return send(at, std::get<QByteArray>(bytes));
  }

  int expect(lua_State* at) {
    const QRegularExpression* regex = regexArg(at, 1, "expect");
    if (!regex) return kRaiseHere;
    bool bad = false;
    const auto deadline = deadlineArg(at, 2, bad);
    if (bad) return badSeconds(at, 2, "expect");
    ReceiveBuffer::Search search;
    std::optional<ByteMatch> found;
    const WaitEnd how = waitFor(at, [&] { return (found = buffer.takeMatch(*regex, search)).has_value(); }, deadline);
    if (how != WaitEnd::Ready) return afterWait(at, how);
    if (!lua_checkstack(at, static_cast<int>(found->groups.size()))) {
      lua_pushstring(at, "expect: too many captures");
      return kRaiseHere;
    }
    for (const std::optional<QByteArray>& group : found->groups) pushGroup(at, group);
    return static_cast<int>(found->groups.size());
  }

  int readLine(lua_State* at) {
    bool bad = false;
    const auto deadline = deadlineArg(at, 1, bad);
    if (bad) return badSeconds(at, 1, "read_line");
    std::optional<QByteArray> line;
    const WaitEnd how = waitFor(at, [&] { return (line = buffer.takeLine()).has_value(); }, deadline);
    if (how != WaitEnd::Ready) return afterWait(at, how);
    pushGroup(at, line);
    return 1;
  }

  int read(lua_State* at) {
    if (!lua_isinteger(at, 1) || lua_tointeger(at, 1) < 1)
      return argError(at, 1, "read",
                      lua_type(at, 1) == LUA_TNUMBER ? QStringLiteral("count must be a whole number of 1 or more")
                                                     : QStringLiteral("number expected, ") + gotType(at, 1));
    const auto count = static_cast<qsizetype>(std::min<lua_Integer>(lua_tointeger(at, 1), kUnreadLimit));
    bool bad = false;
    const auto deadline = deadlineArg(at, 2, bad);
    if (bad) return badSeconds(at, 2, "read");
    std::optional<QByteArray> bytes;
    const WaitEnd how = waitFor(at, [&] { return (bytes = buffer.take(count)).has_value(); }, deadline);
    if (how != WaitEnd::Ready) return afterWait(at, how);
    pushGroup(at, bytes);
    return 1;
  }

  int sleep(lua_State* at) {
    if (lua_isnoneornil(at, 1)) return argError(at, 1, "sleep", QStringLiteral("number expected, ") + gotType(at, 1));
    bool bad = false;
    const auto deadline = deadlineArg(at, 1, bad);
    if (bad) return badSeconds(at, 1, "sleep");
    const WaitEnd how = waitFor(at, [] { return false; }, deadline);
    return how == WaitEnd::TimedOut ? 0 : afterWait(at, how);
  }

  int line(lua_State* at, PortLine which, const char* function) {
    if (!lua_isboolean(at, 1)) return argError(at, 1, function, QStringLiteral("boolean expected, ") + gotType(at, 1));
    return pushResult(at, port.setLine(which, lua_toboolean(at, 1) != 0));
  }
  int dtr(lua_State* at) { return line(at, PortLine::Dtr, "dtr"); }
  int rts(lua_State* at) { return line(at, PortLine::Rts, "rts"); }

  // Waits for an operation the port runs until done is set; a stop cancels it and waits
  // for its end.
  int waitOperation(lua_State* at, const std::shared_ptr<std::optional<PortResult>>& done) {
    const WaitEnd how = waitFor(at, [&] { return done->has_value(); }, std::nullopt);
    if (how == WaitEnd::Ready) return pushResult(at, **done);
    port.cancel();
    waitFor(at, [&] { return done->has_value(); }, Clock::now() + std::chrono::milliseconds(kCancelWaitMs), true);
    return how == WaitEnd::Raise ? kRaise : end(at);
  }

  int pulse(lua_State* at) {
    const std::optional<QByteArray> name = bytesArg(at, 1);
    std::optional<PortLine> which;
    if (name == "dtr") which = PortLine::Dtr;
    if (name == "rts") which = PortLine::Rts;
    if (name == "break") which = PortLine::Break;
    if (!which) return argError(at, 1, "pulse", QStringLiteral("\"dtr\", \"rts\" or \"break\" expected"));
    if (!lua_isinteger(at, 2) || lua_tointeger(at, 2) < 1 || lua_tointeger(at, 2) > 60000)
      return argError(at, 2, "pulse", QStringLiteral("milliseconds from 1 to 60000 expected"));
    auto done = std::make_shared<std::optional<PortResult>>();
    port.pulse(*which, static_cast<int>(lua_tointeger(at, 2)), [done, this](PortResult result) {
      *done = std::move(result);
      wake();
    });
    return waitOperation(at, done);
  }

  int reset(lua_State* at) {
    auto done = std::make_shared<std::optional<PortResult>>();
    port.reset([done, this](PortResult result) {
      *done = std::move(result);
      wake();
    });
    return waitOperation(at, done);
  }

  int set(lua_State* at) {
    if (!lua_istable(at, 1)) return argError(at, 1, "set", QStringLiteral("table expected, ") + gotType(at, 1));
    PortSettings settings;
    lua_pushnil(at);
    while (lua_next(at, 1) != 0) {
      // key at -2, value at -1
      const QByteArray key = lua_type(at, -2) == LUA_TSTRING ? QByteArray(lua_tostring(at, -2)) : QByteArray();
      const std::optional<QByteArray> word = bytesArg(at, -1);
      const QString value = word ? QString::fromUtf8(*word) : QString();
      const auto refuse = [&](const QString& expected) {
        lua_pop(at, 2);
        return argError(at, 1, "set", QStringLiteral("%1: %2 expected").arg(QString::fromUtf8(key), expected));
      };
      if (key == "baud") {
        if (!lua_isinteger(at, -1) || lua_tointeger(at, -1) < 50 || lua_tointeger(at, -1) > 4000000)
          return refuse(QStringLiteral("a whole number from 50 to 4000000"));
        settings.baud = static_cast<std::uint32_t>(lua_tointeger(at, -1));
      } else if (key == "databits") {
        if (!lua_isinteger(at, -1) || lua_tointeger(at, -1) < 5 || lua_tointeger(at, -1) > 8)
          return refuse(QStringLiteral("5, 6, 7 or 8"));
        settings.dataBits = static_cast<TDataBits>(lua_tointeger(at, -1) - 5);
      } else if (key == "parity") {
        const std::optional<TParity> parity = lua_type(at, -1) == LUA_TSTRING ? parityNamed(value) : std::nullopt;
        if (!parity) return refuse(QStringLiteral("\"none\", \"odd\", \"even\", \"mark\" or \"space\""));
        settings.parity = *parity;
      } else if (key == "stopbits") {
        const std::optional<TStopBits> stopBits = stopBitsNamed(value);
        if (!stopBits) return refuse(stopBitsWords());
        settings.stopBits = *stopBits;
      } else if (key == "flow") {
        static const QHash<QString, Flow> kWords{{"none", Flow::None}, {"hard", Flow::Hard}, {"soft", Flow::Soft}};
        if (lua_type(at, -1) != LUA_TSTRING || !kWords.contains(value.toLower()))
          return refuse(QStringLiteral("\"none\", \"hard\" or \"soft\""));
        settings.flow = kWords.value(value.toLower());
      } else {
        const QString named = key.isEmpty() ? QStringLiteral("a %1 key").arg(QLatin1String(luaL_typename(at, -2)))
                                            : QStringLiteral("'%1'").arg(QString::fromUtf8(key));
        lua_pop(at, 2);
        return argError(at, 1, "set", QStringLiteral("unknown setting %1 (baud, parity, databits, stopbits, flow)").arg(named));
      }
      lua_pop(at, 1);
    }
    return pushResult(at, port.apply(settings));
  }

  int transfer(lua_State* at, bool sending, const char* function) {
    const std::optional<QByteArray> path = bytesArg(at, 1);
    if (!path || path->isEmpty()) return argError(at, 1, function, QStringLiteral("a path expected"));
    const std::optional<QByteArray> protocol = bytesArg(at, 2);
    if (!protocol) return argError(at, 2, function, QStringLiteral("a protocol name expected"));
    auto done = std::make_shared<std::optional<PortResult>>();
    // The script's unread bytes go first to the transfer: a receiver's first request may
    // have come with the prompt the script waited for.
    QByteArray unread;
    while (std::optional<QByteArray> some = buffer.take(kUnreadLimit)) unread += *some;
    port.transfer({sending, fromLocalBytes(QByteArrayView(*path)), QString::fromUtf8(*protocol)}, unread,
                  [done, this](PortResult result) {
                    *done = std::move(result);
                    wake();
                  });
    return waitOperation(at, done);
  }
  int sendFile(lua_State* at) { return transfer(at, true, "send_file"); }
  int receiveFile(lua_State* at) { return transfer(at, false, "receive_file"); }

  // log() and print() take their text as Lua's print does (tostring of each argument,
  // tabs between); it is built on the Lua stack first, where a failing __tostring may
  // raise before any C++ object exists.
  static std::size_t joinArguments(lua_State* at) {
    const int count = lua_gettop(at);
    for (int i = 1; i <= count; ++i) {
      luaL_tolstring(at, i, nullptr);
      if (i < count) lua_pushliteral(at, "\t");
    }
    if (count == 0) lua_pushliteral(at, "");
    else lua_concat(at, 2 * count - 1);
    return 0;
  }
  int print(lua_State* at) {
    std::size_t length = 0;
    const char* text = lua_tolstring(at, -1, &length);
    if (setup.print) setup.print(QByteArray(text, static_cast<qsizetype>(length)));
    return 0;
  }
  int log(lua_State* at) {
    std::size_t length = 0;
    const char* text = lua_tolstring(at, -1, &length);
    port.log(QByteArray(text, static_cast<qsizetype>(length)));
    return 0;
  }

  int exit(lua_State* at) {
    int code = 0;
    if (lua_isboolean(at, 1)) {
      code = lua_toboolean(at, 1) ? 0 : 1;
    } else if (!lua_isnoneornil(at, 1)) {
      if (!lua_isinteger(at, 1) || lua_tointeger(at, 1) < 0 || lua_tointeger(at, 1) > 255)
        return argError(at, 1, "exit", QStringLiteral("a status from 0 to 255, or a boolean, expected"));
      code = static_cast<int>(lua_tointeger(at, 1));
    }
    exitCode = code;
    return end(at);
  }

  int on(lua_State* at) {
    const QRegularExpression* regex = regexArg(at, 1, "on");
    if (!regex) return kRaiseHere;
    if (!lua_isfunction(at, 2)) return argError(at, 2, "on", QStringLiteral("function expected, ") + gotType(at, 2));
    lua_pushvalue(at, 2);
    const int reference = luaL_ref(at, LUA_REGISTRYINDEX);
    const int handle = triggers.add(*regex);
    callbacks[handle] = reference;
    lua_pushinteger(at, handle);
    return 1;
  }

  int off(lua_State* at) {
    if (!lua_isinteger(at, 1)) return argError(at, 1, "off", QStringLiteral("a handle from on() expected"));
    const int handle = static_cast<int>(lua_tointeger(at, 1));
    const auto callback = callbacks.find(handle);
    const bool was = callback != callbacks.end();
    if (was) {
      luaL_unref(at, LUA_REGISTRYINDEX, callback->second);
      callbacks.erase(callback);
      triggers.remove(handle);
    }
    lua_pushboolean(at, was);
    return 1;
  }

  void openLibraries();
  void openApi();
};

namespace {

using Method = int (ScriptEngine::State::*)(lua_State*);

// The C half of an API function: runs the C++ half, then raises what it left, if anything.
template <Method method>
int api(lua_State* L) {
  ScriptEngine::State& state = ScriptEngine::State::of(L);
  int results = 0;
  if (state.stopAsked())
    results = state.end(L);
  else
    results = (state.*method)(L);
  if (results >= 0) return results;
  if (results == kRaiseHere) {
    luaL_where(L, 1);
    lua_insert(L, -2);
    lua_concat(L, 2);
  }
  return lua_error(L);
}

// print() and log(): their text is joined on the stack (where a __tostring may raise),
// then the C++ half takes it.
template <Method method>
int apiText(lua_State* L) {
  ScriptEngine::State::joinArguments(L);
  return api<method>(L);
}

// A fault's one line: "FILE:LINE: message". Lua's own errors and error("...") carry the
// position already; an error without it (error(x, 0), a value that is no string) gets the
// innermost line of the script that was running.
int faultLine(lua_State* L) {
  if (lua_touserdata(L, 1) == &endOfScript) return 1;
  // The text first, on the stack (a __tostring may raise), then the C++ side.
  if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER &&
      !(luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING))
    lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
  else if (lua_gettop(L) == 1)
    lua_pushvalue(L, 1);
  QString message = QString::fromUtf8(lua_tostring(L, -1));
  lua_pop(L, 1);
  static const QRegularExpression positioned(QStringLiteral("^[^\\n]+?:[0-9]+: "));
  if (!positioned.match(message).hasMatch()) {
    lua_Debug frame;
    for (int level = 1; lua_getstack(L, level, &frame); ++level) {
      lua_getinfo(L, "Sl", &frame);
      if (frame.currentline > 0) {
        message = QStringLiteral("%1:%2: %3").arg(QString::fromUtf8(frame.short_src)).arg(frame.currentline).arg(message);
        break;
      }
    }
  }
  lua_pushstring(L, oneLine(message).toUtf8().constData());
  return 1;
}

// Reads and compiles the file as text (never a precompiled chunk); Lua's status. The chunk
// is named after the path as given, so "FILE:LINE:" names it as the user did.
int loadScript(lua_State* L, const QString& path) {
  const QByteArray name = localBytes(path);
  return luaL_loadfilex(L, name.constData(), "t");
}

// load, loadfile, dofile and require as Lua's own, for source text only: a precompiled
// chunk can be made to read and write the program's memory, which no sandbox survives.
// (Plain C: these may raise as Lua's own functions do.)

// load(chunk [, name [, mode [, env]]]) and loadfile([path [, mode [, env]]]): Lua's own
// for source text whatever the mode asks. Plain functions without upvalues: debug.getupvalue
// hands out a C closure's upvalues, and one that held Lua's own loader would give it back.

// The loaded function, env its first upvalue when given (index 0: none); or fail and the
// message.
int loaded(lua_State* L, int status, int env) {
  if (status != LUA_OK) {
    luaL_pushfail(L);
    lua_insert(L, -2);
    return 2;
  }
  if (env != 0) {
    lua_pushvalue(L, env);
    if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);
  }
  return 1;
}

// Where the reader function's last piece stays, out of the collector's reach while Lua
// parses it (the reader is argument 1, env argument 4).
constexpr int kPieceSlot = 5;

const char* readPiece(lua_State* L, void*, std::size_t* size) {
  luaL_checkstack(L, 2, "too many nested functions");
  lua_pushvalue(L, 1);
  lua_call(L, 0, 1);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    *size = 0;
    return nullptr;
  }
  if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
  lua_replace(L, kPieceSlot);
  return lua_tolstring(L, kPieceSlot, size);
}

int loadText(lua_State* L) {
  std::size_t length = 0;
  const char* text = lua_tolstring(L, 1, &length);
  luaL_optstring(L, 3, nullptr);  // the mode: a wrong type is an error, as in Lua's own
  const int env = lua_isnone(L, 4) ? 0 : 4;
  if (text) return loaded(L, luaL_loadbufferx(L, text, length, luaL_optstring(L, 2, text), "t"), env);
  const char* name = luaL_optstring(L, 2, "=(load)");
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_settop(L, kPieceSlot);
  return loaded(L, lua_load(L, readPiece, nullptr, name, "t"), env);
}

int loadfileText(lua_State* L) {
  const char* path = luaL_optstring(L, 1, nullptr);
  luaL_optstring(L, 2, nullptr);
  const int env = lua_isnone(L, 3) ? 0 : 3;
  return loaded(L, luaL_loadfilex(L, path, "t"), env);
}

// An error outside every protected call: Lua aborts the program when this returns, so the
// reason is said first.
int panicked(lua_State* L) {
  const char* text = lua_tostring(L, -1);
  std::fprintf(stderr, "commtest: a script's Lua state failed: %s\n", text ? text : "(an error without a message)");
  return 0;
}

int dofileResults(lua_State* L, int, lua_KContext) { return lua_gettop(L) - 1; }

int dofileText(lua_State* L) {
  const char* path = luaL_optstring(L, 1, nullptr);
  lua_settop(L, 1);
  if (luaL_loadfilex(L, path, "t") != LUA_OK) return lua_error(L);
  lua_callk(L, 0, LUA_MULTRET, 0, dofileResults);
  return dofileResults(L, 0, 0);
}

// package.searchers[2], Lua files found by package.path (upvalue 1: package).
int searchLuaModule(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  lua_getfield(L, lua_upvalueindex(1), "searchpath");
  lua_pushvalue(L, 1);
  lua_getfield(L, lua_upvalueindex(1), "path");
  lua_call(L, 2, 2);
  if (lua_isnil(L, -2)) return 1;  // where it looked, for require's message
  const char* file = lua_tostring(L, -2);
  if (luaL_loadfilex(L, file, "t") != LUA_OK)
    return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, file, lua_tostring(L, -1));
  lua_pushstring(L, file);
  return 2;
}

}  // namespace

void ScriptEngine::State::openLibraries() {
  luaL_openlibs(L);
  // What could end the program around its port, or run other programs and native code.
  const auto remove = [this](const char* library, const char* name) {
    if (lua_getglobal(L, library) == LUA_TTABLE) {
      lua_pushnil(L);
      lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
  };
  remove("os", "execute");
  remove("os", "exit");
  remove("io", "popen");
  remove("package", "loadlib");
  // A hook of the script's own would replace the one that stops it (a signal, a fleet's end).
  remove("debug", "sethook");
  lua_pushcfunction(L, &loadText);
  lua_setglobal(L, "load");
  lua_pushcfunction(L, &loadfileText);
  lua_setglobal(L, "loadfile");
  lua_pushcfunction(L, &dofileText);
  lua_setglobal(L, "dofile");
  if (lua_getglobal(L, "package") == LUA_TTABLE) {
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "cpath");
    // Modules are found beside the script first, then where Lua looks; the searchers of
    // native modules (C, and the all-in-one loader) go.
    const QString folder = QFileInfo(setup.path).path();
    lua_getfield(L, -1, "path");
    const QByteArray path = localBytes(folder + QStringLiteral("/?.lua;") + folder + QStringLiteral("/?/init.lua;")) +
                            QByteArray(lua_tostring(L, -1));
    lua_pop(L, 1);
    lua_pushlstring(L, path.constData(), static_cast<std::size_t>(path.size()));
    lua_setfield(L, -2, "path");
    if (lua_getfield(L, -1, "searchers") == LUA_TTABLE) {
      for (lua_Integer i = luaL_len(L, -1); i >= 3; --i) {
        lua_pushnil(L);
        lua_rawseti(L, -2, i);
      }
      lua_pushvalue(L, -2);
      lua_pushcclosure(L, &searchLuaModule, 1);
      lua_rawseti(L, -2, 2);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

void ScriptEngine::State::openApi() {
  const luaL_Reg functions[] = {
      {"send", &api<&State::sendText>},
      {"send_hex", &api<&State::sendHex>},
      {"expect", &api<&State::expect>},
      {"read_line", &api<&State::readLine>},
      {"read", &api<&State::read>},
      {"sleep", &api<&State::sleep>},
      {"dtr", &api<&State::dtr>},
      {"rts", &api<&State::rts>},
      {"pulse", &api<&State::pulse>},
      {"reset", &api<&State::reset>},
      {"set", &api<&State::set>},
      {"send_file", &api<&State::sendFile>},
      {"receive_file", &api<&State::receiveFile>},
      {"log", &apiText<&State::log>},
      {"print", &apiText<&State::print>},
      {"exit", &api<&State::exit>},
      {"on", &api<&State::on>},
      {"off", &api<&State::off>},
      {nullptr, nullptr},
  };
  lua_pushglobaltable(L);
  luaL_setfuncs(L, functions, 0);
  lua_pop(L, 1);
  const QByteArray name = setup.portName.toUtf8();
  lua_pushlstring(L, name.constData(), static_cast<std::size_t>(name.size()));
  lua_setglobal(L, "port");
}

ScriptEngine::ScriptEngine(ScriptPort& port, ScriptSetup setup) : state_(std::make_unique<State>(port, std::move(setup))) {}

ScriptEngine::~ScriptEngine() = default;

ScriptOutcome ScriptEngine::run() {
  State& s = *state_;
  s.memory.limit = s.setup.memoryLimit;
  s.L = lua_newstate(&allocate, &s.memory);
  if (!s.L) return {ScriptOutcome::How::Fault, 2, QStringLiteral("%1: not enough memory for a script").arg(s.setup.path)};
  *static_cast<State**>(lua_getextraspace(s.L)) = &s;
  lua_setwarnf(s.L, &State::warning, &s);
  lua_atpanic(s.L, &panicked);
  s.openLibraries();
  s.openApi();
  lua_sethook(s.L, &State::hook, LUA_MASKCOUNT, kHookCount);
  lua_pushcfunction(s.L, &faultLine);
  if (loadScript(s.L, s.setup.path) != LUA_OK)
    return {ScriptOutcome::How::Fault, 2, oneLine(QString::fromUtf8(lua_tostring(s.L, -1)))};
  s.port.listen(&s);
  const int status = lua_pcall(s.L, 0, 0, -2);
  s.port.listen(nullptr);
  if (status == LUA_OK && !s.ending) return {};
  // A memory error skips the message handler: it has no line.
  if (status == LUA_ERRMEM) {
    const QString limit = s.memory.refused ? QStringLiteral(" (a script holds at most %1 MiB)").arg(s.memory.limit >> 20) : QString();
    return {ScriptOutcome::How::Fault, 2, QStringLiteral("%1: not enough memory%2").arg(s.setup.path, limit)};
  }
  if (status != LUA_OK && lua_touserdata(s.L, -1) != &endOfScript) {
    const char* text = lua_tostring(s.L, -1);
    return {ScriptOutcome::How::Fault, 2, text ? QString::fromUtf8(text) : QStringLiteral("%1: error").arg(s.setup.path)};
  }
  if (s.exitCode) return {ScriptOutcome::How::Exited, *s.exitCode, {}};
  if (!s.portFailure.isEmpty()) return {ScriptOutcome::How::PortFailed, 1, s.portFailure};
  return {ScriptOutcome::How::Stopped, std::max(0, s.stopStatus.load()), {}};
}

void ScriptEngine::stop(int status) {
  State& s = *state_;
  int none = -1;
  if (!s.stopStatus.compare_exchange_strong(none, std::max(0, status))) return;
  QMetaObject::invokeMethod(&s.context, [&s] { s.wake(); }, Qt::QueuedConnection);
}

QString ScriptEngine::check(const QString& path) {
  lua_State* L = luaL_newstate();
  if (!L) return QStringLiteral("%1: not enough memory for a script").arg(path);
  QString why;
  if (loadScript(L, path) != LUA_OK) why = oneLine(QString::fromUtf8(lua_tostring(L, -1)));
  lua_close(L);
  return why;
}

}  // namespace commtest::scripting
