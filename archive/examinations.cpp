// Archive API of the data module: examinations and their entries with the
// reference marks, P waves and compressed samples of each lead; re-measurement
// of a stored entry; counts; the stored sample layout.

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "archive/archivefault.h"
#include "archive/archivetext.h"
#include "archive/archivewrite.h"
#include "archive/rowread.h"
#include "archive/signalcompression.h"
#include "archive/z8datamodule.h"
#include "resources/z8res.h"

using z8::archive::RequireArchiveText;

namespace {

constexpr int kMeasureSuccess = 1;  // MeasureResult: the measurement succeeded

const char kEntryValues[] =
    ":METHOD, :AP_SYST, :AP_DYAST, :HR, :HR7, :HR8, :QT_T, :DQT_T, :DQRS_T, :DQT_TIME_T, :DTPTE_T, :DJT_T, :ASR, "
    ":DC, :AC, :FQRS, :ALPHAQRS_T, :T_ONSET, :T_SLOPE, :VAR_T_AMP, :VAR_T_DUR, :CONCLUSION, :CONCLUSION7, "
    ":CONCLUSION8, :P_AMP_2, :IAB, :P_DISP, :P_TFV_V1, :P_ALPHA, :PR_T, :MVP_SCORE, :VAR_PR, :POINCARE";

// The entry's own values, from METHOD to POINCARE.
void BindEntryValues(FbStatement& q, const ExaminationEntry& e) {
  const EntryData7& d7 = e.data7;
  const EntryData8& d8 = e.data8;
  q.SetInt("METHOD", e.Is12Lead() ? 1 : 2);
  q.SetInt("AP_SYST", e.systPressure);
  q.SetInt("AP_DYAST", e.diastPressure);
  q.SetInt("HR", d7.HR7);
  q.SetInt("HR7", d7.HR7);
  q.SetInt("HR8", d8.HR8);
  q.SetInt("QT_T", d7.QT_T);
  q.SetInt("DQT_T", d7.DQT_T);
  q.SetInt("DQRS_T", d7.DQRS_T);
  q.SetInt("DQT_TIME_T", d7.DQT_TIME_T);
  q.SetInt("DTPTE_T", d7.DTPTE_T);
  q.SetInt("DJT_T", d7.DJT_T);
  q.SetDouble("ASR", z8::NotDefinedF);
  q.SetDouble("DC", d7.DC);
  q.SetDouble("AC", d7.AC);
  q.SetInt("FQRS", d7.FQRS);
  q.SetInt("ALPHAQRS_T", d7.ALPHAQRS_T);
  q.SetDouble("T_ONSET", d7.T_ONSET);
  q.SetDouble("T_SLOPE", d7.T_SLOPE);
  q.SetInt("VAR_T_AMP", d7.VAR_T_AMP);
  q.SetInt("VAR_T_DUR", d7.VAR_T_DUR);
  q.SetTextBlob("CONCLUSION", d7.CONCLUSION7);
  q.SetTextBlob("CONCLUSION7", d7.CONCLUSION7);
  q.SetTextBlob("CONCLUSION8", d8.CONCLUSION8);
  q.SetInt("P_AMP_2", d8.P_AMP_2);
  q.SetInt("IAB", d8.IAB);
  q.SetInt("P_DISP", d8.P_DISP);
  q.SetDouble("P_TFV_V1", d8.P_TFV_V1);
  q.SetInt("P_ALPHA", d8.P_ALPHA);
  q.SetInt("PR_T", d8.PR_T);
  q.SetInt("MVP_SCORE", d8.MVP_SCORE);
  q.SetInt("VAR_PR", d8.VAR_PR);
  q.SetDouble("POINCARE", d8.POINCARE);
}

// The position of the lead's averaged-complex mark of that kind. Marks are
// found by kind: a single-lead complex holds them at other places than a
// 12-lead one, and one loaded from the archive holds fewer.
int MarkPosition(ExaminationEntry& e, int lead, RefPointKind kind) {
  QRSData* q = e.GetQRSData(lead);
  if (q->complexes.empty()) return NotDefined;
  for (const RefPoint& r : q->complexes.front())
    if (r.kind == kind) return r.position;
  return NotDefined;
}

void BindMarks(FbStatement& q, ExaminationEntry& e, int lead) {
  q.SetInt("PBEG", MarkPosition(e, lead, RP_PBeg));
  q.SetInt("PEND", MarkPosition(e, lead, RP_PEnd));
  q.SetInt("QWAVE", MarkPosition(e, lead, RP_QRSBeg));
  q.SetInt("TEND", MarkPosition(e, lead, RP_TEnd));
}

void BindPWave(FbStatement& q, const PWave& w, int leadNumber) {
  q.SetInt("LEAD_NUMB", leadNumber);
  q.SetInt("P_AMP_1", w.amp1);
  q.SetInt("P_DUR_1", w.dur1);
  q.SetInt("P_AMP_2", w.amp2);
  q.SetInt("P_DUR_2", w.dur2);
}

void BindExamination(FbStatement& q, const Examination& exam) {
  if (exam.doctor.id != 0)
    q.SetInt(Z8res::_arg_DOCTOR_ID, exam.doctor.id);
  else
    q.SetNull(Z8res::_arg_DOCTOR_ID);
  q.SetInt("ANAMNESIS_PROBLEM", NotDefined);
  q.SetString("DIAGNOSE", exam.diagnose);
  q.SetString("COMMENT", exam.comment);
  q.SetTextBlob("CONCLUSION", exam.conclusion);
}

// DIAGNOSE and COMMENT are VARCHAR(45); the conclusions are text blobs.
void RequireExaminationTexts(const Examination& exam) {
  RequireArchiveText(exam.diagnose, 45, ArchiveText::FieldDiagnose);
  RequireArchiveText(exam.comment, 45, ArchiveText::FieldComment);
  RequireArchiveText(exam.conclusion, 0, ArchiveText::FieldConclusion);
}

void RequireEntryTexts(const ExaminationEntry& e) {
  RequireArchiveText(e.data7.CONCLUSION7, 0, ArchiveText::FieldEntryConclusion);
  RequireArchiveText(e.data8.CONCLUSION8, 0, ArchiveText::FieldEntryConclusion);
}

}  // namespace

