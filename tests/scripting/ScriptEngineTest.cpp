// The engine running real Lua on a port of the test's own: it records what the script
// sent, answers through a responder the test gives, and can fail. What it checks is the
// engine's: the API's results, one line per fault with its file and line, the ends
// (return, exit, stop) that no pcall in the script can keep from happening.
#include "scripting/ScriptEngine.h"

#include "framework/Console.h"
#include "tests/support/QtPrinters.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace commtest::scripting {
namespace {

// Requests are noted in sent and calls for the test to compare. Replies and the ends of pulses
// come later from the event loop, while a transfer stays open until the test or cancel() ends it.
class TestPort final : public ScriptPort {
 public:
  // What the port receives for each send (none: nothing).
  std::function<QByteArray(const QByteArray&)> responder;
  QByteArray sent;
  QStringList calls;  // lines, pulses, settings, transfers, logs, in order
  QString failing;
  PortListener* listener = nullptr;

  void arrive(const QByteArray& bytes) {
    // The zero timer delivers in a later turn of the event loop, so the engine is not called back
    // from inside its own send(). The listener is looked up at delivery, because it may have
    // changed since the send.
    QTimer::singleShot(0, [this, bytes] {
      if (listener) listener->received(bytes);
    });
  }
  void listen(PortListener* l) override { listener = l; }
  QString failure() const override { return failing; }
  void send(const QByteArray& bytes) override {
    sent += bytes;
    if (responder) arrive(responder(bytes));
  }
  qsizetype unsent() const override { return 0; }
  PortResult setLine(PortLine line, bool on) override {
    calls << QStringLiteral("line %1 %2").arg(int(line)).arg(on);
    // RTS is refused so that one call shows the ordinary failure, which reaches the script as
    // false and a reason. The line is noted by its number: DTR is 0, RTS 1 and break 2.
    return line == PortLine::Rts ? PortResult::failed("RTS cannot be set: not a modem") : PortResult::done();
  }
  void pulse(PortLine line, int ms, std::function<void(PortResult)> done) override {
    calls << QStringLiteral("pulse %1 %2").arg(int(line)).arg(ms);
    // done comes only after the pulse's time, so the script's pulse() has something to wait for.
    QTimer::singleShot(ms, [done] { done(PortResult::done()); });
  }
  PortResult apply(const PortSettings& settings) override {
    calls << QStringLiteral("set %1").arg(settings.baud.value_or(0));
    return PortResult::done();
  }
  void transfer(const TransferRequest& request, QByteArray unread, std::function<void(PortResult)> done) override {
    calls << QStringLiteral("%1 %2 %3 [%4]").arg(request.sending ? "send" : "receive", request.path, request.protocol,
                                                 QString::fromLatin1(unread));
    // A fault is raised in the script as an error with its line, where failed() would come back as
    // false and a reason. It is answered within the call and leaves no transfer pending.
    if (request.protocol == "nope") return done(PortResult::fault("send_file: 'nope' is not a protocol"));
    // Reset for each transfer that starts, so the flag speaks of the latest one.
    cancelled = false;
    pendingTransfer = std::move(done);
  }
  void cancel() override {
    cancelled = true;
    // The callback is moved out before it is called. It therefore runs once, and a timer that
    // fires afterwards finds nothing pending.
    if (pendingTransfer) std::exchange(pendingTransfer, nullptr)(PortResult::failed("cancelled"));
  }
  void log(const QByteArray& text) override { calls << "log " + QString::fromUtf8(text); }

