#pragma once
// Examinations, their recordings and everything a measurement writes into them.
//
// Ownership: an Examination owns its entries, an ExaminationEntry its Signal and
// QRSData objects, an EntryData8 its PWave objects. They are held through
// unique_ptr inside; callers see raw pointers that stay valid while the owner lives.
// None of these records is copied: they are passed by pointer or reference.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/notdefined.h"
#include "model/person.h"

// One lead's recording.
class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  virtual ~Signal() = default;

  void SetName(const std::string& n) { name = n; }

  std::string name = "generic";  // the decimal lead number once placed in an entry
  int sampling = 1000;           // samples per second
  int status = 0;                // recording options word (SignalStatus bits)
  // Lead 0 of an entry: the lead chosen on the 12-lead analysis screen (0..11,
  // -1 all) or, in the single-lead entry, the recorded lead. Averaged complexes
  // returned by a 12-lead measurement: the isoline level, NotDefined when none.
  int selectedLead = 0;
  std::vector<std::int32_t> samples;
};

// Bit values of Signal::status.
enum SignalStatus : int {
  StatusMainsFilter = 1,
  StatusTremorFilter = 2,
  StatusDriftFilter = 4,
  StatusPacemaker = 8,
  StatusAtrialFibrillation = 16,
  StatusAtrialFlutter = 32,
};

enum RefPointKind : std::uint8_t {
  RP_PBeg = 0,
  RP_PEnd = 1,
  RP_QRSBeg = 2,
  RP_RPeak = 3,  // single-lead R peak, also its turbulence-event mark
  RP_QRSEnd = 4,
  RP_TPeak = 5,  // single-lead T peak
  RP_TEnd = 6,
};

// One reference mark of a lead; positions of 0 or less mean "not placed".
class RefPoint {
 public:
  RefPoint(std::uint8_t kind, int position, int value, std::uint8_t flag1, std::uint8_t flag2)
      : kind(kind), position(position > 0 ? position : NotDefined), value(value), flag1(flag1),
        flag2(flag2) {}
  RefPoint(const RefPoint&) = default;
  RefPoint& operator=(const RefPoint&) = default;

  void SetPosition(int p) { position = p > 0 ? p : NotDefined; }

  std::uint8_t kind;
  int position;
  int value;
  std::uint8_t flag1;
  std::uint8_t flag2;
};

// The marks of one lead: complexes[0] is the averaged complex, then the beats in order.
class QRSData {
 public:
  QRSData() = default;
  QRSData(const QRSData&) = delete;
  QRSData& operator=(const QRSData&) = delete;

  std::vector<std::vector<RefPoint>> complexes;
};

struct PWave {
  PWave() = default;
  PWave(const PWave&) = delete;
  PWave& operator=(const PWave&) = delete;

  int lead = NotDefined;
  int amp1 = NotDefined;
  int dur1 = NotDefined;
  int amp2 = NotDefined;
  int dur2 = NotDefined;
};

// The ventricular measurement set of an entry.
class EntryData7 {
 public:
  EntryData7() = default;
  EntryData7(const EntryData7&) = delete;
  EntryData7& operator=(const EntryData7&) = delete;

  void SetConclusion7(const std::string& t) { CONCLUSION7 = t; }

  int HR7 = NotDefined;
  int QT_T = NotDefined;
  int DQT_TIME_T = NotDefined;
  int DQT_T = NotDefined;
  int DJT_T = NotDefined;
  int DTPTE_T = NotDefined;
  int DQRS_T = NotDefined;
  int TPTE_T = NotDefined;
  double DC = z8::NotDefinedF;
  double AC = z8::NotDefinedF;
  double T_ONSET = z8::NotDefinedF;
  double T_SLOPE = z8::NotDefinedF;
  std::vector<int> hrtTachogram;  // 25 RR intervals in ms around a premature beat
  std::vector<int> twaSegments;   // alternans of each 15000-sample segment
  int VAR_T_AMP = NotDefined;
  int VAR_T_DUR = NotDefined;
  int hrtCount = NotDefined;
  int FQRS = NotDefined;
  int ALPHAQRS_T = NotDefined;
  std::string CONCLUSION7;
};