bool StoresSignal(char leadSystem, bool twelveLeads, int lead) {
  if (!twelveLeads) return lead == 0;
  switch (leadSystem) {
    case 'S': return lead == 0 || lead == 1 || (lead >= 6 && lead <= 11);
    case 'A': return lead == 0 || lead == 1 || lead == 3 || lead == 4;
    default: return true;
  }
}

TZ8DataModule::WriteScope::WriteScope(FbTransaction& rw, TZ8DataModule* module) : rw_(rw), module_(module) {
  if (rw_.Active()) throw FbError("start write transaction", rw_.Database().DatabaseName(), "one is already open");
  if (module_) {
    // Asked while the server answers: a cut commit needs it to be settled.
    module_->addedInWrite_ = CutWrite{rw_.Database().Identity(), {}, {}, {}};
  }
  rw_.Start();
}

TZ8DataModule::WriteScope::~WriteScope() {
  if (!open_) return;
  try {
    rw_.Rollback();
  } catch (const FbError&) {
    // Leaving on an error already: that error is the one the caller reports.
  }
  if (module_) module_->LoseIfBroken();
}

void TZ8DataModule::WriteScope::Commit() {
  try {
    rw_.Commit();
  } catch (const FbError& e) {
    if (module_ && z8::archive::CommitOutcomeUnknown(e)) module_->NoteCutWrite();
    if (module_) module_->LoseIfBroken();
    throw;
  }
  open_ = false;
}

void TZ8DataModule::NoteCutWrite() {
  // A write that added nothing leaves no copy behind, whatever became of it.
  if (addedInWrite_.patients.empty() && addedInWrite_.examinations.empty() && addedInWrite_.entries.empty() &&
      addedInWrite_.mergedFrom == 0)
    return;
  cutWrites_.push_back(addedInWrite_);
}

