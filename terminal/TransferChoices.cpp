/*
 * Keeps the last accepted job of each direction in a map and mirrors part of it in an INI file.
 * The constructor fills the map once from the file; after that last() answers from memory, and
 * remember() updates the map before the file. With an empty path the map alone works, so choices
 * last as long as the object.
 */
#include "terminal/TransferChoices.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace commtest {
namespace {

using Way = transfer::Direction;
using transfer::Protocol;

QString group(Way direction) {
  return direction == Way::Send ? QStringLiteral("send") : QStringLiteral("receive");
}

}  // namespace

TransferChoices::TransferChoices(QString path) : path_(std::move(path)) {
  if (path_.isEmpty() || !QFileInfo(path_).isFile()) return;
  const QSettings file(path_, QSettings::IniFormat);
  for (const Way direction : {Way::Send, Way::Receive}) {
    const QString g = group(direction) + u'/';
    const std::optional<Protocol> protocol = transfer::protocolNamed(file.value(g + QStringLiteral("protocol")).toString());
    // A direction with no known protocol stays out of jobs_, so last() falls back for it. Raw is
    // refused for receiving here as in last(), since the dialog does not offer it there.
    if (!protocol || (direction == Way::Receive && *protocol == Protocol::Raw)) continue;
    transfer::TransferJob job;
    job.direction = direction;
    job.protocol = *protocol;
    const std::string path = file.value(g + QStringLiteral("path")).toString().toStdString();
    if (direction == Way::Send) {
      if (!path.empty()) job.files = {path};
      // toInt() gives 0 for text that is no number, and max() turns a negative pause into 0.
      job.charDelayMs = std::max(0, file.value(g + QStringLiteral("char-delay")).toInt());
      job.lineDelayMs = std::max(0, file.value(g + QStringLiteral("line-delay")).toInt());
    } else {
      job.target = path;
    }
    jobs_[direction] = job;
  }
}

QString TransferChoices::besideHistory(const QString& historyPath) {
  if (historyPath.isEmpty()) return {};
  return QFileInfo(historyPath).dir().filePath(QStringLiteral("transfer-choices"));
}

// Only the protocol crosses over from the other direction, never its path: after a YMODEM send, a
// first receive starts with YMODEM and no target.
transfer::TransferJob TransferChoices::last(transfer::Direction direction) const {
  if (const auto found = jobs_.find(direction); found != jobs_.end()) return found->second;
  transfer::TransferJob job;
  job.direction = direction;
  job.protocol = direction == Way::Receive ? Protocol::Xmodem1k : Protocol::Raw;
  // The protocol the other way was used with, where it goes this way too.
  if (const auto other = jobs_.find(direction == Way::Send ? Way::Receive : Way::Send);
      other != jobs_.end() && !(direction == Way::Receive && other->second.protocol == Protocol::Raw))
    job.protocol = other->second.protocol;
  return job;
}

// The map keeps the whole job, but the file gets only the protocol, the first path and a send's
// pauses; overwrite and trimPadding are not written.
void TransferChoices::remember(const transfer::TransferJob& job) {
  jobs_[job.direction] = job;
  if (path_.isEmpty()) return;
  QSettings file(path_, QSettings::IniFormat);
  const QString g = group(job.direction) + u'/';
  file.setValue(g + QStringLiteral("protocol"), QString::fromLatin1(transfer::protocolName(job.protocol)));
  const bool sending = job.direction == Way::Send;
  file.setValue(g + QStringLiteral("path"), QString::fromStdString(sending ? (job.files.empty() ? std::string() : job.files.front())
                                                                           : job.target));
  if (sending) {
    file.setValue(g + QStringLiteral("char-delay"), job.charDelayMs);
    file.setValue(g + QStringLiteral("line-delay"), job.lineDelayMs);
  }
}

}  // namespace commtest
