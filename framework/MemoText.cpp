#include "framework/MemoText.h"

#include "framework/LogView.h"

#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>

namespace commtest {
namespace {

// Where the last character of bytes starts when it is still incomplete (a lead byte not
// followed by all of its continuation bytes); bytes.size() when nothing is incomplete.
qsizetype incompleteTail(const QByteArray& bytes) {
  const qsizetype size = bytes.size();
  for (qsizetype i = size - 1; i >= 0 && i >= size - 3; --i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const qsizetype needed = byte >= 0xF8 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return size - i < needed ? i : size;
  }
  return size;
}

// What a memo remembers of the bytes written into it: the first bytes of a character not
// yet complete, and whether the last bytes ended with CR. Kept as a child of the memo, so
// it lives and dies with it.
//
// The decoder keeps the incomplete bytes itself and decodes each piece without state:
// Qt's stateful UTF-8 decoder drops the byte that follows a cut sequence when that byte
// does not continue it. Decoding the held bytes with the next piece gives exactly the
// characters of the whole text.
class MemoStream : public QObject {
 public:
  explicit MemoStream(QPlainTextEdit& memo) : QObject(&memo) { setObjectName(kName); }
  static MemoStream& of(QPlainTextEdit& memo) {
    auto* stream = memo.findChild<MemoStream*>(kName, Qt::FindDirectChildrenOnly);
    return stream ? *stream : *new MemoStream(memo);
  }
  // The characters that bytes complete, CR LF shown as one line break.
  QString decode(const QByteArray& bytes) {
    const QByteArray all = held_.isEmpty() ? bytes : held_ + bytes;
    const qsizetype complete = incompleteTail(all);
    held_ = all.mid(complete);
    return QString(utf8_(QByteArrayView(all).first(complete))).replace(QLatin1String("\r\n"), QLatin1String("\n"));
  }
  void reset() { held_.clear(); }
  bool endedWithCr = false;

 private:
  static constexpr char kName[] = "commtestMemoStream";
  // Every byte is shown: an initial byte order mark is a character like any other, and
  // each byte that is not UTF-8 is a U+FFFD.
  QStringDecoder utf8_{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
  QByteArray held_;
};

}  // namespace

QByteArray MemoText(const QPlainTextEdit& memo) {
  const auto* log = qobject_cast<const LogView*>(&memo);
  return (log ? log->text() : memo.toPlainText()).replace(QLatin1Char('\n'), QLatin1String("\r\n")).toUtf8();
}

void SetMemoText(QPlainTextEdit& memo, const QByteArray& text) {
  MemoStream& stream = MemoStream::of(memo);
  stream.reset();
  const QString decoded = stream.decode(text);
  if (auto* log = qobject_cast<LogView*>(&memo))
    log->setText(decoded);
  else
    memo.setPlainText(decoded);
  stream.endedWithCr = text.endsWith('\r');
}

void AppendMemoText(QPlainTextEdit& memo, const QByteArray& text) {
  if (text.isEmpty()) return;
  MemoStream& stream = MemoStream::of(memo);
  auto* log = qobject_cast<LogView*>(&memo);
  // Received text comes in pieces cut wherever a read ended: an LF that opens a piece
  // after one that ended with CR completes that CR LF, whose line break is already shown.
  // (Unless someone typed into the memo since: then its last line is no longer empty.)
  const bool lastLineEmpty = log ? log->lastLineEmpty() : memo.document()->lastBlock().text().isEmpty();
  const bool completesCrLf = text.startsWith('\n') && stream.endedWithCr && lastLineEmpty;
  stream.endedWithCr = text.endsWith('\r');
  const QString decoded = stream.decode(completesCrLf ? text.mid(1) : text);
  if (log) return log->appendText(decoded);
  QTextCursor cursor(memo.document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(decoded);
}

QPlainTextEdit* MakeLogView(QPlainTextEdit& memo, int lines) {
  QWidget* parent = memo.parentWidget();
  auto* view = new LogView(lines, parent);
  view->setObjectName(memo.objectName());
  view->setFont(memo.font());
  if (memo.testAttribute(Qt::WA_SetPalette)) view->setPalette(memo.palette());
  view->setFrameStyle(memo.frameStyle());
  view->setVerticalScrollBarPolicy(memo.verticalScrollBarPolicy());
  view->setHorizontalScrollBarPolicy(memo.horizontalScrollBarPolicy());
  view->setTabChangesFocus(memo.tabChangesFocus());
  view->setFocusPolicy(memo.focusPolicy());
  view->setGeometry(memo.geometry());
  view->setText(memo.toPlainText());
  // The same place among its siblings, on screen and in the tab chain.
  view->stackUnder(&memo);
  QWidget::setTabOrder(&memo, view);
  const bool hadFocus = memo.window()->focusWidget() == &memo;
  if (parent && !memo.isHidden()) view->show();
  delete &memo;
  if (hadFocus) view->setFocus();
  return view;
}

QByteArray DecimalLines(const QByteArray& bytes) {
  QByteArray lines;
  lines.reserve(bytes.size() * 5);  // at most "255\r\n" a byte
  for (const char byte : bytes) lines += QByteArray::number(static_cast<unsigned char>(byte)) + "\r\n";
  return lines;
}

}  // namespace commtest
