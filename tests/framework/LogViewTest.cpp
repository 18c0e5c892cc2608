// The log view that takes a memo's place in live mode: it stands where the memo stood, keeps
// exactly the newest lines (and no more characters than its bound), wraps and draws as the
// memo does, follows the end unless the user scrolled up or paused it, and keeps selection
// and copy working while text streams in. What a receive view needs of it (styled runs,
// line prefixes, an open line replaced as it fills, find) is checked on its model.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QBackingStore>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QPainter>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include <random>

#include "framework/Decoders.h"
#include "framework/LogLayout.h"
#include "framework/LogView.h"
#include "framework/MemoText.h"
#include "framework/SgrFilter.h"
#include "tests/support/ModalBoxAnswerer.h"  // PrintTo for QByteArray

namespace commtest {
namespace {

QByteArray numberedLines(int from, int to) {
  QByteArray lines;
  for (int i = from; i < to; ++i) lines += "line " + QByteArray::number(i) + "\r\n";
  return lines;
}

// Until the scroll bar has caught up with the appends.
void settle() { QTest::qWait(static_cast<int>(LogView::kBarIntervalMs) + 50); }

// Received bytes appended through a decoder of the view's own, as the window appends them.
struct Received {
  explicit Received(LogView& view) : text(view) {}
  void append(const QByteArray& bytes) { text.append(bytes, ReceivedText::Mode::Text); }
  void set(const QByteArray& bytes) { text.show(bytes, ReceivedText::Mode::Text); }
  ReceivedText text;
};

// A form with three memos in a row; the middle one becomes the log view.
struct Form {
  Form() {
    window.resize(400, 200);
    for (QPlainTextEdit** memo : {&left, &middle, &right}) *memo = new QPlainTextEdit(&window);
    middle->setObjectName("Memo2");
    middle->setGeometry(140, 20, 129, 101);
    QFont font = middle->font();
    font.setPixelSize(16);
    middle->setFont(font);
    middle->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    middle->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    middle->setTabChangesFocus(true);
    middle->setPlainText("Memo2\n");
    right->setGeometry(280, 20, 100, 100);
    window.show();
  }
  LogView& makeLogView(int lines) {
    LogView* view = installLogView(*middle, lines);
    middle = nullptr;
    return *view;
  }
  QWidget window;
  QPlainTextEdit *left = nullptr, *middle = nullptr, *right = nullptr;
};

TEST(LogView, TakesTheMemosPlaceWithItsLooksTextAndPlaceInTheTabChain) {
  Form form;
  form.middle->setFocus();
  ASSERT_EQ(form.window.focusWidget(), form.middle);
  const QRect geometry = form.middle->geometry();
  const QFont font = form.middle->font();
  LogView& view = form.makeLogView(100);
  EXPECT_EQ(form.window.findChildren<QPlainTextEdit*>().size(), 2) << "the memo is gone";
  EXPECT_EQ(form.window.findChild<LogView*>("Memo2"), &view);
  EXPECT_EQ(view.geometry(), geometry);
  EXPECT_EQ(view.font(), font);
  EXPECT_EQ(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_TRUE(view.isVisible());
  EXPECT_EQ(form.window.focusWidget(), &view);
  QList<QWidget*> tabOrder;
  for (QWidget* w = form.window.nextInFocusChain(); w != &form.window; w = w->nextInFocusChain())
    if (qobject_cast<QAbstractScrollArea*>(w)) tabOrder << w;
  EXPECT_EQ(tabOrder, (QList<QWidget*>{form.left, &view, form.right}));
  EXPECT_EQ(memoText(view), QByteArray("Memo2\r\n"));
  QTest::keyClick(&view, Qt::Key_Tab);
  EXPECT_EQ(form.window.focusWidget(), form.right) << "Tab moves on, as from the memo";
}

TEST(LogView, KeepsExactlyTheConfiguredNumberOfNewestLinesWhateverThePieces) {
  Form form;
  LogView& view = form.makeLogView(100);
  Received received(view);
  const QByteArray all = numberedLines(0, 1000);
  for (qsizetype at = 0; at < all.size(); at += 777) received.append(all.mid(at, 777));
  const QByteArray expected = numberedLines(900, 1000);
  EXPECT_EQ(memoText(view), expected);
  EXPECT_EQ(view.completeLines(), 100);

  received.append("open lin");
  received.append("e\r");
  received.append("\nnext");  // a CR LF cut between two pieces is one line break
  EXPECT_EQ(memoText(view), numberedLines(901, 1000) + "open line\r\nnext");

  received.set("fresh\r\n");  // Receive replaces the text: still a log view
  EXPECT_EQ(memoText(view), QByteArray("fresh\r\n"));
  received.append(numberedLines(0, 200));
  EXPECT_EQ(memoText(view), numberedLines(100, 200));
}

TEST(LogView, ALineWithoutEndIsKeptInPiecesThatReadBackWhole) {
  Form form;
  LogView& view = form.makeLogView(2);
  QString endless;
  for (int i = 0; i < 150000; ++i) endless += QChar(u'a' + i % 26);
  for (qsizetype at = 0; at < endless.size(); at += 4096) view.appendText(QStringView(endless).sliced(at, std::min<qsizetype>(4096, endless.size() - at)));
  EXPECT_EQ(view.completeLines(), 2) << "two full pieces and the open rest";
  EXPECT_EQ(view.text(), endless) << "no line break where a piece ends";
  view.appendText(u"\nmore");
  EXPECT_EQ(view.text(), endless.mid(LogView::kMaxLineLength) + "\nmore") << "the oldest piece went";

  const QString full(LogView::kMaxLineLength, u'f');
  view.setText(full + "\n");
  EXPECT_EQ(view.completeLines(), 1) << "a line of exactly the longest length is one line";
  EXPECT_EQ(view.text(), full + "\n");
}

// Lines of Latin-1 only are kept a byte a character and others in UTF-16, in shared blocks:
// whatever the mix, a line that turns wide halfway, lines of the longest length and the
// blocks given back as old lines go, every kept line reads back exactly.
TEST(LogView, KeepsLatin1AndWiderLinesExactlyWhateverTheMixAndTheBlocksTheyFill) {
  LogView view(300, 300 * LogView::kMaxLineLength);  // no character bound before the line bound
  std::mt19937 random(17);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Characters of Latin-1, then of the BMP beyond it, then beyond the BMP (a surrogate pair).
  const QStringList alphabets[] = {{"a", "b", " ", "0"},
                                   {"d", "\u00e9", " ", "\u00ff"},
                                   {"\u20ac", "\u4e2d", " ", "\u00e9"},
                                   {QString::fromUcs4(U"\U0001F600", 1), " ", "b", "\u00e9"}};
  QStringList sent;
  for (int i = 0; i < 2000; ++i) {
    // A line of one alphabet, or Latin-1 that turns wide partway; now and then the longest.
    QString line;
    const int length = i % 97 == 0 ? int(LogView::kMaxLineLength) : pick(3000);
    const QStringList& first = alphabets[pick(2)];
    const QStringList& then = alphabets[pick(4)];
    const int turnAt = pick(length + 1);
    while (line.size() < length) line += (line.size() < turnAt ? first : then)[pick(4)];
    if (line.size() > length) line.chop(2);  // a pair that went past the end
    // Sent in pieces cut anywhere.
    qsizetype at = 0;
    while (at < line.size()) {
      const qsizetype piece = std::min<qsizetype>(line.size() - at, 1 + pick(5000));
      view.appendText(QStringView(line).sliced(at, piece));
      at += piece;
    }
    view.appendText(u"\n");
    sent << line;
  }
  ASSERT_EQ(view.completeLines(), 300);
  for (qsizetype i = 0; i < 300; ++i) ASSERT_EQ(view.lineAt(i), sent[sent.size() - 300 + i]) << "line " << i;
  EXPECT_EQ(view.text(), sent.mid(sent.size() - 300).join(u'\n') + u'\n');

  // A wide line longer than the longest is kept in pieces; a pair is never cut between two.
  QString endless(LogView::kMaxLineLength - 1, u'\u20ac');
  endless += QString::fromUcs4(U"\U0001F600", 1) + QString(70000, u'\u00e9') + QString(3, u'z');
  view.setText(u"");
  view.appendText(endless);
  EXPECT_EQ(view.completeLines(), 2) << "two pieces and the open rest";
  EXPECT_EQ(view.lineAt(0).size(), LogView::kMaxLineLength - 1) << "the pair starts the next piece";
  EXPECT_EQ(view.text(), endless);
}

// Drawn like the memo it replaces: the same rows, wrapped at the same places, in the same
// pixels.
TEST(LogView, DrawsTheSameRowsAsTheMemo) {
  Form form;
  const QByteArray text = "short\r\nthe quick brown fox jumps over the lazy dog\r\nunbrokenwordlongerthanthebox\r\nx";
  setMemoText(*form.right, "");
  form.right->setGeometry(form.middle->geometry());
  form.right->setFont(form.middle->font());
  form.right->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  form.right->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setMemoText(*form.right, text);
  LogView& view = form.makeLogView(100);
  view.setText(Utf8Lines().feed(text));
  QApplication::processEvents();
  const QImage memoImage = form.right->viewport()->grab().toImage();
  const QImage viewImage = view.viewport()->grab().toImage();
  ASSERT_EQ(memoImage.size(), viewImage.size());
  EXPECT_TRUE(memoImage == viewImage) << "the view's pixels differ from the memo's";
}

// In a fixed-pitch font a row of plain Latin-1 characters goes as one glyph run (no shaping)
// and a row of other characters through drawText: either way the pixels are what drawText
// gives the same text at the same place.
TEST(LogView, RowsOfAFixedPitchFontShowAsDrawTextDrawsThem) {
  QWidget window;
  LogView view(100, LogView::kMinCharacters, &window);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(15);
  view.setFont(font);
  view.setGeometry(0, 0, 400, 160);
  window.resize(400, 160);
  window.show();
  const QStringList rows = {u"00000000  41 54 0d 0a 30 31  |AT..01|"_qs, u"I (1234) wifi: connected, \u00e9t\u00e9 \u00d7 2"_qs,
                            u"\u2192 arrows and \u03b1\u03b2\u03b3 go through drawText"_qs, u"~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./"_qs};
  view.setText(rows.join(u'\n'));
  QApplication::processEvents();
  const QImage shown = view.viewport()->grab().toImage();
  QImage expected(shown.size(), shown.format());
  expected.setDevicePixelRatio(shown.devicePixelRatio());
  expected.fill(view.viewport()->palette().color(QPalette::Base));
  QPainter painter(&expected);
  painter.setFont(view.font());
  painter.setPen(view.palette().color(QPalette::Text));
  const QFontMetrics metrics(view.font());
  for (qsizetype i = 0; i < rows.size(); ++i)
    painter.drawText(QPointF(4, 4 + metrics.ascent() + i * metrics.height()), rows[i]);
  painter.end();
  EXPECT_TRUE(shown == expected) << "the rows' pixels differ from drawText's";
}

// A line of Latin-1 that fits in the room is known to be one row without measuring each of
// its characters; whatever way, the rows are those of the same text measured character by
// character (as wider text is), at widths around the edge where either way decides: the
// sum of its advances, and its length times the widest Latin-1 character.
TEST(LogLayout, Latin1LinesWrapAsTheSameTextMeasuredCharacterByCharacter) {
  LogLines lines(10, LogLines::kMinCharacters);
  LogLayout layout(lines);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  QFont proportional = QApplication::font();
  proportional.setKerning(false);
  const QByteArray texts[] = {"", "x", "00000010  41 54 0d 0a 30 31 32 33  34 35 36 37 38 39 61 62  |AT..0123456789ab|",
                              "I (1234) wifi: the quick brown fox jumps over the lazy dog", "WWWWWWWWWWiiiiiiiiii", "\xe9t\xe9 \xd7 2 \xff"};
  const qreal nudges[] = {-1, -0.02, -0.01, -0.001, 0, 0.001, 0.01, 1.0 / 64, 0.02, 0.5, 1};
  using Rows = std::vector<std::pair<qsizetype, qsizetype>>;
  const auto rowsOf = [&](auto text) {
    Rows rows;
    layout.forEachRow(text, [&](qsizetype start, qsizetype length) { rows.emplace_back(start, length); });
    return rows;
  };
  for (const QFont& font : {fixed, proportional}) {
    layout.setFont(font);
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (int c = 0; c < 0x100; ++c) widest = std::max(widest, metrics.horizontalAdvance(QChar(c)));
    for (const QByteArray& bytes : texts) {
      const QString wide = QString::fromLatin1(bytes);
      qreal sum = 0;
      for (QChar c : wide) sum += static_cast<float>(metrics.horizontalAdvance(c));
      for (const qreal edge : {sum, widest * static_cast<qreal>(bytes.size()), sum / 2})
        for (const qreal nudge : nudges) {
          const qreal width = edge + nudge;
          if (width < 1) continue;
          SCOPED_TRACE(bytes.toStdString() + " at " + std::to_string(width));
          layout.setRoom(width, 100);
          const Rows latin1 = rowsOf(QLatin1StringView(bytes));
          EXPECT_EQ(latin1, rowsOf(QStringView(wide)));
          if (width >= widest * static_cast<qreal>(bytes.size()) + 1) {
            EXPECT_EQ(latin1.size(), 1u);
          }
        }
    }
  }
}

TEST(LogView, FollowsTheEndUnlessScrolledUpAndKeepsTheSelectionWhileLinesStream) {
  Form form;
  LogView& view = form.makeLogView(150);
  Received received(view);
  received.append(numberedLines(0, 100));
  settle();
  QScrollBar& scroll = *view.verticalScrollBar();
  ASSERT_GT(scroll.maximum(), 0);
  EXPECT_EQ(scroll.value(), scroll.maximum()) << "following the end";

  // The user scrolls to the top and selects the first two rows by dragging.
  scroll.setValue(0);
  const QFontMetrics metrics(view.font());
  QWidget* area = view.viewport();
  QTest::mousePress(area, Qt::LeftButton, {}, QPoint(4, 4 + metrics.height() / 2));
  QTest::mouseMove(area, QPoint(area->width() - 2, 4 + metrics.height() * 3 / 2));
  QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(area->width() - 2, 4 + metrics.height() * 3 / 2));
  EXPECT_EQ(view.selectedText(), "Memo2\nline 0");

  received.append(numberedLines(100, 120));
  settle();
  EXPECT_EQ(scroll.value(), 0) << "stays where the user looks";
  EXPECT_EQ(view.selectedText(), "Memo2\nline 0") << "appends leave the selection alone";
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "Memo2\nline 0");

