// Archive API of the data module: patients and the duplicate check, doctors,
// medical groups, the medical centre, countries and the cached reference lists.

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "archive/archivetext.h"
#include "archive/archivewrite.h"
#include "archive/personname.h"
#include "archive/rowread.h"
#include "archive/z8datamodule.h"
#include "resources/z8res.h"

using z8::archive::RequireArchiveText;

namespace {

constexpr int kNameLength = 64;       // PATIENT, DOCTOR and MEDICAL_CENTRE names
constexpr int kGroupNameLength = 45;  // MEDICAL_GROUP.NAME

double WholeDay(double date) { return std::trunc(date); }

bool Storable(const Patient& p) { return !p.name.empty() && WholeDay(p.birthDate) != 0.0; }

// The twelve values of a patient besides its id, as both patient procedures take them.
void BindPatient(FbStatement& q, const Patient& p) {
  q.SetString("PRIVATE_CODE", p.privateCode);
  q.SetString(Z8res::_arg_Name, p.name);
  q.SetString("SEX", std::string(1, p.sex));
  q.SetDate("BIRTHDATE", WholeDay(p.birthDate));
  q.SetString("COUNTRY_ID", p.address.countryCode);
  q.SetString("CITY", p.address.city);
  q.SetString("ADDRESSLINE1", p.address.addressLine1);
  q.SetString("ADDRESSLINE2", p.address.addressLine2);
  q.SetString("POSTAL_CODE", p.address.postalCode);
  q.SetString("PHONE1", p.contact.phone1);
  q.SetString("PHONE2", p.contact.phone2);
  q.SetString("MOBILE", p.contact.mobile);
  q.SetString("EMAIL", p.contact.email);
}

// Every text of the patient fits its column: checked before the duplicate
// check, which binds the name too, and before anything is written.
void RequirePatientTexts(const Patient& p) {
  RequireArchiveText(p.name, kNameLength, ArchiveText::FieldPatientName);
  RequireArchiveText(p.privateCode, 16, ArchiveText::FieldPrivateCode);
  RequireArchiveText(p.address.countryCode, 2, ArchiveText::FieldCountry);
  RequireArchiveText(p.address.city, 32, ArchiveText::FieldCity);
  RequireArchiveText(p.address.addressLine1, 64, ArchiveText::FieldAddressLine1);
  RequireArchiveText(p.address.addressLine2, 64, ArchiveText::FieldAddressLine2);
  RequireArchiveText(p.address.postalCode, 6, ArchiveText::FieldPostalCode);
  RequireArchiveText(p.contact.phone1, 16, ArchiveText::FieldPhone1);
  RequireArchiveText(p.contact.phone2, 16, ArchiveText::FieldPhone2);
  RequireArchiveText(p.contact.mobile, 16, ArchiveText::FieldMobile);
  RequireArchiveText(p.contact.email, 32, ArchiveText::FieldEmail);
}

// The pattern of the duplicate check: the name up to its first blank when that
// blank comes after the fifth character, else the whole name, matched as a
// prefix. "%" and "_" in the name match only themselves.
std::string PrecheckPattern(const std::string& name) {
  std::string text = name;
  if (std::size_t blank = name.find(' '); blank != std::string::npos) {
    std::size_t position = 1;  // 1-based character position of the blank
    for (std::size_t i = 0; i < blank; ++i)
      if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) ++position;
    if (position > 5) text = name.substr(0, blank);
  }
  std::string pattern;
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') pattern.push_back('\\');
    pattern.push_back(c);
  }
  return pattern + "%";
}

}  // namespace

// ---- Patients ----------------------------------------------------------------

