// The examination loader of the data module: one stored examination rebuilt as
// records, with its entries, the reference marks and P waves of every lead and
// the samples of the stored leads; the leads that are not stored are computed
// again on the 12-lead entry they belong to.

#include <cctype>
#include <memory>
#include <stdexcept>
#include <thread>

#include "archive/archivetext.h"
#include "archive/calcfields.h"
#include "archive/derivedleads.h"
#include "archive/rowread.h"
#include "archive/signalcompression.h"
#include "archive/z8datamodule.h"
#include "resources/z8res.h"

namespace {

constexpr int kHelpArchive = 104000;

// The lead number a 12-lead signal's NAME carries.
int LeadOfName(const std::string& name) {
  if (name.empty() || name.size() > 2) throw std::runtime_error("the stored signal name '" + name + "' is not a lead number");
  int lead = 0;
  for (char c : name) {
    if (!std::isdigit(static_cast<unsigned char>(c)))
      throw std::runtime_error("the stored signal name '" + name + "' is not a lead number");
    lead = lead * 10 + (c - '0');
  }
  if (lead > 11) throw std::runtime_error("the stored signal name '" + name + "' is not a lead number");
  return lead;
}

std::string WithoutBlanks(std::string s) {
  std::erase(s, ' ');
  return s;
}

// Computes the derived leads on the entry at `index` (the function works on
// an examination's first entry).
void DeriveLeads(Examination& exam, std::size_t index) {
  if (index == 0) {
    CalcDerivedLeads(&exam);
    return;
  }
  Examination view;
  view.leadSystem = exam.leadSystem;
  view.entries.push_back(std::move(exam.entries[index]));
  struct Restore {
    Examination& exam;
    Examination& view;
    std::size_t index;
    ~Restore() { exam.entries[index] = std::move(view.entries[0]); }
  } restore{exam, view, index};
  CalcDerivedLeads(&view);
}

// The patient a message about a load names: a load that missed the
// patient's row has no name to give, and an empty line would read as a
// patient stored without one.
std::string PatientOf(const Examination& exam) {
  return exam.patient.name.empty() ? z8::archive::ArchiveMessage(ArchiveText::PatientNotRead) : exam.patient.name;
}

}  // namespace

void TZ8DataModule::CalcDerivedLeads(Examination* exam) { ::CalcDerivedLeads(exam); }

void TZ8DataModule::ShowArchiveError(const std::string& text) {
  if (ui_) ui_->ShowError(text, kHelpArchive);
}

Examination* TZ8DataModule::LoadExamination(int examId, Examination* target) {
  // Read committed, the engine may pass over a row that another workstation's
  // commit updates right then: the examination would read as gone, or come
  // without an entry or a lead. A snapshot passes one over far more seldom,
  // but no kind of snapshot is kept whole while a third connection commits
  // (rowread.h), and such a snapshot can miss the rows in its counts as well:
  // under two committing connections 2 loads of some 32,000 read no entry,
  // and the archive's count in the same snapshot found none either.
  // So a load that read less than the archive holds (no such examination,
  // its patient or doctor missing, fewer entries, marks, P waves or signals
  // than the archive counts in the same snapshot) is read again after the
  // pause that outlasts the engine's misses, up to kReadsOfAShortLoad reads;
  // one that read less than every stored examination holds, once. An
  // examination deleted elsewhere is missing from those reads as well; one
  // still read short of the count is told, never handed on as the
  // examination: an export would write it as whole, a print or a measurement
  // would stand for it. One whose two reads agree with the archive's count
  // is stored so, and is loaded as it is.
  struct Loaded {
    Examination* exam = nullptr;
    std::unique_ptr<Examination> created;  // freed with a failed end of the read
    LoadFinding finding;
  };
  const auto load = [&] {
    return z8::archive::InSnapshot(Z8DataBase, [&](FbTransaction& tr) {
      Loaded l;
      l.exam = LoadExamination(tr, examId, target, &l.finding);
      if (l.exam && l.exam != target) l.created.reset(l.exam);
      return l;
    });
  };
  Loaded loaded = load();
  for (int reads = 1; !loaded.finding.whole ? reads < z8::archive::kReadsOfAShortLoad
                                            : !loaded.finding.asStored && reads < 2;
       ++reads) {
    loaded = {};
    std::this_thread::sleep_for(z8::archive::kAbsenceConfirmedAfter);
    loaded = load();
  }
  if (!loaded.finding.found)
    throw FbError("load examination", std::to_string(examId), "the archive holds no such examination");
  if (!loaded.exam) return nullptr;  // an entry that could not be read, shown
  if (!loaded.finding.whole) {
    const Examination& exam = *loaded.exam;
    const std::string when = z8::calc::ExamDate(exam.creationDate) + " " + z8::calc::ExamTime(exam.creationDate);
    ShowArchiveError(z8::archive::ArchiveMessage(ArchiveText::ExaminationReadShort, {PatientOf(exam), when}));
    return nullptr;
  }
  return loaded.created ? loaded.created.release() : loaded.exam;
}

