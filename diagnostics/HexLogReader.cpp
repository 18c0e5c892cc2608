#include "diagnostics/HexLogReader.h"

#include <QRegularExpression>

#include <optional>

namespace commtest {
namespace {

QString atLine(int line, const QString& what) { return QStringLiteral("line %1: %2").arg(line).arg(what); }

// "  0000  41 54 0d ...  |AT.|": the bytes of one row, nullopt when it is not one.
std::optional<QByteArray> rowBytes(const QString& row) {
  static const QRegularExpression form(QStringLiteral("^  [0-9a-f]{4,}  ((?:[0-9a-f]{2} ){0,15}[0-9a-f]{2})\\s+\\|.*\\|$"));
  const QRegularExpressionMatch match = form.match(row);
  if (!match.hasMatch()) return std::nullopt;
  return QByteArray::fromHex(match.captured(1).toLatin1());
}

}  // namespace

std::variant<HexLog, QString> readHexLog(QByteArrayView text) {
  // A head line: wall time, monotonic time, the time since a board's reset where the log
  // began at one (not needed here: the monotonic time orders and spaces the entries).
  static const QRegularExpression head(QStringLiteral(
      "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}(?: @(\\d+)\\.(\\d{6}))?(?: [+-]\\d+\\.\\d{6})? (RX|TX|--)(?: (.*))?$"));
  static const QRegularExpression count(QStringLiteral("^(\\d+) bytes?$"));
  HexLog log;
  std::optional<std::chrono::microseconds> first, last;
  LoggedRead* open = nullptr;  // the RX entry whose rows come
  qsizetype wanted = 0, taken = 0;
  int number = 0, entryLine = 0;
  bool inEntry = false;
  const auto closeEntry = [&]() -> QString {
    if (inEntry && taken != wanted)
      return atLine(entryLine, QStringLiteral("an entry of %1 bytes has %2").arg(wanted).arg(taken));
    inEntry = false;
    open = nullptr;
    return {};
  };
  std::optional<int> untimed;  // the first head line without a monotonic time
  const auto noTime = [&] {
    return atLine(*untimed, QStringLiteral("the entry has no monotonic time (a log of an older commtest)"));
  };
  const QList<QByteArray> lines = text.toByteArray().split('\n');
  // Every line of a log ends with a line break: a last one without it was cut off (a copy
  // taken while the log was written), and is named so rather than as a foreign line.
  const auto refused = [&](const QString& what) {
    return atLine(number, number == lines.size() ? QStringLiteral("the log ends in the middle of a line") : what);
  };
  for (const QByteArray& raw : lines) {
    ++number;
    const QString line = QString::fromUtf8(raw);
    if (line.isEmpty()) continue;
    if (inEntry && line.startsWith(u"  ")) {
      const std::optional<QByteArray> bytes = rowBytes(line);
      if (!bytes) return refused(QStringLiteral("not a row of hex bytes"));
      taken += bytes->size();
      if (open) open->bytes += *bytes;
      continue;
    }
    if (QString why = closeEntry(); !why.isEmpty()) return why;
    const QRegularExpressionMatch match = head.match(line);
    if (!match.hasMatch()) return refused(QStringLiteral("not an entry of a hex capture log (--log-format hex)"));
    const QString mark = match.captured(3), rest = match.captured(4);
    if (mark == u"--" && rest.startsWith(u"log: ") && rest.contains(u"dropped"))
      return atLine(number, QStringLiteral("entries were dropped while the log was written (%1): what the device "
                                           "sent is not all there").arg(rest.mid(5)));
    const QRegularExpressionMatch bytes = count.match(rest);
    if (mark != u"--" && !bytes.hasMatch())
      return refused(QStringLiteral("not an entry of a hex capture log (--log-format hex)"));
    if (match.captured(1).isEmpty()) {
      // A text log has no times either: its first data line tells it apart (above), so an
      // event without one is refused only once a data entry confirms the hex format.
      if (!untimed) untimed = number;
      if (mark == u"--") continue;
      return noTime();
    }
    const std::chrono::microseconds at{match.captured(1).toLongLong() * 1000000 + match.captured(2).toLongLong()};
    if (last && at < *last) return atLine(number, QStringLiteral("the time goes back (the log was added to after a restart)"));
    last = at;
    if (!first) first = at;
    if (mark == u"--") continue;
    inEntry = true;
    entryLine = number;
    wanted = bytes.captured(1).toLongLong();
    taken = 0;
    if (mark == u"RX") {
      log.received.push_back({at - *first, {}, number});
      open = &log.received.back();
    }
  }
  if (QString why = closeEntry(); !why.isEmpty()) return why;
  if (untimed) return noTime();
  if (log.received.empty()) return QStringLiteral("it holds nothing the device sent (no RX entry)");
  return log;
}

}  // namespace commtest
