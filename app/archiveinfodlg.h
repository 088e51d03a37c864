#pragma once
// The archive information window: the archive's last change, its patient and
// examination counts, its size and the free space of its disk.

#include <QDialog>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class TArchiveInfoDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TArchiveInfoDlg(QWidget* owner = nullptr);
  ~TArchiveInfoDlg() override;

  QFrame* Bevel1;
  QLabel* Labels[5];
  QLineEdit* Values[5];  // last change, patients, examinations, size (KB), free space (KB)
  QPushButton* OKButton;

  // Fills the rows; run when the window is shown.
  void FormShow();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormCreate();
  void FormResize();
  void FormDestroy();
};

// Creates the window, shows it modally, destroys it; returns the modal result.
int ShowArchiveInfo(QWidget* owner);
