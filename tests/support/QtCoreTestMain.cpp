// main() for GoogleTest programs of the Qt Core layers (the component, the device layer):
// timers and events run under a QCoreApplication, so nothing can reach for widgets.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
