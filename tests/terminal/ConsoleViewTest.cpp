// The console widget with real key events: what goes to the device (and what stays the
// window's), local echo, pastes, the answers filter, the scrollback and its tools, the
// port's events, and the screen following the widget's size.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFontDatabase>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QMainWindow>
#include <QLineEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>

#include "terminal/ConsoleView.h"
#include "terminal/Screen.h"
#include "tests/support/QtPrinters.h"

namespace commtest {
namespace {

// The view in a window that binds Ctrl+C and F1 as the terminal does, sent bytes collected.
class Console : public testing::Test {
 protected:
  // Wires the view before the window is shown and gives it the focus last, once the window is
  // exposed. A failed ASSERT here keeps the test's body from running.
  void SetUp() override {
    // The window becomes the owner of the view, so the fixture keeps a plain pointer and never
    // deletes it.
    view = new ConsoleView(1000, 80000, &window);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    window.setCentralWidget(view);
    // Bytes pile up over a whole test; a test clears them before a step whose output it wants to
    // see alone.
    view->setSender([this](const QByteArray& bytes) { sent += bytes; });
    copy = new QAction(&window);
    // Both keys trigger the same action, so the count of copies tells whether the view kept Ctrl+C
    // for the device or let the window have it.
    copy->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)});
    QObject::connect(copy, &QAction::triggered, [this] { ++copies; });
    window.addAction(copy);
    macro = new QAction(&window);
    macro->setShortcut(Qt::Key_F1);
    QObject::connect(macro, &QAction::triggered, [this] { ++macros; });
    window.addAction(macro);
    // Only F1 is reported as taken; the view must send the other F-keys itself.
    view->setFunctionKeyTaken([](int n) { return n == 1; });
    window.resize(640, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    view->setFocus();
  }
  QString lastRow() const {
    const QStringList rows = view->text().split(u'\n');
    return rows.back();
  }

  QMainWindow window;
  ConsoleView* view = nullptr;
  QAction* copy = nullptr;
  QAction* macro = nullptr;
  QByteArray sent;
  int copies = 0;
  int macros = 0;
};

// Sends keys through Qt's event path, where a window's shortcut would win unless the focused view
// claims the key first. The bytes in sent and the two counters together show who got each key.
TEST_F(Console, KeysGoToTheDeviceAndCtrlShiftLettersToTheWindow) {
  QTest::keyClicks(view, "ls");
  QTest::keyClick(view, Qt::Key_Tab);
  QTest::keyClick(view, Qt::Key_Return);
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_Up);
  // In order: the two letters, Tab as 0x09, Enter as CR, Ctrl+C as 0x03 and Up as \x1b[A.
  EXPECT_EQ(sent, QByteArray("ls\t\r\x03\x1b[A"));
  EXPECT_EQ(copies, 0) << "Ctrl+C is the device's while the console has the focus";
  EXPECT_TRUE(view->hasFocus()) << "Tab stays in the console";

  sent.clear();
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(copies, 1);
  QTest::keyClick(view, Qt::Key_F1);
  QTest::keyClick(view, Qt::Key_F2);
  EXPECT_EQ(macros, 1) << "F1 has a macro";
  // An exact match, so it also proves that Ctrl+Shift+C and F1 sent nothing since the clear.
  EXPECT_EQ(sent, QByteArray("\x1bOQ")) << "F2 has none: the device gets it";

  // Ctrl+Tab leaves the console (Tab alone is the device's).
  auto* other = new QLineEdit(&window);
  // Ctrl+Tab needs a second widget that can take the focus, or it would have nowhere to go.
  window.statusBar()->addWidget(other);
  other->show();
  QApplication::processEvents();
  sent.clear();
  QTest::keyClick(view, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_TRUE(other->hasFocus());
  EXPECT_TRUE(sent.isEmpty());
  view->setFocus();

  // The device's modes and the settings change what keys send.
  sent.clear();
  // Mode 1 is the application cursor mode: the device asks for it in its output, and from then on
  // Up sends \x1bOA in place of \x1b[A.
  view->received("\x1b[?1h");
  view->setKeySettings({EnterKey::CrLf, BackspaceKey::Bs});
  QTest::keyClick(view, Qt::Key_Up);
  QTest::keyClick(view, Qt::Key_Return);
  QTest::keyClick(view, Qt::Key_Backspace);
  QTest::keyClick(view, Qt::Key_X, Qt::AltModifier);
  // Up in application mode, Enter as CR LF, Backspace as BS, then ESC and x for Alt+X.
  EXPECT_EQ(sent, QByteArray("\x1bOA\r\n\x08\x1bx"));
}

