#include <gtest/gtest.h>

#include <QPlainTextEdit>

#include "framework/MemoText.h"
#include "tests/support/ModalBoxAnswerer.h"  // PrintTo for QByteArray

namespace commtest {
namespace {

// Received text reaches the memo in pieces cut wherever a read ended; a CR LF cut in two
// is still one line break.
TEST(MemoText, PiecesAppendedShowTheSameLinesAsTheWholeText) {
  struct Case {
    std::vector<QByteArray> pieces;
    QByteArray shown;  // MemoText afterwards
  };
  const Case cases[] = {
      {{"ab\r\ncd"}, "ab\r\ncd"},
      {{"ab\r", "\ncd"}, "ab\r\ncd"},          // CR LF cut between two reads
      {{"ab\r", "\n", "\ncd"}, "ab\r\n\r\ncd"},  // only the LF right after the CR joins it
      {{"ab\r", "\r\ncd"}, "ab\r\n\r\ncd"},
      {{"ab\n", "\ncd"}, "ab\r\n\r\ncd"},
      {{"ab\r", "cd"}, "ab\r\ncd"},
      {{"ab", "", "\ncd"}, "ab\r\ncd"},
      {{"ab\r", "", "\ncd"}, "ab\r\ncd"},
      {{QByteArray("a\0b", 3), QByteArray(1, '\0')}, QByteArray("a\0b\0", 4)},
  };
  for (const Case& c : cases) {
    QPlainTextEdit memo;
    for (const QByteArray& piece : c.pieces) AppendMemoText(memo, piece);
    EXPECT_EQ(MemoText(memo), c.shown) << "pieces: " << c.pieces.size() << ", first " << c.pieces[0].toStdString();
  }
}

TEST(MemoText, SettingTheTextStartsAfreshAndOnlyTheLastTextWrittenCanBeContinued) {
  QPlainTextEdit memo;
  AppendMemoText(memo, "x\r");
  SetMemoText(memo, "new");
  AppendMemoText(memo, "\nz");
  EXPECT_EQ(MemoText(memo), QByteArray("new\r\nz"));
  SetMemoText(memo, "y\r");
  AppendMemoText(memo, "\nz");
  EXPECT_EQ(MemoText(memo), QByteArray("y\r\nz"));

  AppendMemoText(memo, "\r");
  memo.moveCursor(QTextCursor::End);
  memo.insertPlainText("typed");  // someone wrote in the memo since: the LF is a line of its own
  AppendMemoText(memo, "\nw");
  EXPECT_EQ(MemoText(memo), QByteArray("y\r\nz\r\ntyped\r\nw"));
}

}  // namespace
}  // namespace commtest
