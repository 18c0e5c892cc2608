#pragma once
// A console screen for tests: bytes in, the screen and its scrollback out as text.

#include <QStringList>

#include "terminal/Screen.h"
#include "terminal/ScreenScrollback.h"

namespace commtest::test {

struct ScreenHarness {
  ScreenHarness(int rows, int columns, qsizetype scrollbackLines = 1000)
      : scrollback(scrollbackLines, scrollbackLines * 80), screen(rows, columns, scrollback) {}

  ScreenHarness& feed(QByteArrayView bytes) {
    screen.feed(bytes);
    return *this;
  }
  // Each row of the screen in sight, without its trailing blanks.
  QStringList rows() const {
    QStringList all;
    for (int r = 0; r < screen.rows(); ++r) all << screen.rowText(r);
    return all;
  }
  QStringList scrolledOff() const {
    QStringList all;
    for (qsizetype i = 0; i < scrollback.size(); ++i) all << scrollback.textOf(i);
    return all;
  }
  const Cell& cell(int r, int column) const { return screen.row(r)[static_cast<std::size_t>(column)]; }

  ScreenScrollback scrollback;
  Screen screen;
};

}  // namespace commtest::test