  // Clicking the scroll bar below its handle moves down a page, and only that.
  const int page = scroll.pageStep();
  scroll.triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(scroll.value(), page);
  QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(scroll.value(), scroll.maximum());
  received.append("more\r\n");
  settle();
  EXPECT_EQ(scroll.value(), scroll.maximum()) << "back at the end: following again";

  received.append(numberedLines(120, 300));  // the selected lines are dropped
  EXPECT_EQ(view.selectedText(), "") << "nothing of a dropped selection stays";
  QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toUtf8(), numberedLines(150, 300).replace("\r\n", "\n"));
}

// Counts a widget's paints and notes when the last one was.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* widget) {
    clock.start();
    widget->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count, lastMs = clock.elapsed();
    return false;
  }
  QElapsedTimer clock;
  int count = 0;
  qint64 lastMs = -1;
};

TEST(LogView, RepaintsReadableTextWithEachAppendAndAFloodAtMostTenTimesASecondEndingOnTheNewest) {
  Form form;
  LogView& view = form.makeLogView(100000);
  Received received(view);
  settle();
  PaintWatch paints(view.viewport());
  received.set("");  // as Receive does when nothing waits
  QApplication::processEvents();
  EXPECT_EQ(paints.count, 1) << "a box emptied shows empty";

  for (int i = 0; i < 5; ++i) {
    const int before = paints.count;
    received.append("a line\r\n");
    QApplication::processEvents();
    EXPECT_EQ(paints.count, before + 1) << "a line that can be read shows at once";
  }

  // 200 lines every 10 ms replace every row in sight each time.
  const int before = paints.count;
  const qint64 start = paints.clock.elapsed();
  qint64 lastAppendMs = start;
  for (int line = 0; paints.clock.elapsed() - start < 1000; line += 200) {
    received.append(numberedLines(line, line + 200));
    lastAppendMs = paints.clock.elapsed();
    QTest::qWait(10);
  }
  const int flood = paints.count - before;
  EXPECT_LE(flood, 1000 / LogView::kFloodPaintIntervalMs + 2);
  EXPECT_GE(flood, 4) << "a flood still shows as it goes";
  QTest::qWait(static_cast<int>(LogView::kFloodPaintIntervalMs) + 50);
  EXPECT_GE(paints.lastMs, lastAppendMs) << "the newest rows were painted once the flood stopped";
}