namespace {

bool Holds(const std::vector<int>& ids, int id) { return id != 0 && std::find(ids.begin(), ids.end(), id) != ids.end(); }

bool Added(const TZ8DataModule::CutWrite& w, int patientId, int examId, const std::vector<int>& entryIds) {
  if (Holds(w.patients, patientId) || Holds(w.examinations, examId)) return true;
  if (patientId != 0 && w.mergedFrom == patientId) return true;
  for (int id : entryIds)
    if (Holds(w.entries, id)) return true;
  return false;
}

}  // namespace

bool TZ8DataModule::HasCutWrite(int patientId, int examId, const std::vector<int>& entryIds) const {
  for (const CutWrite& w : cutWrites_)
    if (Added(w, patientId, examId, entryIds)) return true;
  return false;
}

std::optional<TZ8DataModule::CutWriteState> TZ8DataModule::SettleCutWrite(int patientId, int examId,
                                                                            const std::vector<int>& entryIds) {
  auto it = std::find_if(cutWrites_.begin(), cutWrites_.end(),
                         [&](const CutWrite& w) { return Added(w, patientId, examId, entryIds); });
  if (it == cutWrites_.end()) return std::nullopt;
  CutWriteState state{CutWriteOutcome::Unknown, *it};
  if (!Connected()) return state;
  // Its own transaction: the engine reads the monitoring tables once per
  // transaction, and the read-only one of the module lives long.
  FbTransaction look(Z8DataBase, FbTransactionKind::ReadCommitted);
  look.Start();
  // While the server holds the cut connection, a commit it has not read yet may still come.
  if (z8::archive::ConnectionOnServer(Z8DataBase, look, it->connection)) {
    look.Commit();
    return state;
  }
  // All of the write or nothing of it: one of its rows tells; of a merge, the
  // patient it deleted. A row not found is read again in a snapshot started
  // after the cut connection was found gone: its commit is in that one.
  using z8::archive::RowThere;
  bool stored;
  if (it->mergedFrom != 0)
    stored = !RowThere(Z8DataBase, look, "PATIENT", "PATIENT_ID", it->mergedFrom);
  else if (!it->examinations.empty())
    stored = RowThere(Z8DataBase, look, "EXAMINATION", "EXAMINATION_ID", it->examinations.front());
  else if (!it->entries.empty())
    stored = RowThere(Z8DataBase, look, "EXAMINATION_ENTRY", "EXAMINATION_ENTRY_ID", it->entries.front());
  else
    stored = RowThere(Z8DataBase, look, "PATIENT", "PATIENT_ID", it->patients.front());
  look.Commit();
  state.outcome = stored ? CutWriteOutcome::Stored : CutWriteOutcome::NotStored;
  cutWrites_.erase(it);
  return state;
}

void TZ8DataModule::StoreNewExamination(Examination& exam) {
  RequireExaminationTexts(exam);
  for (const auto& e : exam.entries)
    if (e) RequireEntryTexts(*e);
  // Nothing of it is in the archive: no id may suggest otherwise.
  const auto forget = [&] {
    exam.id = 0;
    for (const auto& e : exam.entries)
      if (e) e->id = 0;
  };
  try {
    WriteScope scope = BeginWrite();
    AddExamination(exam);
    for (std::size_t i = 0; i < exam.entries.size(); ++i)
      if (exam.entries[i]) AddExaminationEntry(exam, static_cast<int>(i));
    scope.Commit();
  } catch (const std::exception& e) {
    // A commit the network cut may be stored: the ids tell the server's answer later.
    if (!z8::archive::CommitOutcomeUnknown(e)) forget();
    throw;
  } catch (...) {
    forget();
    throw;
  }
}

