#pragma once
// What a line typed in the send bar puts on the wire: text (UTF-8, the system's encoding)
// with escapes, or hex bytes, and the line ending the device wants. Pure functions: a line
// that is not valid sends nothing and says why, pointing at its first bad character.
// Qt Core only, so that commands without a window read the same syntax; the CRCs are
// protocols/' (the one home of block checks).

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <variant>

namespace commtest {

enum class LineEnding : std::uint8_t { None, Cr, Lf, CrLf };

// "" (none), "\r", "\n", "\r\n".
QByteArray lineEndingBytes(LineEnding ending);

// Why a line cannot be sent: the index (in UTF-16 units) of its first bad character, and a
// short reason ("'G' is not a hex digit").
struct InputError {
  qsizetype position = 0;
  QString why;
  bool operator==(const InputError&) const = default;
};

using EncodedInput = std::variant<QByteArray, InputError>;

// Hex bytes: pairs of hex digits, in either case, each optionally after "0x"/"0X";
// blanks (spaces, tabs) are optional between whole bytes ("01 03 00 0A", "0103000A",
// "0x01 0x03"). A CRC token stands for the CRC of the bytes since the start of the line or
// the previous token: {crc16-modbus} (low byte first), {crc16-xmodem} (high byte first),
// {crc32} (low byte first); "01 03 00 00 00 05 {crc16-modbus}" is 01 03 00 00 00 05 85 C9.
// A digit left without its pair, any other character, an unknown or unclosed token, a
// token with no bytes before it and a line with no byte at all are refused.
EncodedInput parseHexBytes(QStringView text);

// Text as UTF-8 with the escapes \r \n \t \\ and \xNN (two hex digits: any byte). A
// backslash followed by anything else, or \x without two hex digits, is refused.
EncodedInput unescapeText(QStringView text);

// How the send bar reads a line.
struct SendFormat {
  bool hex = false;       // hex bytes, sent exactly, with no line ending
  bool escapes = true;    // text: the escapes above are read (off: every character as it is)
  LineEnding ending = LineEnding::CrLf;  // text: added after it
};

// The bytes a line sends, or why it cannot be sent.
EncodedInput encodeSendLine(QStringView text, const SendFormat& format);

}  // namespace commtest
