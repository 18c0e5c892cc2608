/*
 * Checks the error box, the exception box, the texts derived for them and the guard that turns an
 * escaping exception into a box. Each box test creates a ModalBoxAnswerer before anything is shown
 * and reads what it recorded once the call has returned. The full stop and title rules are checked
 * as plain string functions, without a box.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "framework/Dialogs.h"
#include "tests/support/ModalBoxAnswerer.h"

namespace commtest {
namespace {

TEST(Dialogs, ErrorDialogIsCaptionedErrorWithOneOkCentredAndModal) {
  test::ModalBoxAnswerer answerer;
  showErrorDialog(QStringLiteral("COM Port has been opened!"));
  ASSERT_EQ(answerer.boxes.size(), 1u);
  const test::RecordedBox& box = answerer.boxes[0];
  EXPECT_EQ(box.caption, "Error");
  EXPECT_EQ(box.text, "COM Port has been opened!");
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.buttons, QStringList{"OK"});
  EXPECT_EQ(box.defaultButton, "OK");
  EXPECT_EQ(box.escapeButton, "OK");
  EXPECT_EQ(box.modality, Qt::ApplicationModal);
  const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
  // The distance is horizontal plus vertical pixels. The small allowance absorbs rounding, since
  // QRect::center() gives whole pixels.
  EXPECT_LE((box.geometry.center() - screenCentre).manhattanLength(), 4);
}

TEST(Dialogs, ExceptionDisplayAddsAFullStopOnlyAfterCharactersSortingAfterIt) {
  struct Case {
    const char* message;
    const char* shown;
  };
  // Only the last character decides: '2' (0x32) sorts after '.' (0x2E) and gets a stop, while '!'
  // (0x21), ')' (0x29) and '.' itself do not. An empty message has no last character and stays
  // empty.
  const Case cases[] = {{"Error opening serial port", "Error opening serial port."},
                        {"COM Port is not opened yet!", "COM Port is not opened yet!"},
                        {"Done.", "Done."},
                        {"(x)", "(x)"},
                        {"42", "42."},
                        {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(withFullStop(QString::fromLatin1(c.message)), c.shown) << c.message;
}

TEST(Dialogs, TitleIsTheProgramNameCutAtItsFirstDotWithLaterLettersLowered) {
  struct Case {
    const char* path;
    const char* title;
  };
  // The directory goes first, then everything from the first dot: COMM.TEST.exe becomes COMM, then
  // Comm. A name that starts with a dot leaves nothing.
  const Case cases[] = {{"/usr/bin/commtest", "commtest"},   {"/opt/x/CommTest.bin", "Commtest"},
                        {"/a/b/COMM.TEST.exe", "Comm"},       {"relative/ProjectOne", "Projectone"},
                        {"/x/a", "a"},                        {"/x/.hidden", ""}};
  for (const Case& c : cases) EXPECT_EQ(titleFromPath(QString::fromLatin1(c.path)), c.title) << c.path;
  EXPECT_EQ(applicationTitle(), "framework_tests") << "computed from this program's own file name";
}

TEST(Dialogs, GuardShowsAnEscapingExceptionInTheExceptionDisplay) {
  test::ModalBoxAnswerer answerer;
  bool after = false;
  guarded([&] {
    throw std::runtime_error("Error opening serial port");
    after = true;
  });
  // An ASSERT, because boxes[0] below must exist.
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_FALSE(after);
  EXPECT_EQ(answerer.boxes[0].caption, applicationTitle());
  EXPECT_EQ(answerer.boxes[0].text, "Error opening serial port.");
  EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(answerer.boxes[0].buttons, QStringList{"OK"});
  EXPECT_EQ(answerer.boxes[0].modality, Qt::ApplicationModal);
}

// A huge text is shown by its beginning and end; the box stays within the screen.
TEST(Dialogs, BoxesShortenHugeTextsInTheMiddleAndFitOnTheScreen) {
  QString longLine;
  for (int i = 0; longLine.size() < 100000; ++i) longLine += QString::number(i) + QLatin1Char(' ');
  // One word with no place to wrap; the closing Z tells its end from its beginning.
  const QString noSpaces = QString(50000, QLatin1Char('7')) + QLatin1Char('Z');
  QString manyLines;
  for (int i = 0; i < 5000; ++i) manyLines += QString::number(i) + QLatin1Char('\n');
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  for (const QString& text : {longLine, noSpaces, manyLines}) {
    // A new recorder for each text, so the count below is exactly this round's two boxes.
    test::ModalBoxAnswerer answerer;
    showErrorDialog(text);
    showExceptionMessage(text);
    ASSERT_EQ(answerer.boxes.size(), 2u);
    for (const test::RecordedBox& box : answerer.boxes) {
      EXPECT_LE(box.text.size(), 1001);
      EXPECT_TRUE(box.text.contains(QChar(0x2026))) << "shortened in the middle with an ellipsis";
      EXPECT_TRUE(box.text.startsWith(text.left(10)));
      // Only noSpaces ends in a character that sorts after '.', so its exception box may end in
      // "7777Z."; the others end in a space or a line break.
      EXPECT_TRUE(box.text.endsWith(text.right(5)) || box.text.endsWith(text.right(5) + '.'));
      // The length limit alone would not ensure this: 1000 characters of five-character lines
      // still hold 200 line breaks.
      EXPECT_LE(box.text.count(QLatin1Char('\n')), 12);
      EXPECT_LE(box.geometry.height(), screen.height()) << box.text.left(40).toStdString();
      EXPECT_LE(box.geometry.width(), screen.width()) << box.caption.toStdString() << " " << box.text.size();
    }
  }
  test::ModalBoxAnswerer answerer;
  const QString fits = QString(1000, QLatin1Char('x'));
  showErrorDialog(fits);
  EXPECT_EQ(answerer.texts(), QStringList{fits}) << "a text that fits is shown whole";
}

}  // namespace
}  // namespace commtest
