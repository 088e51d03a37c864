#pragma once
// A data module connected to a fresh archive of its own (embedded engine, a
// folder per test), with window fakes beneath its interfaces, and builders of
// synthetic examinations.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/z8datamodule.h"
#include "model/examination.h"
#include "tests/archive/archivetestenv.h"

namespace z8test {

class FakeArchiveWindow : public ArchiveWindowLink {
 public:
  void SetSuppressUpdates(bool suppress) override { suppressed = suppress; }
  void UpdatePatientsState() override { ++patientsUpdates; }
  void UpdateExamsState() override { ++examsUpdates; }
  void ClearExamSelections() override { ++selectionsCleared; }
  bool suppressed = false;
  int patientsUpdates = 0;
  int examsUpdates = 0;
  int selectionsCleared = 0;
};

class FakeUi : public DataModuleUi {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  bool WarnOkAbort(const std::string&, int, const std::string&) override { return false; }
  void Terminate() override {}
  void ShowArchiveSettings() override {}
  ArchiveWindowLink* ArchiveWindow() override { return &window; }
  void ShowError(const std::string& text, int helpContext) override {
    errors.push_back(text);
    errorContexts.push_back(helpContext);
  }
  FakeArchiveWindow window;
  std::vector<std::string> messages;
  std::vector<std::string> errors;
  std::vector<int> errorContexts;
};

// Answers the duplicate dialog as told and remembers the candidates it was shown.
class FakePrecheckDialog : public PrecheckDialog {
 public:
  int ShowPrecheckForm(TZ8DataModule& module, int mode) override;
  int answer = 0;  // 0 keep as new, -1 cancel, > 0 a PATIENT_ID (or kChooseFirstRow)
  // Runs while the dialog is shown (what happens elsewhere meanwhile).
  std::function<void()> whileShown;
  static constexpr int kChooseFirstRow = -100;
  std::vector<std::vector<std::string>> shown;  // per call: the candidates' names
  std::vector<int> modes;
};

class ArchiveApiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Rows of a select on a transaction of its own, every field as text ("<null>").
  std::vector<std::vector<std::string>> Query(const std::string& sql);
  std::string One(const std::string& sql);
  // Runs a statement (DDL or DML) in a transaction of its own.
  void Exec(const std::string& sql);

  // A stored patient with a unique name.
  Patient StorePatient(const std::string& name, char sex = 'M', int year = 1960);

  std::filesystem::path dir_;
  std::filesystem::path archive_;
  MemorySecretStore secrets_;
  FakeUi ui_;
  FakePrecheckDialog precheck_;
  std::unique_ptr<TZ8DataModule> module_;
};

// A 12-lead entry (lead system `leadSystem`) and a single-lead entry with
// deterministic samples, marks, P waves, measurements and conclusions.
std::unique_ptr<Examination> SyntheticExamination(char leadSystem, int patientId, int samples12 = 10000,
                                                  int samples1 = 30000);
// Fills the entry's measurements with values derived from `seed`.
void FillMeasurements(ExaminationEntry& e, int seed);

// Field-by-field comparison of a loaded examination with the stored one.
// Floating measurements are compared at the archive's single precision.
void ExpectSameExamination(const Examination& stored, const Examination& loaded);

}  // namespace z8test
