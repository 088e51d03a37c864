/*
 * Supplies lead names and creates the per-lead objects of an examination on first request. Later
 * calls return the same object, and the raw pointers handed out remain owned by the container. New
 * entries and examinations are stamped with the local time.
 */
#include "model/examination.h"

#include "model/datetime.h"

const char* const LeadNames[24] = {"I",  "II", "III", "aVR", "aVL", "aVF", "V1", "V2",
                                   "V3", "V4", "V5",  "V6",  "D",   "A",   "I",  "Ab",
                                   "Li", "Id", "D*",  "A*",  "I*",  "Ab*", "Li*", "Id*"};

const char* LeadName(char leadSystem, int lead) {
  if (lead < 0 || lead > 11) return "";
  // Any system other than 'A' uses the first dozen; 'A' with lead 3 reads index 15, "Ab".
  return LeadNames[(leadSystem == 'A' ? 12 : 0) + lead];
}

PWave* EntryData8::GetPWave(int lead) {
  auto& slot = pWaves[lead];
  if (!slot) slot = std::make_unique<PWave>();
  return slot.get();
}

ExaminationEntry::ExaminationEntry() : creationDate(z8::Now()) {}

Signal* ExaminationEntry::GetSignal(int lead) {
  auto& slot = signals[lead];
  if (!slot) {
    slot = std::make_unique<Signal>();
    // The name is the lead's number, not its label: lead 1 is "1", not "II".
    slot->SetName(std::to_string(lead));
  }
  return slot.get();
}

QRSData* ExaminationEntry::GetQRSData(int lead) {
  auto& slot = qrsData[lead];
  if (!slot) slot = std::make_unique<QRSData>();
  return slot.get();
}

Examination::Examination() : creationDate(z8::Now()) {}

ExaminationEntry* Examination::AddEntry() {
  entries.push_back(std::make_unique<ExaminationEntry>());
  return entries.back().get();
}
