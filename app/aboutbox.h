#pragma once
// The about box: product name, version and purpose of the program.

#include <QDialog>

class QLabel;
class QPushButton;

class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget* owner);

  QLabel* ProgramIcon;
  QLabel* ProductName;
  QLabel* Version;
  QLabel* Purpose;
  QLabel* Functions;
  QPushButton* OKButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};
