#pragma once
// A 12-lead examination made of a real recording of the shared data folder
// (lead system 'S', derived leads computed as the archive does) and a surface
// with twelve curves and mark sets for it.

#include <filesystem>
#include <memory>
#include <string>

#include "archive/derivedleads.h"
#include "model/examination.h"
#include "recording/sigscreen.h"
#include "resources/z8res.h"
#include "tests/support/recordings.h"

namespace z8test {

inline std::filesystem::path Ecg12Folder(const std::string& name) {
  return std::filesystem::path(Z8_DATA_DIR) / "ecg12" / name;
}

// Null when the recording is missing.
inline std::unique_ptr<Examination> LoadEcg12(const std::string& name) {
  auto exam = std::make_unique<Examination>();
  exam->leadSystem = 'S';
  exam->patient.name = "Петров Иван Сергеевич";
  ExaminationEntry* e = exam->AddEntry();
  e->kind = EntryKindLeads12;
  const std::pair<int, const char*> files[] = {{0, "1"},  {1, "2"},  {6, "V1"},  {7, "V2"},
                                               {8, "V3"}, {9, "V4"}, {10, "V5"}, {11, "V6"}};
  for (const auto& [lead, file] : files) {
    e->GetSignal(lead)->samples = ReadSampleFile(Ecg12Folder(name) / file);
    if (e->GetSignal(lead)->samples.empty()) return nullptr;
  }
  CalcDerivedLeads(exam.get());
  // As the road hands a new recording over: its P-wave lead still to be chosen.
  e->GetSignal(0)->selectedLead = -1;
  return exam;
}

// A surface of `curves` curves whose source samples are the entry's leads, as
// the recording screen leaves it.
inline std::unique_ptr<TSigScreen> MakeSurface(Examination& exam, int curves = 12) {
  auto s = std::make_unique<TSigScreen>(0, 0, QString::fromUtf8(Z8res::_MainKey) + "SigScreen");
  s->SetPixPerCM(40.0, 40.0);
  for (int i = 0; i < curves; ++i) {
    auto* c = new TCurve;
    c->SourceSignal.samples = exam.Entry(0)->GetSignal(i)->samples;
    c->Color = s->ECGColor;
    s->Curves.push_back(c);
    s->Labels.push_back(new TLabels(s->LabelsColor));
    s->SetCurveName(i, QString::fromLatin1(LeadName(exam.leadSystem, i)));
  }
  s->ArrangeCurves();
  return s;
}

}  // namespace z8test