bool TZ8DataModule::AddPatient(Patient& p, bool precheck) {
  if (!Storable(p)) return true;
  RequirePatientTexts(p);
  int r = precheck ? PrecheckPatient(p, 0) : 0;
  if (r < 0) return false;
  if (r > 0) {
    p = GetPatient(r);
    return true;
  }
  int newId = 0;
  const auto add = [&] {
    // He is there from now on: no earlier reading tells him absent.
    precheckAbsence_.reset();
    InWriteTransaction(TransactionRW, [&] {
      FbStatement q(Z8DataBase, TransactionRW,
                    "select * from \"spAddPatient1\"(:PRIVATE_CODE, :NAME, :SEX, :BIRTHDATE, :COUNTRY_ID, :CITY, "
                    ":ADDRESSLINE1, :ADDRESSLINE2, :POSTAL_CODE, :PHONE1, :PHONE2, :MOBILE, :EMAIL)");
      BindPatient(q, p);
      q.Open();
      newId = q.GetInt(Z8res::_arg_PATIENT_ID);
      q.Close();
    });
    addedInWrite_.patients.push_back(newId);
  };
  if (TransactionRW.Active()) {
    add();
    p.id = newId;
    return true;
  }
  // A write of its own, in a scope of the module's: a commit the network cut
  // may be stored, so the patient keeps the id it was given and the write is
  // remembered for SettleCutWrite, never stored a second time.
  WriteScope scope = BeginWrite();
  add();
  try {
    scope.Commit();
  } catch (const std::exception& e) {
    if (z8::archive::CommitOutcomeUnknown(e)) p.id = newId;
    throw;
  }
  p.id = newId;
  return true;
}

TZ8DataModule::PrecheckKey TZ8DataModule::PrecheckKeyOf(const Patient& p) {
  return {PrecheckPattern(p.name), p.sex, WholeDay(p.birthDate), p.id};
}

bool TZ8DataModule::ReadPrecheck(const Patient& p) {
  PrecheckKey key = PrecheckKeyOf(p);
  DataSetPrecheck.Close();
  DataSetPrecheck.SetParam(Z8res::_arg_Name, SqlValue::Text(key.pattern));
  DataSetPrecheck.SetParam("SEX", SqlValue::Text(std::string(1, key.sex)));
  DataSetPrecheck.SetParam("BIRTHDATE", SqlValue::Date(key.birthDate));
  DataSetPrecheck.SetParam(Z8res::_arg_PATIENT_ID, SqlValue::Int(key.id));
  if (TransactionPrecheck.Active()) {
    try {
      TransactionPrecheck.Rollback();
    } catch (const FbError&) {
      // Ends with the connection; the read below tells whether it is there.
    }
  }
  try {
    DataSetPrecheck.Open();
    z8::archive::EndRead(TransactionPrecheck);
  } catch (...) {
    DataSetPrecheck.Close();
    try {
      TransactionPrecheck.Rollback();
    } catch (const FbError&) {
      // Ends with the connection; the check's own error tells more.
    }
    throw;
  }
  if (DataSetPrecheck.RecordCount() > 0) {
    precheckAbsence_.reset();
    return true;
  }
  precheckAbsence_ = PrecheckAbsence{std::move(key), std::chrono::steady_clock::now()};
  return false;
}

bool TZ8DataModule::AbsenceReadBefore(const Patient& p, std::chrono::steady_clock::time_point readingStart) const {
  return precheckAbsence_ && precheckAbsence_->key == PrecheckKeyOf(p) &&
         readingStart - precheckAbsence_->readAt >= z8::archive::kAbsenceConfirmedAfter;
}

int TZ8DataModule::PrecheckPatient(const Patient& p, int mode) {
  // The candidates are read whole in a snapshot of its own, which ends before
  // the dialog is shown: read committed, a matching patient that another
  // workstation saves right then may be passed over, and the patient stored
  // twice; a snapshot held while the dialog waits for the user would hold
  // back the server's oldest snapshot for every workstation. Nobody found is
  // read a second time, kAbsenceConfirmedAfter apart, as a row told missing
  // is (rowread.h): no kind of snapshot is kept whole while other connections
  // commit. A reading of the card's (PrecheckAhead) that far back is that
  // second reading: a stored patient that a commit elsewhere hides would have
  // to be hidden from both, as from two readings in a row.
  const auto start = std::chrono::steady_clock::now();
  const bool confirmed = AbsenceReadBefore(p, start);
  if (!ReadPrecheck(p) && !confirmed) {
    DataSetPrecheck.Close();
    std::this_thread::sleep_for(z8::archive::kAbsenceConfirmedAfter);
    ReadPrecheck(p);
  }
  int result = 0;
  try {
    if (DataSetPrecheck.RecordCount() > 0 && precheckDialog_) result = precheckDialog_->ShowPrecheckForm(*this, mode);
  } catch (...) {
    DataSetPrecheck.Close();
    throw;
  }
  DataSetPrecheck.Close();
  return result;
}