void TZ8DataModule::AddExamination(Examination& exam) {
  RequireExaminationTexts(exam);
  int newId = 0;
  InWriteTransaction(TransactionRW, [&] {
    // The patient's row is taken first: the examination's key waits on a row
    // another workstation holds and then goes on, and its entries' count
    // would wait on it again - two lock time-outs before "held".
    try {
      FbStatement lock(Z8DataBase, TransactionRW,
                       "select PATIENT_ID from PATIENT where PATIENT_ID = :PATIENT_ID with lock");
      lock.SetInt(Z8res::_arg_PATIENT_ID, exam.patient.id);
      lock.Open();
      lock.Close();
    } catch (const FbError& e) {
      // Taking the row asks the right to change patients: a user granted
      // examinations alone adds them as before, and is refused what he may not do.
      if (z8::archive::FaultOf(e) != z8::archive::ArchiveFault::NoPrivilege) throw;
    }
    FbStatement q(Z8DataBase, TransactionRW,
                  "select * from \"spAddExamination1\"(:PATIENT_ID, :CREATION_DATE, :LEAD_SYSTEM, :DOCTOR_ID, "
                  ":ANAMNESIS_PROBLEM, :DIAGNOSE, :COMMENT, :CONCLUSION)");
    q.SetInt(Z8res::_arg_PATIENT_ID, exam.patient.id);
    q.SetDateTime("CREATION_DATE", exam.creationDate);
    q.SetString("LEAD_SYSTEM", std::string(1, exam.leadSystem));
    BindExamination(q, exam);
    q.Open();
    newId = q.GetInt(Z8res::_arg_EXAM_ID);
    q.Close();
  });
  if (TransactionRW.Active()) addedInWrite_.examinations.push_back(newId);
  exam.id = newId;
}

void TZ8DataModule::ModifyExamination(Examination& exam) {
  RequireExaminationTexts(exam);
  InWriteTransaction(TransactionRW, [&] {
    FbStatement q(Z8DataBase, TransactionRW,
                  "execute procedure \"spModifyExamination\"(:EXAMINATION_ID, :DOCTOR_ID, :ANAMNESIS_PROBLEM, "
                  ":DIAGNOSE, :COMMENT, :CONCLUSION)");
    q.SetInt(Z8res::_arg_EXAM_ID, exam.id);
    BindExamination(q, exam);
    q.Execute();
    q.Close();
  });
}

void TZ8DataModule::AddExaminationEntry(Examination& exam, int index) {
  if (index < 0 || std::size_t(index) >= exam.entries.size()) return;
  ExaminationEntry& entry = *exam.entries[std::size_t(index)];
  RequireEntryTexts(entry);
  const bool twelve = entry.Is12Lead();
  const int leads = twelve ? 12 : 1;
  // The stored leads are compressed together, before the transaction starts:
  // the chunks of all of them keep the same threads busy, and the archive is
  // not held open while they run.
  std::vector<const Signal*> stored;
  std::vector<z8::SampleRange> ranges;
  for (const auto& [lead, s] : entry.signals) {
    if (!StoresSignal(exam.leadSystem, twelve, lead)) continue;
    stored.push_back(s.get());
    ranges.push_back({s->samples.data(), s->samples.data() + s->samples.size()});
  }
  const std::vector<std::string> values = z8::CompressSampleRanges(ranges);
  int newId = 0;
  InWriteTransaction(TransactionRW, [&] {
    FbStatement q(Z8DataBase, TransactionRW,
                  std::string("execute procedure \"spAddExaminationEntry\"(:EXAMINATION_ID, :CREATION_DATE, ") +
                      kEntryValues + ")");
    q.SetInt(Z8res::_arg_EXAM_ID, exam.id);
    q.SetDateTime("CREATION_DATE", entry.creationDate);
    BindEntryValues(q, entry);
    q.Execute();
    newId = q.GetInt(Z8res::_arg_ENTRY_ID);
    q.Close();

    // One row per lead, in lead order: the archive keeps no lead number with them.
    FbStatement marks(Z8DataBase, TransactionRW,
                      "execute procedure \"spAddRefPoints\"(:EXAMINATION_ENTRY_ID, :PBEG, :PEND, :QWAVE, :TEND)");
    marks.SetInt(Z8res::_arg_ENTRY_ID, newId);
    for (int lead = 0; lead < leads; ++lead) {
      BindMarks(marks, entry, lead);
      marks.Execute();
      marks.Close();
    }

    FbStatement waves(Z8DataBase, TransactionRW,
                      "execute procedure \"spAdd_P_Wave\"(:EXAMINATION_ENTRY_ID, :LEAD_NUMB, :P_AMP_1, :P_DUR_1, "
                      ":P_AMP_2, :P_DUR_2)");
    waves.SetInt(Z8res::_arg_ENTRY_ID, newId);
    for (int lead = 0; lead < leads; ++lead) {
      BindPWave(waves, *entry.data8.GetPWave(lead), lead);
      waves.Execute();
      waves.Close();
    }

    FbStatement signal(Z8DataBase, TransactionRW,
                       "execute procedure \"spAddSignal\"(:EXAMINATION_ENTRY_ID, :NAME, :SAMPLING, :ECG, "
                       ":SAMPLE_LENGTH, :STATUS)");
    signal.SetInt(Z8res::_arg_ENTRY_ID, newId);
    for (std::size_t k = 0; k < stored.size(); ++k) {
      const Signal* s = stored[k];
      signal.SetString(Z8res::_arg_Name, s->name);
      signal.SetInt("SAMPLING", s->sampling);
      signal.SetInt("STATUS", s->status);
      signal.SetInt("SAMPLE_LENGTH", static_cast<std::int64_t>(s->samples.size()));
      signal.SetBlob("ECG", values[k]);
      signal.Execute();
      signal.Close();
    }
  });
  if (TransactionRW.Active()) addedInWrite_.entries.push_back(newId);
  entry.id = newId;
}

