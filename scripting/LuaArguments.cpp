/*
 * Turns Lua stack slots into C++ arguments, and C++ outcomes back into Lua values. A reader hands
 * over an optional: settingsArg and CompiledPatterns::arg push the error text themselves before
 * they return nullopt, while bytesArg and deadlineArg push nothing and leave the message to their
 * caller. The error texts built here end in argError, which gives kRaiseHere, except for a port
 * fault, which pushResult pushes as it is. Between calls only the pattern cache keeps state.
 */
#include "scripting/LuaArguments.h"

#include "framework/ByteMatch.h"

#include <cmath>

namespace commtest::scripting {
namespace {

// Most compiled patterns kept for reuse.
constexpr qsizetype kCompiledKept = 256;

}  // namespace

// The number goes in first, then function and why in one two-argument arg(), so a "%1" inside why
// is not taken for a place marker.
int argError(lua_State* at, int index, const char* function, const QString& why) {
  lua_pushstring(at, QStringLiteral("bad argument #%1 to '%2' (%3)")
                         .arg(index)
                         .arg(QLatin1String(function), why)
                         .toUtf8()
                         .constData());
  return kRaiseHere;
}
// An argument that was not given reads "got no value", one given as nil "got nil".
QString gotType(lua_State* at, int index) {
  return QStringLiteral("got %1").arg(QLatin1String(luaL_typename(at, index)));
}

std::optional<QByteArray> bytesArg(lua_State* at, int index) {
  // The length comes from Lua rather than from a terminator, so zero bytes inside the string are
  // kept.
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
  // Popped only after the bytes are copied: the text belongs to the copy on the stack.
  lua_pop(at, 1);
  return bytes;
}

std::optional<Clock::time_point> deadlineArg(lua_State* at, int index, int defaultMs, bool& bad) {
  bad = false;
  if (lua_isnoneornil(at, index)) return Clock::now() + std::chrono::milliseconds(defaultMs);
  // The type itself is asked, so a numeric string such as "5" is refused rather than converted.
  if (lua_type(at, index) != LUA_TNUMBER) {
    bad = true;
    return std::nullopt;
  }
  const double seconds = lua_tonumber(at, index);
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // along with negative numbers.
  if (!(seconds >= 0) || !std::isfinite(seconds)) {
    bad = true;
    return std::nullopt;
  }
  // The cap keeps the cast in range: 1e9 seconds is 1e18 nanoseconds, and a signed 64-bit count
  // ends near 9.2e18. 0 gives a deadline of now.
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(seconds, 1e9)));
}
// Looks at the value again to choose the message, so it must still be at index: -1 gives the range
// message, "5" gives "number expected, got string".
int badSeconds(lua_State* at, int index, const char* function) {
  return argError(at, index, function,
                  lua_type(at, index) == LUA_TNUMBER ? QStringLiteral("seconds must be 0 or more")
                                                     : QStringLiteral("number expected, ") + gotType(at, index));
}