void TZ8DataModule::PrecheckAhead(const Patient& p) {
  // The duplicate dialog shows the candidates of a check under way; a server
  // known lost is met by the check at OK, which tells it.
  if (!Storable(p) || DataSetPrecheck.Active() || ServerLost()) return;
  try {
    RequirePatientTexts(p);
    ReadPrecheck(p);
  } catch (const std::exception& e) {
    // The check at OK reads twice then, and tells what it meets. A server
    // lost here is noted, so that OK connects again first, as after any
    // call the server did not answer.
    NoteServerLost(e);
  }
  DataSetPrecheck.Close();
}

bool TZ8DataModule::ReadPatient(FbTransaction& tr, int id, Patient& p) {
  FbStatement q(Z8DataBase, tr, "select * from \"spGetPatient\"(:PATIENT_ID)");
  q.SetInt(Z8res::_arg_PATIENT_ID, id);
  q.Open();
  const bool found = !q.Eof();
  if (found) {
    p.privateCode = z8::Trim(q.GetString("PRIVATE_CODE"));
    p.name = z8::Trim(q.GetString(Z8res::_arg_Name));
    std::string sex = z8::Trim(q.GetString("SEX"));
    p.sex = !sex.empty() && sex[0] == 'M' ? 'M' : 'F';
    p.birthDate = WholeDay(q.GetDateTime("BIRTHDATE"));
    p.address.countryCode = z8::Trim(q.GetString("COUNTRY_ID"));
    p.address.city = z8::Trim(q.GetString("CITY"));
    p.address.addressLine1 = z8::Trim(q.GetString("ADDRESSLINE1"));
    p.address.addressLine2 = z8::Trim(q.GetString("ADDRESSLINE2"));
    p.address.postalCode = z8::Trim(q.GetString("POSTAL_CODE"));
    p.contact.phone1 = z8::Trim(q.GetString("PHONE1"));
    p.contact.phone2 = z8::Trim(q.GetString("PHONE2"));
    p.contact.mobile = z8::Trim(q.GetString("MOBILE"));
    p.contact.email = z8::Trim(q.GetString("EMAIL"));
  }
  q.Close();
  return found;
}

Patient TZ8DataModule::GetPatient(int id) {
  Patient p;
  p.id = id;
  z8::archive::ReadRowByKey(Z8DataBase, TransactionRO, [&](FbTransaction& tr) { return ReadPatient(tr, id, p); });
  return p;
}

void TZ8DataModule::ModifyPatient(Patient& p, bool precheck) {
  if (!Storable(p)) return;
  RequirePatientTexts(p);
  if (p.id == 0) {
    AddPatient(p, true);
    return;
  }
  if (precheck) {
    int r = PrecheckPatient(p, 1);
    if (r < 0) return;
    if (r > 0) {
      // The patient taken is read before the merge, so that nothing is left
      // to fail once it is done: a server lost on the way leaves both
      // patients as they were, and the caller's "Повтор" asks again.
      Patient taken = GetPatient(r);
      MergePatientInto(p.id, r);
      p = std::move(taken);
      return;
    }
  }
  // His new name or birth date may be one that an earlier reading told absent.
  precheckAbsence_.reset();
  InWriteTransaction(TransactionRW, [&] {
    FbStatement q(Z8DataBase, TransactionRW,
                  "execute procedure \"spModifyPatient\"(:PATIENT_ID, :PRIVATE_CODE, :NAME, :SEX, :BIRTHDATE, "
                  ":COUNTRY_ID, :CITY, :ADDRESSLINE1, :ADDRESSLINE2, :POSTAL_CODE, :PHONE1, :PHONE2, :MOBILE, "
                  ":EMAIL)");
    q.SetInt(Z8res::_arg_PATIENT_ID, p.id);
    BindPatient(q, p);
    q.Execute();
    q.Close();
  });
}

void TZ8DataModule::DeletePatient(int id) {
  InWriteTransaction(TransactionRW, [&] {
    FbStatement q(Z8DataBase, TransactionRW, "execute procedure \"spDeletePatient\"(:PATIENT_ID)");
    q.SetInt(Z8res::_arg_PATIENT_ID, id);
    q.Execute();
    q.Close();
  });
}

