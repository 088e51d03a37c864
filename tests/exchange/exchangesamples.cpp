/*
 * Builds two patients with one examination each in memory and, in a separate step, stores them
 * through the archive's data module. MakeExchangeSamples reads recorded samples, derives the leads
 * that have no file, stamps the creation times and then measures both recorded entries, keeping a
 * one-line account of the result. StoreExchangeSamples pairs patient and examination by index, so
 * both vectors must keep the same length and order. Each patient goes in before its examination,
 * and that before its entries.
 */
#include "tests/exchange/exchangesamples.h"

#include "archive/derivedleads.h"
#include "archive/z8datamodule.h"
#include "measure/measz8.h"
#include "model/datetime.h"
#include "resources/stringtable.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/support/recordings.h"

namespace fs = std::filesystem;

namespace z8test {

namespace {

// The measurement worker's body as the review subsystem runs it.
int Measure(Examination& exam, int entry) {
  int status = 0, done = 0;
  TMeasZ8 m(exam, entry);
  if (exam.entries[std::size_t(entry)]->Is12Lead())
    m.Z8_ECG_12(&ProgramStringTable(), nullptr, status, done, MM_Full);
  else
    m.Z8_ECG_1(&ProgramStringTable(), status, done, MM_Full);
  return status;
}

}  // namespace

// Dates count in days, so entry i lies i * 60 / 86400 of a day after `when`: with 09:30:15, entry
// 0 gets 09:30:15 and entry 1 gets 09:31:15.
void WholeSeconds(Examination& exam, double when) {
  exam.creationDate = when;
  for (std::size_t i = 0; i < exam.entries.size(); ++i) exam.entries[i]->creationDate = when + double(i) * 60 / 86400;
}

bool ExchangeRecordingsPresent(const fs::path& dataDir) {
  return fs::exists(dataDir / "ecg12" / "ludb-002") && fs::exists(dataDir / "ecg1" / "mitdb-100-5min");
}

ExchangeSamples MakeExchangeSamples(const fs::path& dataDir) {
  ExchangeSamples out;
  Patient first;
  first.name = "Обменов Олег Олегович";
  first.privateCode = "П-0042";
  first.sex = 'M';
  first.birthDate = z8::EncodeDate(1958, 4, 12);
  first.address = {"RU", "Москва", "ул. \"Сердечная\", д. 7 <корп. 2>", "кв. 15 & 16", "123456"};
  first.contact = {"+7 495 123-45-67", "", "+7 916 000-11-22", "o.obmenov@example.ru"};

  auto measured = std::make_unique<Examination>();
  measured->leadSystem = 'S';
  measured->diagnose = "ИБС";
  measured->comment = "O'Brien <кардио> & Co";
  measured->conclusion = "Заключение врача\r\nвторая строка";
  ExaminationEntry* e12 = measured->AddEntry();
  e12->kind = EntryKindLeads12;
  e12->systPressure = 135;
  e12->diastPressure = 85;
  const fs::path folder = dataDir / "ecg12" / "ludb-002";
  // The index is the lead number. The four nulls, leads 2 to 5, are skipped by the loop and left
  // to CalcDerivedLeads, which therefore has to run after it.
  const char* files[] = {"1", "2", nullptr, nullptr, nullptr, nullptr, "V1", "V2", "V3", "V4", "V5", "V6"};
  for (int lead = 0; lead < 12; ++lead)
    if (files[lead]) e12->GetSignal(lead)->samples = ReadSampleFile(folder / files[lead], 10000);
  CalcDerivedLeads(measured.get());
  ExaminationEntry* e1 = measured->AddEntry();
  e1->kind = EntryKindSingleLead;
  e1->GetSignal(0)->samples = ReadSampleFile(dataDir / "ecg1" / "mitdb-100-5min", 120000);
  e1->GetSignal(0)->SetName("II");
  e1->GetSignal(0)->status = StatusMainsFilter;
  WholeSeconds(*measured, z8::EncodeDate(2026, 12, 1) + z8::EncodeTime(9, 30, 15));
  // Measured only now, when both entries have their samples, derived leads and times; the heart
  // rates below are read from what this leaves in data7.
  const int status12 = Measure(*measured, 0);
  const int status1 = Measure(*measured, 1);
  out.measurement = "ludb-002: status " + std::to_string(status12) + ", HR " + std::to_string(e12->data7.HR7) +
                    "; mitdb-100 (2 min): status " + std::to_string(status1) + ", HR " +
                    std::to_string(e1->data7.HR7);

  Patient second;
  second.name = "Вторая Вера";
  second.sex = 'F';
  second.birthDate = z8::EncodeDate(1971, 5, 17);
  auto synthetic = SyntheticExamination('A', 0, 2000, 3000);
  WholeSeconds(*synthetic, z8::EncodeDate(2025, 7, 4) + z8::EncodeTime(16, 45, 0));

  out.patients = {first, second};
  out.examinations.push_back(std::move(measured));
  out.examinations.push_back(std::move(synthetic));
  return out;
}

void StoreExchangeSamples(TZ8DataModule& module, ExchangeSamples& samples) {
  for (std::size_t k = 0; k < samples.patients.size(); ++k) {
    Patient& p = samples.patients[k];
    // Clearing the id makes a repeated call with the same samples store new patients, as the
    // benchmark's loop does.
    p.id = 0;
    module.AddPatient(p, false);
    Examination& exam = *samples.examinations[k];
    exam.SetPatient(p);
    module.AddExamination(exam);
    for (std::size_t i = 0; i < exam.entries.size(); ++i) module.AddExaminationEntry(exam, int(i));
  }
}

}  // namespace z8test
