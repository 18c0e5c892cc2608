#pragma once
// The program's text at its edges: command-line arguments in, lines on stderr out, in one
// encoding. Arguments are bytes, and a path may hold bytes that are no UTF-8 (a file
// named in another encoding): such bytes are kept through QString as the code points
// U+DC80…U+DCFF (the "surrogate escape" Python uses for the same purpose), so a path
// given on the command line reaches open(2) byte for byte. Qt's own decodeName() would
// turn them into U+FFFD.

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <string>

namespace commtest {

// An argument's bytes as text: UTF-8 as such, every other byte escaped as above.
QString argumentText(const char* bytes);
// The bytes of text: UTF-8, escaped bytes restored. For paths and for the terminal.
QByteArray localBytes(const QString& text);

// The one writer of the program's own lines: text, then "\n", flushed. A stderr line
// names the program first: errorLine("--log: cannot open x") writes "commtest: --log: …".
void printLine(std::FILE* stream, const QString& text);
void errorLine(const QString& text);
// Text already in bytes (reports built from system facts) goes out as it is.
void printText(std::FILE* stream, const std::string& text);

}  // namespace commtest
