// The new-examination road on a real archive, its windows answered by the test:
// every way back and out, the patient stored once however often the card
// comes back, the duplicate dialog cancelled, the single-lead signal prepared
// from the chosen lead, and a saved recording kept when the user goes back to
// record it again until the new recording's save replaces it.

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/newexamroad.h"
#include "app/restext.h"
#include "archive/rowread.h"
#include "model/datetime.h"
#include "model/examination.h"
#include "platform/fbdatabase.h"
#include "platform/regreader.h"
#include "recording/screenelements.h"
#include "recording/sigscreen.h"
#include "resources/z8res.h"
#include "review/archivesaving.h"
#include "tests/app/apptestsupport.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/support/testoutput.h"

namespace {

QString Key(const char* subkey) { return QString::fromUtf8(Z8res::_MainKey) + QString::fromUtf8(subkey); }

// What a window of the road answers: its modal result and, for the analysis
// screens, whether the user saved first and which lead he chose.
struct Answer {
  int result = mrOk;
  bool save = false;
  int lead = 0;
};

// What the test saw when a window came up.
struct Visit {
  std::string window;
  bool fresh = false;
  int state = 0;
  int examId = 0;
  int entry0Id = 0;
  int entry1Id = 0;
  int patientId = 0;
};

const std::vector<std::int32_t>& LeadSamples(int lead) {
  static std::map<int, std::vector<std::int32_t>> leads;
  auto& v = leads[lead];
  if (v.empty())
    for (int i = 0; i < 10000; ++i) v.push_back(100 * lead + (i % 250) - 125);
  return v;
}

constexpr int kOptionsWord = StatusMainsFilter | StatusAtrialFibrillation;

class RoadTest : public z8test::ArchiveApiTest {
 protected:
  void SetUp() override {
    TestApp();
    ArchiveApiTest::SetUp();
    Z8DataModule = module_.get();
    patient_.name = "Лебедева Ольга Ивановна";
    patient_.sex = 'F';
    patient_.birthDate = z8::EncodeDate(1971, 3, 8);
  }
  void TearDown() override {
    Z8DataModule = nullptr;
    ArchiveApiTest::TearDown();
  }

  // The windows, answering from the queues below; a queue that runs dry fails
  // the test and leaves the road.
  RoadWindows Windows() {
    RoadWindows w;
    w.patientCard = [this](QWidget*, Examination* exam, bool fresh, bool& changed, const RoadWindows::CardStore& store,
                           const RoadWindows::CardLookAhead& lookAhead) {
      changed = false;
      cardLooksAhead.push_back(static_cast<bool>(lookAhead));
      // A card whose store keeps it stays on screen and is answered again.
      for (;;) {
        const Answer a = Next("card", *exam, fresh, mrCancel);
        if (a.result != mrOk) return a.result;
        if (cardEdit ? cardEdit(*exam) : FillCard(*exam)) changed = true;
        if (beforeCardOk) beforeCardOk(lookAhead, *exam);
        if (!store || store(exam->patient)) return a.result;
      }
    };
    w.examinationData = [this](QWidget*, Examination* exam, bool fresh, bool& changed) {
      const Answer a = Next("data", *exam, fresh, 3);
      changed = false;
      auto& single = exam->Entry(1)->GetSignal(0)->samples;
      if (a.result == mrOk && single.empty()) {
        single.resize(120000);  // two minutes, as the window sets it
        changed = true;
      }
      return a.result;
    };
    w.electrodePrompt = [this](QWidget*) { return Next("electrodes", *current_, false, mrAbort).result; };
    w.recording12 = [this](QWidget*, Examination* exam, TSigScreen*) {
      const Answer a = Next("rec12", *exam, false, mrCancel);
      if (a.result == mrOk) {
        for (int lead = 0; lead < 12; ++lead) {
          exam->Entry(0)->GetSignal(lead)->samples = LeadSamples(lead);
          exam->Entry(0)->GetSignal(lead)->status = kOptionsWord;
        }
        if (exam->state == StateNewPatient) exam->state = StateRecordedNew;
      }
      return a.result;
    };
    w.analysis12 = [this](QWidget*, Examination* exam, TSigScreen* surface) {
      // The user changes the look of the 12-lead screen there.
      surface->SetSpeedIndex(4);
      surface->SetAmplitudeIndex(0);
      surface->Grid->Visible = false;
      surface->SetCurveColor(0x123456);
      const Answer a = Next("ana12", *exam, false, mrCancel);
      if (a.save) Save(*exam, 0);
      if (a.result == mrOk) exam->Entry(0)->GetSignal(0)->selectedLead = a.lead;
      return a.result;
    };
    w.recording1 = [this](QWidget*, Examination* exam, TSigScreen* surface) {
      singleLook_ = {surface->SpeedIndex(), surface->AmplitudeIndex(), surface->Grid->Visible ? 1 : 0,
                     static_cast<int>(surface->Curves.at(0)->Color)};
      single_ = exam->Entry(1)->GetSignal(0)->samples;
      singleSelected_ = exam->Entry(1)->GetSignal(0)->selectedLead;
      singleStatus_ = exam->Entry(1)->GetSignal(0)->status;
      const Answer a = Next("rec1", *exam, false, mrCancel);
      if (a.result == mrOk)
        for (auto& s : exam->Entry(1)->GetSignal(0)->samples) s = 7;
      return a.result;
    };
    w.analysis1 = [this](QWidget*, Examination* exam, int entryIndex, TSigScreen*) {
      EXPECT_EQ(entryIndex, 1);
      const Answer a = Next("ana1", *exam, false, mrCancel);
      if (a.save) {
        Save(*exam, 1);
        exam->state = StateStored;
      }
      return a.result;
    };
    return w;
  }

