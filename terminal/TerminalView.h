#pragma once
// A view of the terminal's records: the log (text, colours, hex), and the views that plug in
// beside it (a console's screen, decoded frames). The window holds them in its view area
// (ViewStack), shows one at a time, and hands every batch of records to the one in sight;
// a view out of sight gets what came meanwhile (the newest of it) once it is in sight again,
// so none decodes in the background. The Edit and View actions (copy, find, clear, pause,
// save) go to the one in sight.

#include "serial/Record.h"

#include <QString>

#include <vector>

class QIODevice;
class QWidget;

namespace commtest {

class TerminalView {
 public:
  virtual ~TerminalView() = default;

  // The widget in the view area (owned by the view area once added).
  virtual QWidget& widget() = 0;
  // A batch of the window's records, in the order they passed (on the window's thread): a
  // port's data records (its index in Record::port), while no transfer holds the port, and
  // its event records (its story: terminal/PortStory.h).
  virtual void show(const std::vector<Record>& records) = 0;
  // A line of the window's own (what a transfer is doing). Until done the next one replaces
  // it.
  virtual void notice(const QString& text, bool done) = 0;
  // What of the records and notices that came while it was out of sight the view needs to
  // come back in sight: the newest of them up to this many bytes (a record or notice counts
  // its bytes and ViewStack::kEntryCost). What came before them is told by a notice.
  virtual qsizetype keptOutOfSight() const { return kKeptOutOfSight; }
  // A few thousand lines: far more than a window shows.
  static constexpr qsizetype kKeptOutOfSight = 256 * 1024;

  virtual void clear() = 0;
  // Paused, the view stays where it is while records go on being taken; a view put in
  // pause shows a mark where it stood (kPausedMark, stamped).
  virtual void setPaused(bool paused) = 0;
  virtual void copySelection() = 0;
  virtual void selectAll() = 0;
  // Every match highlighted; the next or previous one selected and scrolled into sight
  // (round at the ends); false when none. An empty text ends the find.
  virtual void setFindText(const QString& text, bool matchCase) = 0;
  virtual bool findNext() = 0;
  virtual bool findPrevious() = 0;
  // The view's text, a line each, as UTF-8; false when a write failed.
  virtual bool writeText(QIODevice& device) const = 0;
};

}  // namespace commtest
