#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "app/mainecgunit8.h"
#include "resources/z8res.h"

TEST(MainWindow, ShowsCaptionFromStringTableAndClosesCleanly) {
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  TMainECGForm8 form;
  form.show();
  EXPECT_FALSE(form.windowTitle().isEmpty());
  EXPECT_EQ(form.windowTitle().toStdString(), Z8res::_Caption.Text());
  QTimer::singleShot(0, &form, &QWidget::close);
  QTimer::singleShot(0, &app, &QApplication::quit);
  EXPECT_EQ(app.exec(), 0);
}
