#include "app/mainecgunit8.h"

#include "resources/z8res.h"

TMainECGForm8* MainECGForm8 = nullptr;

TMainECGForm8::TMainECGForm8(QWidget* parent) : QMainWindow(parent) {
  setObjectName("MainECGForm8");
  setWindowTitle(QString::fromStdString(Z8res::_Caption.Text()));
}