// What the box's pixels show after appends painted only what they changed (the rows that
// were shown moved up, the open line's and the new ones painted), against a paint of the
// whole box: the same, as lines come one by one and in batches, a line grows in pieces, an
// open row is replaced as it fills, and the oldest lines go.
TEST(LogView, AppendsPaintOnlyWhatChangedAndTheBoxShowsWhatAWholePaintWould) {
  QWidget window;
  window.resize(320, 240);
  LogView view(40, LogView::kMinCharacters, &window);
  view.setGeometry(0, 0, 320, 240);
  window.show();
  settle();
  const auto inSight = [&] {
    QApplication::processEvents();
    const auto* pixels = dynamic_cast<const QImage*>(window.backingStore()->paintDevice());
    if (!pixels) return QImage();
    const QRect area(view.viewport()->mapTo(&window, QPoint(0, 0)), view.viewport()->size());
    return pixels->copy(area);
  };
  const auto expectWhole = [&](const char* after) {
    const QImage shown = inSight();
    ASSERT_FALSE(shown.isNull()) << "a raster backing store";
    view.viewport()->repaint();
    EXPECT_TRUE(shown == inSight()) << "after " << after;
  };
  PaintWatch paints(view.viewport());
  QRect lastPaint;
  int partial = 0;
  struct Rects : QObject {
    QRect* last;
    int* partial;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint) {
        *last = static_cast<QPaintEvent*>(event)->rect();
        if (*last != static_cast<QWidget*>(watched)->rect()) ++*partial;
      }
      return false;
    }
  } rects;
  rects.last = &lastPaint;
  rects.partial = &partial;
  view.viewport()->installEventFilter(&rects);

  for (int i = 0; i < 30; ++i) {
    view.appendText(QStringLiteral("line %1\n").arg(i));
    inSight();
  }
  EXPECT_GT(partial, 10) << "the rows in sight were moved, not painted again";
  EXPECT_LT(lastPaint.height(), view.viewport()->height() / 2);
  expectWhole("lines one by one");
  view.appendText(u"a line in pie");
  inSight();
  view.appendText(u"ces\nand ");
  inSight();
  view.appendText(u"more\n");
  expectWhole("a line in pieces");
  for (int i = 0; i < 6; ++i) {
    view.replaceOpenLine(QString(i + 1, QChar(u'a' + i)));
    inSight();
  }
  view.replaceOpenLine(u"full row\nnext");
  expectWhole("an open row replaced");
  QString batch;
  for (int i = 0; i < 25; ++i) batch += QStringLiteral("batch %1\n").arg(i);
  // More rows than are in sight at once: a flood, painted whole once its time comes.
  const int before = paints.count;
  view.appendText(batch);
  QElapsedTimer waited;
  waited.start();
  while (paints.count == before && waited.elapsed() < 10000) QTest::qWait(10);
  expectWhole("the oldest lines gone");
  EXPECT_EQ(view.completeLines(), 40);
}

