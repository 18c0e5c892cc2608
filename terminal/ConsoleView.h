#pragma once
// The console: the terminal window's view that is a screen as a terminal shows it. Bytes
// from the device go through the screen model's emulation; keys typed in the view go to
// the device at once (ConsoleKeys' table, with the Enter and Backspace settings and the
// device's modes), so a shell, a boot loader's prompt or a full-screen program works as
// in a terminal. While the view has the focus, every key it can send is the device's
// (Ctrl+letter included); Ctrl+Shift+letter and an F-key that has a macro stay the
// window's.
//
// Around the screen: rows that scroll off are kept (the scrollback, bounded by lines and
// characters), scrolled with Shift+PgUp/PgDn, Shift+Home/End and the wheel; selecting with
// the mouse copies the text as shown (X selection too), find highlights and walks matches,
// and the whole text can be written out. The port's events are lines of their own at the
// cursor's row (in a strip under the screen while a full-screen program holds the
// alternate screen). What the emulation answers to a device's queries is dropped unless
// allowed. A paste goes to the device as typed (bracketed when the device asked for it),
// after asking when it is large.

#include "terminal/ConsoleKeys.h"
#include "terminal/ConsoleRenderer.h"
#include "terminal/ScreenScrollback.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QIODevice;
class QLabel;

namespace commtest {

class Screen;

class ConsoleView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // The scrollback keeps at most scrollbackLines rows and scrollbackCharacters characters.
  ConsoleView(qsizetype scrollbackLines, qsizetype scrollbackCharacters, QWidget* parent = nullptr);
  ~ConsoleView() override;

  Screen& screen() const { return *screen_; }
  const ScreenScrollback& scrollback() const { return scrollback_; }
  ConsoleRenderer& renderer() { return renderer_; }

  // Bytes from the device.
  void received(QByteArrayView bytes);
  // A line of the window's own (a port event).
  void notice(const QString& text);
  // The strip's lines (events while the alternate screen is up), oldest first.
  QStringList strip() const { return strip_; }

  // Where the view's bytes go: keys, pastes and allowed answers.
  using Sender = std::function<void(const QByteArray& bytes)>;
  void setSender(Sender sender) { sender_ = std::move(sender); }
  void setKeySettings(const KeySettings& settings) { keys_ = settings; }
  KeySettings keySettings() const { return keys_; }
  // What is typed shows on the screen as well, for devices that do not echo.
  void setLocalEcho(bool on) { localEcho_ = on; }
  bool localEcho() const { return localEcho_; }
  // The emulation's answers to the device's queries go out (off: dropped).
  void setAnswersAllowed(bool on) { answers_ = on; }
  bool answersAllowed() const { return answers_; }
  // taken(n): Fn (unmodified) is the window's (a macro is defined for it) and not sent.
  void setFunctionKeyTaken(std::function<bool(int)> taken) { functionKeyTaken_ = std::move(taken); }
  // Asked before a paste of more than kAskLines lines or kAskBytes bytes; true goes on.
  // Unset, a question box asks.
  void setPasteCheck(std::function<bool(int lines, qsizetype bytes)> check) { pasteCheck_ = std::move(check); }
  static constexpr int kAskLines = 5;
  static constexpr qsizetype kAskBytes = 2048;
  // Sends text as typed: line ends as Enter, bracketed when the device asked for it.
  // False when it was not sent (the user said no, or there was nothing).
  bool paste(const QString& text);
  bool pasteClipboard();

  // The scrollback's rows, the screen's and the strip's lines, a line each (a row wrapped
  // at the edge joined to the next), without trailing blanks or trailing empty rows.
  QString text() const;
  bool writeText(QIODevice& device) const;
  QString selectedText() const;
  void selectAll();
  void copySelection() const;
  // Empties the scrollback, the screen and the strip.
  void clear();
  // Paused, the view stays where it is while the device's output goes on.
  void setPaused(bool paused);
  bool paused() const { return paused_; }
  bool followsTheEnd() const;
  // Rows in sight, and the row at the top of the view (0 the oldest row kept).
  int rowsInSight() const;
  qint64 topRow() const { return top_ - scrollback_.dropped(); }

