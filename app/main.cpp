#include "app/Unit1.h"
#include "framework/Application.h"

int main(int argc, char** argv) {
  commtest::TApplication application(argc, argv);
  commtest::TForm1 Form1;
  Form1.show();
  return application.exec();
}