void TZ8DataModule::ModifyExaminationEntry(Examination& exam, int index) {
  if (index < 0 || std::size_t(index) >= exam.entries.size()) return;
  ExaminationEntry& entry = *exam.entries[std::size_t(index)];
  RequireEntryTexts(entry);
  InWriteTransaction(TransactionRW, [&] {
    FbStatement q(Z8DataBase, TransactionRW,
                  std::string("execute procedure \"spModifyExaminationEntry\"(:EXAMINATION_ENTRY_ID, ") + kEntryValues +
                      ")");
    q.SetInt(Z8res::_arg_ENTRY_ID, entry.id);
    BindEntryValues(q, entry);
    q.Execute();
    q.Close();
    UpdateMarksAndPWaves(entry);
  });
}

// Rewrites the stored reference-mark and P-wave rows of an entry (inside the
// caller's write transaction). Both kinds of row are matched to leads by their
// order, as the loader reads them and as AddExaminationEntry writes them; a
// P-wave row takes the lead number its P wave carries, or keeps its place in
// the order when that P wave has none (a lead the measurement did not reach),
// so that no row loses the number the archive's lists select it by.
void TZ8DataModule::UpdateMarksAndPWaves(ExaminationEntry& entry) {
  std::vector<std::int64_t> markIds;
  {
    FbStatement get(Z8DataBase, TransactionRW, "select * from \"spGetRefPoints\"(:EXAMINATION_ENTRY_ID)");
    get.SetInt(Z8res::_arg_ENTRY_ID, entry.id);
    for (get.Open(); !get.Eof(); get.Next()) markIds.push_back(get.GetInt64(Z8res::_arg_REFPOINTS_ID));
    get.Close();
  }
  FbStatement marks(Z8DataBase, TransactionRW,
                    "execute procedure \"spModifyRefPoints\"(:EXAMINATION_ENTRY_ID, :REFPOINTS_ID, :PBEG, :PEND, "
                    ":QWAVE, :TEND)");
  marks.SetInt(Z8res::_arg_ENTRY_ID, entry.id);
  for (std::size_t k = 0; k < markIds.size(); ++k) {
    marks.SetInt(Z8res::_arg_REFPOINTS_ID, markIds[k]);
    BindMarks(marks, entry, static_cast<int>(k));
    marks.Execute();
    marks.Close();
  }

  std::vector<std::int64_t> waveRows;
  {
    FbStatement get(Z8DataBase, TransactionRW, "select * from \"spGet_P_Wave\"(:EXAMINATION_ENTRY_ID)");
    get.SetInt(Z8res::_arg_ENTRY_ID, entry.id);
    for (get.Open(); !get.Eof(); get.Next()) waveRows.push_back(get.GetInt64(Z8res::_arg_P_WAVE_ID));
    get.Close();
  }
  if (waveRows.empty()) {
    if (!entry.Is12Lead()) return;
    FbStatement add(Z8DataBase, TransactionRW,
                    "execute procedure \"spAdd_P_Wave\"(:EXAMINATION_ENTRY_ID, :LEAD_NUMB, :P_AMP_1, :P_DUR_1, "
                    ":P_AMP_2, :P_DUR_2)");
    add.SetInt(Z8res::_arg_ENTRY_ID, entry.id);
    for (int lead = 0; lead < 12; ++lead) {
      BindPWave(add, *entry.data8.GetPWave(lead), lead);
      add.Execute();
      add.Close();
    }
    return;
  }
  FbStatement waves(Z8DataBase, TransactionRW,
                    "execute procedure \"spModify_P_Wave\"(:EXAMINATION_ENTRY_ID, :P_WAVE_ID, :LEAD_NUMB, :P_AMP_1, "
                    ":P_DUR_1, :P_AMP_2, :P_DUR_2)");
  waves.SetInt(Z8res::_arg_ENTRY_ID, entry.id);
  for (std::size_t k = 0; k < waveRows.size(); ++k) {
    const PWave& wave = *entry.data8.GetPWave(static_cast<int>(k));
    waves.SetInt(Z8res::_arg_P_WAVE_ID, waveRows[k]);
    BindPWave(waves, wave, wave.lead >= 0 && wave.lead < 12 ? wave.lead : static_cast<int>(k));
    waves.Execute();
    waves.Close();
  }
}

