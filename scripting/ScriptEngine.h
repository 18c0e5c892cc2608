#pragma once
// The script engine: one Lua 5.4 state running one script on one port (ScriptPort.h), on
// the thread that calls run(). Lua's headers stay out of this header: only scripting/'s own
// .cpp files and its internal headers (LuaSandbox, LuaArguments, ScriptArrivals) include
// them, so the stack discipline and Lua's error jumps stay inside this folder.
//
// The script's API (documented for users in the README and the man page):
//   send(text), send_hex(hex)           -> true | false, why
//   expect(regex [, seconds])           -> whole match, captures... | nil on timeout
//   read_line([seconds])                -> line without its end | nil
//   read(count [, seconds])             -> 1..count bytes | nil
//   sleep(seconds)
//   dtr(on), rts(on), pulse(line, ms)   -> true | false, why
//   reset()                             -> true | false, why
//   set{baud=, parity=, databits=, stopbits=, flow=} -> true | false, why
//   send_file(path, protocol), receive_file(path, protocol) -> true | false, why
//   log(text), print(...), exit([code]), port (the device's name)
//   on(regex, function(match, ...)) -> handle; off(handle) -> true | false
// The standard libraries are there except os.execute, os.exit, io.popen, package.loadlib,
// debug.sethook, native modules and precompiled chunks: a script ends by returning or through
// exit(), so its port is always released in order, and a stop always reaches its Lua code.
//
// The script waits (expect, read_line, read, sleep, send, pulse, reset, transfers) with the
// thread's event loop running: the port's arrivals are read meanwhile, and the triggers
// set with on() are run then, between arrivals, never inside one another.

#include "scripting/ScriptPort.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace commtest::scripting {

// Most memory a script's Lua state may hold: beyond it an allocation fails as the script's
// own fault ("not enough memory"), so a script that allocates without end never takes the
// machine's memory, or its port's orderly release, with it.
inline constexpr std::size_t kScriptMemoryLimit = std::size_t{1} << 30;

// How a script ended.
struct ScriptOutcome {
  enum class How : std::uint8_t {
    Ended,       // it returned (status 0)
    Exited,      // exit(code) (status code)
    Fault,       // its own fault, syntax or run time (status 2; message "FILE:LINE: message")
    Stopped,     // stop(status) ended it (status as given)
    PortFailed,  // the port could not be used any more (status 1; message why)
  };
  How how = How::Ended;
  int status = 0;
  QString message;
};

struct ScriptSetup {
  QString path;          // the script file as given: it names the script in messages
  QString portName;      // the value of `port`
  int timeoutMs = 5000;  // how long expect(), read_line(), read() and send() wait by default
  std::size_t memoryLimit = kScriptMemoryLimit;
  // print()'s text (its arguments with tabs between, no line end); and the engine's own
  // notices for the user (received bytes the script dropped by not reading them).
  std::function<void(const QByteArray& text)> print;
  std::function<void(const QString& line)> notice;
};

class ScriptEngine {
 public:
  // port must outlive the engine. Nothing runs before run().
  ScriptEngine(ScriptPort& port, ScriptSetup setup);
  ~ScriptEngine();
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  // Loads the script and runs it to its end on the calling thread (whose event loop runs
  // while it waits). Once only.
  ScriptOutcome run();
  // From any thread, at any time: ends the script as soon as it can (a wait returns at
  // once, Lua code stops within a few instructions, a running transfer is cancelled and
  // a pulse put back first); run() then returns Stopped with status. The first call counts.
  void stop(int status);

  // Whether path can be read and compiles, without running anything: "" when it does, else
  // one line ("FILE:LINE: message", or "cannot open FILE: why").
  static QString check(const QString& path);

  // The engine's inside (ScriptEngine.cpp): the run, its waits and the API's C++ halves,
  // over a LuaSandbox and the script's ScriptArrivals.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace commtest::scripting
