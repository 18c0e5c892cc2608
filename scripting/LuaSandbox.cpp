#include "scripting/LuaSandbox.h"

#include "framework/Console.h"

#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace commtest::scripting {
namespace {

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

// An error outside every protected call: Lua aborts the program when this returns, so the
// reason is said first.
int panicked(lua_State* L) {
  const char* text = lua_tostring(L, -1);
  std::fprintf(stderr, "commtest: a script's Lua state failed: %s\n", text ? text : "(an error without a message)");
  return 0;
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

LuaSandbox::LuaSandbox(std::size_t memoryLimit, Notice notice) : notice_(std::move(notice)) {
  memory_.limit = memoryLimit;
}

std::unique_ptr<LuaSandbox> LuaSandbox::create(std::size_t memoryLimit, Notice notice) {
  std::unique_ptr<LuaSandbox> sandbox(new LuaSandbox(memoryLimit, std::move(notice)));
  sandbox->L_ = lua_newstate(&allocate, &sandbox->memory_);
  if (!sandbox->L_) return nullptr;
  lua_setwarnf(sandbox->L_, &LuaSandbox::warning, sandbox.get());
  lua_atpanic(sandbox->L_, &panicked);
  return sandbox;
}

LuaSandbox::~LuaSandbox() {
  if (L_) lua_close(L_);
}

// warn(): off until a script says "@on", each warning one notice "Lua warning: TEXT" (its
// pieces joined), as Lua's own stand-alone interpreter tells them.
void LuaSandbox::warning(void* sandbox, const char* piece, int continued) {
  LuaSandbox& s = *static_cast<LuaSandbox*>(sandbox);
  if (s.warningText_.isEmpty() && !s.warningOpen_ && piece[0] == '@') {
    if (std::strcmp(piece, "@on") == 0) s.warningsOn_ = true;
    else if (std::strcmp(piece, "@off") == 0) s.warningsOn_ = false;
    return;
  }
  s.warningOpen_ = continued != 0;
  if (!s.warningsOn_) return;
  s.warningText_ += piece;
  if (s.warningOpen_) return;
  if (s.notice_) s.notice_(QStringLiteral("Lua warning: ") + QString::fromUtf8(s.warningText_));
  s.warningText_.clear();
}

void LuaSandbox::openLibraries(const QString& scriptPath) {
  lua_State* const L = L_;
  luaL_openlibs(L);
  // What could end the program around its port, or run other programs and native code.
  const auto remove = [L](const char* library, const char* name) {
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
    const QString folder = QFileInfo(scriptPath).path();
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

int loadScriptText(lua_State* L, const QString& path) {
  const QByteArray name = localBytes(path);
  return luaL_loadfilex(L, name.constData(), "t");
}

}  // namespace commtest::scripting
