// The console's key table: what each key sends to the device, in the modes and with the
// settings that change it.
#include <gtest/gtest.h>

#include "terminal/ConsoleKeys.h"
#include "tests/support/QtPrinters.h"

namespace commtest {
namespace {

// One row of the key table: the arguments of one consoleKeyBytes call, the bytes it must return,
// and a name for the failure message. Rows are filled by position, so the order of the members
// matters; the two with defaults come last, so that a row about neither modes nor settings can
// stop after its bytes.
struct KeyCase {
  const char* name;
  int key;
  Qt::KeyboardModifiers modifiers;
  // The text a key event would carry. Rows with u"" show that the key code and the modifiers alone
  // must be enough: Ctrl+[ gives ESC with no text at all.
  const char16_t* text;
  // An empty array means the key sends nothing. Built from a literal it ends at the first zero
  // byte, so the Ctrl+Space row has to spell out its single NUL as QByteArray(1, '\0').
  QByteArray bytes;
  // Rows that change only the settings pass {} here to reach the next member.
  KeyModes modes = {};
  // Left out, Enter sends CR and Backspace sends DEL, as their plain rows check.
  KeySettings settings = {};
};

TEST(ConsoleKeys, KeyTable) {
  constexpr auto none = Qt::NoModifier;
  constexpr auto shift = Qt::ShiftModifier;
  constexpr auto ctrl = Qt::ControlModifier;
  constexpr auto alt = Qt::AltModifier;
  constexpr auto keypad = Qt::KeypadModifier;
  // Both modes on at once. Plain arrows, Home and keypad keys then change their sequences, but a
  // modifier wins over the mode: Shift+Up stays \x1b[1;2A, where plain Up becomes \x1bOA.
  const KeyModes application{true, true};
  // In the sequences with a modifier the second number is 1 plus Shift 1, Alt 2 and Ctrl 4:
  // Ctrl+Right has 1 + 4 = 5 and gives \x1b[1;5C, Alt+Left has 1 + 2 = 3. Ctrl with a letter keeps
  // the letter's low five bits: C is 0x43 and gives 0x03. Alt puts an ESC before what the key
  // sends otherwise.
  const KeyCase cases[] = {
      {"a letter", Qt::Key_A, none, u"a", "a"},
      {"a capital", Qt::Key_A, shift, u"A", "A"},
      {"beyond ASCII as UTF-8", Qt::Key_Eacute, none, u"é", "\xc3\xa9"},
      {"a character beyond the BMP", 0, none, u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"Enter sends CR", Qt::Key_Return, none, u"\r", "\r"},
      {"Enter as LF", Qt::Key_Return, none, u"\r", "\n", {}, {EnterKey::Lf, BackspaceKey::Del}},
      {"Enter as CR LF", Qt::Key_Return, none, u"\r", "\r\n", {}, {EnterKey::CrLf, BackspaceKey::Del}},
      {"keypad Enter", Qt::Key_Enter, keypad, u"\r", "\r"},
      {"keypad Enter in application mode", Qt::Key_Enter, keypad, u"\r", "\x1bOM", application},
      {"Backspace sends DEL", Qt::Key_Backspace, none, u"\b", "\x7f"},
      {"Backspace as BS", Qt::Key_Backspace, none, u"\b", "\x08", {}, {EnterKey::Cr, BackspaceKey::Bs}},
      {"Tab", Qt::Key_Tab, none, u"\t", "\t"},
      {"Shift+Tab", Qt::Key_Backtab, shift, u"", "\x1b[Z"},
      {"Esc", Qt::Key_Escape, none, u"\x1b", "\x1b"},
      {"Ctrl+C", Qt::Key_C, ctrl, u"\x03", "\x03"},
      {"Ctrl+A", Qt::Key_A, ctrl, u"\x01", "\x01"},
      {"Ctrl+Z", Qt::Key_Z, ctrl, u"\x1a", "\x1a"},
      {"Ctrl+S (not Save)", Qt::Key_S, ctrl, u"\x13", "\x13"},
      {"Ctrl+Space is NUL", Qt::Key_Space, ctrl, u" ", QByteArray(1, '\0')},
      {"Ctrl+[ is ESC", Qt::Key_BracketLeft, ctrl, u"", "\x1b"},
      {"Ctrl+\\", Qt::Key_Backslash, ctrl, u"", "\x1c"},
      {"Ctrl+]", Qt::Key_BracketRight, ctrl, u"", "\x1d"},
      {"Ctrl+_", Qt::Key_Underscore, ctrl, u"", "\x1f"},
      {"Ctrl+? is DEL", Qt::Key_Question, ctrl, u"", "\x7f"},
      {"Ctrl+1 sends nothing", Qt::Key_1, ctrl, u"1", ""},
      {"Alt+x", Qt::Key_X, alt, u"x", "\x1bx"},
      {"Alt+Ctrl+C", Qt::Key_C, alt | ctrl, u"", "\x1b\x03"},
      {"Alt+Backspace", Qt::Key_Backspace, alt, u"", "\x1b\x7f"},
      {"Up", Qt::Key_Up, none, u"", "\x1b[A"},
      {"Down", Qt::Key_Down, none, u"", "\x1b[B"},
      {"Right", Qt::Key_Right, none, u"", "\x1b[C"},
      {"Left", Qt::Key_Left, none, u"", "\x1b[D"},
      {"Up in application mode", Qt::Key_Up, none, u"", "\x1bOA", application},
      {"Left in application mode", Qt::Key_Left, none, u"", "\x1bOD", application},
      {"Ctrl+Right", Qt::Key_Right, ctrl, u"", "\x1b[1;5C"},
      {"Shift+Up, also in application mode", Qt::Key_Up, shift, u"", "\x1b[1;2A", application},
      {"Alt+Left", Qt::Key_Left, alt, u"", "\x1b[1;3D"},
      {"Home", Qt::Key_Home, none, u"", "\x1b[H"},
      {"End", Qt::Key_End, none, u"", "\x1b[F"},
      {"Home in application mode", Qt::Key_Home, none, u"", "\x1bOH", application},
      {"Insert", Qt::Key_Insert, none, u"", "\x1b[2~"},
      {"Delete", Qt::Key_Delete, none, u"", "\x1b[3~"},
      {"Ctrl+Delete", Qt::Key_Delete, ctrl, u"", "\x1b[3;5~"},
      {"PgUp", Qt::Key_PageUp, none, u"", "\x1b[5~"},
      {"PgDn", Qt::Key_PageDown, none, u"", "\x1b[6~"},
      {"F1", Qt::Key_F1, none, u"", "\x1bOP"},
      {"F4", Qt::Key_F4, none, u"", "\x1bOS"},
      {"Shift+F1", Qt::Key_F1, shift, u"", "\x1b[1;2P"},
      {"F5", Qt::Key_F5, none, u"", "\x1b[15~"},
      {"F6", Qt::Key_F6, none, u"", "\x1b[17~"},
      {"F10", Qt::Key_F10, none, u"", "\x1b[21~"},
      {"F11", Qt::Key_F11, none, u"", "\x1b[23~"},
      {"F12", Qt::Key_F12, none, u"", "\x1b[24~"},
      {"Ctrl+F12", Qt::Key_F12, ctrl, u"", "\x1b[24;5~"},
      {"keypad 7", Qt::Key_7, keypad, u"7", "7"},
      {"keypad 7 in application mode", Qt::Key_7, keypad, u"7", "\x1bOw", application},
      {"keypad minus in application mode", Qt::Key_Minus, keypad, u"-", "\x1bOm", application},
      {"the digit row is no keypad", Qt::Key_7, none, u"7", "7", application},
      {"Shift alone", Qt::Key_Shift, shift, u"", ""},
      {"Ctrl alone", Qt::Key_Control, ctrl, u"", ""},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
  for (const KeyCase& c : cases)
    EXPECT_EQ(consoleKeyBytes(c.key, c.modifiers, QStringView(c.text), c.modes, c.settings), c.bytes) << c.name;
}

// Takes each setting to its word and back, so that a word written by one function is read by the
// other as the same value.
TEST(ConsoleKeys, SettingWords) {
  EnterKey enter{};
  BackspaceKey backspace{};
  for (EnterKey e : {EnterKey::Cr, EnterKey::Lf, EnterKey::CrLf}) {
    // The result is asserted before the value is compared: a refused word could leave a value from
    // before that happens to match.
    ASSERT_TRUE(parseEnterKey(QString::fromLatin1(enterKeyWord(e)), enter));
    EXPECT_EQ(enter, e);
  }
  for (BackspaceKey b : {BackspaceKey::Del, BackspaceKey::Bs}) {
    ASSERT_TRUE(parseBackspaceKey(QString::fromLatin1(backspaceKeyWord(b)), backspace));
    EXPECT_EQ(backspace, b);
  }
  // Words must match exactly: another case, an empty word or an unknown one is refused instead of
  // being read as a default.
  EXPECT_FALSE(parseEnterKey(u"CR", enter));
  EXPECT_FALSE(parseEnterKey(u"", enter));
  EXPECT_FALSE(parseBackspaceKey(u"delete", backspace));
}

}  // namespace
}  // namespace commtest
