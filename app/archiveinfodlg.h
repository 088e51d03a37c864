#pragma once
// The archive information window: the archive's last change, its patient and
// examination counts, its size and the free space of its disk.

#include <QDialog>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

#include "archive/rowread.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

class TArchiveInfoDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TArchiveInfoDlg(QWidget* owner = nullptr);
  ~TArchiveInfoDlg() override;

  QFrame* Bevel1;
  QLabel* Labels[5];
  QLineEdit* Values[5];  // last change, patients, examinations, size (KB), free space (KB)
  QPushButton* OKButton;

  // Fills the rows; run when the window is shown. Every value reads whole from
  // its first character: the window is widened for the longest, as far as the
  // screen allows. The counts are read once before the window opens, and
  // again after the pause once it is open; each is shown when its readings
  // agree.
  void FormShow();

  // Whether the counts shown are as their readings agreed (or could not be
  // read): none is to be read again.
  bool CountsSettled() const;

  // Free and total bytes of the disk that holds `folder`; none where they
  // cannot be read. The system's figures unless replaced.
  struct DiskSpace {
    qint64 freeBytes;
    qint64 totalBytes;
  };
  std::function<std::optional<DiskSpace>(const QString& folder)> diskSpaceOf;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormCreate();
  void FormResize();
  void FormDestroy();
  void FitValues();
  // Reads again each count not settled yet, shows what it now stands at, and
  // comes back after the pause while one still is not.
  void ConfirmCounts();

  // The readings of the patients and of the examinations shown; none where
  // the archive could not be asked.
  std::optional<z8::archive::CountReadings> counts_[2];
  QTimer* confirm_;
};

// Creates the window, shows it modally, destroys it; returns the modal result.
int ShowArchiveInfo(QWidget* owner);
