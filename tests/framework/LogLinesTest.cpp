// The lines a log view keeps, without a widget (and so under the sanitizers): the bounds drop
// the oldest lines whole and say how many, numbers never come back, runs go with their
// lines, and lines of every width read back exactly across the blocks they fill.
#include <gtest/gtest.h>

#include <QBuffer>

#include <random>

#include "framework/LogLines.h"
#include "tests/support/QtPrinters.h"

namespace commtest {
namespace {

TEST(LogLines, TheBoundsDropTheOldestLinesWholeAndNumbersNeverComeBack) {
  LogLines lines(3, 0);
  EXPECT_EQ(lines.firstNumber(), 0);
  const StyledRun red{0, 2, TextStyle{.foreground = 1}};
  lines.append(u"a0\na1\na2\na3\na4", std::span(&red, 1));
  EXPECT_EQ(lines.lastNumber(), 4) << "nothing goes before trim()";
  EXPECT_EQ(lines.trim(), 1);
  EXPECT_EQ(lines.trim(), 0);
  EXPECT_EQ(lines.firstNumber(), 1);
  EXPECT_EQ(lines.completeLines(), 3);
  EXPECT_EQ(lines.text(), u"a1\na2\na3\na4"_qs);
  EXPECT_EQ(lines.runsOf(0).first, lines.runsOf(0).second) << "the run went with its line";
  const StyledRun one{0, 1, TextStyle{.foreground = 1}};
  lines.append(u"\u20ac", std::span(&one, 1));  // the open line turns wide, styled
  lines.append(u"\u20ac", std::span(&one, 1));
  ASSERT_EQ(std::distance(lines.runsOf(4).first, lines.runsOf(4).second), 1);
  EXPECT_EQ(lines.runsOf(4).first->start, 2);
  EXPECT_EQ(lines.runsOf(4).first->length, 2) << "runs of one style that touch are one";
  lines.replaceOpenLine(u"x");
  EXPECT_EQ(lines.runsOf(4).first, lines.runsOf(4).second) << "the open line's runs went with its text";
  EXPECT_EQ(LogLines::stringOf(lines.openLine()), u"x"_qs);

  lines.clear();
  EXPECT_EQ(lines.firstNumber(), 5) << "numbers go on after a clear";
  EXPECT_TRUE(lines.lastLineEmpty());
  EXPECT_EQ(lines.characters(), 0);

  // The character bound (runs counted as kRunCharacters) keeps the open line.
  LogLines few(1000, 0);
  const QString line(LogLines::kMaxLineLength / 2, u'c');
  for (int i = 0; i < 20; ++i) few.append(line + u'\n');
  few.trim();
  EXPECT_LE(few.characters(), LogLines::kMinCharacters);
  EXPECT_EQ(few.completeLines(), LogLines::kMinCharacters / line.size());
}

TEST(LogLines, LinesOfEveryWidthReadBackAcrossTheBlocksTheyFill) {
  LogLines lines(50, 50 * LogLines::kMaxLineLength);
  std::mt19937 random(5);
  // Latin-1 characters first, then wider ones (one beyond the BMP, a surrogate pair).
  const QStringList alphabet{"a", "b", " ", "\u00e9", "\u20ac", QString::fromUcs4(U"\U0001F600", 1)};
  QStringList sent;
  for (int i = 0; i < 400; ++i) {
    QString line;
    const int length = i % 37 == 0 ? int(LogLines::kMaxLineLength) : static_cast<int>(random() % 4000);
    const int wideFrom = static_cast<int>(random() % (length + 1));
    while (line.size() < length) line += alphabet[static_cast<qsizetype>(random() % (line.size() < wideFrom ? 4 : 6))];
    if (line.size() > length) line.chop(2);
    lines.append(line + u'\n');
    lines.trim();
    sent << line;
  }
  ASSERT_EQ(lines.completeLines(), 50);
  for (qint64 n = lines.firstNumber(); n < lines.lastNumber(); ++n)
    ASSERT_EQ(LogLines::stringOf(lines.line(n)), sent[sent.size() - 50 + (n - lines.firstNumber())]) << n;
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  ASSERT_TRUE(lines.writeText(out));
  EXPECT_EQ(QString::fromUtf8(out.data()), sent.mid(sent.size() - 50).join(u'\n') + u'\n');
}

}  // namespace
}  // namespace commtest
