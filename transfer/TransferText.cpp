/*
 * Turns a transfer's job and status into the text a person reads. The title, summary and progress
 * line are built from shared formatters for protocol, rate, duration and grouped numbers, so a
 * figure reads alike in each. No state is kept: a call works from its arguments alone.
 */
#include "transfer/TransferText.h"

#include "framework/Console.h"
#include "framework/Units.h"

#include <QStringList>

#include <algorithm>

namespace commtest::transfer {
namespace {

QString joined(const std::vector<std::string>& paths) {
  QStringList names;
  for (const std::string& path : paths) names << fromLocalBytes(path.c_str());
  return names.join(QStringLiteral(", "));
}

double shareDone(const TransferStatus& status) {
  // The caller must know that total is set and not 0, which percentDone checks. The cap covers
  // more bytes than announced: 1,100 of 1,000 counts as 1.0, so the progress bar gets no negative
  // count of blanks.
  return std::min(1.0, static_cast<double>(status.bytes) / static_cast<double>(*status.total));
}

}  // namespace

QString protocolLabel(Protocol protocol) {
  const QString name = QString::fromLatin1(protocolName(protocol));
  if (protocol == Protocol::Kermit) return QStringLiteral("Kermit");  // a name, not an acronym
  return protocol == Protocol::Raw ? name : name.toUpper();
}

QString transferTitle(const TransferJob& job) {
  const QString protocol = protocolLabel(job.protocol);
  if (job.direction == Direction::Send)
    return QStringLiteral("%1 send of %2").arg(protocol, job.files.empty() ? QStringLiteral("no file") : joined(job.files));
  return QStringLiteral("%1 receive into %2").arg(protocol, fromLocalBytes(job.target.c_str()));
}

QString transferRate(std::uint64_t bytes, std::int64_t ms) {
  // Anything under a millisecond counts as 1 ms, which avoids a division by 0: 500 bytes in 0 ms
  // give 500,000 bytes a second.
  return byteRate(static_cast<double>(bytes) * 1000.0 / static_cast<double>(std::max<std::int64_t>(ms, 1)));
}

QString transferDuration(std::int64_t ms) {
  return ms < 1000 ? QStringLiteral("%1 s").arg(ms / 1000.0, 0, 'f', 3) : QStringLiteral("%1 s").arg(ms / 1000.0, 0, 'f', 1);
}

QString groupedNumber(std::uint64_t value) { return QString::fromStdString(groupedDigits(value)); }

std::optional<int> percentDone(const TransferStatus& status) {
  if (!status.total || *status.total == 0) return std::nullopt;
  // The cast cuts instead of rounding: 999 of 1,000 bytes still shows 99.
  return static_cast<int>(shareDone(status) * 100);
}

QString transferSummary(const TransferJob& job, const TransferStatus& status) {
  const bool sending = job.direction == Direction::Send;
  const std::vector<std::string>& files = sending ? job.files : status.files;
  QString line = QStringLiteral("%1 %2: %3 bytes in %4 (%5)")
                     .arg(sending ? QStringLiteral("sent") : QStringLiteral("received"),
                          files.empty() ? QStringLiteral("no file") : joined(files), groupedNumber(status.bytes),
                          transferDuration(status.elapsedMs), transferRate(status.bytes, status.elapsedMs));
  if (status.retries > 0) {
    const bool packets = job.protocol == Protocol::Kermit;
    line += QStringLiteral(", %1 %2 retried")
                .arg(status.retries)
                .arg(status.retries == 1 ? (packets ? "packet" : "block") : (packets ? "packets" : "blocks"));
  }
  return line;
}

QString progressLine(const TransferStatus& status, int width) {
  QString counts = groupedNumber(status.bytes);
  QString bar;
  if (const std::optional<int> percent = percentDone(status)) {
    counts += QStringLiteral(" of %1 bytes %2%").arg(groupedNumber(*status.total)).arg(*percent);
    const int cells = 20;
    const int full = static_cast<int>(shareDone(status) * cells);
    bar = u'[' + QString(full, u'#') + QString(cells - full, u' ') + QStringLiteral("] ");
  } else {
    counts += QStringLiteral(" bytes");
  }
  QString tail = QStringLiteral(" %1%2 %3").arg(bar, counts, transferRate(status.bytes, status.elapsedMs));
  if (status.retries > 0) tail += QStringLiteral(", %1 retried").arg(status.retries);
  QString name = fromLocalBytes(status.name.c_str());
  const qsizetype room = width - tail.size();
  // With fewer than 8 columns left the name is dropped, and a tail wider than the line loses its
  // left side, so the rate and retries at its end stay.
  if (room < 8) return tail.right(width);
  // The end of the name is kept and the ellipsis counted in: with room for 30 columns, 29
  // characters follow it.
  if (name.size() > room) name = QStringLiteral("…") + name.right(room - 1);
  return name + tail;
}

}  // namespace commtest::transfer