void TZ8DataModule::DeleteExaminationEntry(int entryId) {
  InWriteTransaction(TransactionRW, [&] {
    FbStatement q(Z8DataBase, TransactionRW, "execute procedure \"spDeleteExaminationEntry\"(:EXAMINATION_ENTRY_ID)");
    q.SetInt(Z8res::_arg_ENTRY_ID, entryId);
    q.Execute();
    q.Close();
  });
}

void TZ8DataModule::DeleteExamination(int examId) {
  InWriteTransaction(TransactionRW, [&] {
    FbStatement q(Z8DataBase, TransactionRW, "execute procedure \"spDeleteExamination\"(:EXAMINATION_ID)");
    q.SetInt(Z8res::_arg_EXAM_ID, examId);
    q.Execute();
    q.Close();
  });
}

void TZ8DataModule::SetEntrySignalsStatus(int entryId, int status) {
  // The recording options follow a save that has already succeeded: a failure
  // here is reported, and the caller's work goes on.
  try {
    InWriteTransaction(TransactionRW, [&] {
      FbStatement q(Z8DataBase, TransactionRW,
                    "update SIGNAL set STATUS = :STATUS where EXAMINATION_ENTRY_ID = :EXAMINATION_ENTRY_ID");
      q.SetInt("STATUS", status);
      q.SetInt(Z8res::_arg_ENTRY_ID, entryId);
      q.Execute();
      q.Close();
    });
  } catch (const FbError& e) {
    // A lost server is the save's: its write cannot go on, and the save tells it.
    if (z8::archive::FaultOf(e) == z8::archive::ArchiveFault::ServerLost) throw;
    ShowArchiveError(e.what());
  }
}

void TZ8DataModule::RemeasureEntry(Examination* exam, int index) {
  if (!exam || index < 0 || std::size_t(index) >= exam->entries.size()) return;
  if (!entryMeasurement_) return;
  MeasureOutcome outcome = entryMeasurement_->Measure(*exam, index);
  if (outcome.status != kMeasureSuccess) {
    // The entry in memory holds what the refused run left; the stored one stays.
    // A status without a text of its own has no reason to give: "Отказ от
    // измерений : " alone would tell the user nothing.
    if (ui_ && !outcome.errorText.empty()) ui_->ShowError(Z8res::_NoMeasure.Text() + outcome.errorText, 0);
    return;
  }
  ModifyExaminationEntry(*exam, index);
}