// Checks the screen and the sent bytes side by side: the echo changes only what is shown, never
// what goes out.
TEST_F(Console, LocalEchoShowsWhatIsTyped) {
  QTest::keyClicks(view, "ab");
  EXPECT_EQ(view->text(), QString()) << "no echo unless asked: the device echoes";
  view->setLocalEcho(true);
  QTest::keyClicks(view, "abx");
  // Echoed, Backspace takes the x off the screen; the device still gets the x and then a DEL.
  QTest::keyClick(view, Qt::Key_Backspace);
  QTest::keyClick(view, Qt::Key_Return);
  QTest::keyClicks(view, "c");
  QTest::keyClick(view, Qt::Key_Left);  // no cursor movement shows locally
  EXPECT_EQ(view->text(), u"ab\nc"_qs);
  // The first ab was typed before the echo was on, so it is sent but not shown. Enter goes out as
  // a lone CR though the screen starts a new line.
  EXPECT_EQ(sent, QByteArray("ababx\x7f\rc\x1b[D"));
}

TEST_F(Console, PastesGoAsTypedAndAskWhenLarge) {
  int asked = 0;
  bool answer = false;
  // The check gets the number of lines and decides by its return value. It reads answer by
  // reference, so setting that to true later changes the reply without a new check.
  view->setPasteCheck([&](int lines, qsizetype) {
    ++asked;
    EXPECT_EQ(lines, 8);
    return answer;
  });
  // Two lines are few enough to go without a question. LF and CR LF each become one CR, the byte
  // Enter sends by default, so no line is ended twice.
  EXPECT_TRUE(view->paste(u"echo one\necho two\r\n"_qs));
  EXPECT_EQ(sent, QByteArray("echo one\recho two\r"));
  EXPECT_EQ(asked, 0);

  sent.clear();
  // Seven breaks make eight lines: the last one counts although no break ends it.
  const QString eight = u"1\n2\n3\n4\n5\n6\n7\n8"_qs;
  EXPECT_FALSE(view->paste(eight));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(sent.isEmpty()) << "declined: nothing sent";
  answer = true;
  EXPECT_TRUE(view->paste(eight));
  EXPECT_EQ(sent, QByteArray("1\r2\r3\r4\r5\r6\r7\r8"));

  // Bracketed once the device asks; the end marker inside the text is taken out.
  sent.clear();
  // Mode 2004 is bracketed paste: pasted text goes out between \x1b[200~ and \x1b[201~, so the
  // program can tell it from typing.
  view->received("\x1b[?2004h");
  // Left in, the marker would end the paste after the a, and the program would take the b as
  // typed.
  view->paste(u"a\x1b[201~b"_qs);
  EXPECT_EQ(sent, QByteArray("\x1b[200~ab\x1b[201~"));

  // Ctrl+Shift+V is the window's: the view itself does not paste on it.
  sent.clear();
  QApplication::clipboard()->setText(u"x"_qs);
  QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(sent.isEmpty());
  EXPECT_TRUE(view->pasteClipboard());
  // The bracketed mode set above still holds, so even a single character is wrapped.
  EXPECT_EQ(sent, QByteArray("\x1b[200~x\x1b[201~"));
}

// Queries in the received data make a terminal answer by itself. Such answers are held to a switch
// of their own, apart from the keys.
TEST_F(Console, AnswersToQueriesAreDroppedUnlessAllowed) {
  // ab leaves the cursor in column 3; then come a query for the cursor's position and one for the
  // device's attributes.
  view->received("ab\x1b[6n\x1b[c");
  EXPECT_TRUE(sent.isEmpty()) << "nothing goes out that was not typed";
  view->setAnswersAllowed(true);
  view->received("\x1b[6n");
  // Row 1, column 3, counted from 1. Just one answer: the queries dropped before are not answered
  // late when the switch goes on.
  EXPECT_EQ(sent, QByteArray("\x1b[1;3R"));
}