TextStyle colour(int index) { return {static_cast<std::int16_t>(index), TextStyle::kDefault, false, false}; }

// An embedded console's coloured log through the ANSI filter: each line keeps the runs of
// its own characters, across appends, line ends and the oldest lines going.
TEST(LogView, StyledRunsStayWithTheirCharactersAcrossLinesAppendsAndTrimming) {
  LogView view(3, LogView::kMinCharacters);
  SgrFilter filter;
  std::vector<StyledRun> runs;
  const auto feed = [&](const QString& text) {
    const QString plain = filter.feed(text, runs);
    view.appendText(plain, runs);
  };
  feed(u"\x1b[0;32mI (312) wifi: conn"_qs);
  feed(u"ected\x1b[0m\n\x1b[1;31mE (320) boot: \x1b[0mno app\nplain "_qs);
  feed(u"\x1b[44mblue"_qs);
  ASSERT_EQ(view.text(), u"I (312) wifi: connected\nE (320) boot: no app\nplain blue"_qs);
  EXPECT_EQ(view.runsAt(0), (std::vector<StyledRun>{{0, 23, colour(2)}})) << "one run, though it came in two appends";
  EXPECT_EQ(view.runsAt(1), (std::vector<StyledRun>{{0, 14, {1, TextStyle::kDefault, true, false}}}));
  EXPECT_EQ(view.runsAt(2), (std::vector<StyledRun>{{6, 4, {TextStyle::kDefault, 4, false, false}}}));

  // Sent data in the second colour, runs that span a line end, and trimming.
  const TextStyle sent{TextStyle::kDefault, TextStyle::kDefault, false, true};
  view.appendText(u"\nAT\nOK\n", std::vector<StyledRun>{{1, 4, sent}});
  EXPECT_EQ(view.completeLines(), 3);
  EXPECT_EQ(view.lineAt(0), u"plain blue"_qs);
  EXPECT_EQ(view.runsAt(0), (std::vector<StyledRun>{{6, 4, {TextStyle::kDefault, 4, false, false}}}));
  EXPECT_EQ(view.runsAt(1), (std::vector<StyledRun>{{0, 2, sent}}));
  EXPECT_EQ(view.runsAt(2), (std::vector<StyledRun>{{0, 1, sent}})) << "a run goes on after a line end";
  EXPECT_TRUE(view.runsAt(3).empty());
  view.clear();
  EXPECT_TRUE(view.runsAt(0).empty());
  EXPECT_EQ(view.text(), QString());
}

