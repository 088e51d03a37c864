/*
 * Answers a request for a new examination by returning at once, its owner unused.
 */
#include "app/interimwindows.h"

void InterimExaminationRoad::NewPatientExam(QWidget*) {}