// The steps build on each other: the rows received first are what the search, the copy and the
// saved text are checked against.
TEST_F(Console, ScrollbackFindSelectionAndCopy) {
  for (int i = 0; i < 200; ++i) view->received(QByteArray("line ") + QByteArray::number(i) + "\r\n");
  view->received("\x1b[31mred\x1b[m $ ");
  const int rows = view->screen().rows();
  // 200 ended lines and the prompt's open row make 201 rows, of which the screen holds the last
  // ones. With a screen of 24 rows, 177 are in the scrollback.
  EXPECT_EQ(view->scrollback().size(), 200 - rows + 1);
  EXPECT_TRUE(view->followsTheEnd());
  const qint64 bottom = view->topRow();

  QTest::keyClick(view, Qt::Key_PageUp, Qt::ShiftModifier);
  EXPECT_LT(view->topRow(), bottom);
  EXPECT_TRUE(sent.isEmpty()) << "Shift+PgUp scrolls, it sends nothing";
  // Goes on after the prompt, so the row becomes "red $ more", and its line end opens an empty row
  // below.
  view->received("more\r\n");
  EXPECT_FALSE(view->followsTheEnd()) << "output does not pull a reader down";
  // With no local echo the letter goes only to the device; it moves the view but adds nothing to
  // the text compared below.
  QTest::keyClick(view, Qt::Key_A);
  EXPECT_TRUE(view->followsTheEnd()) << "typing does";

  // Upper case on purpose: the search ignores case, while the selection gives the text as
  // received.
  view->setFindText(u"LINE 7"_qs);
  ASSERT_TRUE(view->findNext());
  EXPECT_EQ(view->selectedText(), u"line 7"_qs);
  // The match must not be scrolled off above the view: row 7 is the top row or lies below it.
  EXPECT_LE(view->topRow(), 7);
  ASSERT_TRUE(view->findNext());
  EXPECT_EQ(view->selectedText(), u"line 7"_qs) << "line 70 next";
  ASSERT_TRUE(view->findPrevious());
  view->setFindText(u"nowhere"_qs);
  EXPECT_FALSE(view->findNext());

  view->selectAll();
  view->copySelection();
  const QString copied = QApplication::clipboard()->text();
  EXPECT_TRUE(copied.startsWith(u"line 0\nline 1\n"_qs));
  // The empty row after "more" is left out, so the text ends without a line break.
  EXPECT_TRUE(copied.endsWith(u"line 199\nred $ more"_qs)) << copied.right(40).toStdString();
  EXPECT_EQ(copied, view->text());

  QBuffer file;
  file.open(QIODevice::WriteOnly);
  ASSERT_TRUE(view->writeText(file));
  // The file gets one more line end than the text, so its last line is a finished one.
  EXPECT_EQ(QString::fromUtf8(file.data()), view->text() + u'\n');

  view->clear();
  EXPECT_EQ(view->text(), QString());
  EXPECT_EQ(view->scrollback().size(), 0);
}

TEST_F(Console, AMouseSelectionCopiesTheTextAsShown) {
  // The cursor command counts from 1: row 2, column 3 is column 2 of row 1 counted from 0. So
  // "wide" takes columns 2 to 5, the wide character 7 and 8, and a space column 9.
  view->received("\x1b[1;32mgreen\x1b[m plain\r\n\x1b[2;3Hwide \xe4\xb8\xad end");
  const QSize cell = view->renderer().cellSize();
  // The middle of the row's height but the left edge of the column, after a margin of 2 pixels. A
  // drag to column 9 thus ends before it, just behind the wide character.
  const auto at = [&](int row, int column) { return QPoint(2 + column * cell.width(), 2 + row * cell.height() + cell.height() / 2); };
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at(0, 6));
  QTest::mouseMove(view->viewport(), at(1, 9));
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at(1, 9));
  // The two columns the cursor skipped come out as spaces, the colours do not come out at all, and
  // the wide character appears once though it fills two cells.
  EXPECT_EQ(view->selectedText(), u"plain\n  wide \u4e2d"_qs);
  // Only some platforms, such as X11, have a selection clipboard; elsewhere there is nothing to
  // compare.
  if (QApplication::clipboard()->supportsSelection()) {
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Selection), view->selectedText());
  }
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at(0, 2));
  EXPECT_EQ(view->selectedText(), u"green"_qs);
}

