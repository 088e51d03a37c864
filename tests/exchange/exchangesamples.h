#pragma once
// The examinations of the exchange round trip and its benchmark: two patients,
// the first with a 12-lead entry (ecg12/ludb-002, 10 s) and a single-lead entry
// (ecg1/mitdb-100-5min, first 2 minutes) measured by the measurement library,
// the second with a synthetic examination of lead system 'A'.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/examination.h"

class TZ8DataModule;

namespace z8test {

// Sets the examination's creation time and its entries' a minute apart.
void WholeSeconds(Examination& exam, double when);

// Whether the recordings the samples come from are in `dataDir`.
bool ExchangeRecordingsPresent(const std::filesystem::path& dataDir);

struct ExchangeSamples {
  std::vector<Patient> patients;
  std::vector<std::unique_ptr<Examination>> examinations;  // one per patient, in the same order
  std::string measurement;  // what the measurement library made of the recordings
};

// Builds the patients and examinations (creation times in whole seconds: the
// file carries no milliseconds); nothing is stored.
ExchangeSamples MakeExchangeSamples(const std::filesystem::path& dataDir);

// Stores the samples' patients (new ids written back) and examinations.
void StoreExchangeSamples(TZ8DataModule& module, ExchangeSamples& samples);

}  // namespace z8test
