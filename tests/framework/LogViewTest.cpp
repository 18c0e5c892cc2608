// The log view that takes a memo's place in live mode: it stands where the memo stood, keeps
// exactly the newest lines, wraps and draws as the memo does, follows the end unless the
// user scrolled up, and keeps selection and copy working while text streams in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include <random>

#include "framework/LogView.h"
#include "framework/MemoText.h"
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
    middle = MakeLogView(*middle, lines);
    return *qobject_cast<LogView*>(middle);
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
  EXPECT_EQ(form.window.findChildren<QPlainTextEdit*>().size(), 3) << "the memo is gone";
  EXPECT_EQ(view.objectName(), "Memo2");
  EXPECT_EQ(view.geometry(), geometry);
  EXPECT_EQ(view.font(), font);
  EXPECT_EQ(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_TRUE(view.tabChangesFocus());
  EXPECT_TRUE(view.isVisible());
  EXPECT_EQ(form.window.focusWidget(), &view);
  QList<QWidget*> tabOrder;
  for (QWidget* w = form.window.nextInFocusChain(); w != &form.window; w = w->nextInFocusChain())
    if (qobject_cast<QPlainTextEdit*>(w)) tabOrder << w;
  EXPECT_EQ(tabOrder, (QList<QWidget*>{form.left, &view, form.right}));
  EXPECT_EQ(MemoText(view), QByteArray("Memo2\r\n"));
}

TEST(LogView, KeepsExactlyTheConfiguredNumberOfNewestLinesWhateverThePieces) {
  Form form;
  LogView& view = form.makeLogView(100);
  const QByteArray all = numberedLines(0, 1000);
  for (qsizetype at = 0; at < all.size(); at += 777) AppendMemoText(view, all.mid(at, 777));
  const QByteArray expected = numberedLines(900, 1000);
  EXPECT_EQ(MemoText(view), expected);
  EXPECT_EQ(view.completeLines(), 100);

  AppendMemoText(view, "open lin");
  AppendMemoText(view, "e\r");
  AppendMemoText(view, "\nnext");  // a CR LF cut between two pieces is one line break
  EXPECT_EQ(MemoText(view), numberedLines(901, 1000) + "open line\r\nnext");

  SetMemoText(view, "fresh\r\n");  // Receive replaces the text: still a log view
  EXPECT_EQ(MemoText(view), QByteArray("fresh\r\n"));
  AppendMemoText(view, numberedLines(0, 200));
  EXPECT_EQ(MemoText(view), numberedLines(100, 200));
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
  Form form;
  LogView& view = form.makeLogView(300);
  view.setText(u"");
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
  SetMemoText(*form.right, "");
  form.right->setGeometry(form.middle->geometry());
  form.right->setFont(form.middle->font());
  form.right->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  form.right->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SetMemoText(*form.right, text);
  LogView& view = form.makeLogView(100);
  SetMemoText(view, text);
  QApplication::processEvents();
  const QImage memoImage = form.right->viewport()->grab().toImage();
  const QImage viewImage = view.viewport()->grab().toImage();
  ASSERT_EQ(memoImage.size(), viewImage.size());
  EXPECT_TRUE(memoImage == viewImage) << "the view's pixels differ from the memo's";
}

TEST(LogView, FollowsTheEndUnlessScrolledUpAndKeepsTheSelectionWhileLinesStream) {
  Form form;
  LogView& view = form.makeLogView(150);
  AppendMemoText(view, numberedLines(0, 100));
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

  AppendMemoText(view, numberedLines(100, 120));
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
  AppendMemoText(view, "more\r\n");
  settle();
  EXPECT_EQ(scroll.value(), scroll.maximum()) << "back at the end: following again";

  AppendMemoText(view, numberedLines(120, 300));  // the selected lines are dropped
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
  settle();
  PaintWatch paints(view.viewport());
  SetMemoText(view, "");  // as Receive does when nothing waits
  QApplication::processEvents();
  EXPECT_EQ(paints.count, 1) << "a box emptied shows empty";

  for (int i = 0; i < 5; ++i) {
    const int before = paints.count;
    AppendMemoText(view, "a line\r\n");
    QApplication::processEvents();
    EXPECT_EQ(paints.count, before + 1) << "a line that can be read shows at once";
  }

  // 200 lines every 10 ms replace every row in sight each time.
  const int before = paints.count;
  const qint64 start = paints.clock.elapsed();
  qint64 lastAppendMs = start;
  for (int line = 0; paints.clock.elapsed() - start < 1000; line += 200) {
    AppendMemoText(view, numberedLines(line, line + 200));
    lastAppendMs = paints.clock.elapsed();
    QTest::qWait(10);
  }
  const int flood = paints.count - before;
  EXPECT_LE(flood, 1000 / LogView::kFloodPaintIntervalMs + 2);
  EXPECT_GE(flood, 4) << "a flood still shows as it goes";
  QTest::qWait(static_cast<int>(LogView::kFloodPaintIntervalMs) + 50);
  EXPECT_GE(paints.lastMs, lastAppendMs) << "the newest rows were painted once the flood stopped";
}

}  // namespace
}  // namespace commtest