TZ8DataModule::EntryRows TZ8DataModule::HeldEntryRows(FbTransaction& tr, int examId) {
  FbStatement q(Z8DataBase, tr,
                "select (select COUNT(*) from EXAMINATION_ENTRY where EXAMINATION_ID = :EXAMINATION_ID), "
                "(select COUNT(*) from EXAMINATION_ENTRY EN join REFPOINTS R "
                "on R.EXAMINATION_ENTRY_ID = EN.EXAMINATION_ENTRY_ID where EN.EXAMINATION_ID = :EXAMINATION_ID), "
                "(select COUNT(*) from EXAMINATION_ENTRY EN join P_WAVE W "
                "on W.EXAMINATION_ENTRY_ID = EN.EXAMINATION_ENTRY_ID where EN.EXAMINATION_ID = :EXAMINATION_ID), "
                "(select COUNT(*) from EXAMINATION_ENTRY EN join SIGNAL S "
                "on S.EXAMINATION_ENTRY_ID = EN.EXAMINATION_ENTRY_ID where EN.EXAMINATION_ID = :EXAMINATION_ID) "
                "from RDB$DATABASE");
  q.SetInt(Z8res::_arg_EXAM_ID, examId);
  q.Open();
  EntryRows held;
  if (!q.Eof()) held = {q.GetInt(0), q.GetInt(1), q.GetInt(2), q.GetInt(3)};
  q.Close();
  return held;
}

