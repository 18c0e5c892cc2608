#include "scripting/ScriptArrivals.h"

#include "scripting/LuaArguments.h"

#include <optional>

namespace commtest::scripting {
namespace {

// The fewest milliseconds between two notices of dropped received bytes or trigger matches.
constexpr int kDropNoticeMs = 1000;
// Most that trigger matches waiting for their functions may hold: their bytes and
// kFiredCost each. One read's matches fit many times over; a function slower than what
// arrives has the newest dropped (told), never the program's memory taken.
constexpr qsizetype kFiredLimit = 8 << 20;
constexpr qsizetype kFiredCost = 64;

qsizetype costOf(const Triggers::Fired& fired) {
  qsizetype cost = kFiredCost;
  for (const std::optional<QByteArray>& group : fired.match.groups) cost += group ? group->size() : 0;
  return cost;
}

}  // namespace

void ScriptArrivals::arrive(QByteArrayView bytes) {
  buffer_.append(bytes);
  if (!triggers_.empty())
    for (Triggers::Fired& one : triggers_.feed(bytes)) {
      const qsizetype cost = costOf(one);
      if (firedCost_ + cost > kFiredLimit) {
        ++firingsUntold_;
        continue;
      }
      firedCost_ += cost;
      fired_.push_back(std::move(one));
    }
  tellDrops();
}

void ScriptArrivals::tellDrops() {
  droppedUntold_ += buffer_.takeDropped();
  if ((droppedUntold_ == 0 && firingsUntold_ == 0) || !notice_) return;
  const Clock::time_point now = Clock::now();
  if (now - lastDropNotice_ < std::chrono::milliseconds(kDropNoticeMs)) return;
  lastDropNotice_ = now;
  if (droppedUntold_ != 0)
    notice_(QStringLiteral("%1 received bytes dropped: the script did not read them (the newest %2 KiB are kept)")
                .arg(droppedUntold_)
                .arg(kUnreadLimit / 1024));
  if (firingsUntold_ != 0)
    notice_(QStringLiteral("%1 trigger matches dropped: the trigger functions did not keep up with what arrived")
                .arg(firingsUntold_));
  droppedUntold_ = 0;
  firingsUntold_ = 0;
}

int ScriptArrivals::on(lua_State* at, const QRegularExpression& regex, int index) {
  lua_pushvalue(at, index);
  const int reference = luaL_ref(at, LUA_REGISTRYINDEX);
  const int handle = triggers_.add(regex);
  callbacks_[handle] = reference;
  return handle;
}

bool ScriptArrivals::off(lua_State* at, int handle) {
  const auto callback = callbacks_.find(handle);
  if (callback == callbacks_.end()) return false;
  luaL_unref(at, LUA_REGISTRYINDEX, callback->second);
  callbacks_.erase(callback);
  triggers_.remove(handle);
  return true;
}

bool ScriptArrivals::runFired(lua_State* at) {
  if (firing_) return false;
  while (!fired_.empty()) {
    Triggers::Fired one = std::move(fired_.front());
    fired_.pop_front();
    firedCost_ -= costOf(one);
    const auto callback = callbacks_.find(one.handle);
    if (callback == callbacks_.end()) continue;  // turned off meanwhile
    lua_rawgeti(at, LUA_REGISTRYINDEX, callback->second);
    for (const std::optional<QByteArray>& group : one.match.groups) pushGroup(at, group);
    firing_ = true;
    const int status = lua_pcall(at, static_cast<int>(one.match.groups.size()), 0, 0);
    firing_ = false;
    if (status != LUA_OK) return true;
  }
  return false;
}

}  // namespace commtest::scripting