  void RunNew() {
    NewExamRoad road(Windows(), module_.get());
    road.NewPatientExam(nullptr);
  }
  void RunArchived() {
    NewExamRoad road(Windows(), module_.get());
    road.ArchivedPatientExam(nullptr);
  }

  // The card as the user fills it on the first showing.
  bool FillCard(Examination& exam) {
    if (!exam.patient.name.empty()) return false;
    const int id = exam.patient.id;
    exam.SetPatient(patient_);
    exam.patient.id = id;
    return true;
  }

  // The analysis screens' saving, as their save command does it.
  void Save(Examination& exam, int index) {
    StoreExaminationEntry(*module_, exam, index, false);
    module_->ReopenMainDataSets();
  }

  Answer Next(const std::string& window, Examination& exam, bool fresh, int leave) {
    current_ = &exam;
    Visit v{window, fresh, exam.state, exam.id, exam.Entry(0)->id, exam.Entry(1)->id, exam.patient.id};
    visits.push_back(v);
    if (onVisit) onVisit(v, exam);
    auto& queue = answers[window];
    if (queue.empty() || visits.size() > 60) {
      ADD_FAILURE() << "no answer left for " << window;
      return {leave};
    }
    const Answer a = queue.front();
    queue.pop_front();
    return a;
  }

  std::vector<std::string> Names(const std::vector<Visit>& v) const {
    std::vector<std::string> names;
    for (const Visit& x : v) names.push_back(x.window);
    return names;
  }
  int Count(const char* table) { return std::stoi(One(std::string("select count(*) from ") + table)); }

