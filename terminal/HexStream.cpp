#include "terminal/HexStream.h"

#include <cstdio>

namespace commtest {

void HexStream::startAt(std::uint64_t offset) {
  rows_.reset();
  base_ = offset;
}

QByteArray HexStream::feed(QByteArrayView bytes) { return rebased(rows_.feed(bytes)); }

QByteArray HexStream::openRow() const { return rebased(rows_.openRow()); }

QByteArray HexStream::cut() {
  QByteArray row = openRow();
  if (row.isEmpty()) return row;
  startAt(offset());
  return row + '\n';
}

// Each row starts with its offset (kView has no indent) and then two blanks; the rows of
// an uncut stream (base 0) are HexRows' own.
QByteArray HexStream::rebased(QByteArray rows) const {
  if (base_ == 0 || rows.isEmpty()) return rows;
  QByteArray out;
  out.reserve(rows.size() + 16);
  for (qsizetype at = 0; at < rows.size();) {
    const qsizetype blank = rows.indexOf(' ', at);
    const std::uint64_t offset = rows.mid(at, blank - at).toULongLong(nullptr, 16) + base_;
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%0*llx", HexRows::kView.offsetDigits,
                                static_cast<unsigned long long>(offset));
    out.append(digits, n);
    qsizetype end = rows.indexOf('\n', blank);
    end = end < 0 ? rows.size() : end + 1;
    out.append(QByteArrayView(rows).sliced(blank, end - blank));
    at = end;
  }
  return out;
}

}  // namespace commtest
