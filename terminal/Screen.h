#pragma once
// The console's screen model: a terminal emulation (libvterm's, behind this class alone)
// over the cells of a normal and an alternate screen. Bytes from the device go in; the
// screen in sight comes out as rows of cells, with the cursor, the modes the keys follow
// and what the device asked of the window (bells, a title). Rows that scroll off the top
// of the normal screen go to its scrollback. What the emulation answers to a device's
// queries (device attributes, the cursor's place) is held apart from everything else, for
// the console to send or drop. Qt Core only.

#include "terminal/ConsoleKeys.h"
#include "terminal/ScreenCell.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace commtest {

class ScreenScrollback;

class Screen {
 public:
  Screen(int rows, int columns, ScreenScrollback& scrollback);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Bytes from the device, in order (a sequence or character cut between two feeds is
  // completed by the next).
  void feed(QByteArrayView bytes);
  // The emulation's answers to the queries in the bytes fed since the last call (at most
  // kMaxAnswers bytes are held; the rest are dropped).
  QByteArray takeAnswers();
  static constexpr qsizetype kMaxAnswers = 4096;

  // Follows a new size (at least 1 × 1). Rows that no longer fit above the cursor go to the
  // scrollback; lines are not rewrapped.
  void resize(int rows, int columns);
  int rows() const;
  int columns() const;

  // The screen in sight (the alternate one while a program holds it).
  std::span<const Cell> row(int r) const;
  bool rowContinues(int r) const;
  QString rowText(int r) const;
  // What a cell's code above kMaxCode stands for (a character with its combining marks).
  const std::vector<QString>& clusters() const;
  struct Cursor {
    int row = 0, column = 0;
    bool visible = true;
  };
  Cursor cursor() const;
  bool alternate() const;
  bool reverseVideo() const;  // DECSCNM: the screen's colours swapped
  KeyModes keyModes() const;
  // The device asked for bracketed paste (DECSET 2004).
  bool bracketedPaste() const;
  std::uint64_t bells() const;
  QString title() const;

  // A line of the window's own, in the Notice style, on a row of its own at the cursor's
  // row of the normal screen (below what the cursor's row holds); the cursor goes to the
  // start of the row after it, as after any line. False (nothing changes) while the
  // alternate screen is up.
  bool notice(QStringView text);
  // Empties the screen in sight and puts the cursor at its top left.
  void clear();

  // Rows [first, last) of the screen in sight changed since the last call (none when
  // first == last); scrolled: the screen scrolled meanwhile. Rows counted from the oldest
  // row the scrollback ever held: when the whole normal screen scrolls up into the
  // scrollback, its rows keep their content in that count, so only the rows that came in
  // at the bottom (and what else was written) are told.
  struct Damage {
    int first = 0, last = 0;
    bool scrolled = false;
    bool any() const { return first < last; }
  };
  Damage takeDamage();

 private:
  struct Private;
  std::unique_ptr<Private> d_;
};

}  // namespace commtest
