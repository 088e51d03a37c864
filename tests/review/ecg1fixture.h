#pragma once
// An examination as the new-examination road holds it at its single-lead step:
// entry 0 for twelve leads, entry 1 a real single-lead recording of the shared
// data folder (lead II), and a surface of one curve and one mark set for it.

#include <QString>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "model/datetime.h"
#include "model/examination.h"
#include "recording/sigscreen.h"
#include "resources/z8res.h"
#include "tests/support/recordings.h"

namespace z8test {

inline constexpr int kSingleLeadEntry = 1;

inline std::filesystem::path Ecg1File(const std::string& name) {
  return std::filesystem::path(Z8_DATA_DIR) / "ecg1" / name;
}

// Null when the recording is missing. `samples` limits the length (at most
// what the file holds); `source` replaces the file by given samples.
inline std::unique_ptr<Examination> SingleLeadExamination(const std::string& name,
                                                          std::size_t samples = std::numeric_limits<std::size_t>::max()) {
  auto exam = std::make_unique<Examination>();
  exam->leadSystem = 'S';
  exam->state = StateRecordedNew;
  exam->patient.name = "Орлова Анна Петровна";
  exam->patient.sex = 'F';
  exam->patient.birthDate = z8::EncodeDate(1958, 9, 3);
  exam->creationDate = z8::EncodeDate(2026, 11, 20) + z8::EncodeTime(9, 30, 0);
  ExaminationEntry* twelve = exam->AddEntry();
  twelve->kind = EntryKindLeads12;
  twelve->creationDate = exam->creationDate;
  ExaminationEntry* e = exam->AddEntry();
  e->kind = EntryKindSingleLead;
  e->creationDate = exam->creationDate + z8::EncodeTime(0, 2, 0);
  Signal* lead = e->GetSignal(0);
  lead->selectedLead = 1;
  if (!name.empty()) {
    lead->samples = ReadSampleFile(Ecg1File(name), samples);
    if (lead->samples.empty()) return nullptr;
  }
  return exam;
}

// A surface of one curve whose source samples are the entry's lead, as the
// single-lead recording screen leaves it, at 40 pixels per centimetre.
inline std::unique_ptr<TSigScreen> SingleLeadSurface(Examination& exam) {
  auto s = std::make_unique<TSigScreen>(0, 0, QString::fromUtf8(Z8res::_MainKey) + "SigScreen");
  s->SetPixPerCM(40.0, 40.0);
  auto* c = new TCurve;
  c->SourceSignal.samples = exam.Entry(kSingleLeadEntry)->GetSignal(0)->samples;
  c->Color = s->ECGColor;
  s->Curves.push_back(c);
  s->Labels.push_back(new TLabels(s->LabelsColor));
  s->SetCurveName(0, QStringLiteral("II"));
  s->ArrangeCurves();
  return s;
}

}  // namespace z8test
