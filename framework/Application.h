#pragma once
// The application object. Handlers catch their own exceptions through Guarded(); this
// notify() is the backstop for anything that still reaches the event dispatch.

#include <QApplication>

namespace commtest {

class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace commtest
