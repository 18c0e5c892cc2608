#pragma once
// Where a box's text goes: the test window's memo, or the log view that stands in its place
// in live mode. Both kinds offer the same operations and each does what it says on the box
// that shows, so a caller never needs to know which kind it has.

#include <QString>
#include <QStringView>

namespace commtest {

class TextSink {
 public:
  virtual ~TextSink() = default;
  // Replaces everything; '\n' (also '\r' and U+2029) ends a line. The box shows its top.
  virtual void setText(QStringView text) = 0;
  // Adds text at the end, without touching what is there.
  virtual void appendText(QStringView text) = 0;
  // Empties the box.
  virtual void clear() = 0;
  // Everything, lines joined by '\n'.
  virtual QString text() const = 0;
  // Whether the last line holds no character (as after a line break).
  virtual bool lastLineEmpty() const = 0;
};

}  // namespace commtest
