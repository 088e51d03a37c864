#pragma once
// A 12-lead reference recording of the shared data folder as an examination:
// the recorded leads of lead system 'S' read from their files, the four others
// computed as the archive computes them.

#include <filesystem>
#include <memory>
#include <utility>

#include "archive/derivedleads.h"
#include "model/examination.h"
#include "tests/support/recordings.h"

namespace z8test {

// Null when a lead's file cannot be read.
inline std::unique_ptr<Examination> LoadRecording12(const std::filesystem::path& folder) {
  auto exam = std::make_unique<Examination>();
  exam->leadSystem = 'S';
  ExaminationEntry* e = exam->AddEntry();
  e->kind = EntryKindLeads12;
  const std::pair<int, const char*> files[] = {{0, "1"},  {1, "2"},  {6, "V1"},  {7, "V2"},
                                               {8, "V3"}, {9, "V4"}, {10, "V5"}, {11, "V6"}};
  for (const auto& [lead, file] : files) {
    e->GetSignal(lead)->samples = ReadSampleFile(folder / file);
    if (e->GetSignal(lead)->samples.empty()) return nullptr;
  }
  CalcDerivedLeads(exam.get());
  return exam;
}

}  // namespace z8test
