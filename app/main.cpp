#include <QApplication>

#include "app/mainecgunit8.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  TMainECGForm8 mainForm;
  MainECGForm8 = &mainForm;
  mainForm.show();
  int rc = app.exec();
  MainECGForm8 = nullptr;
  return rc;
}