namespace {

// In a snapshot: read committed, a count met rows that another workstation's
// transaction committed halfway through it (a patient stored and another
// deleted together) and told a number the archive never held. No kind of
// snapshot is kept whole either while a third connection commits
// (rowread.h), so a reading can be short by a miss of the engine's; it is
// believed once a reading after the pause agrees (CountReadings).
int ReadCount(FbDatabase& db, const char* sql) {
  return z8::archive::InSnapshot(db, [&](FbTransaction& snapshot) {
    FbStatement q(db, snapshot, sql);
    q.Open();
    const int count = q.Eof() || q.IsNull(0) ? 0 : q.GetInt(0);
    q.Close();
    return count;
  });
}

int CountRows(FbDatabase& db, const char* sql) {
  z8::archive::CountReadings readings(ReadCount(db, sql));
  while (!readings.Settled()) {
    std::this_thread::sleep_for(z8::archive::kAbsenceConfirmedAfter);
    readings.Add(ReadCount(db, sql));
  }
  return static_cast<int>(readings.Value());
}

// The tally where the archive keeps one: a short read however many patients.
const char* PatientCountSelect(bool tally) {
  return tally ? "select SUM(AMOUNT) from PATIENT_TALLY" : "SELECT COUNT(*) FROM PATIENT";
}

constexpr char kEntryCountSelect[] = "SELECT COUNT(*) FROM EXAMINATION_ENTRY";

}  // namespace

int TZ8DataModule::CountPatients() { return CountRows(Z8DataBase, PatientCountSelect(patientTally_)); }

int TZ8DataModule::CountEntries() { return CountRows(Z8DataBase, kEntryCountSelect); }

int TZ8DataModule::ReadPatientCount() { return ReadCount(Z8DataBase, PatientCountSelect(patientTally_)); }

int TZ8DataModule::ReadEntryCount() { return ReadCount(Z8DataBase, kEntryCountSelect); }

void TZ8DataModule::GetExaminationIds(int patientId, std::vector<int>& ids) {
  // In a snapshot: read committed may pass over an examination that another
  // workstation's save updates right then, and the export would leave it out.
  ids = z8::archive::InSnapshot(Z8DataBase, [&](FbTransaction& tr) {
    std::vector<int> found;
    FbStatement q(Z8DataBase, tr, "select EXAMINATION_ID from EXAMINATION where PATIENT_ID = :PATIENT_ID");
    q.SetInt(Z8res::_arg_PATIENT_ID, patientId);
    for (q.Open(); !q.Eof(); q.Next()) found.push_back(q.GetInt(Z8res::_arg_EXAM_ID));
    q.Close();
    return found;
  });
}

int TZ8DataModule::FindSameExamination(const Examination& exam) {
  std::vector<int> wanted;
  for (const auto& e : exam.entries)
    if (e) wanted.push_back(e->Is12Lead() ? 1 : 2);
  std::sort(wanted.begin(), wanted.end());
  // Times are kept to the ten-thousandth of a second; the one asked about may
  // carry whole seconds only (as an exchange file does).
  const double second = 1.0 / 86400.0;
  const double from = std::floor(exam.creationDate / second + 1e-6) * second;
  // In a snapshot: an entry passed over would make a stored examination look
  // unlike the one asked about, and it would be stored twice.
  std::map<int, std::vector<int>> found = z8::archive::InSnapshot(Z8DataBase, [&](FbTransaction& tr) {
    FbStatement q(Z8DataBase, tr,
                  "select EX.EXAMINATION_ID, EN.METHOD from EXAMINATION EX "
                  "left join EXAMINATION_ENTRY EN on EN.EXAMINATION_ID = EX.EXAMINATION_ID "
                  "where EX.PATIENT_ID = :PATIENT_ID and EX.CREATION_DATE >= :FROM_DATE and EX.CREATION_DATE < :TO_DATE "
                  "order by EX.EXAMINATION_ID");
    q.SetInt(Z8res::_arg_PATIENT_ID, exam.patient.id);
    q.SetDateTime("FROM_DATE", from);
    q.SetDateTime("TO_DATE", from + second);
    std::map<int, std::vector<int>> rows;
    for (q.Open(); !q.Eof(); q.Next()) {
      std::vector<int>& methods = rows[q.GetInt(0)];
      if (!q.IsNull(1)) methods.push_back(q.GetInt(1));
    }
    q.Close();
    return rows;
  });
  for (auto& [id, methods] : found) {
    std::sort(methods.begin(), methods.end());
    if (methods == wanted) return id;
  }
  return 0;
}