// A notice goes into the text on the normal screen, but into a strip while a program has the
// alternate one, and moves to the text when the program leaves.
TEST_F(Console, PortEventsAreLinesOfTheirOwnOrInTheStrip) {
  view->received("$ ");
  view->notice(u"-- lost /dev/ttyUSB0"_qs);
  view->received("$ ");
  // The open prompt is ended before the notice and the next output starts below it. The space
  // after each $ is not part of the text, as blanks at a row's end are dropped.
  EXPECT_EQ(view->text(), u"$\n-- lost /dev/ttyUSB0\n$"_qs);

  // Mode 1049 switches to the alternate screen; the rest homes the cursor, erases and writes the
  // program's text.
  view->received("\x1b[?1049h\x1b[H\x1b[2Jfull screen");
  view->notice(u"-- back /dev/ttyUSB0"_qs);
  EXPECT_EQ(view->strip(), QStringList{u"-- back /dev/ttyUSB0"_qs});
  view->selectAll();
  EXPECT_TRUE(view->selectedText().startsWith(u"full screen"_qs)) << "what is in sight: the program's screen";
  EXPECT_TRUE(view->selectedText().endsWith(u"\n-- back /dev/ttyUSB0"_qs));
  // Taken while the strip is showing and compared once it is empty: the strip must not change the
  // number of rows the program has.
  const int rows = view->screen().rows();
  EXPECT_EQ(view->screen().rowText(0), u"full screen"_qs) << "the program's screen is not written on";

  view->received("\x1b[?1049l");
  EXPECT_TRUE(view->strip().isEmpty());
  EXPECT_EQ(view->text(), u"$\n-- lost /dev/ttyUSB0\n$\n-- back /dev/ttyUSB0"_qs);
  EXPECT_EQ(view->screen().rows(), rows);
}

TEST_F(Console, TheScreenFollowsTheWidgetsSize) {
  const QSize cell = view->renderer().cellSize();
  const int columns = view->screen().columns();
  // The 4 is the margin of 2 pixels on both sides. The division drops a part of a cell left over
  // at the edge.
  EXPECT_EQ(columns, (view->viewport()->width() - 4) / cell.width());
  EXPECT_EQ(view->screen().rows(), (view->viewport()->height() - 4) / cell.height());
  // Whole cells are added, so the left-over pixels stay the same and the screen gains exactly 10
  // columns.
  window.resize(window.width() + 10 * cell.width(), window.height() - 3 * cell.height());
  // The new size reaches the view through events, so the test waits for it instead of reading it
  // at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->screen().columns() == columns + 10; }));
  EXPECT_EQ(view->screen().rows(), (view->viewport()->height() - 4) / cell.height());
}

