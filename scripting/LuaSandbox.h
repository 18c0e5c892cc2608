#pragma once
// A script's Lua state and what it may reach: the standard libraries without what could end
// the program around its port or run other programs and native code, source text only for
// every loader, modules beside the script, and a memory budget. Internal to scripting/ (its
// files are the only ones that include Lua's headers).

#include <lua.hpp>

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>

namespace commtest::scripting {

// What the script's Lua state holds, and its limit: an allocation beyond it fails as Lua's
// own "not enough memory", so a script that allocates without end fails as its own fault.
struct MemoryBudget {
  std::size_t used = 0;
  std::size_t limit = 0;
  bool refused = false;  // an allocation was refused for the limit
};

class LuaSandbox {
 public:
  using Notice = std::function<void(const QString& line)>;

  // A new Lua state that holds at most memoryLimit bytes, whose warn() goes to notice (if
  // any) as "Lua warning: TEXT" once a script said "@on", and whose panic is said on stderr
  // before Lua aborts; nullptr when not even the state fits. No library is open yet.
  static std::unique_ptr<LuaSandbox> create(std::size_t memoryLimit, Notice notice);
  // Closes the state (its finalizers run then).
  ~LuaSandbox();
  LuaSandbox(const LuaSandbox&) = delete;
  LuaSandbox& operator=(const LuaSandbox&) = delete;

  lua_State* state() const { return L_; }
  const MemoryBudget& memory() const { return memory_; }

  // Opens the standard libraries except os.execute, os.exit, io.popen, package.loadlib,
  // debug.sethook and native modules; load, loadfile, dofile and require read source text
  // only; require finds modules beside scriptPath first, then where Lua looks.
  void openLibraries(const QString& scriptPath);

 private:
  LuaSandbox(std::size_t memoryLimit, Notice notice);
  static void warning(void* sandbox, const char* piece, int continued);

  MemoryBudget memory_;
  Notice notice_;
  lua_State* L_ = nullptr;
  bool warningsOn_ = false, warningOpen_ = false;
  QByteArray warningText_;
};

// Reads and compiles the file as text (never a precompiled chunk), the chunk named after
// path as given (so "FILE:LINE:" names it as the user did); Lua's status, with the function
// or the message on the stack.
int loadScriptText(lua_State* L, const QString& path);

}  // namespace commtest::scripting
