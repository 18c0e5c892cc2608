#pragma once
// The script API's arguments and results on the Lua stack, read and pushed without raising:
// an API function's C++ half (ScriptEngine.cpp) returns a count of results, or one of the
// codes below with the error value on top, and its C half raises that once the C++ frame is
// gone. Internal to scripting/ (its files are the only ones that include Lua's headers).

#include "scripting/ScriptPort.h"

#include <lua.hpp>

#include <QByteArray>
#include <QHash>
#include <QRegularExpression>
#include <QString>

#include <chrono>
#include <optional>

namespace commtest::scripting {

using Clock = std::chrono::steady_clock;

// The C half's codes: the error value on top is raised as it is, or after the script's
// position ("FILE:LINE: ") is put before it.
inline constexpr int kRaise = -1;
inline constexpr int kRaiseHere = -2;

// Pushes "bad argument #index to 'function' (why)"; kRaiseHere.
int argError(lua_State* at, int index, const char* function, const QString& why);
// "got TYPE", the type of the value at index, for argError's why.
QString gotType(lua_State* at, int index);
// A string (or a number, as Lua turns it into one); nullopt for any other value. A number
// stays a number on the stack.
std::optional<QByteArray> bytesArg(lua_State* at, int index);
// Seconds from now, or defaultMs from now when absent or nil; nullopt and bad set when not a
// number of 0 or more.
std::optional<Clock::time_point> deadlineArg(lua_State* at, int index, int defaultMs, bool& bad);
// The error for a deadlineArg that was bad; kRaiseHere.
int badSeconds(lua_State* at, int index, const char* function);
// set{}'s table at index (an absolute index): the settings it names, or nullopt with the
// error pushed (an unknown key or a value out of range).
std::optional<PortSettings> settingsArg(lua_State* at, int index, const char* function);

// Patterns as received bytes are matched with, compiled once for the calls that use them
// again; a script that builds patterns as it goes has them dropped now and then.
class CompiledPatterns {
 public:
  // The pattern at index compiled, or nullopt with the error pushed (not a string, or not a
  // regular expression). A copy (it shares the compiled form): an expect() that waits may
  // run trigger functions whose own patterns change the cache under it.
  std::optional<QRegularExpression> arg(lua_State* at, int index, const char* function);

 private:
  QHash<QString, QRegularExpression> regexes_;  // by pattern
};

// A match's group: its bytes, or nil when it took no part.
void pushGroup(lua_State* at, const std::optional<QByteArray>& group);
// A port call's outcome: true; false and why; or why raised at the script's line.
int pushResult(lua_State* at, const PortResult& result);

// A message on one line: a file name or an error value may hold line breaks.
QString oneLine(QString text);

}  // namespace commtest::scripting