TEST(LogView, EachLineStartsWithThePrefixOfTheAppendThatBringsItsFirstCharacter) {
  LogView view(100, LogView::kMinCharacters);
  view.appendText(u"abc", {}, u"10:00:00.000 ");
  EXPECT_EQ(view.lineAt(0), u"10:00:00.000 abc"_qs);
  view.appendText(u"def\nghi\n", {}, u"10:00:01.000 ");
  view.appendText(u"\n", {}, u"10:00:02.000 ");
  view.appendText(u"jkl", {}, u"10:00:03.000 ");
  EXPECT_EQ(view.text(), u"10:00:00.000 abcdef\n10:00:01.000 ghi\n10:00:02.000 \n10:00:03.000 jkl"_qs);
  for (qsizetype i = 0; i <= view.completeLines(); ++i) EXPECT_EQ(view.prefixLengthAt(i), 13);

  // A line longer than a piece has its prefix once, at its start.
  view.clear();
  view.appendText(QString(LogView::kMaxLineLength + 10, u'x'), {}, u"T ");
  EXPECT_EQ(view.completeLines(), 1);
  EXPECT_EQ(view.lineAt(0), u"T "_qs + QString(LogView::kMaxLineLength - 2, u'x'));
  EXPECT_EQ(view.lineAt(1), QString(12, u'x'));
  EXPECT_EQ(view.prefixLengthAt(1), 0);
  view.clear();
  view.appendText(u"no stamp\n", {}, {});
  EXPECT_EQ(view.prefixLengthAt(0), 0);
}

