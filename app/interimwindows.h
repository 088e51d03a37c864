#pragma once
// Stand-in for the window that another part of the program will provide: the
// new-examination road. Until it exists it shows nothing.

#include "app/neighbours.h"

class InterimExaminationRoad : public ExaminationRoadService {
 public:
  void NewPatientExam(QWidget* owner) override;
};
