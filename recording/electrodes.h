#pragma once
// The electrode window: where the electrodes go on the chest for the
// examination's lead system, a lamp on every electrode position. One instance,
// `ElectrodesForm`, lives from start-up to the end of the run and is shown
// modally by the recording screens.

#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <array>

class Examination;
class QFrame;
class QPushButton;

class TElectrodesForm : public QDialog {
 public:
  explicit TElectrodesForm(QWidget* parent = nullptr);
  ~TElectrodesForm() override;

  // Lamp positions (top-left corner, pixels of the chest picture) in electrode
  // order: R, L, F, C1 .. C6, N for lead system 'S'; R, L, F, C1, C2, N otherwise.
  static const std::array<QPoint, 10> kStdPositions;
  static const std::array<QPoint, 6> kNehbPositions;

  // Electrode faults: a set flag shows a red lamp. Nothing in the program sets
  // them yet (no device reports electrode contact), so every lamp is green.
  std::array<bool, 10> Faults{};

  Examination* exam = nullptr;  // not owned

  QFrame* Panel1;
  QWidget* Chest;
  QPushButton* SBOK;

  // Draws the chest of the lead system and its lamps.
  void ChestPaint(QPainter& painter);

  // Esc and the window's close: modal result Cancel.
  void reject() override;

 private:
  void FormCreate();
  void FormDestroy();

  QPixmap chestStd_, chestNehb_, redLed_, greenLed_;
};

// Shows the window modally for `exam`; the modal result.
int RunElectrodesForm(TElectrodesForm* form, Examination* exam);

// The electrode window of the run; null before start-up made it and after the end.
extern TElectrodesForm* ElectrodesForm;
