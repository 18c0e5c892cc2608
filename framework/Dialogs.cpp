#include "framework/Dialogs.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace commtest {
namespace {

void centreOnScreen(QMessageBox& box) {
  box.adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    box.move(screen->availableGeometry().center() - box.rect().center());
}

void showModal(QMessageBox& box) {
  box.setWindowModality(Qt::ApplicationModal);  // the other windows are disabled meanwhile
  box.exec();
}

}  // namespace

void ShowErrorDialog(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text);
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  centreOnScreen(box);
  showModal(box);
}

QString WithFullStop(const QString& message) {
  if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
  return message;
}

QString TitleFromPath(const QString& programPath) {
  QString name = QFileInfo(programPath).fileName();
  name = name.left(name.indexOf(QLatin1Char('.')));  // indexOf -1 keeps it whole
  if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
  return name;
}

QString ApplicationTitle() { return TitleFromPath(QCoreApplication::applicationFilePath()); }

void ShowExceptionMessage(const QString& message) {
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(), WithFullStop(message), QMessageBox::Ok);
  showModal(box);
}

void ShowException(const std::exception& error) { ShowExceptionMessage(QString::fromUtf8(error.what())); }

}  // namespace commtest
