#pragma once
// The line under the port bars that tells what went wrong or what the device kept, with
// its Dismiss button; hidden while it has nothing to say.

#include <QFrame>
#include <QString>

class QLabel;

namespace commtest {

class MessageLine : public QFrame {
 public:
  explicit MessageLine(QWidget* parent = nullptr);

  // Shows text; "" hides the line, as Dismiss does.
  void setText(const QString& text);
  // What it shows; "" while it is hidden.
  QString text() const;

 private:
  QLabel* label_;
};

}  // namespace commtest
