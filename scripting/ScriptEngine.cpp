#include "scripting/ScriptEngine.h"

#include "framework/Console.h"
#include "framework/SendInput.h"
#include "scripting/LuaArguments.h"
#include "scripting/LuaSandbox.h"
#include "scripting/ScriptArrivals.h"

#include <lua.hpp>

#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <optional>

// Lua reports errors with longjmp. An API function here is therefore written in two
// halves: the C++ half (a State method) does its work with objects that have destructors
// and never raises; it returns how many results it pushed, or that an error value is on
// the stack. The thin C half (api<>) raises that error once the C++ half's frame is gone.
// Arguments are read with the non-raising helpers of LuaArguments.h, never with luaL_check*.

namespace commtest::scripting {
namespace {

// The error value that ends a script in order (exit(), a stop, a failed port): no handler
// in the script can keep it from ending, since the instruction hook raises it again right
// after any pcall that caught it.
char endOfScript;

// How often (in VM instructions) Lua code that never waits checks for a stop.
constexpr int kHookCount = 1000;
// How long a stopped script waits for a cancelled transfer or pulse to end.
constexpr int kCancelWaitMs = 5000;

enum class WaitEnd : std::uint8_t { Ready, TimedOut, Ending, Raise };

}  // namespace

struct ScriptEngine::State final : public PortListener {
  State(ScriptPort& p, ScriptSetup s) : port(p), setup(std::move(s)), arrivals(setup.notice) {}
  // The state closes before anything else goes: its finalizers may still call the API.
  ~State() override { sandbox.reset(); }

  ScriptPort& port;
  ScriptSetup setup;
  std::unique_ptr<LuaSandbox> sandbox;
  lua_State* L = nullptr;  // sandbox's
  QObject context;  // the engine's thread's object, for stop()'s wake-up

  ScriptArrivals arrivals;
  CompiledPatterns patterns;

  QEventLoop* loop = nullptr;  // the innermost wait's
  std::atomic<int> stopStatus{-1};
  bool ending = false;  // the script is being ended: every call raises endOfScript
  std::optional<int> exitCode;
  QString portFailure;

  // PortListener
  void received(QByteArrayView bytes) override {
    arrivals.arrive(bytes);
    wake();
  }
  void changed() override { wake(); }

  void wake() {
    if (loop) loop->quit();
  }
  bool stopAsked() const { return ending || stopStatus.load() >= 0; }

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

  // Runs the thread's events until ready() holds, the deadline passes or the script is
  // being ended; the triggers that fired meanwhile run first. Raise: a trigger's function
  // failed, its error value on the stack. throughStop waits through a stop (a cancelled
  // operation's end).
  WaitEnd waitFor(lua_State* at, const std::function<bool()>& ready, std::optional<Clock::time_point> deadline,
                  bool throughStop = false) {
    QCoreApplication::processEvents();
    for (;;) {
      if (!throughStop) {
        if (arrivals.runFired(at)) return WaitEnd::Raise;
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
    const std::optional<QRegularExpression> regex = patterns.arg(at, 1, "expect");
    if (!regex) return kRaiseHere;
    bool bad = false;
    const auto deadline = deadlineArg(at, 2, setup.timeoutMs, bad);
    if (bad) return badSeconds(at, 2, "expect");
    ReceiveBuffer::Search search;
    std::optional<ByteMatch> found;
    const WaitEnd how = waitFor(at, [&] { return (found = arrivals.buffer().takeMatch(*regex, search)).has_value(); }, deadline);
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
    const auto deadline = deadlineArg(at, 1, setup.timeoutMs, bad);
    if (bad) return badSeconds(at, 1, "read_line");
    std::optional<QByteArray> line;
    const WaitEnd how = waitFor(at, [&] { return (line = arrivals.buffer().takeLine()).has_value(); }, deadline);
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
    const auto deadline = deadlineArg(at, 2, setup.timeoutMs, bad);
    if (bad) return badSeconds(at, 2, "read");
    std::optional<QByteArray> bytes;
    const WaitEnd how = waitFor(at, [&] { return (bytes = arrivals.buffer().take(count)).has_value(); }, deadline);
    if (how != WaitEnd::Ready) return afterWait(at, how);
    pushGroup(at, bytes);
    return 1;
  }

  int sleep(lua_State* at) {
    if (lua_isnoneornil(at, 1)) return argError(at, 1, "sleep", QStringLiteral("number expected, ") + gotType(at, 1));
    bool bad = false;
    const auto deadline = deadlineArg(at, 1, setup.timeoutMs, bad);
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
    const std::optional<PortSettings> settings = settingsArg(at, 1, "set");
    if (!settings) return kRaiseHere;
    return pushResult(at, port.apply(*settings));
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
    while (std::optional<QByteArray> some = arrivals.buffer().take(kUnreadLimit)) unread += *some;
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
    const std::optional<QRegularExpression> regex = patterns.arg(at, 1, "on");
    if (!regex) return kRaiseHere;
    if (!lua_isfunction(at, 2)) return argError(at, 2, "on", QStringLiteral("function expected, ") + gotType(at, 2));
    lua_pushinteger(at, arrivals.on(at, *regex, 2));
    return 1;
  }

  int off(lua_State* at) {
    if (!lua_isinteger(at, 1)) return argError(at, 1, "off", QStringLiteral("a handle from on() expected"));
    lua_pushboolean(at, arrivals.off(at, static_cast<int>(lua_tointeger(at, 1))));
    return 1;
  }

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

}  // namespace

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
  s.sandbox = LuaSandbox::create(s.setup.memoryLimit, s.setup.notice);
  if (!s.sandbox) return {ScriptOutcome::How::Fault, 2, QStringLiteral("%1: not enough memory for a script").arg(s.setup.path)};
  s.L = s.sandbox->state();
  *static_cast<State**>(lua_getextraspace(s.L)) = &s;
  s.sandbox->openLibraries(s.setup.path);
  s.openApi();
  lua_sethook(s.L, &State::hook, LUA_MASKCOUNT, kHookCount);
  lua_pushcfunction(s.L, &faultLine);
  if (loadScriptText(s.L, s.setup.path) != LUA_OK)
    return {ScriptOutcome::How::Fault, 2, oneLine(QString::fromUtf8(lua_tostring(s.L, -1)))};
  s.port.listen(&s);
  const int status = lua_pcall(s.L, 0, 0, -2);
  s.port.listen(nullptr);
  if (status == LUA_OK && !s.ending) return {};
  // A memory error skips the message handler: it has no line.
  if (status == LUA_ERRMEM) {
    const MemoryBudget& memory = s.sandbox->memory();
    const QString limit = memory.refused ? QStringLiteral(" (a script holds at most %1 MiB)").arg(memory.limit >> 20) : QString();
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
  if (loadScriptText(L, path) != LUA_OK) why = oneLine(QString::fromUtf8(lua_tostring(L, -1)));
  lua_close(L);
  return why;
}

}  // namespace commtest::scripting
