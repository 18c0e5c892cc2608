#pragma once
// Regular expressions over received bytes, as --expect and scripts match them: each byte
// is one character (Latin-1), so \xNN matches the byte NN whatever the encoding, and a
// character beyond ASCII in a pattern matches its UTF-8 bytes. Pure functions.

#include <QByteArray>
#include <QByteArrayView>
#include <QRegularExpression>
#include <QString>

#include <optional>
#include <vector>

namespace commtest {

// pattern (an --expect REGEX, a script's expect()) as matched against received bytes.
QRegularExpression receivedBytesRegex(const QString& pattern);

// One match in bytes: where it starts and ends (offsets into the bytes searched) and its
// whole text and captures as bytes (a group that took no part: nullopt).
struct ByteMatch {
  qsizetype start = 0, end = 0;
  std::vector<std::optional<QByteArray>> groups;  // [0] the whole match, then each group
};

// The first match of regex in bytes that starts at or after from; nullopt when none.
// The bytes before from still count as context (lookbehind, \b).
std::optional<ByteMatch> matchBytes(const QRegularExpression& regex, QByteArrayView bytes, qsizetype from = 0);

}  // namespace commtest