  // Holds the engine's callback while a transfer is open and is empty otherwise. Whoever ends the
  // transfer takes it out.
  std::function<void(PortResult)> pendingTransfer;
  bool cancelled = false;
};

// What one run leaves behind. It is filled through the setup's callbacks and outlives the engine
// that called them.
struct Ran {
  ScriptOutcome outcome;
  QStringList printed;
  QStringList notices;
};

// Each test works in a temporary directory of its own, which is made the current one. The relative
// script name therefore gives short messages such as "script.lua:3:", and files that the scripts
// write land there too.
class ScriptEngineTest : public testing::Test {
 protected:
  // Writes source as script.lua (so faults say "script.lua:LINE:") and runs it.
  Ran run(const QByteArray& source, int timeoutMs = 2000, const std::function<void(ScriptEngine&)>& started = {}) {
    write(source);
    Ran result;
    ScriptSetup setup;
    setup.path = path();
    setup.portName = QStringLiteral("loop");
    setup.timeoutMs = timeoutMs;
    setup.memoryLimit = memoryLimit;
    // Both callbacks hold a reference to result, so it has to be declared before the engine and
    // outlive it.
    setup.print = [&result](const QByteArray& text) { result.printed << QString::fromUtf8(text); };
    setup.notice = [&result](const QString& line) { result.notices << line; };
    ScriptEngine engine(port, setup);
    // Called when the engine exists but has not begun to run. Timers set here fire once the run
    // turns the event loop, and a thread started here may call stop().
    if (started) started(engine);
    result.outcome = engine.run();
    return result;
  }
  // Written through the path's bytes (QFile would encode a name that is no UTF-8 otherwise).
  void write(const QByteArray& source) {
    const int fd = ::open(localBytes(path()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    QFile file;
    // The QFile takes over the descriptor. It flushes and closes at the end of this function, so
    // the script is complete on disk before the engine reads it.
    ASSERT_TRUE(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
    file.write(source);
  }
  QString path() const { return scriptPath; }
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
  }
  // The earlier directory is restored here because the temporary one is removed afterwards, when
  // the member dir is destroyed.
  void TearDown() override { QDir::setCurrent(previous); }

  QTemporaryDir dir;
  QString previous;
  TestPort port;
  QString scriptPath = QStringLiteral("script.lua");
  // Copied into the setup at each run, so a test has to change it before it calls run().
  std::size_t memoryLimit = kScriptMemoryLimit;
};

TEST_F(ScriptEngineTest, ADialogueSendsExpectsAndReadsFromOneBuffer) {
  port.responder = [](const QByteArray& sent) -> QByteArray {
    // The reply starts with the command's echo and its line end; expect() skips both to reach
    // "firmware". Anything other than this command gets no bytes back.
    if (sent == "ver\r") return "ver\r\r\nfirmware 2.7.1\r\nbuilt today\r\n=> ";
    return {};
  };
  // The match ends after "2.7", so the first read_line() gives the ".1" that is left of that line.
  // After "built today", read(2) takes "=>" and read(100) returns the one space left without
  // waiting for 100 bytes. The expect() that times out gives nil, as does read_line(0) on the
  // empty buffer.
  const Ran r = run(R"lua(
    assert(send("ver\r") == true)
    local whole, major, minor = expect("firmware (\\d+)\\.(\\d+)")
    print(whole, major, minor)
    print(read_line())         -- the rest of the firmware line: ".1"
    print(read_line())         -- "built today"
    print(read(2), read(100))  -- "=>", " "
    print(expect("never", 0.05), read_line(0))
    print(port)
    assert(send_hex("01 03 00 00 00 05 {crc16-modbus}"))  -- the send bar's hex, CRC tokens too
  )lua");
  EXPECT_EQ(r.outcome.how, ScriptOutcome::How::Ended) << r.outcome.message.toStdString();
  // The length is given because the request holds zero bytes: 4 for "ver\r", 6 for the hex and 2
  // for the CRC, 12 in all. The CRC goes out low byte first.
  EXPECT_EQ(port.sent, QByteArray("ver\r\x01\x03\x00\x00\x00\x05\x85\xC9", 12));
  EXPECT_EQ(r.printed, QStringList({"firmware 2.7\t2\t7", ".1", "built today", "=>\t ", "nil\tnil", "loop"}));
}

TEST_F(ScriptEngineTest, TriggersWatchEverythingThatArrivesAndTakeNothingFromTheReads) {
  port.responder = [](const QByteArray& sent) -> QByteArray {
    return sent == "go\r" ? "a\r\nPANIC: disk\r\nb\r\nPANIC: net\r\n" : QByteArray();
  };
  // The function gets the whole match first and then the groups. It runs while the script waits in
  // read_line(), and the PANIC lines it saw are still among the four lines read.
  const Ran r = run(R"lua(
    local seen = {}
    local h = on("PANIC: (\\w+)", function(line, what) seen[#seen + 1] = what; send("ack " .. what .. "\r") end)
    send("go\r")
    local lines = {}
    for i = 1, 4 do lines[#lines + 1] = read_line() end
    print(table.concat(lines, ","), table.concat(seen, ","))
    print(off(h), off(h))
  )lua");
  EXPECT_EQ(r.outcome.how, ScriptOutcome::How::Ended) << r.outcome.message.toStdString();
  // The second off() on the same handle gives false, since the trigger is already gone.
  EXPECT_EQ(r.printed, QStringList({"a,PANIC: disk,b,PANIC: net\tdisk,net", "true\tfalse"}));
  EXPECT_EQ(port.sent, "go\rack disk\rack net\r");
}

// A trigger function's own patterns, more than are kept compiled, while an expect() waits:
// the pattern that expect() waits for stays its own.
TEST_F(ScriptEngineTest, AnExpectThatWaitsKeepsItsPatternWhileTriggersMakeManyMore) {
  port.responder = [](const QByteArray& sent) -> QByteArray {
    return sent == "go\r" ? "tick\r\n" : sent == "more\r" ? "done 7\r\n" : QByteArray();
  };
  // "more\r" is sent only after all 600 expressions have been made and dropped, so "done 7"
  // arrives when the waiting expect() has long been started. If its compiled expression had been
  // pushed out by the others, the match would fail.
  const Ran r = run(R"lua(
    on("tick", function()
      for i = 1, 600 do off(on("pattern " .. i, function() end)) end
      send("more\r")
    end)
    send("go\r")
    print(expect("done (\\d)"))
  )lua");
  EXPECT_EQ(r.outcome.how, ScriptOutcome::How::Ended) << r.outcome.message.toStdString();
  EXPECT_EQ(r.printed, QStringList({"done 7\t7"}));
}

TEST_F(ScriptEngineTest, LinesPulsesSettingsAndTransfersAnswerTrueOrFalseAndWhyNeverRaising) {
  port.responder = [](const QByteArray&) -> QByteArray { return "loady\r\nReady for binary\r\nC"; };
  const Ran r = run(R"lua(
    print(dtr(true))
    print(rts(false))
    print(pulse("break", 20))
    print(set{baud = 115200, parity = "even", databits = 7})
    send("loady\r")
    expect("Ready for binary\r\n")
    print(send_file("image.bin", "ymodem"))
    log("done", 1)
  )lua", 2000, [this](ScriptEngine&) {
    // The transfer ends well once it is asked for.
    QTimer::singleShot(200, [this] {
      // Fires 200 ms after the start, leaving time for the 20 ms pulse and the dialogue before
      // send_file() is reached. Taking the callback out keeps it from being called a second time.
      if (port.pendingTransfer) std::exchange(port.pendingTransfer, nullptr)(PortResult::done());
    });
  });
  EXPECT_EQ(r.outcome.how, ScriptOutcome::How::Ended) << r.outcome.message.toStdString();
  // The settings are noted with their baud rate only, and log() joins its arguments with a tab, as
  // print() does.
  EXPECT_EQ(r.printed, QStringList({"true", "false\tRTS cannot be set: not a modem", "true", "true", "true"}));
  // The receiver's C that came with the prompt goes to the transfer.
  EXPECT_EQ(port.calls, QStringList({"line 0 1", "line 1 0", "pulse 2 20", "set 115200", "send image.bin ymodem [C]",
                                     "log done\t1"}));
}

TEST_F(ScriptEngineTest, AScriptsOwnFaultIsOneLineWithItsFileAndLine) {
  struct Case {
    const char* source;
    const char* line;
  };
  const Case cases[] = {
      {"print(1\n", "script.lua:2: ')' expected (to close '(' at line 1) near <eof>"},
      {"\nlocal t = nil\nprint(t.x)\n", "script.lua:3: attempt to index a nil value (local 't')"},
      {"send(nil)", "script.lua:1: bad argument #1 to 'send' (string expected, got nil)"},
      {"\n\nexpect('(')", "script.lua:3: bad argument #1 to 'expect' ('(' is not a regular expression: missing closing "
                          "parenthesis at offset 1)"},
      {"read(0)", "script.lua:1: bad argument #1 to 'read' (count must be a whole number of 1 or more)"},
      {"sleep(-1)", "script.lua:1: bad argument #1 to 'sleep' (seconds must be 0 or more)"},
      {"expect('x', 'soon')", "script.lua:1: bad argument #2 to 'expect' (number expected, got string)"},
      {"set{baud = 'fast'}", "script.lua:1: bad argument #1 to 'set' (baud: a whole number from 50 to 4000000 expected)"},
      {"set{speed = 1}",
       "script.lua:1: bad argument #1 to 'set' (unknown setting 'speed' (baud, parity, databits, stopbits, flow))"},
      {"pulse('dsr', 10)", "script.lua:1: bad argument #1 to 'pulse' (\"dtr\", \"rts\" or \"break\" expected)"},
      {"send_hex('01 0G')", "script.lua:1: bad argument #1 to 'send_hex' ('01 0G': 'G' is not a hex digit)"},
      {"send_file('x', 'nope')", "script.lua:1: send_file: 'nope' is not a protocol"},
      {"on('x', 5)", "script.lua:1: bad argument #2 to 'on' (function expected, got number)"},
      {"exit('x')", "script.lua:1: bad argument #1 to 'exit' (a status from 0 to 255, or a boolean, expected)"},
      {"\nerror({})", "script.lua:2: (error object is a table value)"},
      {"local function f()\n  error('no position', 0)\nend\nf()", "script.lua:2: no position"},
      {"error('two\\nlines')", "script.lua:1: two lines"},
  };
  for (const Case& c : cases) {
    const Ran r = run(c.source);
    EXPECT_EQ(r.outcome.how, ScriptOutcome::How::Fault) << c.source;
    // A file that does not compile and an error while running have the same status.
    EXPECT_EQ(r.outcome.status, 2) << c.source;
    EXPECT_EQ(r.outcome.message.toStdString(), c.line) << c.source;
  }
}

TEST_F(ScriptEngineTest, ATriggersFaultIsTheScriptsWithTheLineOfItsFunction) {
  port.responder = [](const QByteArray&) -> QByteArray { return "boom"; };
  const Ran r = run("on('boom', function()\n  local x = nil .. 'a'\nend)\nsend('x')\nsleep(1)\nprint('not here')\n");
  EXPECT_EQ(r.outcome.how, ScriptOutcome::How::Fault);
  EXPECT_EQ(r.outcome.message.toStdString(), "script.lua:2: attempt to concatenate a nil value");
  EXPECT_TRUE(r.printed.isEmpty());
}

TEST_F(ScriptEngineTest, ExitEndsTheScriptWithItsStatusAndNoPcallKeepsIt) {
  struct Case {
    const char* source;
    int status;
  };
  // No argument and true both mean status 0, and false means 1. In the pcall cases the end has to
  // pass through the pcall itself: if it returned, the print around it would show its results, or
  // the endless loop after it would hold the test.
  const Case cases[] = {
      {"exit(7) print('after')", 7},
      {"exit(true)", 0},
      {"exit(false)", 1},
      {"exit()", 0},
      {"print(pcall(exit, 3)) print('after')", 3},
      {"local ok = pcall(function() exit(4) end) while true do end", 4},
      {"local co = coroutine.create(function() exit(5) end) coroutine.resume(co) print('after')", 5},
      // Not one more instruction after a caught end, even one no API function notices.
      {"local co = coroutine.wrap(function() pcall(exit, 8) end) pcall(co) "
       "io.open('after.txt', 'w'):close()", 8},
      {"on('x', function() exit(6) end) send('x') sleep(2)", 6},
  };
  // Sending back what was sent makes the trigger in the last case fire on the script's own "x".
  port.responder = [](const QByteArray& sent) { return sent; };
  for (const Case& c : cases) {
    const Ran r = run(c.source);
    EXPECT_EQ(r.outcome.how, ScriptOutcome::How::Exited) << c.source << " " << r.outcome.message.toStdString();
    EXPECT_EQ(r.outcome.status, c.status) << c.source;
    // An empty list shows that no print after an exit was reached, nor the one around pcall(exit,
    // 3).
    EXPECT_TRUE(r.printed.isEmpty()) << c.source << " printed " << r.printed.join('|').toStdString();
  }
  // The coroutine case would create this file if it went on past its caught exit.
  EXPECT_FALSE(QFile::exists(QStringLiteral("after.txt")));
}

TEST_F(ScriptEngineTest, AStopFromAnotherThreadEndsAScriptThatNeverWaitsOrOneThatDoes) {
  // The first three never call a function that waits, so the stop has to reach Lua code while it
  // runs, even inside a pcall or after a try at the debug hook. The other three sit in a wait: a
  // sleep, an expect() and a transfer that the port leaves open.
  for (const char* source : {"while true do end", "while true do pcall(function() while true do end end) end",
                             "pcall(debug.sethook) while true do end",
                             "sleep(60)", "expect('never', 60)", "send_file('f', 'xmodem')"}) {
    std::thread stopper;
    const auto started = std::chrono::steady_clock::now();
    // The run may take 60 s and the check below allows 30, so a pass means that the stop ended the
    // script and not a timeout.
    const Ran r = run(source, 60000, [&](ScriptEngine& engine) {
      stopper = std::thread([&engine] {
        // Gives the script time to get into its loop or its wait before it is stopped.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        engine.stop(143);
      });
    });
    // A std::thread that is still joinable when destroyed ends the whole program, so the join
    // comes before any check.
    stopper.join();
    EXPECT_EQ(r.outcome.how, ScriptOutcome::How::Stopped) << source;
    EXPECT_EQ(r.outcome.status, 143) << source;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << source;
  }
  // Only the last source starts a transfer, so the flag is from that run.
  EXPECT_TRUE(port.cancelled);  // the transfer was told to end
}

TEST_F(ScriptEngineTest, UnreadBytesBeyondTheLimitGoOldestFirstAndAreTold) {
  // 1.5 MiB arrive while the script sleeps: the newest 1 MiB stay to be read.
  port.responder = [](const QByteArray&) {
    // 3 << 19 is 1572864 bytes. With 1048576 kept, 524288 are dropped, the number in the notice
    // below.
    QByteArray flood(3 << 19, 'a');
    // Marks the newest end. A buffer that dropped the newest bytes instead would still hold
    // 1048576 of them, but would not end in "last".
    flood.replace(flood.size() - 4, 4, "last");
    return flood;
  };
  // The sleep lets the whole flood arrive before anything is read. The read asks for 2 MiB, more
  // than can be kept, so the length it returns is the limit itself.
  const Ran r = run("send('x')\nsleep(0.3)\nlocal all = read(2 << 20, 1)\nprint(#all, all:sub(-4))\n");
  EXPECT_EQ(r.outcome.how, ScriptOutcome::How::Ended) << r.outcome.message.toStdString();
  EXPECT_EQ(r.printed, QStringList({"1048576\tlast"}));
  EXPECT_EQ(r.notices, QStringList({"524288 received bytes dropped: the script did not read them (the newest 1024 KiB "
                                    "are kept)"}));
}

TEST_F(ScriptEngineTest, APortThatFailsEndsTheScriptWithItsReason) {
  port.responder = [this](const QByteArray&) {
    // The failure is there from the first send on, while expect() would wait 30 s for text that
    // does not come. The port's reason has to end that wait.
    port.failing = QStringLiteral("Port lost: /dev/ttyUSB0 is gone.");
    return QByteArray("x");
  };
  const Ran r = run("send('a')\nexpect('never', 30)\nprint('not here')");
  EXPECT_EQ(r.outcome.how, ScriptOutcome::How::PortFailed);
  // A lost port gives status 1, where a fault of the script gives 2.
  EXPECT_EQ(r.outcome.status, 1);
  EXPECT_EQ(r.outcome.message, QStringLiteral("Port lost: /dev/ttyUSB0 is gone."));
}

TEST_F(ScriptEngineTest, WhatCouldEndTheProgramAroundItsPortOrRunOtherCodeIsNotThere) {
  QFile module(QStringLiteral("text.lua"));
  ASSERT_TRUE(module.open(QIODevice::WriteOnly));
  // Loaded by both require() and dofile() in the script, to show that plain source still loads
  // from the current directory.
  module.write("return 'module'");
  module.close();
  // Removed functions print as nil, and package.cpath prints as an empty string. The compiled
  // chunk is tried through load, loadfile, dofile and require in turn, as each is a separate way
  // in; loadfile is even given a mode that would allow it.
  const Ran r = run(R"lua(
    print(os.execute, os.exit, io.popen, package.loadlib, package.cpath, #package.searchers, debug.sethook)
    print(type(os.time), type(io.open), type(string.format), type(require), type(debug.traceback))
    -- Precompiled chunks (they can be made to reach the program's memory) load nowhere.
    local f = io.open("compiled.lua", "wb")
    f:write(string.dump(function() return "ran" end))
    f:close()
    print(load(string.dump(function() end)))
    print(loadfile("compiled.lua", "bt", {}))
    print(pcall(dofile, "compiled.lua"))
    print((select(2, pcall(require, "compiled")):gsub("\n\t", " ")))
    -- The loaders hold nothing to be taken out or changed (a C closure's upvalues are the
    -- debug library's to hand out).
    print(debug.getupvalue(load, 1), debug.getupvalue(loadfile, 1), pcall(debug.setupvalue, load, 2, 1e8))
    -- Source text loads as ever, from a string or a reader function.
    print(require("text"), dofile("text.lua"), load("return ...", "n", "t")(1, 2), load("return x", "e", "b", {x = 3})())
    local pieces = {"return ", "4"}
    print(load(function() return table.remove(pieces, 1) end)(), load("(", "=broken"))
    warn("not told: warnings are off") warn("@on") warn("told ", "whole")
  )lua");
  EXPECT_EQ(r.outcome.how, ScriptOutcome::How::Ended) << r.outcome.message.toStdString();
  const QString binary = QStringLiteral("attempt to load a binary chunk (mode is 't')");
  // An empty field between two tabs is the empty cpath, and the 2 after it counts the searchers
  // left. load("return ...")(1, 2) shows only 1, because a call that is not the last argument is
  // cut to one value.
  EXPECT_EQ(r.printed, QStringList({"nil\tnil\tnil\tnil\t\t2\tnil", "function\tfunction\tfunction\tfunction\tfunction",
                                    "nil\t" + binary, "nil\t" + binary, "false\t" + binary,
                                    "error loading module 'compiled' from file './compiled.lua': " + binary,
                                    "nil\tnil\ttrue", "module\tmodule\t1\t3", "4\tnil\tbroken:1: unexpected symbol near <eof>"}));
  // The first warn() comes before "@on" and is not told. The two pieces of the last one are joined
  // into a single notice.
  EXPECT_EQ(r.notices, QStringList({"Lua warning: told whole"}));
}

TEST_F(ScriptEngineTest, AScriptThatAllocatesWithoutEndFailsAtItsLimit) {
  // One 64 MiB string goes beyond this at once, and pcall catches that. The loop then fills the
  // limit with many small strings that stay referenced, so collecting garbage cannot help and the
  // uncaught error ends the script.
  memoryLimit = 32 << 20;
  const Ran r = run(R"lua(
    print(pcall(string.rep, "x", 64 << 20))  -- one allocation beyond the limit, caught
    local kept = {}
    for i = 1, 1e9 do kept[i] = ("x"):rep(1000) .. i end
  )lua");
  EXPECT_EQ(r.outcome.how, ScriptOutcome::How::Fault);
  EXPECT_EQ(r.outcome.status, 2);
  EXPECT_EQ(r.outcome.message, QStringLiteral("script.lua: not enough memory (a script holds at most 32 MiB)"));
  // The caught error is Lua's own short text. The limit is named only in the outcome of the
  // uncaught one.
  EXPECT_EQ(r.printed, QStringList({"false\tnot enough memory"}));
}

TEST_F(ScriptEngineTest, PathsAreTakenByteForByte) {
  // Names that are no UTF-8, as the command line hands them over (Console.h).
  scriptPath = fromLocalBytes(QByteArrayView("b\xff.lua"));
  // The doubled backslash leaves the escape to Lua, which puts the single byte 0xFF into the file
  // name.
  const Ran r = run("print('ran') send_file('f\\xff.bin', 'raw')", 2000, [this](ScriptEngine&) {
    QTimer::singleShot(50, [this] {
      if (port.pendingTransfer) std::exchange(port.pendingTransfer, nullptr)(PortResult::done());
    });
  });
  EXPECT_EQ(r.outcome.how, ScriptOutcome::How::Ended) << r.outcome.message.toStdString();
  EXPECT_EQ(r.printed, QStringList({"ran"}));
  ASSERT_EQ(port.calls.size(), 1);
  // The call is noted as "send", path, protocol and unread bytes, so the field at index 1 is the
  // path. Turned back into bytes, it has to equal what the script gave.
  EXPECT_EQ(localBytes(port.calls[0].section(u' ', 1, 1)), QByteArray("f\xff.bin"));
}

TEST_F(ScriptEngineTest, TriggerMatchesThatWaitForTheirFunctionsAreBoundedAndTheRestTold) {
  // 100 matches of 60 kB arrive at once: more than may wait for the function.
  port.responder = [](const QByteArray&) {
    QByteArray flood;
    // Each round adds 60001 bytes, and the y ends one match so that the next x starts another:
    // 6000100 bytes and 100 matches.
    for (int i = 0; i < 100; ++i) flood += QByteArray(60000, 'x') + 'y';
    return flood;
  };
  const Ran r = run("local n = 0\non('(x+)y', function() n = n + 1 end)\nsend('go')\nsleep(0.5)\nprint(n)\n");
  EXPECT_EQ(r.outcome.how, ScriptOutcome::How::Ended) << r.outcome.message.toStdString();
  ASSERT_EQ(r.printed.size(), 1);
  // How many functions run is not fixed here. The number that ran and the number told as dropped
  // have to add up to 100.
  const int ran = r.printed[0].toInt();
  EXPECT_GT(ran, 0);
  EXPECT_LT(ran, 100);
  // (The unread bytes beyond their own limit are told as well.)
  EXPECT_TRUE(r.notices.contains(QStringLiteral("%1 trigger matches dropped: the trigger functions did not keep up "
                                                "with what arrived").arg(100 - ran)))
      << r.notices.join(u'|').toStdString();
}

TEST_F(ScriptEngineTest, CheckTellsAFileThatCannotBeReadOrCompiledWithoutRunningIt) {
  write("print('ran')\n");
  // An empty string means that the file can be read and compiles.
  EXPECT_EQ(ScriptEngine::check(path()), QString());
  write("if then\n");
  EXPECT_EQ(ScriptEngine::check(path()), QStringLiteral("script.lua:1: unexpected symbol near 'then'"));
  // Only the beginning is compared; what follows the name is left open.
  EXPECT_TRUE(ScriptEngine::check(QStringLiteral("missing.lua")).startsWith(QStringLiteral("cannot open missing.lua")));
}

}  // namespace
}  // namespace commtest::scripting
