#pragma once
// Stand-ins for the windows that other parts of the program will provide: the
// archive window and the new-examination road. Until those exist they show
// nothing.

#include "app/neighbours.h"

class InterimArchiveWindow : public ArchiveWindowService {
 public:
  int ShowModal(QWidget* owner) override;
};

class InterimExaminationRoad : public ExaminationRoadService {
 public:
  void NewPatientExam(QWidget* owner) override;
};