// A character the font has no glyph for (a wide one, an emoji, a letter with a combining
// mark) is drawn through the font's fallback: it shows on every background a cell can have,
// as on the plain one.
// The console paints with each batch only what changed: the rows the screen marks, the
// cursor's old and new cells, and after a scroll at the bottom the pixels moved up and the
// rows that came in. What is on screen (the window's backing store, as the platform grabs
// it) after batches painted that way must be what a paint of the whole box shows.
TEST_F(Console, PaintingWhatChangedShowsWhatAWholePaintShows) {
  // One run: a name for the trace and the pieces of output, each painted before the next one is
  // received.
  struct Case {
    const char* what;
    std::vector<QByteArray> batches;
    bool toTheOldest = false;  // the view scrolled to the oldest row kept before the batches
  };
  const std::vector<Case> cases = {
      {"plain lines scrolling",
       {"one\r\n", "two\r\nthree\r\n", "four\r\nfive\r\nsix\r\n", "\x1b[3A\x1b[2Cup\x1b[3B\r\nafter up\r\n", "seven"}},
      {"a line redrawn after CR", {"progress 10%\r", "progress 20%\r", "progress 100%\r\n", "$ "}},
      {"cursor moves", {"\x1b[5;10H", "\x1b[2;3Hx", "\x1b[A\x1b[3C", "\x1b[20;1Hbottom\x1b[1;1H", "\x1b[?25l\x1b[9;9H"}},
      {"SGR colours",
       {"\x1b[31mred \x1b[42mon green\x1b[0m\r\n", "\x1b[1;34mbold blue\x1b[0m \x1b[7mreverse\x1b[0m\r\n",
        "\x1b[4;38;5;208munderlined\x1b[0m \x1b[9;48;2;10;20;200mstruck\x1b[0m\r\n", "\x1b[43mcoloured\x1b[K\x1b[0m\r\n"}},
      {"erases", {"\x1b[3;1H\x1b[K", "\x1b[5;4H\x1b[44m\x1b[2K\x1b[0m", "\x1b[7;10H\x1b[1K", "\x1b[24;1H\r\n\r\n"}},
      {"wide characters", {"\xe6\xbc\xa2\xe5\xad\x97 wide\r\n", "\x1b[A\x1b[2C\xc3\xa9", "\xe6\xbc\xa2\r\n\xe5\xad\x97\r\n"}},
      {"a scroll region",
       {"\x1b[5;10r\x1b[10;1H", "\r\nin the region\r\n", "\x1b[5;1H\x1bM\x1bMreverse index", "\x1b[r\x1b[24;1H\r\nafter\r\n",
        "\x1b[1;10r\x1b[10;1H\r\nfrom the top\x1b[r\x1b[24;1H"}},
      {"the alternate screen",
       {"\x1b[?1049h\x1b[H\x1b[2Jfull screen", "\x1b[3;3Hmoved", "\x1b[10;1H\x1b[32mgreen\x1b[0m", "\x1b[?1049l", "back\r\n"}},
      {"scrolled back to the oldest row while text comes",
       {"new one\r\n", "new two\r\nnew three\r\n", "\x1b[31mred\x1b[0m\r\n"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A scrollback that is full: each new row drops the oldest.
    view = new ConsoleView(60, 60 * 80);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The window drops the view of the run before and owns this one. The new view has no sender,
    // as these runs look only at pixels.
    window.setCentralWidget(view);
    view->setFocus();
    QWidget* viewport = view->viewport();
    int paints = 0, partial = 0;
    // Sits in front of the viewport's events and counts paints through pointers to the loop's
    // locals. It returns false each time, so the paint itself still takes place.
    struct Counter : QObject {
      int *paints, *partial;
      QWidget* viewport;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::Paint) return false;
        // A paint is partial when its region leaves some of the viewport uncovered; the comparison
        // gives 1 or 0 to add.
        ++*paints;
        *partial += !QRegion(viewport->rect()).subtracted(static_cast<QPaintEvent*>(e)->region()).isEmpty();
        return false;
      }
    } counter;
    counter.paints = &paints;
    counter.partial = &partial;
    counter.viewport = viewport;
    viewport->installEventFilter(&counter);
    QByteArray history;
    // 100 rows against a limit of 60. Each third row, from 0 on, has a coloured end, so rows moved
    // to a wrong place differ in more than their number.
    for (int i = 0; i < 100; ++i) history += "history row " + QByteArray::number(i) + (i % 3 ? "" : " \x1b[35mmore\x1b[0m") + "\r\n";
    view->received(history);
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints > 0; }));
    if (c.toTheOldest) {
      const int before = paints;
      // From here the view does not follow the end. As the scrollback drops its oldest rows, what
      // is in sight changes from the top.
      QTest::keyClick(view, Qt::Key_Home, Qt::ShiftModifier);
      ASSERT_TRUE(QTest::qWaitFor([&] { return paints > before; }));
      ASSERT_FALSE(view->followsTheEnd());
    }
    // Whole paints from the set-up, such as the first one, are taken off later so that only those
    // of the batches count.
    const int wholeBefore = paints - partial;
    for (const QByteArray& batch : c.batches) {
      const int before = paints;
      view->received(batch);
      // Without a wait after each batch Qt could merge the updates into a single paint, and the
      // steps between would not be tested.
      ASSERT_TRUE(QTest::qWaitFor([&] { return paints > before; })) << "no paint after " << batch.toStdString();
    }
    EXPECT_GT(partial, 0) << "no batch was painted in part";
    // At least one batch must avoid a whole paint: with 5 batches, 4 whole paints pass and 5 fail.
    // Otherwise the images would match without showing anything about partial painting.
    EXPECT_LT(paints - partial - wholeBefore, static_cast<int>(c.batches.size())) << "every batch repainted all";
    const QRect area(viewport->mapTo(&window, QPoint(0, 0)), viewport->size());
    // Read from the screen, so it holds what the partial paints left behind, cut to the viewport's
    // place in the window.
    const QImage shown = window.screen()->grabWindow(window.winId()).toImage().copy(area).convertToFormat(QImage::Format_RGB32);
    // grab() has the widget paint itself anew in full, which gives the image to compare with. Both
    // are brought to one format so that only the colours count.
    const QImage whole = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), whole.size());
    // Stays -1 when all pixels agree. The inner break leaves only one line of pixels; the outer
    // loop's condition then ends the search.
    int firstRow = -1;
    for (int y = 0; y < whole.height() && firstRow < 0; ++y)
      for (int x = 0; x < whole.width(); ++x)
        if (shown.pixel(x, y) != whole.pixel(x, y)) {
          firstRow = y;
          break;
        }
    EXPECT_EQ(firstRow, -1) << "the pixels differ from y = " << firstRow << " on (a row is "
                            << view->renderer().cellSize().height() << " px)";
    // The counter lives only for this run, so it is taken off before it goes.
    viewport->removeEventFilter(&counter);
  }
}

