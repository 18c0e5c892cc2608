#include "terminal/SendHistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace commtest {

namespace {

constexpr QByteArrayView kText = "text ", kHex = "hex ";

// A line of a file with the header: "text LINE" or "hex LINE"; anything else is text.
SentLine entryOf(const QByteArray& line) {
  if (line.startsWith(kHex)) return {QString::fromUtf8(line.mid(kHex.size())), true};
  if (line.startsWith(kText)) return {QString::fromUtf8(line.mid(kText.size())), false};
  return {QString::fromUtf8(line), false};
}

}  // namespace

SendHistory::SendHistory(QString path) : path_(std::move(path)) {
  if (path_.isEmpty()) return;
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QByteArray header = QByteArray(kFileHeader) + '\n';
  const bool modes = file.peek(header.size()) == header;
  // Only the end is read: a file grown or garbled by something else costs no more memory
  // than a history does. A line cut at the start of that end is no line of it.
  const qint64 size = file.size();
  const bool cut = size > kMaxFileBytes;
  if (cut && !file.seek(size - kMaxFileBytes)) return;
  QByteArray tail = file.read(kMaxFileBytes);
  if (cut)
    tail.remove(0, tail.indexOf('\n') + 1);
  else if (modes)
    tail.remove(0, header.size());
  QList<QByteArray> read = tail.split('\n');
  for (qsizetype i = std::max<qsizetype>(0, read.size() - kMaxLines - 1); i < read.size(); ++i)
    if (!read[i].isEmpty()) lines_ << (modes ? entryOf(read[i]) : SentLine{QString::fromUtf8(read[i]), false});
  if (lines_.size() > kMaxLines) lines_ = lines_.mid(lines_.size() - kMaxLines);
}

QStringList SendHistory::lines() const {
  QStringList texts;
  for (const SentLine& line : lines_) texts << line.text;
  return texts;
}

QString SendHistory::defaultPath() {
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  // The base directory rules: a relative path is invalid and is ignored.
  if (state.isEmpty() || QDir::isRelativePath(state)) state = QDir::homePath() + QStringLiteral("/.local/state");
  return state + QStringLiteral("/commtest/send-history");
}

bool SendHistory::add(const QString& line, bool hex) {
  endWalk();
  SentLine one{line, hex};
  one.text.replace(u'\n', u' ');  // one entry a line in the file
  if (line.isEmpty() || (!lines_.isEmpty() && lines_.back() == one)) return true;
  lines_ << one;
  if (lines_.size() > kMaxLines) lines_.removeFirst();
  return save();
}

std::optional<SentLine> SendHistory::older(const SentLine& draft) {
  if (lines_.isEmpty() || walk_ == 0) return std::nullopt;
  if (walk_ < 0) {
    draft_ = draft;
    walk_ = lines_.size();
  }
  return lines_[--walk_];
}

std::optional<SentLine> SendHistory::newer() {
  if (walk_ < 0) return std::nullopt;
  if (++walk_ >= lines_.size()) {
    walk_ = -1;
    return draft_;
  }
  return lines_[walk_];
}

bool SendHistory::save() {
  if (path_.isEmpty()) return true;
  error_.clear();
  if (!QDir().mkpath(QFileInfo(path_).absolutePath())) {
    error_ = QStringLiteral("cannot make the folder of %1").arg(path_);
    return false;
  }
  // Replaced whole by a rename, so a crash leaves the old file or the new one; without the
  // sync a save file makes, as a lost line of history is no loss worth a disk flush per line.
  const QString fresh = path_ + QStringLiteral(".new");
  QFile file(fresh);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    QByteArray text = QByteArray(kFileHeader) + '\n';
    for (const SentLine& line : std::as_const(lines_)) text += (line.hex ? kHex : kText).toByteArray() + line.text.toUtf8() + '\n';
    const bool written = file.write(text) == text.size();
    file.close();
    if (written && std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path_).constData()) == 0) return true;
    const QString why = written ? QString::fromLocal8Bit(std::strerror(errno)) : file.errorString();
    QFile::remove(fresh);
    error_ = QStringLiteral("%1: %2").arg(path_, why);
    return false;
  }
  error_ = QStringLiteral("%1: %2").arg(fresh, file.errorString());
  return false;
}

}  // namespace commtest
