/*
 * Turns a key press into the bytes for the device. consoleKeyBytes() settles what Alt adds, then
 * keyOf() tries named keys, F1 to F12, the application keypad, Ctrl combinations and last the
 * typed text; the first match returns, so that order matters. Nothing is kept between calls: modes
 * and settings come in as arguments. The other public functions translate the Enter and Backspace
 * choices to and from words.
 */
#include "terminal/ConsoleKeys.h"

#include <QString>

namespace commtest {
namespace {

// xterm's modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4; 1 (none) is left out.
int modifierParameter(Qt::KeyboardModifiers modifiers) {
  // Shift+Ctrl gives 1 + 1 + 4 = 6, so Up with both becomes ESC [ 1 ; 6 A.
  return 1 + (modifiers & Qt::ShiftModifier ? 1 : 0) + (modifiers & Qt::AltModifier ? 2 : 0) +
         (modifiers & Qt::ControlModifier ? 4 : 0);
}

// A key of the cursor's kind: ESC [ c, ESC O c in application mode, ESC [ 1 ; m c modified.
QByteArray cursorKey(char final, int modifier, bool application) {
  // A modified key ignores application mode: Ctrl+Up is ESC [ 1 ; 5 A either way.
  if (modifier > 1) return "\x1b[1;" + QByteArray::number(modifier) + final;
  return QByteArray(application ? "\x1bO" : "\x1b[") + final;
}

// A key of the editing kind: ESC [ n ~, modified ESC [ n ; m ~.
QByteArray tildeKey(int number, int modifier) {
  QByteArray bytes = "\x1b[" + QByteArray::number(number);
  if (modifier > 1) bytes += ';' + QByteArray::number(modifier);
  return bytes + '~';
}

// The control character Ctrl+key types, or -1.
int controlCharacter(int key) {
  // Letters give 1 to 26: Ctrl+C is 3. Ctrl+Space below gives 0, a real byte to send, which is why
  // no match has to be -1.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return key - Qt::Key_A + 1;
  switch (key) {
    case Qt::Key_At: case Qt::Key_Space: case Qt::Key_2: return 0x00;
    case Qt::Key_BracketLeft: case Qt::Key_3: return 0x1b;
    case Qt::Key_Backslash: case Qt::Key_4: return 0x1c;
    case Qt::Key_BracketRight: case Qt::Key_5: return 0x1d;
    case Qt::Key_AsciiCircum: case Qt::Key_6: return 0x1e;
    case Qt::Key_Underscore: case Qt::Key_Minus: case Qt::Key_7: case Qt::Key_Slash: return 0x1f;
    case Qt::Key_Question: case Qt::Key_8: return 0x7f;
    default: return -1;
  }
}

// The keypad's keys in application mode: ESC O and a letter.
char keypadFinal(int key) {
  // Digits run from 'p' for 0, so 5 gives 'u'. A result of 0 means the key has no keypad sequence.
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<char>('p' + (key - Qt::Key_0));
  switch (key) {
    case Qt::Key_Asterisk: return 'j';
    case Qt::Key_Plus: return 'k';
    case Qt::Key_Comma: return 'l';
    case Qt::Key_Minus: return 'm';
    case Qt::Key_Period: return 'n';
    case Qt::Key_Slash: return 'o';
    case Qt::Key_Enter: return 'M';
    default: return 0;
  }
}

// Alt counts here only through the modifier parameter; for keys without one, consoleKeyBytes() has
// already taken Alt out.
QByteArray keyOf(int key, Qt::KeyboardModifiers modifiers, QStringView text, const KeyModes& modes,
                 const KeySettings& settings) {
  const int modifier = modifierParameter(modifiers & ~Qt::KeypadModifier);
  const bool ctrl = modifiers & Qt::ControlModifier;
  switch (key) {
    case Qt::Key_Up: return cursorKey('A', modifier, modes.applicationCursor);
    case Qt::Key_Down: return cursorKey('B', modifier, modes.applicationCursor);
    case Qt::Key_Right: return cursorKey('C', modifier, modes.applicationCursor);
    case Qt::Key_Left: return cursorKey('D', modifier, modes.applicationCursor);
    case Qt::Key_Home: return cursorKey('H', modifier, modes.applicationCursor);
    case Qt::Key_End: return cursorKey('F', modifier, modes.applicationCursor);
    case Qt::Key_Insert: return tildeKey(2, modifier);
    case Qt::Key_Delete: return tildeKey(3, modifier);
    case Qt::Key_PageUp: return tildeKey(5, modifier);
    case Qt::Key_PageDown: return tildeKey(6, modifier);
    case Qt::Key_Escape: return "\x1b";
    case Qt::Key_Backtab: return "\x1b[Z";
    case Qt::Key_Tab: return modifiers & Qt::ShiftModifier ? "\x1b[Z" : "\t";
    case Qt::Key_Backspace: return settings.backspace == BackspaceKey::Del ? "\x7f" : "\x08";
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Only an unmodified keypad Enter in application mode bypasses the Enter setting.
      if (key == Qt::Key_Enter && modes.applicationKeypad && modifier == 1) return "\x1bOM";
      return settings.enter == EnterKey::Cr ? "\r" : settings.enter == EnterKey::Lf ? "\n" : "\r\n";
    default: break;
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
    const int n = key - Qt::Key_F1 + 1;
    // F1 to F4 end in P, Q, R and S: Ctrl+F3 is ESC [ 1 ; 5 R.
    if (n <= 4) return modifier > 1 ? "\x1b[1;" + QByteArray::number(modifier) + char('P' + n - 1)
                                    : QByteArray("\x1bO") + char('P' + n - 1);
    // The numbers skip 16 and 22, hence a table: F5 takes entry 0, which is 15, and F12 entry 7,
    // which is 24.
    static constexpr int kNumbers[] = {15, 17, 18, 19, 20, 21, 23, 24};
    return tildeKey(kNumbers[n - 5], modifier);
  }
  // With Ctrl held the key goes on to the control characters; one without a keypad letter goes on
  // to its text.
  if (modes.applicationKeypad && modifiers & Qt::KeypadModifier && !ctrl)
    if (const char final = keypadFinal(key)) return QByteArray("\x1bO") + final;
  if (ctrl) {
    const int control = controlCharacter(key);
    // Ctrl with a key that has no control character sends nothing, not its text. The count and
    // character form keeps a NUL as one byte, distinct from the empty result.
    return control < 0 ? QByteArray() : QByteArray(1, static_cast<char>(control));
  }
  // Text the key types, without the control characters some keyboards attach to keys.
  QString typed;
  // This walks UTF-16 units: both halves of a surrogate pair pass, and toUtf8() joins them.
  for (QChar c : text)
    if (c.unicode() >= 0x20 && c.unicode() != 0x7f) typed += c;
  return typed.toUtf8();
}

}  // namespace

QByteArray consoleKeyBytes(int key, Qt::KeyboardModifiers modifiers, QStringView text, const KeyModes& modes,
                           const KeySettings& settings) {
  // In Qt's key codes the range from Key_Home to Key_PageDown also takes in End and the four
  // arrows.
  const bool alt = modifiers & Qt::AltModifier;
  // Alt+key is ESC and what the key sends alone, where xterm's modified sequences do not
  // already carry it.
  const bool sequence = (key >= Qt::Key_Home && key <= Qt::Key_PageDown) || key == Qt::Key_Insert ||
                        key == Qt::Key_Delete || (key >= Qt::Key_F1 && key <= Qt::Key_F12);
  // Alt+x becomes ESC x, while Alt+Up keeps Alt and becomes ESC [ 1 ; 3 A. A key that sends
  // nothing alone gets no lone ESC.
  if (alt && !sequence) {
    const QByteArray plain = keyOf(key, modifiers & ~Qt::AltModifier, text, modes, settings);
    return plain.isEmpty() ? plain : "\x1b" + plain;
  }
  return keyOf(key, modifiers, text, modes, settings);
}

// The match is exact, case included; on false, key keeps its value.
bool parseEnterKey(QStringView word, EnterKey& key) {
  if (word == u"cr") key = EnterKey::Cr;
  else if (word == u"lf") key = EnterKey::Lf;
  else if (word == u"crlf") key = EnterKey::CrLf;
  else return false;
  return true;
}

bool parseBackspaceKey(QStringView word, BackspaceKey& key) {
  if (word == u"del") key = BackspaceKey::Del;
  else if (word == u"bs") key = BackspaceKey::Bs;
  else return false;
  return true;
}

// Must give the words parseEnterKey() reads, so that a written setting reads back the same.
const char* enterKeyWord(EnterKey key) {
  return key == EnterKey::Cr ? "cr" : key == EnterKey::Lf ? "lf" : "crlf";
}

const char* backspaceKeyWord(BackspaceKey key) { return key == BackspaceKey::Del ? "del" : "bs"; }

}  // namespace commtest