// The hex view: the open row shows at once and is replaced as it fills; a row keeps the
// prefix of the time its first byte came.
TEST(LogView, ReplacingTheOpenLineShowsAHexRowAsItFillsWithTheTimeOfItsFirstByte) {
  LogView view(100, LogView::kMinCharacters);
  HexRows hex;
  const auto rowsOf = [](HexRows& rows, const QByteArray& bytes) {
    QByteArray text = rows.feed(bytes);
    return text + rows.openRow();
  };
  const auto batch = [&](const QByteArray& bytes, const char* stamp) {
    view.replaceOpenLine(QString::fromLatin1(rowsOf(hex, bytes)), {}, QString::fromLatin1(stamp));
  };
  batch("AT\r", "T1 ");
  EXPECT_EQ(view.completeLines(), 0);
  HexRows first;
  EXPECT_EQ(view.lineAt(0), u"T1 "_qs + QString::fromLatin1(rowsOf(first, "AT\r")));
  const QByteArray all = QByteArray("AT\r") + QByteArray(20, 'z');
  batch(QByteArray(20, 'z'), "T2 ");
  HexRows whole;
  const QList<QByteArray> rows = rowsOf(whole, all).split('\n');
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(view.completeLines(), 1);
  EXPECT_EQ(view.lineAt(0), u"T1 "_qs + QString::fromLatin1(rows[0])) << "the row that filled keeps its first byte's time";
  EXPECT_EQ(view.lineAt(1), u"T2 "_qs + QString::fromLatin1(rows[1]));
  batch("", "T3 ");
  EXPECT_EQ(view.lineAt(1), u"T2 "_qs + QString::fromLatin1(rows[1])) << "nothing new: the same open row";
  view.clear();
  hex.reset();
  batch("A", "T4 ");
  EXPECT_TRUE(view.text().startsWith(u"T4 00000000  41 "_qs)) << "the offset counts from the clear";
}

