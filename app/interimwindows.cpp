#include "app/interimwindows.h"

#include "app/application.h"
#include "app/dbsettingsform.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"

int InterimSetupDialog::ShowModal(QWidget* owner) { return ShowArchivePage(owner); }

int InterimSetupDialog::ShowArchivePage(QWidget* owner) {
  // After the user chose to end the program the dialog closes at once.
  if (TerminateRequested()) return mrCancel;
  return ShowDbSettings(owner, dsmSelect);
}

void InterimSetupDialog::RefreshCardiographList(bool quiet) {
  if (MainECGForm8) MainECGForm8->RebuildCardiographList(quiet);
}

int InterimArchiveWindow::ShowModal(QWidget*) { return mrCancel; }

void InterimExaminationRoad::NewPatientExam(QWidget*) {}