Examination* TZ8DataModule::LoadExamination(FbTransaction& tr, int examId, Examination* target,
                                            LoadFinding* finding) {
  std::unique_ptr<Examination> created;
  Examination* exam = target;
  if (!exam) {
    created = std::make_unique<Examination>();
    exam = created.get();
  }
  exam->state = StateStored;

  int doctorId = 0, patientId = 0;
  {
    FbStatement q(Z8DataBase, tr, "select * from \"spGetExamination\"(:EXAMINATION_ID)");
    q.SetInt(Z8res::_arg_EXAM_ID, examId);
    q.Open();
    if (q.Eof()) {
      if (finding) {
        finding->found = finding->whole = false;
        return nullptr;
      }
      throw FbError("load examination", std::to_string(examId), "the archive holds no such examination");
    }
    exam->id = examId;
    std::string leadSystem = q.GetString("LEAD_SYSTEM");
    if (leadSystem.empty()) throw FbError("load examination", std::to_string(examId), "the examination has no lead system");
    exam->leadSystem = leadSystem[0];
    doctorId = q.GetInt(Z8res::_arg_DOCTOR_ID);
    patientId = q.GetInt(Z8res::_arg_PATIENT_ID);
    exam->creationDate = q.GetDateTime("CREATION_DATE");
    exam->SetDiagnose(q.GetString("DIAGNOSE"));
    exam->SetComment(q.GetString("COMMENT"));
    exam->SetConclusion(q.GetString("CONCLUSION"));
    q.Close();
  }
  Doctor doctor;
  if (doctorId != 0 && !ReadDoctor(tr, doctorId, doctor) && finding) finding->whole = false;
  exam->SetDoctor(doctor);
  Patient patient;
  patient.id = patientId;
  if (!ReadPatient(tr, patientId, patient) && finding) finding->whole = false;
  exam->SetPatient(patient);

  const std::size_t existing = exam->entries.size();
  std::size_t k = 0;
  EntryRows read;
  // An examination is stored with its first entry.
  EntryRows least{.entries = 1};
  FbStatement q(Z8DataBase, tr, "select * from \"spGetExaminationEntries\"(:EXAMINATION_ID)");
  q.SetInt(Z8res::_arg_EXAM_ID, examId);
  for (q.Open(); !q.Eof(); q.Next()) {
    ExaminationEntry* entry = k < existing ? exam->entries[k].get() : exam->AddEntry();
    ++k;
    ++read.entries;
    int method = q.GetInt("METHOD");
    entry->id = q.GetInt(Z8res::_arg_ENTRY_ID);
    entry->creationDate = q.GetDateTime("CREATION_DATE");
    entry->kind = method == 1 ? EntryKindLeads12 : EntryKindSingleLead;
    entry->systPressure = q.GetInt("AP_SYST");
    entry->diastPressure = q.GetInt("AP_DYAST");
    EntryData7& d7 = entry->data7;
    EntryData8& d8 = entry->data8;
    d7.SetConclusion7(q.GetString("CONCLUSION7"));
    d8.SetConclusion8(q.GetString("CONCLUSION8"));
    d7.HR7 = q.GetInt("HR7");
    d8.HR8 = q.GetInt("HR8");
    d7.QT_T = q.GetInt("QT_T");
    d7.DQT_T = q.GetInt("DQT_T");
    d7.DQT_TIME_T = q.GetInt("DQT_TIME_T");
    d7.DQRS_T = q.GetInt("DQRS_T");
    d7.DTPTE_T = q.GetInt("DTPTE_T");
    d7.DJT_T = q.GetInt("DJT_T");
    d7.FQRS = q.GetInt("FQRS");
    d7.ALPHAQRS_T = q.GetInt("ALPHAQRS_T");
    d7.VAR_T_AMP = q.GetInt("VAR_T_AMP");
    d7.VAR_T_DUR = q.GetInt("VAR_T_DUR");
    d7.DC = q.GetDouble("DC");
    d7.AC = q.GetDouble("AC");
    d7.T_ONSET = q.GetDouble("T_ONSET");
    d7.T_SLOPE = q.GetDouble("T_SLOPE");
    d8.P_AMP_2 = q.GetInt("P_AMP_2");
    d8.IAB = q.GetInt("IAB");
    d8.P_DISP = q.GetInt("P_DISP");
    d8.P_ALPHA = q.GetInt("P_ALPHA");
    d8.PR_T = q.GetInt("PR_T");
    d8.MVP_SCORE = q.GetInt("MVP_SCORE");
    d8.VAR_PR = q.GetInt("VAR_PR");
    d8.P_TFV_V1 = q.GetDouble("P_TFV_V1");
    d8.POINCARE = q.GetDouble("POINCARE");

    // Every lead has its marks and P wave; the stored ones their samples.
    const int leads = method == 1 ? 12 : 1;
    least.marks += leads;
    least.pWaves += leads;
    for (int lead = 0; lead < leads; ++lead) least.signals += StoresSignal(exam->leadSystem, method == 1, lead) ? 1 : 0;

    if (!LoadEntryDetails(tr, *exam, *entry, method, read)) {
      q.Close();
      return nullptr;  // an examination created here goes with `created`
    }
  }
  q.Close();
  // What the archive holds, counted in the same snapshot: a row the reads
  // above passed over leaves them short of it, unless the count passed over
  // it too, which the least that every stored examination holds still shows.
  if (finding) {
    if (read != HeldEntryRows(tr, examId)) finding->whole = false;
    if (!read.AtLeast(least)) finding->asStored = false;
  }
  while (exam->entries.size() > k) exam->entries.pop_back();
  return created ? created.release() : exam;
}