void TZ8DataModule::DeletePatientIfEmpty(const Patient& p) {
  if (!Storable(p)) return;
  // The patient's entries are counted in the archive itself, not read from the
  // patient list, which a filter may narrow.
  bool deleted = false;
  InWriteTransaction(TransactionRW, [&] {
    FbStatement count(Z8DataBase, TransactionRW,
                      "select count(EN.EXAMINATION_ENTRY_ID) from EXAMINATION EX "
                      "join EXAMINATION_ENTRY EN on EN.EXAMINATION_ID = EX.EXAMINATION_ID "
                      "where EX.PATIENT_ID = :PATIENT_ID");
    count.SetInt(Z8res::_arg_PATIENT_ID, p.id);
    count.Open();
    std::int64_t entries = count.GetInt64(0);
    count.Close();
    if (entries != 0) return;
    FbStatement q(Z8DataBase, TransactionRW, "execute procedure \"spDeletePatient\"(:PATIENT_ID)");
    q.SetInt(Z8res::_arg_PATIENT_ID, p.id);
    q.Execute();
    q.Close();
    deleted = true;
  });
  if (deleted) ReopenMainDataSets();
}

void TZ8DataModule::ReassignExaminations(int fromId, int toId) {
  InWriteTransaction(TransactionRW, [&] {
    FbStatement q(Z8DataBase, TransactionRW, "update EXAMINATION set PATIENT_ID = :TO_ID where PATIENT_ID = :FROM_ID");
    q.SetInt("TO_ID", toId);
    q.SetInt("FROM_ID", fromId);
    q.Execute();
    q.Close();
  });
}

// Moves the examinations of one patient to another and deletes the first:
// both or neither, so no examination is ever lost with its patient. On its
// own, in a scope of the module's: a commit the network cut may be stored,
// and the merge is remembered for SettleCutWrite.
void TZ8DataModule::MergePatientInto(int fromId, int toId) {
  if (!TransactionRW.Active()) {
    WriteScope scope = BeginWrite();
    MergePatientInto(fromId, toId);
    scope.Commit();
    return;
  }
  addedInWrite_.mergedFrom = fromId;
  addedInWrite_.mergedInto = toId;
  InWriteTransaction(TransactionRW, [&] {
    FbStatement move(Z8DataBase, TransactionRW,
                     "update EXAMINATION set PATIENT_ID = :TO_ID where PATIENT_ID = :FROM_ID");
    move.SetInt("TO_ID", toId);
    move.SetInt("FROM_ID", fromId);
    move.Execute();
    move.Close();
    FbStatement del(Z8DataBase, TransactionRW, "execute procedure \"spDeletePatient\"(:PATIENT_ID)");
    del.SetInt(Z8res::_arg_PATIENT_ID, fromId);
    del.Execute();
    del.Close();
  });
}

void TZ8DataModule::NormalizePatientRecord(int& id) {
  Patient p = GetPatient(id);
  std::string before = p.name;
  p.name = NormalizePersonName(before, kNameLength);
  int r = PrecheckPatient(p, 1);
  if (r > 0) {
    MergePatientInto(p.id, r);
    id = 0;
    DataSetPatients.Reopen();
    if (ArchiveWindowLink* window = ArchiveWindowOrNull()) window->UpdatePatientsState();
  } else if (r == 0 && p.name != before) {
    ModifyPatient(p, false);
    ReopenAndLocate(DataSetPatients, Z8res::_arg_PATIENT_ID, FieldValue(std::int64_t(id)));
  }
}

std::string TZ8DataModule::NormalizePersonName(const std::string& text, int maxLength) {
  return z8::NormalizePersonName(text, maxLength);
}

std::string TZ8DataModule::RemoveChars(const std::string& text, const std::string& set) {
  return z8::RemoveChars(text, set);
}

// ---- Doctors -----------------------------------------------------------------

Doctor TZ8DataModule::FindDoctorByName(const std::string& name) const { return DoctorByName(doctors, name); }

bool TZ8DataModule::ReadDoctor(FbTransaction& tr, int id, Doctor& d) {
  FbStatement q(Z8DataBase, tr, "select * from \"spGetDoctor\" (:DOCTOR_ID)");
  q.SetInt(Z8res::_arg_DOCTOR_ID, id);
  q.Open();
  const bool found = !q.Eof();
  d = Doctor(id, found ? z8::Trim(q.GetString(Z8res::_arg_Name)) : std::string());
  q.Close();
  return found;
}

Doctor TZ8DataModule::GetDoctor(int id) {
  Doctor d(id, std::string());
  z8::archive::ReadRowByKey(Z8DataBase, TransactionRO, [&](FbTransaction& tr) { return ReadDoctor(tr, id, d); });
  return d;
}

