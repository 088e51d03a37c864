#pragma once
// The main window of the program.

#include <QMainWindow>

class TMainECGForm8 : public QMainWindow {
  Q_OBJECT
 public:
  explicit TMainECGForm8(QWidget* parent = nullptr);
};

extern TMainECGForm8* MainECGForm8;
