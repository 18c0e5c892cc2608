/*
 * Polls for the active modal widget from a timer. Timeouts still arrive inside the nested event
 * loop of a box's exec(), so a blocked test gets its box recorded and then closed.
 */
#include "tests/support/ModalBoxAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

namespace commtest::test {

ModalBoxAnswerer::ModalBoxAnswerer() {
  timer_.setInterval(5);
  connect(&timer_, &QTimer::timeout, this, &ModalBoxAnswerer::answer);
  timer_.start();
}

QStringList ModalBoxAnswerer::texts() const {
  QStringList out;
  for (const RecordedBox& b : boxes) out << b.text;
  return out;
}

void ModalBoxAnswerer::answer() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (!box || !box->isVisible()) return;
  RecordedBox r;
  r.caption = box->windowTitle();
  r.text = box->text();
  r.informativeText = box->informativeText();
  r.icon = box->icon();
  // The mnemonic marker is dropped, so "&Yes" is recorded as "Yes".
  for (QAbstractButton* b : box->buttons()) r.buttons << b->text().remove(QLatin1Char('&'));
  if (box->defaultButton()) r.defaultButton = box->defaultButton()->text().remove(QLatin1Char('&'));
  if (box->escapeButton()) r.escapeButton = box->escapeButton()->text().remove(QLatin1Char('&'));
  r.modality = box->windowModality();
  r.geometry = box->frameGeometry();
  // Stored before the click, because clicking closes the box and lets the waiting code read boxes.
  boxes.push_back(r);
  QAbstractButton* answer = box->defaultButton() ? box->defaultButton() : box->escapeButton();
  if (answer)
    answer->click();
  else
    box->reject();
}

}  // namespace commtest::test