  Patient patient_;
  std::map<std::string, std::deque<Answer>> answers;
  std::vector<Visit> visits;
  std::function<void(const Visit&, Examination&)> onVisit;
  std::function<bool(Examination&)> cardEdit;
  // Whether each card was given a look ahead, and what the user does there
  // once the card is filled in, before its OK.
  std::vector<bool> cardLooksAhead;
  std::function<void(const RoadWindows::CardLookAhead&, Examination&)> beforeCardOk;
  Examination* current_ = nullptr;
  std::vector<std::int32_t> single_;
  std::vector<int> singleLook_;  // speed and amplitude step, grid shown, curve colour
  int singleSelected_ = -2;
  int singleStatus_ = -1;
};

TEST_F(RoadTest, ACancelledCardStoresNothingAndKeepsThePresetDoctor) {
  Doctor d;
  d.name = "Воронин Алексей Петрович";
  module_->AddDoctor(d);
  ASSERT_GT(d.id, 0);
  module_->LoadReferenceLists(RefDoctors);
  TRegWriter(Key(Z8res::_Setup)).WriteInteger(Z8res::_KeyDoctorUID, d.id);
  int doctorAtCard = -1;
  onVisit = [&](const Visit&, Examination& exam) { doctorAtCard = exam.doctor.id; };
  answers["card"] = {{mrCancel}};
  RunNew();
  EXPECT_EQ(Names(visits), (std::vector<std::string>{"card"}));
  EXPECT_TRUE(visits[0].fresh);
  EXPECT_EQ(visits[0].state, StateNewPatient);
  EXPECT_EQ(doctorAtCard, d.id);
  EXPECT_EQ(Count("PATIENT"), 0);
  EXPECT_EQ(Count("EXAMINATION"), 0);
  EXPECT_EQ(TRegReader(Key(Z8res::_Setup)).ReadInteger(Z8res::_KeyDoctorUID, 0), d.id);
}

TEST_F(RoadTest, TheRoadGoesOnOnlyWithAStoredPatient) {
  TMainECGForm8 mainForm{DeviceSources{}};
  MainECGForm8 = &mainForm;
  const Patient twin = StorePatient(patient_.name, patient_.sex, 1971);
  ASSERT_GT(twin.id, 0);
  patient_.birthDate = twin.birthDate;

  // The duplicate dialog cancelled: back to the card, nothing stored.
  precheck_.answer = -1;
  answers["card"] = {{mrOk}, {mrCancel}};
  RunNew();
  EXPECT_EQ(Names(visits), (std::vector<std::string>{"card", "card"}));
  EXPECT_EQ(visits[1].patientId, 0);
  EXPECT_EQ(Count("PATIENT"), 1);

  // The archived twin taken instead: the road goes on with him, and stores no one.
  visits.clear();
  precheck_.answer = z8test::FakePrecheckDialog::kChooseFirstRow;
  answers["card"] = {{mrOk}};
  answers["data"] = {{3}};
  RunNew();
  EXPECT_EQ(Names(visits), (std::vector<std::string>{"card", "data"}));
  EXPECT_EQ(visits[1].patientId, twin.id);
  EXPECT_EQ(Count("PATIENT"), 1);

  // A patient without a name cannot be stored: the user is told and stays at the card.
  visits.clear();
  cardEdit = [](Examination&) { return false; };
  answers["card"] = {{mrOk}, {mrCancel}};
  ModalWatcher watcher;
  RunNew();
  EXPECT_EQ(Names(visits), (std::vector<std::string>{"card", "card"}));
  EXPECT_EQ(watcher.texts, QStringList{ResStr(Z8res::_NoName)});
  EXPECT_EQ(Count("PATIENT"), 1);
  MainECGForm8 = nullptr;
}

// A new patient's card reads his duplicate check ahead as it is filled in:
// the check at its OK, well after that, then reads once. The card of an
// archived patient, stored after it by the road, is given no look ahead.
TEST_F(RoadTest, ANewPatientsCardReadsHisDuplicateCheckAhead) {
  int readings = -1;
  beforeCardOk = [&](const RoadWindows::CardLookAhead& lookAhead, Examination& exam) {
    if (!lookAhead) return;
    lookAhead(exam.patient);
    std::this_thread::sleep_for(z8::archive::kAbsenceConfirmedAfter + std::chrono::milliseconds(10));
    FbMissSnapshotRowsForTests({"UPPER(NAME) LIKE"}, 10);
    readings = -2;
  };
  answers["card"] = {{mrOk}};
  answers["data"] = {{3}};
  RunNew();
  if (readings == -2) readings = 10 - FbMissSnapshotRowsForTests({}, 0);
  EXPECT_EQ(cardLooksAhead, std::vector<bool>{true});
  EXPECT_EQ(readings, 1);
  EXPECT_EQ(Count("PATIENT"), 1);

  // The archived patient's card.
  cardLooksAhead.clear();
  visits.clear();
  const std::int64_t stored = std::stoll(One("select PATIENT_ID from PATIENT"));
  module_->ReopenAndLocate(module_->DataSetPatients, "PATIENT_ID", FieldValue(stored));
  answers["card"] = {{mrOk}};
  answers["data"] = {{3}};
  RunArchived();
  EXPECT_EQ(cardLooksAhead, std::vector<bool>{false});
}

TEST_F(RoadTest, StepsBeforeTheRecordingGoBackAndOutWithOnePatientRow) {
  int pass = 0;
  cardEdit = [&](Examination& exam) {
    if (++pass == 1) return FillCard(exam);
    exam.patient.name = "Лебедева-Орлова Ольга Ивановна";
    return true;
  };
  answers["card"] = {{mrOk}, {mrOk}};
  answers["data"] = {{2}, {mrOk}, {mrOk}, {mrOk}};
  answers["electrodes"] = {{mrCancel}, {mrOk}, {mrAbort}};
  answers["rec12"] = {{mrCancel}};
  RunNew();
  EXPECT_EQ(Names(visits), (std::vector<std::string>{"card", "data", "card", "data", "electrodes", "data",
                                                        "electrodes", "rec12", "data", "electrodes"}));
  const std::vector<bool> fresh = {true, true, false, false, false, false, false, false, false, false};
  for (std::size_t i = 0; i < visits.size(); ++i) {
    if (visits[i].window == "card" || visits[i].window == "data") {
      EXPECT_EQ(visits[i].fresh, fresh[i]) << i;
    }
  }

  // Stored once, on the first OK; the second card's edit went to the same row.
  const int id = visits[1].patientId;
  ASSERT_GT(id, 0);
  EXPECT_EQ(visits[2].patientId, id);
  EXPECT_EQ(Query("select PATIENT_ID, NAME from PATIENT"),
            (std::vector<std::vector<std::string>>{{std::to_string(id), "Лебедева-Орлова Ольга Ивановна"}}));
  EXPECT_EQ(Count("EXAMINATION"), 0);
  // The archive window opens at this patient; the patient list stands on him.
  EXPECT_EQ(TRegReader(Key("ArchiveECG8Form")).ReadInteger(Z8res::_KeyPatNo, 0), id);
  EXPECT_EQ(module_->DataSetPatients.AsInteger("PATIENT_ID"), id);
}

TEST_F(RoadTest, BackFromASavedTwelveLeadAnalysisKeepsItUntilTheNewRecordingReplacesIt) {
  std::vector<std::vector<std::string>> entriesAtSecondRecording;
  onVisit = [&](const Visit& v, Examination&) {
    if (v.window == "rec12" && visits.size() > 5)
      entriesAtSecondRecording = Query("select EXAMINATION_ENTRY_ID from EXAMINATION_ENTRY");
  };
  answers["card"] = {{mrOk}};
  answers["data"] = {{mrOk}};
  answers["electrodes"] = {{mrOk}};
  answers["rec12"] = {{mrOk}, {mrOk}};
  answers["ana12"] = {{mrCancel, true}, {mrOk, true, 6}};
  answers["rec1"] = {{mrOk}};
  answers["ana1"] = {{mrOk, true}};
  RunNew();
  EXPECT_EQ(Names(visits), (std::vector<std::string>{"card", "data", "electrodes", "rec12", "ana12", "rec12",
                                                        "ana12", "rec1", "ana1"}));
  // Back at the recording the saved entry and its examination are still
  // stored; only the recording in hand is a new one.
  const Visit& again = visits[5];
  EXPECT_NE(again.examId, 0);
  EXPECT_EQ(again.entry0Id, 0);
  EXPECT_EQ(again.state, StateNewPatient);
  ASSERT_EQ(entriesAtSecondRecording.size(), 1u);
  const std::string first = entriesAtSecondRecording[0][0];

  // The single-lead recording starts on V1 (lead 6) padded to the chosen two
  // minutes, with the 12-lead recording's options.
  ASSERT_EQ(single_.size(), 120000u);
  EXPECT_TRUE(std::equal(LeadSamples(6).begin(), LeadSamples(6).end(), single_.begin()));
  EXPECT_TRUE(std::all_of(single_.begin() + 10000, single_.end(), [](int s) { return s == 0; }));
  EXPECT_EQ(singleSelected_, 6);
  EXPECT_EQ(singleStatus_, kOptionsWord);
  // ...and looks as the user left the 12-lead screen.
  EXPECT_EQ(singleLook_, (std::vector<int>{4, 0, 0, 0x123456}));

  // The new recording's save replaced the first: one examination with one
  // 12-lead entry, the new one, and the single-lead entry; the examination
  // list stands on its last row.
  EXPECT_EQ(Count("PATIENT"), 1);
  EXPECT_EQ(Count("EXAMINATION"), 1);
  EXPECT_EQ(Count("EXAMINATION_ENTRY"), 2);
  const auto twelve = Query("select EXAMINATION_ENTRY_ID from EXAMINATION_ENTRY where METHOD = 1");
  ASSERT_EQ(twelve.size(), 1u);
  EXPECT_NE(twelve[0][0], first);
  EXPECT_EQ(One("select count(*) from SIGNAL where EXAMINATION_ENTRY_ID = " + first), "0");
  BrowseDataSet& exams = module_->DataSetExams12;
  ASSERT_GT(exams.RecordCount(), 0);
  EXPECT_EQ(exams.RecNo(), exams.RecordCount() - 1);
}

TEST_F(RoadTest, LeavingTheRoadAfterGoingBackFromASavedAnalysisKeepsWhatWasSaved) {
  // Saved 12-lead analysis, back to the recording, the recording abandoned
  // and the road left from the examination data.
  int entryId = 0;
  onVisit = [&](const Visit& v, Examination& exam) {
    if (v.window == "rec12" && visits.size() > 5) entryId = exam.Entry(0)->replacedId;
  };
  answers["card"] = {{mrOk}};
  answers["data"] = {{mrOk}, {3}};
  answers["electrodes"] = {{mrOk}};
  answers["rec12"] = {{mrOk}, {mrCancel}};
  answers["ana12"] = {{mrCancel, true}};
  RunNew();
  EXPECT_EQ(Names(visits), (std::vector<std::string>{"card", "data", "electrodes", "rec12", "ana12", "rec12",
                                                        "data"}));
  const int examId = visits[5].examId;
  ASSERT_NE(examId, 0);
  ASSERT_NE(entryId, 0);
  EXPECT_EQ(Query("select EXAMINATION_ID, EXAMINATION_ENTRY_ID from EXAMINATION_ENTRY"),
            (std::vector<std::vector<std::string>>{{std::to_string(examId), std::to_string(entryId)}}));
  EXPECT_EQ(Count("EXAMINATION"), 1);
  EXPECT_EQ(One("select count(*) from SIGNAL where EXAMINATION_ENTRY_ID = " + std::to_string(entryId)), "8");
  // The examination loads back whole.
  std::unique_ptr<Examination> loaded(module_->LoadExamination(examId, nullptr));
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->entries.size(), 1u);
  EXPECT_EQ(loaded->Entry(0)->GetSignal(6)->samples, LeadSamples(6));

