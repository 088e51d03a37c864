#pragma once
// Stand-ins for the windows that other parts of the program will provide: the
// settings dialog, the archive window and the new-examination road. Until those
// exist, the settings dialog's archive page is the database settings window and
// its device list is kept by the main window alone; the archive window and the
// road show nothing yet.

#include "app/neighbours.h"

class InterimSetupDialog : public SetupDialogService {
 public:
  int ShowModal(QWidget* owner) override;
  int ShowArchivePage(QWidget* owner) override;
  void RefreshCardiographList(bool quiet) override;
};

class InterimArchiveWindow : public ArchiveWindowService {
 public:
  int ShowModal(QWidget* owner) override;
};

class InterimExaminationRoad : public ExaminationRoadService {
 public:
  void NewPatientExam(QWidget* owner) override;
};