void TZ8DataModule::AddDoctor(Doctor& d) {
  RequireArchiveText(d.name, kNameLength, ArchiveText::FieldDoctor);
  int newId = 0;
  InWriteTransaction(TransactionRW, [&] {
    FbStatement q(Z8DataBase, TransactionRW, "select * from \"spAddDoctor1\"(:NAME)");
    q.SetString(Z8res::_arg_Name, d.name);
    q.Open();
    newId = q.GetInt(Z8res::_arg_DOCTOR_ID);
    q.Close();
  });
  d.id = newId;
}

void TZ8DataModule::ModifyDoctor(const Doctor& d) {
  RequireArchiveText(d.name, kNameLength, ArchiveText::FieldDoctor);
  InWriteTransaction(TransactionRW, [&] {
    FbStatement q(Z8DataBase, TransactionRW, "execute procedure \"spModifyDoctor\"(:DOCTOR_ID, :NAME)");
    q.SetInt(Z8res::_arg_DOCTOR_ID, d.id);
    q.SetString(Z8res::_arg_Name, d.name);
    q.Execute();
    q.Close();
  });
}

void TZ8DataModule::DeleteDoctor(int id) {
  InWriteTransaction(TransactionRW, [&] {
    FbStatement q(Z8DataBase, TransactionRW, "execute procedure \"spDeleteDoctor\"(:DOCTOR_ID)");
    q.SetInt(Z8res::_arg_DOCTOR_ID, id);
    q.Execute();
    q.Close();
  });
}

// ---- Medical groups ----------------------------------------------------------

std::vector<MedicalGroup> TZ8DataModule::GetGroups() {
  return z8::archive::InSnapshot(Z8DataBase, [&](FbTransaction& tr) {
    FbStatement q(Z8DataBase, tr, "select * from \"spGetMedicalGroups\"");
    std::vector<MedicalGroup> groups;
    for (q.Open(); !q.Eof(); q.Next())
      groups.emplace_back(q.GetInt(Z8res::_arg_MED_GROUP_ID), q.GetString(Z8res::_arg_Name));
    q.Close();
    return groups;
  });
}

MedicalGroup TZ8DataModule::GetGroup(int id) {
  MedicalGroup g(id, std::string());
  z8::archive::ReadRowByKey(Z8DataBase, TransactionRO, [&](FbTransaction& tr) {
    FbStatement q(Z8DataBase, tr, "select * from \"spGetMedicalGroup\" (:MEDICAL_GROUP_ID)");
    q.SetInt(Z8res::_arg_MED_GROUP_ID, id);
    q.Open();
    const bool found = !q.Eof();
    if (found) g = MedicalGroup(id, z8::Trim(q.GetString(Z8res::_arg_Name)));
    q.Close();
    return found;
  });
  return g;
}

std::vector<MedicalGroup> TZ8DataModule::GetGroupsForPatient(int patientId) {
  if (patientId == 0) return {};
  return z8::archive::InSnapshot(Z8DataBase, [&](FbTransaction& tr) {
    std::vector<MedicalGroup> groups;
    FbStatement q(Z8DataBase, tr, "select * from \"spGetGroupsForPatient\"(:PATIENT_ID)");
    q.SetInt(Z8res::_arg_PATIENT_ID, patientId);
    for (q.Open(); !q.Eof(); q.Next())
      groups.emplace_back(q.GetInt(Z8res::_arg_MED_GROUP_ID), q.GetString(Z8res::_arg_Name));
    q.Close();
    return groups;
  });
}

std::string TZ8DataModule::GetGroupNamesForPatient(int patientId) {
  std::string names;
  std::string separator = Z8res::_Comma.Text() + Z8res::_Space.Text();
  for (const MedicalGroup& g : GetGroupsForPatient(patientId)) {
    if (!names.empty()) names += separator;
    names += g.name;
  }
  return names;
}

void TZ8DataModule::AddGroup(MedicalGroup& g) {
  RequireArchiveText(g.name, kGroupNameLength, ArchiveText::FieldGroup);
  int newId = 0;
  InWriteTransaction(TransactionRW, [&] {
    FbStatement q(Z8DataBase, TransactionRW, "select * from \"spAddMedicalGroup1\"(:NAME)");
    q.SetString(Z8res::_arg_Name, g.name);
    q.Open();
    newId = q.GetInt(Z8res::_arg_MED_GROUP_ID);
    q.Close();
  });
  g.id = newId;
}

