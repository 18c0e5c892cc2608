#include "framework/ByteMatch.h"

namespace commtest {

QRegularExpression receivedBytesRegex(const QString& pattern) {
  return QRegularExpression(QString::fromLatin1(pattern.toUtf8()));
}

std::optional<ByteMatch> matchBytes(const QRegularExpression& regex, QByteArrayView bytes, qsizetype from) {
  // Latin-1 maps each byte to the one UTF-16 unit of the same value: offsets carry over.
  const QString subject = QString::fromLatin1(bytes.data(), bytes.size());
  const QRegularExpressionMatch found = regex.match(subject, from);
  if (!found.hasMatch()) return std::nullopt;
  ByteMatch match{found.capturedStart(), found.capturedEnd(), {}};
  for (int group = 0; group <= found.lastCapturedIndex(); ++group) {
    if (found.capturedStart(group) < 0)
      match.groups.emplace_back();
    else
      match.groups.emplace_back(found.capturedView(group).toLatin1());
  }
  // Groups after the last one that took part are reported as taking no part too.
  while (match.groups.size() < static_cast<std::size_t>(regex.captureCount()) + 1) match.groups.emplace_back();
  return match;
}

}  // namespace commtest
