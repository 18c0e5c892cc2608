#pragma once
// The bytes a key sends to the device from the console, as the terminal it emulates sends
// them (xterm's sequences): printable characters as UTF-8; Enter and Backspace as chosen;
// Ctrl+letter as its control character; Alt+key as ESC and the key; cursor keys in normal
// or application mode (as the device set), Home/End, Insert/Delete, PgUp/PgDn and F1–F12,
// with xterm's modifier parameter when Shift, Alt or Ctrl is held; the keypad in
// application mode when the device asked for it. A pure function, Qt Core only.

#include <QByteArray>
#include <QStringView>
#include <Qt>

#include <cstdint>

namespace commtest {

enum class EnterKey : std::uint8_t { Cr, Lf, CrLf };
enum class BackspaceKey : std::uint8_t { Del, Bs };

// What the device asked of the keys (DECCKM, DECKPAM).
struct KeyModes {
  bool applicationCursor = false;
  bool applicationKeypad = false;
  bool operator==(const KeyModes&) const = default;
};

struct KeySettings {
  EnterKey enter = EnterKey::Cr;
  BackspaceKey backspace = BackspaceKey::Del;
};

// key and modifiers as Qt reports them (Qt::KeypadModifier for the keypad), text the
// characters the key types ("" for none). Empty for a key that sends nothing (a modifier
// alone, a key with no sequence).
QByteArray consoleKeyBytes(int key, Qt::KeyboardModifiers modifiers, QStringView text, const KeyModes& modes,
                           const KeySettings& settings);

// The words of the command line and of profiles: "cr", "lf", "crlf"; "del", "bs".
bool parseEnterKey(QStringView word, EnterKey& key);
bool parseBackspaceKey(QStringView word, BackspaceKey& key);
const char* enterKeyWord(EnterKey key);
const char* backspaceKeyWord(BackspaceKey key);

}  // namespace commtest