  // The archive a person can open and look into afterwards.
  module_->CloseDataSets();
  module_->Disconnect();
  module_.reset();
  const auto out = z8test::TestOutputFolder("road-back");
  std::filesystem::copy_file(archive_, out / "Zelmora-8.FDB", std::filesystem::copy_options::overwrite_existing);
}

TEST_F(RoadTest, BackFromASavedSingleLeadAnalysisKeepsItUntilTheRoadSavesAgain) {
  int savedSingle = 0;
  onVisit = [&](const Visit& v, Examination& exam) {
    if (v.window == "rec1" && visits.size() == 8) savedSingle = exam.Entry(1)->replacedId;
  };
  answers["card"] = {{mrOk}, {mrCancel}};
  answers["data"] = {{mrOk}};
  answers["electrodes"] = {{mrOk}};
  answers["rec12"] = {{mrOk}};
  answers["ana12"] = {{mrOk, true, 1}, {mrOk, false, 1}};
  answers["rec1"] = {{mrOk}, {mrCancel}, {mrOk}};
  answers["ana1"] = {{mrCancel, true}, {mrAbort}};
  RunNew();
  EXPECT_EQ(Names(visits), (std::vector<std::string>{"card", "data", "electrodes", "rec12", "ana12", "rec1",
                                                        "ana1", "rec1", "ana12", "rec1", "ana1", "card"}));
  // After the saved single-lead analysis was left the recording in hand is a
  // new one; the strip is prepared again from lead II over the recorded length.
  const Visit& again = visits[7];
  EXPECT_NE(savedSingle, 0);
  EXPECT_EQ(again.entry1Id, 0);
  EXPECT_NE(again.entry0Id, 0);
  EXPECT_NE(again.examId, 0);
  EXPECT_EQ(again.state, StateNewPatient);
  EXPECT_EQ(single_.size(), 120000u);
  EXPECT_TRUE(std::equal(LeadSamples(1).begin(), LeadSamples(1).end(), single_.begin()));
  // A result other than done or back (here 3) returns to the card, fresh no more.
  EXPECT_FALSE(visits.back().fresh);
  // Nothing was saved again: both saved recordings stay with their examination.
  EXPECT_EQ(Count("EXAMINATION"), 1);
  EXPECT_EQ(Query("select EXAMINATION_ENTRY_ID from EXAMINATION_ENTRY order by METHOD"),
            (std::vector<std::vector<std::string>>{{std::to_string(again.entry0Id)},
                                                   {std::to_string(savedSingle)}}));
}