// The atrial measurement set of an entry.
class EntryData8 {
 public:
  EntryData8() = default;
  EntryData8(const EntryData8&) = delete;
  EntryData8& operator=(const EntryData8&) = delete;

  void SetConclusion8(const std::string& t) { CONCLUSION8 = t; }
  // The lead's P wave, created with every value NotDefined when missing; the caller sets `lead`.
  PWave* GetPWave(int lead);

  int HR8 = NotDefined;
  int P_AMP_2 = NotDefined;
  int IAB = NotDefined;
  int P_DISP = NotDefined;
  double P_TFV_V1 = z8::NotDefinedF;
  int P_ALPHA = NotDefined;
  int PR_T = NotDefined;
  int MVP_SCORE = NotDefined;
  int VAR_PR = NotDefined;
  double POINCARE = z8::NotDefinedF;
  std::string CONCLUSION8;
  std::map<int, std::unique_ptr<PWave>> pWaves;
};

// Bit values of ExaminationEntry::kind (a set held in one byte).
enum EntryKind : std::uint8_t {
  EntryKindNew = 1,         // what a new entry carries until its kind is set
  EntryKindLeads12 = 2,     // 12-lead recording
  EntryKindSingleLead = 4,  // single-lead recording
};

// One recording of an examination.
class ExaminationEntry {
 public:
  ExaminationEntry();
  ExaminationEntry(const ExaminationEntry&) = delete;
  ExaminationEntry& operator=(const ExaminationEntry&) = delete;
  virtual ~ExaminationEntry() = default;

  bool Is12Lead() const { return (kind & EntryKindLeads12) != 0; }

  // The lead's signal; a missing one is created (named after the lead) and inserted. Never null.
  Signal* GetSignal(int lead);
  // The lead's marks; a missing one is created empty and inserted. Never null.
  QRSData* GetQRSData(int lead);

  int id = 0;
  // A stored copy of this recording that the next save of the entry replaces
  // (0: none). Set when the user goes back to record the entry again: the
  // stored copy stays in the archive until a new recording takes its place.
  int replacedId = 0;
  std::uint8_t kind = EntryKindNew;
  int systPressure = 0;
  int diastPressure = 0;
  double creationDate;
  // Not 0: the atrial analysis (EntryData8); 0: the ventricular analysis (EntryData7).
  std::uint8_t analysisKind = 1;
  EntryData7 data7;
  EntryData8 data8;
  std::map<int, std::unique_ptr<Signal>> signals;
  std::map<int, std::unique_ptr<QRSData>> qrsData;
};

enum ExaminationState : std::uint8_t {
  StateNewPatient = 0,      // new examination of a new patient
  StateRecordedNew = 1,     // recorded on the new-examination road of a new patient
  StateArchivedPatient = 2, // new examination of a patient taken from the archive
  StateStored = 3,          // loaded from or saved to the archive
};

class Examination {
 public:
  Examination();
  Examination(const Examination&) = delete;
  Examination& operator=(const Examination&) = delete;
  ~Examination() = default;

  // Appends a default entry and returns it; the caller sets its kind.
  ExaminationEntry* AddEntry();
  ExaminationEntry* Entry(std::size_t index) const {
    return index < entries.size() ? entries[index].get() : nullptr;
  }

  void SetDoctor(const Doctor& d) {
    doctor.id = d.id;
    doctor.name = d.name;
  }
  void SetPatient(const Patient& p) { patient = p; }
  void SetDiagnose(const std::string& t) { diagnose = t; }
  void SetComment(const std::string& t) { comment = t; }
  void SetConclusion(const std::string& t) { conclusion = t; }

  int id = 0;
  Doctor doctor;
  Patient patient;
  double creationDate;
  std::string diagnose;
  std::string comment;
  std::string conclusion;
  char leadSystem = 'S';  // 'S' standard, 'A' additional; '6' and '3' from exchange files
  char examType = 'R';
  std::uint8_t state = StateNewPatient;
  std::vector<std::unique_ptr<ExaminationEntry>> entries;
};

// Names of lead numbers 0..11: the first twelve for lead system 'S', the next twelve for 'A'.
extern const char* const LeadNames[24];
// The name of a lead for a lead system ('A' uses the second half, any other system the first).
const char* LeadName(char leadSystem, int lead);
