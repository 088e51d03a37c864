#pragma once
// The new-examination road: one complete examination from the patient card
// through the examination data, the electrode prompt, the 12-lead recording and
// analysis to the single-lead recording and analysis, with a way back from
// every step. It runs for a patient who is not in the archive yet (the main
// window's new-patient command) or for the patient selected in the archive
// window.
//
// Saving happens inside the analysis screens. The road stores a new patient
// on the card's OK, before the examination data are asked for: a store the
// archive refuses, a server that does not answer, or a commit the network cut
// keeps the card on screen with what was typed, and "Повтор" confirms it
// again; a cut commit is settled with the server first, so that the patient
// is never stored twice. When the user goes back to record
// a saved recording again, the saved copy stays in the archive and the next
// save of the new recording replaces it in the same write; leaving the road
// without that save keeps what was saved.

#include <functional>

#include "app/neighbours.h"

class Examination;
class Patient;
class QWidget;
class TSigScreen;
class TZ8DataModule;

// The windows of the road, each the function that shows it modally and returns
// its modal result. The program's own are in Program(); a test may answer them.
struct RoadWindows {
  using ExamWindow = std::function<int(QWidget* owner, Examination* exam, bool fresh, bool& changed)>;
  using ScreenWindow = std::function<int(QWidget* owner, Examination* exam, TSigScreen* surface)>;
  // Asked on the card's OK with the patient as typed (`changed` set before);
  // false keeps the card on screen with what was typed.
  using CardStore = std::function<bool(Patient& typed)>;
  // Given the patient as typed whenever his name, sex or birth date is settled.
  using CardLookAhead = std::function<void(const Patient& typed)>;
  using CardWindow = std::function<int(QWidget* owner, Examination* exam, bool fresh, bool& changed,
                                       const CardStore& store, const CardLookAhead& lookAhead)>;

  // 1 OK, 2 cancel. A new patient's card stores him on its OK through `store`
  // (empty for an archived patient, whom the road stores after the card), and
  // reads his duplicate check ahead through `lookAhead` (empty as well).
  CardWindow patientCard;
  ExamWindow examinationData;  // 1 OK, 2 back, 3 leave
  std::function<int(QWidget* owner)> electrodePrompt;  // mrOk, mrCancel (back), mrAbort (leave)
  ScreenWindow recording12;    // 1 recorded, 2 back
  ScreenWindow analysis12;     // 1 done, 2 back
  ScreenWindow recording1;     // 1 recorded, 2 back
  std::function<int(QWidget* owner, Examination* exam, int entryIndex, TSigScreen* surface)> analysis1;  // 1 done, 2 back

  static RoadWindows Program();
};

class NewExamRoad : public ExaminationRoadService {
 public:
  // `module`: the archive the road works on; null means the program's data
  // module at the time the road runs.
  explicit NewExamRoad(RoadWindows windows = RoadWindows::Program(), TZ8DataModule* module = nullptr);

  void NewPatientExam(QWidget* owner) override;
  // For the current patient of the archive's patient list.
  void ArchivedPatientExam(QWidget* owner) override;

 private:
  void Run(QWidget* owner, bool archived);

  RoadWindows windows_;
  TZ8DataModule* module_;
};