TEST_F(RoadTest, AnArchivedPatientIsExaminedUnderHisOwnRow) {
  // No patient selected: there is no one to examine.
  RunArchived();
  EXPECT_TRUE(visits.empty());

  const Patient p = StorePatient("Гусев Николай Андреевич", 'M', 1948);
  StorePatient("Абрамова Вера Львовна", 'F', 1950);
  module_->ReopenAndLocate(module_->DataSetPatients, "PATIENT_ID", FieldValue(std::int64_t(p.id)));
  TRegWriter(Key("ArchiveECG8Form")).WriteInteger(Z8res::_KeyPatNo, 4242);

  cardEdit = [](Examination& exam) {
    exam.patient.address.city = "Тверь";
    return true;
  };
  answers["card"] = {{mrOk}};
  answers["data"] = {{mrOk}, {mrOk}};
  answers["electrodes"] = {{mrOk}, {mrOk}};
  answers["rec12"] = {{mrCancel}, {mrOk}};
  answers["ana12"] = {{mrOk, true, 0}};
  answers["rec1"] = {{mrOk}};
  answers["ana1"] = {{mrOk, true}};
  RunArchived();
  EXPECT_EQ(Names(visits), (std::vector<std::string>{"card", "data", "electrodes", "rec12", "data", "electrodes",
                                                        "rec12", "ana12", "rec1", "ana1"}));
  EXPECT_EQ(visits[0].patientId, p.id);
  EXPECT_EQ(visits[0].state, StateArchivedPatient);
  // The archived patient's card is filled with him, never blank.
  EXPECT_FALSE(visits[0].fresh);
  // Back from the recording the examination is still one of an archived patient.
  EXPECT_EQ(visits[4].state, StateArchivedPatient);

  EXPECT_EQ(Count("PATIENT"), 2);
  EXPECT_EQ(One("select CITY from PATIENT where PATIENT_ID = " + std::to_string(p.id)), "Тверь");
  EXPECT_EQ(Query("select PATIENT_ID from EXAMINATION"),
            (std::vector<std::vector<std::string>>{{std::to_string(p.id)}}));
  EXPECT_EQ(Count("EXAMINATION_ENTRY"), 2);
  EXPECT_EQ(module_->DataSetPatients.AsInteger("PATIENT_ID"), p.id);
  // Only the new-patient road moves the archive window's patient.
  EXPECT_EQ(TRegReader(Key("ArchiveECG8Form")).ReadInteger(Z8res::_KeyPatNo, 0), 4242);
}

}  // namespace