// Draws one cell by the renderer alone, with no widget, once for each kind of background, and
// counts the pixels that stand out from it.
TEST(ConsoleRendering, AFallbackCharacterShowsOnEveryBackground) {
  ConsoleRenderer renderer;
  renderer.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  const QSize cell = renderer.cellSize();
  const std::vector<QString> clusters = {u"e\u0301"_qs};  // always drawn through the fallback
  Cell accented;
  // A code above kMaxCode stands for a cluster of several characters, looked up in the list given
  // to paintRow; the first one past it is the list's first entry.
  accented.code = kMaxCode + 1;
  struct Case {
    const char* what;
    CellStyle style;
    ConsoleRenderer::Marks marks;
  };
  ConsoleRenderer::Marks selected, cursor, matched;
  // The selection, the cursor and the match each cover the one cell there is, column 0.
  selected.selectedTo = 1;
  cursor.cursorColumn = 0;
  matched.matches = {{0, 1}};
  const Case cases[] = {
      {"plain", {}, {}},
      {"selected", {}, selected},
      {"SGR background", {.foreground = kDefaultColour, .background = indexedColour(1)}, {}},
      {"reverse", {.flags = CellStyle::Reverse}, {}},
      {"under the cursor", {}, cursor},
      {"a find's match", {}, matched},
      {"a notice line", {.flags = CellStyle::Notice}, {}},
  };
  for (const Case& c : cases) {
    accented.style = c.style;
    QImage image(cell, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    renderer.paintRow(painter, 0, 0, std::span(&accented, 1), clusters, c.marks);
    // Painting has to be finished before the image's pixels are read.
    painter.end();
    // The cell's corner is its background; the character's strokes differ from it.
    const QRgb background = image.pixel(0, 0);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) inked += image.pixel(x, y) != background;
    // A few stray pixels are not enough to pass. The background is read from each image, so the
    // same limit serves every colour.
    EXPECT_GT(inked, 3) << c.what << ": the character is not drawn";
  }
}

}  // namespace
}  // namespace commtest