// ---- Stored sample compression -------------------------------------------------

std::string TZ8DataModule::CompressSignal(const std::int32_t* first, const std::int32_t* last) {
  return z8::CompressSamples(first, last);
}

void TZ8DataModule::DecompressSignal(std::string_view stored, Signal& signal) { z8::DecompressSignal(stored, signal); }

TZ8DataModule::RecompressSummary TZ8DataModule::RecompressAllSignals() {
  RecompressSummary summary;
  // Read committed, a signal that another workstation's save updates right
  // then may be passed over: left out of the list it would stay unconverted,
  // read by its key it would count as damaged. A snapshot passes one over
  // far more seldom, but it does (rowread.h): under two committing
  // connections 2 lists of some 100,000 held none of the 9 signals that the
  // other connection kept updating. So the list is read twice, in snapshots
  // the pause that outlasts the engine's misses apart, and a signal in either
  // is read by its key (one deleted meanwhile is found gone there).
  const auto list = [&] {
    return z8::archive::InSnapshot(Z8DataBase, [&](FbTransaction& tr) {
      std::vector<std::int64_t> all;
      FbStatement q(Z8DataBase, tr, "select SIGNAL_ID from SIGNAL");
      for (q.Open(); !q.Eof(); q.Next()) all.push_back(q.GetInt64(Z8res::_arg_SIGNAL_ID));
      q.Close();
      return all;
    });
  };
  std::vector<std::int64_t> ids = list();
  std::this_thread::sleep_for(z8::archive::kAbsenceConfirmedAfter);
  const std::vector<std::int64_t> again = list();
  ids.insert(ids.end(), again.begin(), again.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (signalsListedForTests) signalsListedForTests();
  const char* const kReadSignal = "select ECG, SAMPLE_LENGTH from SIGNAL where SIGNAL_ID = :SIGNAL_ID";
  FbStatement readCommitted(Z8DataBase, TransactionRO, kReadSignal);
  for (std::int64_t id : ids) {
    bool present = false;
    std::string value;
    std::int64_t sampleLength = -1;
    const bool there = z8::archive::ReadRowByKey(Z8DataBase, TransactionRO, [&](FbTransaction& tr) {
      // The read-committed statement is prepared once for every signal.
      std::optional<FbStatement> again;
      FbStatement& read = &tr == &TransactionRO ? readCommitted : again.emplace(Z8DataBase, tr, kReadSignal);
      read.SetInt(Z8res::_arg_SIGNAL_ID, id);
      read.Open();
      const bool found = !read.Eof();
      present = found && !read.IsNull("ECG");
      if (present) {
        value = read.GetBlob("ECG");
        sampleLength = read.GetInt64("SAMPLE_LENGTH");
      }
      read.Close();
      return found;
    });
    // Deleted by another workstation since the list was read: nothing to convert,
    // and nothing damaged either.
    if (!there) continue;
    // A second run, or an archive converted in part, must not compress a
    // value twice: that would make it unreadable.
    if (present && z8::IsCompressedSignal(value)) {
      ++summary.stored;
      continue;
    }
    // The layouts carry no marker; the row's sample count tells a bare value
    // (4 bytes a sample, a stray incomplete sample dropped) from a damaged one,
    // which must stay as it is rather than become a short lead of noise.
    if (!present || sampleLength < 0 || static_cast<std::int64_t>(value.size() / 4) != sampleLength) {
      ++summary.damaged;
      continue;
    }
    std::vector<std::int32_t> samples = z8::BareSamples(value);
    std::string stored = CompressSignal(samples.data(), samples.data() + samples.size());
    InWriteTransaction(TransactionRW, [&] {
      FbStatement update(Z8DataBase, TransactionRW, "update SIGNAL set ECG = :ECG where SIGNAL_ID = :SIGNAL_ID");
      update.SetBlob("ECG", stored);
      update.SetInt(Z8res::_arg_SIGNAL_ID, id);
      update.Execute();
      update.Close();
    });
    ++summary.converted;
  }
  return summary;
}
