#pragma once
// The print menus of the two analysis screens: a small modal window that lets
// the user choose the kind of report page. Each button opens the print preview
// (or the charts window in print-only mode) with the analysis screen's
// examination, entry, surface and averaged complexes, and gives the screen its
// own state back afterwards. The menus hold no report logic of their own.

#include <QDialog>
#include <functional>

#include "reports/preview.h"

class QLabel;
class QPushButton;
class QToolButton;

// What both menus share: the caption, the prompt, three report buttons and Exit.
class TPrintMenuForm : public QDialog {
  Q_OBJECT
 public:
  TPrintMenuForm(QWidget* owner, const char* name, int helpContext);

  QLabel* Label1;
  QPushButton* CancelBitBtn;

  // Stored arguments of the run function.
  Examination* examination = nullptr;
  int entryIndex = 0;
  TSigScreen* surface = nullptr;  // the analysis screen's surface
  Signal* complexes = nullptr;
  int result = 0;
  int done_ = 0;
  int complexesSpeedIndex = 4;
  int complexesAmplitudeIndex = 0;
  PrintScreenHandlers* handlers = nullptr;
  // The preview the buttons open (tests record the requests instead).
  std::function<int(PrintRequest)> runPreview = RunPreviewForm;

 protected:
  // Adds a report button (160 x 25) of the menu.
  QToolButton* AddButton(const char* name, int caption, int hint);
  // Enables the conclusion and third buttons by the measurement state.
  void EnableByMeasurement(QToolButton* conclusion, QToolButton* third);
  PrintRequest Request(int pageKind, int entry) const;
  // After a preview: button released, cursor on it.
  void AfterPreview(QToolButton* button);
  void showEvent(QShowEvent* event) override;

  QToolButton* first_ = nullptr;
  QWidget* bevel_ = nullptr;
};

// The single-lead analysis screen's menu.
class TPrint1Form : public TPrintMenuForm {
  Q_OBJECT
 public:
  explicit TPrint1Form(QWidget* owner);
  QToolButton* SBLead1;
  QToolButton* SBConclusion;
  QToolButton* SBCharts;

  void SBLead1Click();
  void SBConclusionClick();
  void SBChartsClick();

 protected:
  void showEvent(QShowEvent* event) override;
};

// The 12-lead analysis screen's menu (the 12-lead report always prints entry 0).
class TPrint12Form : public TPrintMenuForm {
  Q_OBJECT
 public:
  explicit TPrint12Form(QWidget* owner);
  QToolButton* SBLeads12;
  QToolButton* SBConclusion;
  QToolButton* SBComplexes;

  void SBLeads12Click();
  void SBComplexesClick();
  void SBConclusionClick();

 protected:
  void showEvent(QShowEvent* event) override;
};

// The print menus, shown modally over the analysis screen `owner` (whose
// handlers the previews drive). The complexes' speed and amplitude steps go in
// and come back through the references; the analysis screens start them at 4
// (200 mm/s) and 0 (40 mm/mV).
int RunPrint1Form(QWidget* owner, Examination* examination, int entryIndex, TSigScreen* screen,
                  Signal* complexes, int result, int done, int& complexesSpeedIndex,
                  int& complexesAmplitudeIndex, PrintScreenHandlers* handlers);
int RunPrint12Form(QWidget* owner, Examination* examination, TSigScreen* screen, Signal* complexes,
                   int result, int done, int& complexesSpeedIndex, int& complexesAmplitudeIndex,
                   PrintScreenHandlers* handlers);