void TZ8DataModule::ModifyGroup(const MedicalGroup& g) {
  RequireArchiveText(g.name, kGroupNameLength, ArchiveText::FieldGroup);
  InWriteTransaction(TransactionRW, [&] {
    FbStatement q(Z8DataBase, TransactionRW,
                  "execute procedure \"spModifyMedicalGroup\"(:MEDICAL_GROUP_ID, :NAME)");
    q.SetInt(Z8res::_arg_MED_GROUP_ID, g.id);
    q.SetString(Z8res::_arg_Name, g.name);
    q.Execute();
    q.Close();
  });
}

void TZ8DataModule::DeleteGroup(const MedicalGroup& g) {
  InWriteTransaction(TransactionRW, [&] {
    FbStatement q(Z8DataBase, TransactionRW, "execute procedure \"spDeleteMedicalGroup\"(:MEDICAL_GROUP_ID)");
    q.SetInt(Z8res::_arg_MED_GROUP_ID, g.id);
    q.Execute();
    q.Close();
  });
}

void TZ8DataModule::AddPatientToGroup(int patientId, int groupId) {
  if (patientId == 0 || groupId == 0) return;
  InWriteTransaction(TransactionRW, [&] {
    FbStatement q(Z8DataBase, TransactionRW,
                  "execute procedure \"spAddPatientToGroup\"(:PATIENT_ID, :MEDICAL_GROUP_ID)");
    q.SetInt(Z8res::_arg_PATIENT_ID, patientId);
    q.SetInt(Z8res::_arg_MED_GROUP_ID, groupId);
    q.Execute();
    q.Close();
  });
}

void TZ8DataModule::RemovePatientFromGroup(int patientId, int groupId) {
  if (patientId == 0 || groupId == 0) return;
  InWriteTransaction(TransactionRW, [&] {
    FbStatement q(Z8DataBase, TransactionRW,
                  "execute procedure \"spDeletePatientFromGroup\"(:PATIENT_ID, :MEDICAL_GROUP_ID)");
    q.SetInt(Z8res::_arg_PATIENT_ID, patientId);
    q.SetInt(Z8res::_arg_MED_GROUP_ID, groupId);
    q.Execute();
    q.Close();
  });
}

// ---- Medical centre, countries, caches ----------------------------------------

void TZ8DataModule::ModifyMedicalCenter(const MedicalCenter& c) {
  RequireArchiveText(c.name, kNameLength, ArchiveText::FieldCentreName);
  RequireArchiveText(c.description, 128, ArchiveText::FieldCentreDescription);
  InWriteTransaction(TransactionRW, [&] {
    FbStatement q(Z8DataBase, TransactionRW, "execute procedure \"spModifyMedicalCentre\"(:NAME, :DESCRIPTION)");
    q.SetString(Z8res::_arg_Name, c.name);
    q.SetString("DESCRIPTION", c.description);
    q.Execute();
    q.Close();
  });
  std::lock_guard lock(referenceLock);
  medicalCenter = c;
}

void TZ8DataModule::LoadReferenceLists(ReferenceKind kind) {
  std::lock_guard lock(referenceLock);
  // One snapshot: a list read committed may pass over a row another
  // workstation's save updates right then, and the centre is one row.
  z8::archive::InSnapshot(Z8DataBase, [&](FbTransaction& tr) {
    if (kind == RefAll || kind == RefCountries) {
      countries.clear();
      FbStatement q(Z8DataBase, tr, "select * from \"spGetCountries\"");
      for (q.Open(); !q.Eof(); q.Next()) countries.push_back({q.GetString("COUNTRY_ID"), q.GetString(Z8res::_arg_Name)});
      q.Close();
    }
    if (kind == RefAll || kind == RefDoctors) {
      doctors.clear();
      FbStatement q(Z8DataBase, tr, "select * from \"spGetDoctors\"");
      for (q.Open(); !q.Eof(); q.Next())
        doctors.emplace_back(q.GetInt(Z8res::_arg_DOCTOR_ID), q.GetString(Z8res::_arg_Name));
      q.Close();
    }
    if (kind == RefAll || kind == RefMedicalCenter) {
      medicalCenter = MedicalCenter("", "");
      FbStatement q(Z8DataBase, tr, "select * from \"spGetMedicalCentre\"");
      q.Open();
      if (!q.Eof()) medicalCenter = MedicalCenter(q.GetString(Z8res::_arg_Name), q.GetString("DESCRIPTION"));
      q.Close();
    }
  });
}
