// Time of the archive operations that a user waits for, on an archive of the
// embedded engine in a temporary folder:
//
//   StoreExamination  one examination with a 10-second 12-lead entry (8 stored
//                     leads of 10000 samples) and a 5-minute single-lead entry
//                     (300000 samples), stored as the program stores a new one
//                     (StoreNewExamination, one transaction): examination row,
//                     both entries with marks, P waves and compressed samples
//   LoadExamination   the same examination read back, samples decompressed and
//                     the derived leads computed
//   OpenPatientList   the patient list of an archive of 10,000 patients (each
//                     with one examination of two entries): select, fetch of
//                     every row and the display texts
//   ArchiveFigures    the counts of patients and of entries the archive
//                     information window reads before it opens (a reading
//                     each; the readings that confirm them follow once it is
//                     open)
//   PrecheckNewPatient
//                     the duplicate check of a new patient's card that finds
//                     nobody like him (OK to the next window), with no
//                     reading ahead: two readings and the pause between
//   PrecheckNewPatientReadAhead
//                     the same check at OK where the card read it ahead
//                     while it was filled in (the reading ahead and the
//                     user's time on the card are not timed)
//
// and their references, measured in the same run: the stored sample bytes of
// the examination inserted as one blob by plain SQL in one transaction, and a
// plain select of the same patients by name. A table at the end sets each
// figure beside its reference and its goal (medians over the repetitions).
//
// Samples come from the recordings in Z8_DATA_DIR (ecg12/ludb-002 and
// ecg1/mitdb-100-5min) when present, else from a synthetic wave; compression
// time depends on them.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QSettings>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "archive/dbcreationhelper.h"
#include "bench/benchrun.h"
#include "bench/benchsummary.h"
#include "archive/derivedleads.h"
#include "archive/rowread.h"
#include "archive/z8datamodule.h"
#include "model/datetime.h"
#include "platform/fbdatabase.h"
#include "bench/benchsecrets.h"
#include "platform/secretstore.h"
#include "tests/support/recordings.h"

namespace fs = std::filesystem;

