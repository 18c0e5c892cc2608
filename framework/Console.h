#pragma once
// The program's text at its edges: command-line arguments in, lines on stderr out, in one
// encoding. Arguments are bytes, and a path may hold bytes that are no UTF-8 (a file
// named in another encoding): such bytes are kept through QString as the code points
// U+DC80…U+DCFF (the "surrogate escape" Python uses for the same purpose), so a path
// given on the command line reaches open(2) byte for byte. Qt's own decodeName() would
// turn them into U+FFFD.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace commtest {

// Bytes as text (an argument, a path, a file read as text): UTF-8 as such, every other
// byte escaped as above.
QString fromLocalBytes(const char* bytes);
QString fromLocalBytes(QByteArrayView bytes);
// The bytes of text: UTF-8, escaped bytes restored. For paths and for the terminal.
QByteArray localBytes(const QString& text);

// Length of the UTF-8 character that starts at text[at] (1 for ASCII), 0 when the bytes
// there are none (a stray or missing continuation byte, an overlong form, a surrogate,
// beyond U+10FFFF).
std::size_t utf8Length(std::string_view text, std::size_t at);

// text for a terminal: printable ASCII and whole UTF-8 characters as they are, every other
// byte (control bytes, DEL, C1 controls, broken UTF-8) as \xNN, CR, LF and tab as \r, \n,
// \t; a backslash doubled where kept is Backslashes::Doubled (so an escape and the text
// "\x1b" differ), left alone where the text's own escapes are meant to be read back.
enum class Backslashes : std::uint8_t { Doubled, Kept };
std::string escapeForTerminal(const std::string& text, Backslashes backslashes = Backslashes::Doubled);
// The same for text from outside the program (a file's junk, an escaped byte restored).
QString escapedForTerminal(const QString& text, Backslashes backslashes = Backslashes::Kept);

// Opens each standard descriptor (0, 1, 2) the caller closed (`<&-`, `>&-`) on /dev/null:
// otherwise the first file the program opens would take its number and be read or written
// as stdin or stdout. The first thing main() does.
void openClosedStandardStreams();
// Whether descriptor fd was closed when openClosedStandardStreams() ran: what would be
// written there has nowhere to go.
bool closedAtStart(int fd);

// The one writer of the program's own lines: text, then "\n", flushed. A stderr line
// names the program first: errorLine("--log: cannot open x") writes "commtest: --log: …".
void printLine(std::FILE* stream, const QString& text);
void errorLine(const QString& text);
// Text already in bytes (reports built from system facts) goes out as it is.
void printText(std::FILE* stream, const std::string& text);

}  // namespace commtest