TEST(LogView, FindHighlightsEveryMatchAndGoesToTheNextAndPreviousInSight) {
  Form form;
  LogView& view = form.makeLogView(2000);
  QString text;
  for (int i = 0; i < 1000; ++i) text += i % 100 == 50 ? u"line %1: the Needle and a needle\n"_qs.arg(i) : u"line %1\n"_qs.arg(i);
  view.setText(text);
  settle();
  ASSERT_EQ(view.topRowInSight(), 0);
  view.setFindText(u"NEEDLE"_qs);
  EXPECT_EQ(view.matchesAt(50), (std::vector<std::pair<qsizetype, qsizetype>>{{13, 6}, {26, 6}})) << "case-insensitive";
  EXPECT_TRUE(view.matchesAt(51).empty());

  const auto current = [&] { return view.selectedText(); };
  const auto inSight = [&](qsizetype line) {
    const qint64 row = view.rowOf(line, 13);
    return row >= view.topRowInSight() && row < view.topRowInSight() + view.rowsInSight();
  };
  ASSERT_TRUE(view.findNext());
  EXPECT_EQ(current(), u"Needle"_qs);
  EXPECT_TRUE(inSight(50)) << "scrolled to the match";
  ASSERT_TRUE(view.findNext());
  EXPECT_EQ(current(), u"needle"_qs) << "the second match of the same line";
  ASSERT_TRUE(view.findNext());
  EXPECT_EQ(current(), u"Needle"_qs);
  EXPECT_TRUE(inSight(150));
  EXPECT_FALSE(inSight(50));
  ASSERT_TRUE(view.findPrevious());
  ASSERT_TRUE(view.findPrevious());
  EXPECT_TRUE(inSight(50));
  ASSERT_TRUE(view.findPrevious()) << "round to the end";
  EXPECT_TRUE(inSight(950));
  EXPECT_EQ(current(), u"needle"_qs);
  ASSERT_TRUE(view.findNext()) << "round to the start";
  EXPECT_TRUE(inSight(50));

  view.setFindText(u"NEEDLE"_qs, Qt::CaseSensitive);
  EXPECT_FALSE(view.findNext());
  EXPECT_TRUE(view.matchesAt(50).empty());
  view.setFindText({});
  EXPECT_FALSE(view.findNext());
}