namespace {

using z8bench::MemorySecrets;

std::string DataDir() {
  const char* env = std::getenv("Z8_DATA_DIR");
  return env && *env ? env : Z8_DATA_DIR;
}

// The recording's first `count` samples, continued by a seeded synthetic wave
// when the file is shorter or missing.
std::vector<std::int32_t> ReadSamples(const fs::path& path, std::size_t count, int seed) {
  std::vector<std::int32_t> out = z8test::ReadSampleFile(path, count);
  for (std::size_t i = out.size(); i < count; ++i)
    out.push_back(static_cast<std::int32_t>(800 * std::sin(0.0063 * double(i) * seed) + double(i % 13)));
  return out;
}

// The archive, the connected module and the examination stored by the benchmarks.
struct Archive {
  Archive() {
    dir = fs::temp_directory_path() / ("z8-archive-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "lock");
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "settings");
    ::setenv("FIREBIRD_LOCK", (dir / "lock").c_str(), 1);
    ::setenv("FIREBIRD_TMP", (dir / "tmp").c_str(), 1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString((dir / "settings").string()));
    SetProgramSecretStore(&secrets);
    z8bench::CopyPatchFiles(dir);

    fs::path file = dir / "bench.fdb";
    FBSettings settings("", 3050, file.string(), "SYSDBA", "masterkey");
    DbCreationHelper helper(settings);
    helper.Start();
    helper.Wait();
    if (!helper.errorText.empty()) throw std::runtime_error(helper.errorText);
    module = std::make_unique<TZ8DataModule>(dir);
    std::string error = module->Connect(settings);
    if (!error.empty()) throw std::runtime_error(error);
    module->LoadReferenceLists(RefAll);
    module->OpenDataSets();
  }
  ~Archive() {
    module->CloseDataSets();
    module->Disconnect();
    module.reset();
    FbShutdown();
    SetProgramSecretStore(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  fs::path dir;
  MemorySecrets secrets;
  std::unique_ptr<TZ8DataModule> module;
};

std::unique_ptr<Archive> archive;

Archive& TheArchive() {
  if (!archive) archive = std::make_unique<Archive>();
  return *archive;
}

std::unique_ptr<Examination> MakeExamination(int patientId) {
  auto exam = std::make_unique<Examination>();
  exam->patient.id = patientId;
  exam->leadSystem = 'S';
  fs::path ecg12 = fs::path(DataDir()) / "ecg12" / "ludb-002";
  const char* files[] = {"1", "2", nullptr, nullptr, nullptr, nullptr, "V1", "V2", "V3", "V4", "V5", "V6"};
  ExaminationEntry* e12 = exam->AddEntry();
  e12->kind = EntryKindLeads12;
  e12->creationDate = exam->creationDate;
  for (int lead = 0; lead < 12; ++lead) {
    if (files[lead]) e12->GetSignal(lead)->samples = ReadSamples(ecg12 / files[lead], 10000, lead + 1);
    std::vector<RefPoint> marks;
    for (int kind = 0; kind < 7; ++kind) marks.emplace_back(kind, 100 + 40 * kind, 0, 0, 0);
    e12->GetQRSData(lead)->complexes.push_back(marks);
    e12->data8.GetPWave(lead)->lead = lead;
  }
  CalcDerivedLeads(exam.get());
  ExaminationEntry* e1 = exam->AddEntry();
  e1->kind = EntryKindSingleLead;
  e1->creationDate = exam->creationDate + 0.001;
  e1->GetSignal(0)->samples = ReadSamples(fs::path(DataDir()) / "ecg1" / "mitdb-100-5min", 300000, 3);
  e1->GetQRSData(0)->complexes.push_back({RefPoint(RP_PBeg, 10, 0, 0, 0), RefPoint(RP_TEnd, 500, 0, 0, 0)});
  return exam;
}

int BenchPatient(TZ8DataModule& m) {
  static int id = 0;
  if (id == 0) {
    Patient p;
    // Last by name: the patient list opens on its first patient, one of the
    // 10,000 with one examination, whatever the store benchmarks left here.
    p.name = "Яковлев Борис";
    p.birthDate = z8::EncodeDate(1960, 1, 1);
    m.AddPatient(p, false);
    id = p.id;
  }
  return id;
}

void BM_StoreExamination(benchmark::State& state) {
  TZ8DataModule& m = *TheArchive().module;
  auto exam = MakeExamination(BenchPatient(m));
  // As the program stores a new examination: the examination row and both
  // entries in one transaction.
  std::vector<int> stored;
  for (auto _ : state) {
    m.StoreNewExamination(*exam);
    stored.push_back(exam->id);
  }
  // The archive goes back to what the patient-list benchmark describes.
  for (int id : stored) m.DeleteExamination(id);
  // Size of the stored sample values of one examination.
  double bytes = 0;
  for (const auto& e : exam->entries)
    for (const auto& [lead, s] : e->signals)
      if (!e->Is12Lead() || lead < 2 || lead > 5)
        bytes += double(TZ8DataModule::CompressSignal(s->samples.data(), s->samples.data() + s->samples.size()).size());
  state.counters["stored_sample_bytes"] = bytes;
}

void BM_LoadExamination(benchmark::State& state) {
  TZ8DataModule& m = *TheArchive().module;
  auto exam = MakeExamination(BenchPatient(m));
  m.AddExamination(*exam);
  m.AddExaminationEntry(*exam, 0);
  m.AddExaminationEntry(*exam, 1);
  for (auto _ : state) {
    std::unique_ptr<Examination> loaded(m.LoadExamination(exam->id, nullptr));
    if (!loaded) state.SkipWithError("the examination did not load");
    benchmark::DoNotOptimize(loaded.get());
  }
  m.DeleteExamination(exam->id);
}

// 10,000 patients, each with one examination of a 12-lead and a single-lead entry.
void FillPatients(TZ8DataModule& m, int count) {
  FbTransaction tr(m.Z8DataBase, FbTransactionKind::Concurrency);
  tr.Start();
  FbStatement patient(m.Z8DataBase, tr,
                      "select * from \"spAddPatient1\"(:PRIVATE_CODE, :NAME, :SEX, :BIRTHDATE, :COUNTRY_ID, :CITY, "
                      ":ADDRESSLINE1, :ADDRESSLINE2, :POSTAL_CODE, :PHONE1, :PHONE2, :MOBILE, :EMAIL)");
  FbStatement exam(m.Z8DataBase, tr,
                   "insert into EXAMINATION (EXAMINATION_ID, PATIENT_ID, LEAD_SYSTEM) "
                   "values (gen_id(GEN_EXAMINATION_ID, 1), :PATIENT_ID, 'S') returning EXAMINATION_ID");
  FbStatement entry(m.Z8DataBase, tr,
                    "insert into EXAMINATION_ENTRY (EXAMINATION_ENTRY_ID, EXAMINATION_ID, METHOD) "
                    "values (gen_id(GEN_EXAMINATION_ENTRY_ID, 1), :EXAMINATION_ID, :METHOD)");
  const char* first[] = {"Иванов", "Петрова", "Сидоров", "Кузнецова", "Смирнов", "Попова", "Волков", "Соколова"};
  for (int i = 0; i < count; ++i) {
    patient.SetString("PRIVATE_CODE", std::to_string(100000 + i));
    patient.SetString("NAME", std::string(first[i % 8]) + " Пациент " + std::to_string(i));
    patient.SetString("SEX", i % 2 ? "F" : "M");
    patient.SetDate("BIRTHDATE", z8::EncodeDate(1930 + i % 70, 1 + i % 12, 1 + i % 28));
    patient.SetString("COUNTRY_ID", "RU");
    patient.SetString("CITY", "Москва");
    patient.SetString("ADDRESSLINE1", "ул. Тверская, " + std::to_string(i % 200));
    patient.SetString("ADDRESSLINE2", "");
    for (const char* f : {"POSTAL_CODE", "PHONE1", "PHONE2", "MOBILE", "EMAIL"}) patient.SetString(f, "");
    patient.Open();
    std::int64_t pid = patient.GetInt64("PATIENT_ID");
    patient.Close();
    exam.SetInt("PATIENT_ID", pid);
    exam.Execute();
    std::int64_t eid = exam.GetInt64("EXAMINATION_ID");
    exam.Close();
    for (int method : {1, 2}) {
      entry.SetInt("EXAMINATION_ID", eid);
      entry.SetInt("METHOD", method);
      entry.Execute();
      entry.Close();
    }
  }
  tr.Commit();
}

void BM_OpenPatientList(benchmark::State& state) {
  TZ8DataModule& m = *TheArchive().module;
  const int wanted = static_cast<int>(state.range(0));
  if (m.CountPatients() < wanted) FillPatients(m, wanted - m.CountPatients());
  for (auto _ : state) {
    m.DataSetPatients.Reopen();
    benchmark::DoNotOptimize(m.DataSetPatients.RecordCount());
  }
  state.counters["patients"] = m.DataSetPatients.RecordCount();
}

void BM_ArchiveFigures(benchmark::State& state) {
  TZ8DataModule& m = *TheArchive().module;
  BenchPatient(m);
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.ReadPatientCount());
    benchmark::DoNotOptimize(m.ReadEntryCount());
  }
}

// A new patient whom the duplicate check finds nobody like.
Patient NobodyLikeHim() {
  Patient p;
  p.name = "Нетакойев Никто";
  p.sex = 'F';
  p.birthDate = z8::EncodeDate(1931, 2, 3);
  return p;
}

void BM_PrecheckNewPatient(benchmark::State& state) {
  TZ8DataModule& m = *TheArchive().module;
  BenchPatient(m);
  const Patient p = NobodyLikeHim();
  for (auto _ : state) benchmark::DoNotOptimize(m.PrecheckPatient(p, 0));
}

void BM_PrecheckNewPatientReadAhead(benchmark::State& state) {
  TZ8DataModule& m = *TheArchive().module;
  BenchPatient(m);
  const Patient p = NobodyLikeHim();
  for (auto _ : state) {
    state.PauseTiming();
    m.PrecheckAhead(p);
    std::this_thread::sleep_for(z8::archive::kAbsenceConfirmedAfter);
    state.ResumeTiming();
    benchmark::DoNotOptimize(m.PrecheckPatient(p, 0));
  }
}

// The reference of storing: the bytes that BM_StoreExamination stores as
// compressed samples, inserted as one blob by plain SQL in one transaction
// (start, insert, commit) into a table of their own.
void BM_StoreReferencePlainBlob(benchmark::State& state) {
  TZ8DataModule& m = *TheArchive().module;
  auto exam = MakeExamination(0);
  std::string bytes;
  for (const auto& e : exam->entries)
    for (const auto& [lead, s] : e->signals)
      if (!e->Is12Lead() || lead < 2 || lead > 5)
        bytes += TZ8DataModule::CompressSignal(s->samples.data(), s->samples.data() + s->samples.size());
  {
    FbTransaction ddl(m.Z8DataBase, FbTransactionKind::Concurrency);
    ddl.Start();
    FbExecuteImmediate(ddl, "recreate table BENCH_BLOB (ID integer not null, DATA blob sub_type 0)");
    ddl.Commit();
  }
  int id = 0;
  for (auto _ : state) {
    FbTransaction tr(m.Z8DataBase, FbTransactionKind::Concurrency);
    tr.Start();
    FbStatement insert(m.Z8DataBase, tr, "insert into BENCH_BLOB (ID, DATA) values (:ID, :DATA)");
    insert.SetInt("ID", ++id);
    insert.SetBlob("DATA", bytes);
    insert.Execute();
    tr.Commit();
  }
  state.counters["blob_bytes"] = double(bytes.size());
}

// The reference of the patient list: a plain select of the same patients by
// name, every row fetched and every field read.
void BM_PatientListReferencePlainSelect(benchmark::State& state) {
  TZ8DataModule& m = *TheArchive().module;
  const int wanted = static_cast<int>(state.range(0));
  if (m.CountPatients() < wanted) FillPatients(m, wanted - m.CountPatients());
  int rows = 0;
  for (auto _ : state) {
    FbTransaction tr(m.Z8DataBase, FbTransactionKind::ReadCommitted, true);
    FbStatement q(m.Z8DataBase, tr,
                  "select PATIENT_ID, PRIVATE_CODE, NAME, SEX, BIRTHDATE, CITY, ADDRESSLINE1, ADDRESSLINE2 "
                  "from PATIENT order by NAME");
    rows = 0;
    for (q.Open(); !q.Eof(); q.Next(), ++rows) {
      benchmark::DoNotOptimize(q.GetInt64(0));
      for (int f : {1, 2, 3, 5, 6, 7}) benchmark::DoNotOptimize(q.GetString(f));
      benchmark::DoNotOptimize(q.GetDateTime(4));
    }
    q.Close();
    tr.Commit();
  }
  state.counters["patients"] = rows;
}

}  // namespace

BENCHMARK(BM_StoreReferencePlainBlob)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatientListReferencePlainSelect)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreExamination)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadExamination)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPatientList)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveFigures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrecheckNewPatient)->Unit(benchmark::kMillisecond);
// Each iteration waits out the pause untimed: a fixed count keeps the run short.
BENCHMARK(BM_PrecheckNewPatientReadAhead)->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  z8bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  z8bench::PrintTable(reporter,
                      {{"store one examination (12-lead + 5-min)", "BM_StoreExamination",
                        "the same bytes as one blob, one transaction", "BM_StoreReferencePlainBlob", 0, 1.3},
                       {"open the patient list of 10,000 patients", "BM_OpenPatientList",
                        "plain select of the patients by name", "BM_PatientListReferencePlainSelect", 0, 2.5}});
  benchmark::Shutdown();
  archive.reset();
  return z8bench::ExitStatus(reporter);
}
