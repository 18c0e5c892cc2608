#include "diagnostics/HexLogReader.h"

#include <QBuffer>
#include <QRegularExpression>

#include <algorithm>

namespace commtest {
namespace {

// The longest line read as it is: rows and heads are short, an event's text (a script's
// note) may be long and is read by its start; the rest of a longer line is passed over.
constexpr qint64 kLineLimit = 64 * 1024;
// Digits of a monotonic time's seconds: 12 are over 31,000 years, and the microseconds of
// any such time fit the clock's count.
constexpr qsizetype kSecondsDigits = 12;

QString atLine(int line, const QString& what) { return QStringLiteral("line %1: %2").arg(line).arg(what); }

// "  0000  41 54 0d ...  |AT.|": the bytes of one row, nullopt when it is not one.
std::optional<QByteArray> rowBytes(const QString& row) {
  static const QRegularExpression form(QStringLiteral("^  [0-9a-f]{4,}  ((?:[0-9a-f]{2} ){0,15}[0-9a-f]{2})\\s+\\|.*\\|$"));
  const QRegularExpressionMatch match = form.match(row);
  if (!match.hasMatch()) return std::nullopt;
  return QByteArray::fromHex(match.captured(1).toLatin1());
}

}  // namespace

HexLogReader::HexLogReader(QIODevice& in) : in_(in) {}

std::optional<LoggedRead> HexLogReader::next() {
  while (!ready_ && !ended_) {
    if (in_.atEnd()) {
      end();
      break;
    }
    // Into one buffer for every line (a buffer a line costs more than reading it).
    line_.resize(kLineLimit + 1);
    const qint64 n = std::max<qint64>(in_.readLine(line_.data(), line_.size()), 0);
    QByteArrayView line(line_.constData(), n);
    bool ended = line.endsWith('\n');
    if (ended) line.chop(1);
    const QString text = QString::fromUtf8(line);
    // Longer than any row or head: the rest of it goes unread.
    while (!ended && !in_.atEnd()) {
      const qint64 more = std::max<qint64>(in_.readLine(line_.data(), line_.size()), 0);
      ended = more > 0 && line_[more - 1] == '\n';
    }
    take(text, !ended);
  }
  if (!refusal_.isEmpty()) return std::nullopt;
  return std::exchange(ready_, std::nullopt);
}

bool HexLogReader::refuse(const QString& why) {
  if (refusal_.isEmpty()) refusal_ = why;
  ended_ = true;
  ready_.reset();
  return false;
}

void HexLogReader::closeEntry() {
  if (inEntry_ && taken_ != wanted_) {
    refuse(atLine(entryLine_, QStringLiteral("an entry of %1 bytes has %2").arg(wanted_).arg(taken_)));
    return;
  }
  inEntry_ = false;
  if (open_) ready_ = std::exchange(open_, std::nullopt);
}

void HexLogReader::take(const QString& line, bool last) {
  ++number_;
  // Every line of a log ends with a line break: a last one without it was cut off (a copy
  // taken while the log was written), and is named so rather than as a foreign line.
  const auto refused = [&](const QString& what) {
    refuse(atLine(number_, last ? QStringLiteral("the log ends in the middle of a line") : what));
  };
  if (line.isEmpty()) return;
  if (inEntry_ && line.startsWith(u"  ")) {
    const std::optional<QByteArray> bytes = rowBytes(line);
    if (!bytes) return refused(QStringLiteral("not a row of hex bytes"));
    taken_ += bytes->size();
    if (open_) open_->bytes += *bytes;
    return;
  }
  closeEntry();
  if (ended_) return;
  // A head line: wall time, monotonic time, the time since a board's reset where the log
  // began at one (not needed here: the monotonic time orders and spaces the entries).
  static const QRegularExpression head(QStringLiteral(
      "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}(?: @(\\d+)\\.(\\d{6}))?(?: [+-]\\d+\\.\\d{6})? (RX|TX|--)(?: (.*))?$"));
  static const QRegularExpression count(QStringLiteral("^(\\d+) bytes?$"));
  const QRegularExpressionMatch match = head.match(line);
  if (!match.hasMatch()) return refused(QStringLiteral("not an entry of a hex capture log (--log-format hex)"));
  const QString mark = match.captured(3), rest = match.captured(4);
  if (mark == u"--" && rest.startsWith(u"log: ") && rest.contains(u"dropped")) {
    refuse(atLine(number_, QStringLiteral("entries were dropped while the log was written (%1): what the device "
                                          "sent is not all there").arg(rest.mid(5))));
    return;
  }
  const QRegularExpressionMatch bytes = count.match(rest);
  if (mark != u"--" && !bytes.hasMatch()) return refused(QStringLiteral("not an entry of a hex capture log (--log-format hex)"));
  if (match.captured(1).isEmpty()) {
    // A text log has no times either: its first data line tells it apart (above), so an
    // event without one is refused only once a data entry confirms the hex format.
    if (!untimed_) untimed_ = number_;
    if (mark != u"--") end();
    return;
  }
  if (match.captured(1).size() > kSecondsDigits) {
    refuse(atLine(number_, QStringLiteral("the monotonic time @%1.%2 is out of range").arg(match.captured(1), match.captured(2))));
    return;
  }
  const std::chrono::microseconds at{match.captured(1).toLongLong() * 1000000 + match.captured(2).toLongLong()};
  if (last_ && at < *last_) {
    refuse(atLine(number_, QStringLiteral("the time goes back (the log was added to after a restart)")));
    return;
  }
  last_ = at;
  if (!first_) first_ = at;
  if (mark == u"--") return;
  inEntry_ = true;
  entryLine_ = number_;
  wanted_ = bytes.captured(1).toLongLong();
  taken_ = 0;
  if (mark == u"RX") {
    open_ = LoggedRead{at - *first_, {}, number_};
    anyRead_ = true;
  }
}

void HexLogReader::end() {
  closeEntry();
  if (ended_) return;
  ended_ = true;
  if (untimed_) {
    refuse(atLine(*untimed_, QStringLiteral("the entry has no monotonic time (a log of an older commtest)")));
    return;
  }
  if (!anyRead_) refuse(QStringLiteral("it holds nothing the device sent (no RX entry)"));
}

std::variant<HexLog, QString> readHexLog(QByteArrayView text) {
  QByteArray bytes = text.toByteArray();
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  HexLogReader reader(buffer);
  HexLog log;
  while (std::optional<LoggedRead> read = reader.next()) log.received.push_back(std::move(*read));
  if (!reader.refusal().isEmpty()) return reader.refusal();
  return log;
}

}  // namespace commtest
