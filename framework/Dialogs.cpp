#include "framework/Dialogs.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace commtest {
namespace {

// A text longer than a box should hold keeps its beginning and its end, joined by "…":
// at most kMaxChars characters and kMaxLines lines, so the box fits on the screen.
constexpr qsizetype kMaxChars = 1000;
constexpr qsizetype kMaxLines = 12;
const QChar kEllipsis(0x2026);

// The first n characters of text, one fewer when the n-th would split a surrogate pair.
QString head(const QString& text, qsizetype n) { return text.left(text.at(n - 1).isHighSurrogate() ? n - 1 : n); }
QString tail(const QString& text, qsizetype n) {
  return text.right(text.at(text.size() - n).isLowSurrogate() ? n - 1 : n);
}

QString fitForBox(QString text) {
  if (text.size() > kMaxChars) {
    const qsizetype kept = kMaxChars - 1;
    text = head(text, kept - kept / 2) + kEllipsis + tail(text, kept / 2);
  }
  const QStringList lines = text.split(QLatin1Char('\n'));
  if (lines.size() > kMaxLines) {
    const qsizetype kept = kMaxLines - 1;
    text = QStringList(lines.mid(0, kept - kept / 2)).join(QLatin1Char('\n')) + QLatin1Char('\n') + kEllipsis +
           QLatin1Char('\n') + QStringList(lines.mid(lines.size() - kept / 2)).join(QLatin1Char('\n'));
  }
  return text;
}

// A message box no wider than the screen, optionally centred on it. QMessageBox sizes
// itself whenever it is shown or its contents change, and on a screen up to 1024 pixels
// wide lets a text without spaces make it as wide as the screen plus its margins.
class FittedBox : public QMessageBox {
 public:
  FittedBox(const QString& caption, const QString& text, bool centred)
      : QMessageBox(QMessageBox::Critical, caption, fitForBox(text)), centred_(centred) {}

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    fitOnScreen();
    if (const QScreen* shownOn = screen(); shownOn && centred_)
      move(shownOn->availableGeometry().center() - (frameGeometry().center() - pos()));
  }
  void resizeEvent(QResizeEvent* event) override {
    QMessageBox::resizeEvent(event);
    fitOnScreen();
  }

 private:
  void fitOnScreen() {
    const QScreen* shownOn = screen();
    if (!shownOn || !isVisible()) return;
    const QRect available = shownOn->availableGeometry();
    const QSize frame = frameGeometry().size() - size();
    const int maxWidth = available.width() - frame.width();
    if (width() <= maxWidth) return;
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(maxWidth) : this->height();
    setFixedSize(maxWidth, std::min(height, available.height() - frame.height()));
  }
  bool centred_;
};

void showModal(QMessageBox& box) {
  box.setWindowModality(Qt::ApplicationModal);  // the other windows are disabled meanwhile
  box.exec();
}

}  // namespace

void showErrorDialog(const QString& text) {
  FittedBox box(QStringLiteral("Error"), text, true);
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  showModal(box);
}

QString withFullStop(const QString& message) {
  if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
  return message;
}

QString titleFromPath(const QString& programPath) {
  QString name = QFileInfo(programPath).fileName();
  name = name.left(name.indexOf(QLatin1Char('.')));  // indexOf -1 keeps it whole
  if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
  return name;
}

QString applicationTitle() { return titleFromPath(QCoreApplication::applicationFilePath()); }

void showExceptionMessage(const QString& message, const QString& details) {
  FittedBox box(applicationTitle(), withFullStop(message), false);
  if (!details.isEmpty()) box.setInformativeText(fitForBox(details));
  box.setStandardButtons(QMessageBox::Ok);
  showModal(box);
}

void showException(const std::exception& error, const QString& details) {
  showExceptionMessage(QString::fromUtf8(error.what()), details);
}

}  // namespace commtest
