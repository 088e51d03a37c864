#pragma once
// The P-wave parameter table: the averaged amplitude and duration of the first
// and second phase of the P wave in leads I, II, III, aVF and V1, as the archive
// holds them for the 12-lead entry current in the data module's 12-lead list.
// The window only reads the data module's P-wave data set; it holds no SQL.

#include <QDialog>
#include <vector>

class DataSetGrid;
class QPushButton;

class TShowPWaveParamsForm : public QDialog {
  Q_OBJECT
 public:
  explicit TShowPWaveParamsForm(QWidget* owner);
  ~TShowPWaveParamsForm() override;

  void done(int result) override;

  DataSetGrid* GridPWaves;
  QPushButton* BitBtn1;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormCreate();
  void FormClose();
  bool FormKeyDown(int key);
  std::vector<int> columnShares_;  // the widths the columns keep in proportion
};

// Shows the table of the data module's current 12-lead entry modally; returns the modal result.
int RunShowPWaveParamsForm(QWidget* owner);