// Walks the table with lua_next, whose order is not fixed, so of several bad entries any one may
// be the one reported. The index must be absolute because the pushed key and value shift relative
// ones. Keys not given stay unset, which applyPortSettings takes as "leave as it is".
std::optional<PortSettings> settingsArg(lua_State* at, int index, const char* function) {
  if (!lua_istable(at, index)) {
    argError(at, index, function, QStringLiteral("table expected, ") + gotType(at, index));
    return std::nullopt;
  }
  PortSettings settings;
  lua_pushnil(at);
  while (lua_next(at, index) != 0) {
    // key at -2, value at -1
    const QByteArray key = lua_type(at, -2) == LUA_TSTRING ? QByteArray(lua_tostring(at, -2)) : QByteArray();
    const std::optional<QByteArray> word = bytesArg(at, -1);
    const QString value = word ? QString::fromUtf8(*word) : QString();
    // Drops the key and value before the message is pushed, so that the error is the only thing
    // left on top.
    const auto refuse = [&](const QString& expected) {
      lua_pop(at, 2);
      argError(at, index, function, QStringLiteral("%1: %2 expected").arg(QString::fromUtf8(key), expected));
      return std::nullopt;
    };
    if (key == "baud") {
      // Only Lua integers pass: 9600 does, 9600.0 and "9600" do not.
      if (!lua_isinteger(at, -1) || lua_tointeger(at, -1) < 50 || lua_tointeger(at, -1) > 4000000)
        return refuse(QStringLiteral("a whole number from 50 to 4000000"));
      settings.baud = static_cast<std::uint32_t>(lua_tointeger(at, -1));
    } else if (key == "databits") {
      if (!lua_isinteger(at, -1) || lua_tointeger(at, -1) < 5 || lua_tointeger(at, -1) > 8)
        return refuse(QStringLiteral("5, 6, 7 or 8"));
      // Maps 5 to 0 and 8 to 3, so the enumerators must run in that order.
      settings.dataBits = static_cast<TDataBits>(lua_tointeger(at, -1) - 5);
    } else if (key == "parity") {
      const std::optional<TParity> parity = lua_type(at, -1) == LUA_TSTRING ? parityNamed(value) : std::nullopt;
      if (!parity) return refuse(QStringLiteral("\"none\", \"odd\", \"even\", \"mark\" or \"space\""));
      settings.parity = *parity;
    } else if (key == "stopbits") {
      // Goes by the text, so the number 1.5 and the string "1.5" are looked up alike.
      const std::optional<TStopBits> stopBits = stopBitsNamed(value);
      if (!stopBits) return refuse(stopBitsWords());
      settings.stopBits = *stopBits;
    } else if (key == "flow") {
      static const QHash<QString, Flow> kWords{{"none", Flow::None}, {"hard", Flow::Hard}, {"soft", Flow::Soft}};
      if (lua_type(at, -1) != LUA_TSTRING || !kWords.contains(value.toLower()))
        return refuse(QStringLiteral("\"none\", \"hard\" or \"soft\""));
      // "none" is a setting too: it turns both kinds of handshaking off, where an absent key
      // changes neither.
      settings.flow = kWords.value(value.toLower());
    } else {
      // A key that is no string was read as empty and is named by its type: {9600} has the key 1
      // and gives "a number key". The name is built before the pop because it reads the key.
      const QString named = key.isEmpty() ? QStringLiteral("a %1 key").arg(QLatin1String(luaL_typename(at, -2)))
                                          : QStringLiteral("'%1'").arg(QString::fromUtf8(key));
      lua_pop(at, 2);
      argError(at, index, function, QStringLiteral("unknown setting %1 (baud, parity, databits, stopbits, flow)").arg(named));
      return std::nullopt;
    }
    // The key stays on the stack: lua_next takes it to find the next pair.
    lua_pop(at, 1);
  }
  return settings;
}

// Looks the pattern up by its text and compiles it on a miss; an invalid one is refused before it
// reaches the cache. With 256 kept, the next new pattern empties the cache and is then its only
// entry.
std::optional<QRegularExpression> CompiledPatterns::arg(lua_State* at, int index, const char* function) {
  const std::optional<QByteArray> pattern = bytesArg(at, index);
  if (!pattern) {
    argError(at, index, function, QStringLiteral("string expected, ") + gotType(at, index));
    return std::nullopt;
  }
  const QString text = QString::fromUtf8(*pattern);
  auto at_ = regexes_.find(text);
  if (at_ == regexes_.end()) {
    QRegularExpression regex = receivedBytesRegex(text);
    if (!regex.isValid()) {
      argError(at, index, function,
               QStringLiteral("'%1' is not a regular expression: %2 at offset %3")
                   .arg(text, regex.errorString())
                   .arg(regex.patternErrorOffset()));
      return std::nullopt;
    }
    // Compiles now, before the copies are made, so that they share the result.
    regex.optimize();
    // Patterns a script builds as it goes (one per value it waits for) are not kept for ever.
    if (regexes_.size() >= kCompiledKept) regexes_.clear();
    at_ = regexes_.insert(text, regex);
  }
  return *at_;
}

// A group that matched nothing but took part gives "", not nil.
void pushGroup(lua_State* at, const std::optional<QByteArray>& group) {
  if (group)
    lua_pushlstring(at, group->constData(), static_cast<std::size_t>(group->size()));
  else
    lua_pushnil(at);
}

// A fault returns a negative code instead of a count; otherwise the count is 1 for true, or 2 for
// false and why.
int pushResult(lua_State* at, const PortResult& result) {
  if (result.kind == PortResult::Kind::Fault) {
    lua_pushstring(at, result.why.toUtf8().constData());
    return kRaiseHere;
  }
  lua_pushboolean(at, result.kind == PortResult::Kind::Done);
  if (result.kind == PortResult::Kind::Done) return 1;
  lua_pushstring(at, result.why.toUtf8().constData());
  return 2;
}

// The pair is replaced first, so "a\r\nb" becomes "a b" with one space, not two.
QString oneLine(QString text) {
  return text.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(u'\n', u' ').replace(u'\r', u' ');
}

}  // namespace commtest::scripting