TEST(LogView, PauseKeepsTheViewWhereItIsWhileLinesAreKeptAndClearEmptiesIt) {
  Form form;
  LogView& view = form.makeLogView(500);
  Received received(view);
  received.append(numberedLines(0, 100));
  settle();
  const qint64 top = view.topRowInSight();
  ASSERT_GT(top, 0);
  view.setPaused(true);
  received.append(numberedLines(100, 200));
  settle();
  EXPECT_EQ(view.topRowInSight(), top) << "paused: the rows in sight stay";
  EXPECT_EQ(view.completeLines(), 201) << "and what comes is kept";
  EXPECT_FALSE(view.followsTheEnd());
  view.setPaused(false);
  EXPECT_TRUE(view.followsTheEnd());
  QScrollBar& scroll = *view.verticalScrollBar();
  EXPECT_EQ(scroll.value(), scroll.maximum()) << "unpaused, it follows the end again";
  EXPECT_GT(view.topRowInSight(), top);

  view.selectAll();
  view.clear();
  EXPECT_EQ(view.text(), QString());
  EXPECT_EQ(view.completeLines(), 0);
  EXPECT_EQ(view.characters(), 0);
  EXPECT_EQ(view.selectedText(), QString());
  EXPECT_EQ(scroll.maximum(), 0);
}

// A stream with no line end fills pieces of the longest line; the character bound keeps
// the newest characters only, whether they take one byte or two, and runs count too.
TEST(LogView, TheCharacterBoundHoldsForALineWithoutEndAndForManyRuns) {
  const qsizetype bound = LogView::kMinCharacters;
  LogView view(100000, bound);
  QString stream;
  for (int i = 0; i < 4 * bound; ++i) stream += QChar(i % 3 == 0 ? u'\u20ac' : u'a' + i % 26);
  for (qsizetype at = 0; at < stream.size(); at += 4096) {
    view.appendText(QStringView(stream).sliced(at, std::min<qsizetype>(4096, stream.size() - at)));
    ASSERT_LE(view.characters(), bound);
  }
  EXPECT_TRUE(stream.endsWith(view.text())) << "the newest characters, in order";
  EXPECT_GT(view.characters(), bound - LogView::kMaxLineLength) << "whole pieces go, no more";

  view.clear();
  std::vector<StyledRun> runs;
  for (int i = 0; i < 2000; ++i) runs.push_back({i * 2, 1, colour(i % 2 + 1)});
  for (int n = 0; n < 100; ++n) {
    view.appendText(QString(3999, u'r') + u'\n', runs);
    ASSERT_LE(view.characters(), bound);
  }
  EXPECT_LE(view.completeLines(), bound / (4000 + 2000 * LogView::kRunCharacters) + 1)
      << "lines of many runs take more of the bound";
  EXPECT_EQ(view.runsAt(view.completeLines() - 1).size(), 2000u);
}

TEST(LogView, WritesAllItsTextForSaving) {
  LogView view(2, LogView::kMinCharacters);
  view.appendText(u"gone\nfirst \u20ac\nsecond\nopen");
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(view.writeText(buffer));
  EXPECT_EQ(buffer.data(), QByteArray("first \xe2\x82\xac\nsecond\nopen\n"));
  view.appendText(u"\n");
  QBuffer again;
  again.open(QIODevice::WriteOnly);
  ASSERT_TRUE(view.writeText(again));
  EXPECT_EQ(again.data(), QByteArray("second\nopen\n")) << "an empty open line adds nothing";
}

// The runs are drawn in their colours (the model is what the tests above check; this only
// shows that paint uses it).
TEST(LogView, DrawsRunsInTheirColours) {
  Form form;
  LogView& view = form.makeLogView(100);
  std::array<QColor, 16> colours;
  colours.fill(QColor(0, 0, 0));
  colours[1] = QColor(255, 0, 0);
  view.setAnsiColours(colours);
  view.setText({});
  view.appendText(u"\u2588\u2588\u2588\u2588 plain", std::vector<StyledRun>{{0, 4, colour(1)}});
  QApplication::processEvents();
  const QImage image = view.viewport()->grab().toImage();
  int red = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (const QColor c = image.pixelColor(x, y); c.red() > 200 && c.green() < 60 && c.blue() < 60) ++red;
  EXPECT_GT(red, 20);
}

}  // namespace
}  // namespace commtest