// Marks, P waves and samples of one entry. A failure (a database error, a
// signal name that is no lead number, a damaged sample value) is shown and
// gives false; a server lost under the reads is thrown.
bool TZ8DataModule::LoadEntryDetails(FbTransaction& tr, Examination& exam, ExaminationEntry& entry, int method,
                                     EntryRows& read) {
  // The lead being read when a failure comes (-1: none yet, the entry as a whole),
  // so that the message can say which recording of which patient is damaged.
  int lead = -1;
  std::string leadLabel;
  // Every lead has its marks and P waves; the stored ones their samples.
  const int leads = method == 1 ? 12 : 1;
  try {
    {
      FbStatement q(Z8DataBase, tr, "select * from \"spGetRefPoints\"(:EXAMINATION_ENTRY_ID)");
      q.SetInt(Z8res::_arg_ENTRY_ID, entry.id);
      lead = 0;
      for (q.Open(); !q.Eof(); q.Next(), ++lead) {
        QRSData* marks = entry.GetQRSData(lead);
        marks->complexes.clear();
        marks->complexes.push_back({
            RefPoint(RP_PBeg, q.GetInt("PBEG"), NotDefined, 0, 0),
            RefPoint(RP_PEnd, q.GetInt("PEND"), NotDefined, 0, 0),
            RefPoint(RP_QRSBeg, q.GetInt("QWAVE"), NotDefined, 0, 0),
            RefPoint(RP_RPeak, NotDefined, NotDefined, 0, 0),
            RefPoint(RP_QRSEnd, NotDefined, NotDefined, 0, 0),
            RefPoint(RP_TPeak, NotDefined, NotDefined, 0, 0),
            RefPoint(RP_TEnd, q.GetInt("TEND"), NotDefined, 0, 0),
        });
      }
      q.Close();
      read.marks += lead;
      lead = -1;
    }
    {
      FbStatement q(Z8DataBase, tr, "select * from \"spGet_P_Wave\"(:EXAMINATION_ENTRY_ID)");
      q.SetInt(Z8res::_arg_ENTRY_ID, entry.id);
      int row = 0;
      for (q.Open(); !q.Eof(); q.Next(), ++row) {
        lead = row;
        int stored = q.GetInt("LEAD_NUMB");
        PWave* w = entry.data8.GetPWave(stored >= 0 && stored < 12 ? stored : row);
        w->lead = stored;
        w->amp1 = q.GetInt("P_AMP_1");
        w->dur1 = q.GetInt("P_DUR_1");
        w->amp2 = q.GetInt("P_AMP_2");
        w->dur2 = q.GetInt("P_DUR_2");
      }
      q.Close();
      read.pWaves += row;
      lead = -1;
    }
    {
      for (int lead = 0; lead < leads; ++lead) entry.GetSignal(lead);
      FbStatement q(Z8DataBase, tr, "select * from \"spGetSignals\"(:EXAMINATION_ENTRY_ID)");
      q.SetInt(Z8res::_arg_ENTRY_ID, entry.id);
      for (q.Open(); !q.Eof(); q.Next(), ++read.signals) {
        std::string name = WithoutBlanks(q.GetString(Z8res::_arg_Name));
        lead = -1;
        leadLabel = name;
        lead = method == 1 ? LeadOfName(name) : 0;
        Signal* s = entry.GetSignal(lead);
        s->sampling = q.GetInt("SAMPLING");
        s->status = q.GetInt("STATUS");
        s->SetName(name);
        DecompressSignal(q.GetBlob("ECG"), *s);
      }
      q.Close();
      lead = -1;
      leadLabel.clear();
    }
    if (method == 1) {
      for (std::size_t i = 0; i < exam.entries.size(); ++i)
        if (exam.entries[i].get() == &entry) DeriveLeads(exam, i);
    }
  } catch (const std::exception& e) {
    // A server that stopped answering leaves the record as it was: it is the
    // lost server of the command that reads it, told by that command's own
    // way back, never a record that could not be read.
    if (const auto* engine = dynamic_cast<const FbError*>(&e);
        engine && z8::archive::FaultOf(*engine) == z8::archive::ArchiveFault::ServerLost)
      throw;
    using z8::archive::ArchiveMessage;
    std::string leadName;
    if (lead < 0 && leadLabel.empty())
      leadName = ArchiveMessage(ArchiveText::LeadAll);
    else if (method == 1 && lead >= 0)
      leadName = LeadName(exam.leadSystem, lead);
    else
      leadName = leadLabel.empty() ? std::to_string(lead + 1) : leadLabel;
    const std::string when = z8::calc::ExamDate(exam.creationDate) + " " +
                             z8::calc::ExamTime(exam.creationDate);
    const std::string kind = ArchiveMessage(method == 1 ? ArchiveText::Kind12Lead : ArchiveText::KindSingleLead);
    ShowArchiveError(ArchiveMessage(ArchiveText::DamagedEntry, {PatientOf(exam), when, kind, leadName, e.what()}));
    return false;
  }
  return true;
}