  // As the text view's find: every match highlighted, the next or previous one selected and
  // scrolled into sight (round at the ends); false when none.
  void setFindText(const QString& text, Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive);
  QString findText() const { return findText_; }
  bool findNext() { return find(true); }
  bool findPrevious() { return find(false); }

  static constexpr qint64 kPaintIntervalMs = 40;
  static constexpr qint64 kFloodPaintIntervalMs = 100;
  static constexpr qint64 kBarIntervalMs = 200;

 signals:
  void bell();

 protected:
  bool event(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  // A place in the text: an absolute row (the scrollback's dropped() counts from 0) and a
  // column.
  struct Position {
    qint64 row = 0;
    int column = 0;
    auto operator<=>(const Position&) const = default;
  };
  // A row's text with the column of each of its UTF-16 units.
  struct RowText {
    QString text;
    std::vector<int> columns;
  };

  qint64 firstRow() const { return scrollback_.dropped(); }
  qint64 screenRow() const { return scrollback_.dropped() + scrollback_.size(); }
  qint64 endRow() const;
  qint64 lastTop() const;
  // The cells of an absolute row (the scrollback's or the screen's).
  void cellsOf(qint64 row, std::vector<Cell>& cells, std::vector<QString>& clusters) const;
  bool continues(qint64 row) const;
  QString textOf(qint64 row) const;
  RowText rowTextOf(qint64 row) const;
  QString textBetween(Position from, Position to) const;
  Position positionAt(QPoint point) const;
  Position clamped(Position p) const;
  bool sendsToDevice(const QKeyEvent& key) const;
  void send(const QByteArray& bytes);
  void echo(int key, const QString& typed);
  void changed();
  void schedulePaint();
  // Paints everything at the next paint.
  void repaintAll();
  // Asks for a paint of what changed since the last one: the rows changed, the cursor's
  // old and new rows, and after a scroll (the view following) the pixels moved and the
  // rows that came in; all of it when most rows changed.
  void flushPaint();
  QRect rowRect(int i) const;  // the i-th row in sight, the view's whole width
  enum class BarUpdate { Now, Soon };
  void syncScrollBar(BarUpdate when = BarUpdate::Now);
  void followNow();
  void fitScreen();
  void alternateChanged();
  void showStrip();
  bool find(bool forward);
  void scrollToRow(qint64 row);

  ScreenScrollback scrollback_;
  std::unique_ptr<Screen> screen_;
  ConsoleRenderer renderer_;
  Sender sender_;
  KeySettings keys_;
  bool localEcho_ = false;
  bool answers_ = false;
  std::function<bool(int)> functionKeyTaken_;
  std::function<bool(int, qsizetype)> pasteCheck_;

  qint64 top_ = 0;           // absolute row at the top of the view
  bool following_ = true;
  bool paused_ = false;
  bool syncing_ = false;
  bool wasAlternate_ = false;
  std::uint64_t bells_ = 0;
  QStringList strip_;
  QLabel* stripLabel_;
  Position anchor_, cursor_;
  bool selecting_ = false;
  bool stripSelected_ = false;
  QString findText_;
  Qt::CaseSensitivity findCase_ = Qt::CaseInsensitive;
  QElapsedTimer painted_;
  qint64 rowPainted_ = 0;     // screenRow() at the last paint
  enum class Pending { None, Rows, All };
  Pending pending_ = Pending::All;  // what the paint asked for and not run yet covers
  bool owed_ = false;               // changes came while rows were asked for
  qint64 paintTop_ = 0;             // the row the viewport's pixels show at its top
  qint64 dirtyFirst_ = 0, dirtyLast_ = 0;  // rows [first, last) changed, not yet asked for
  std::vector<qint64> cursorRows_;  // rows whose pixels show a cursor
  QTimer paintTimer_;
  QElapsedTimer barSynced_;
  QTimer barTimer_;
  QTimer bellTimer_;
  bool flash_ = false;
  mutable std::vector<Cell> rowCells_;
  mutable std::vector<QString> rowClusters_;
};

}  // namespace commtest
