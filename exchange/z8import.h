#pragma once
// The import of an exchange file (the format of Z8Export) into the archive.
//
// The file is read by the Xerces SAX parser as a local file, never fetching
// anything else: no DTD, no external entity, and a file with a DOCTYPE is
// refused (the format never has one). The file's size and every element's
// text are capped, and every value is checked before anything is stored.
// Whitespace between elements is not part of the data: a file re-indented or
// with other line breaks reads as the export wrote it.
// An element inside a value (markup in a text) is not the format: the
// examination it stands in, or the patient whose card holds it, is refused and
// reported with the element and the line, and the rest of the file is read.
//
// The patient is stored (after the duplicate check) when its card ends, each
// examination with all its entries in one transaction when it ends; an
// examination the patient already holds (same second, same entry kinds) is not
// stored again. What was stored stays stored when a later part of the file
// fails. A run that fails, stops early, leaves patients or examinations out,
// finds examinations already stored or replaces values is reported to the user
// with a summary saying what was stored, what was left out with why and where,
// and where and why the run stopped; nothing is reported as a success that was
// not one.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/exchangeui.h"

class TZ8DataModule;

namespace z8::exchange {

// Caps on what a file may hold; the defaults allow a 5-minute recording at
// several times the usual sampling rate.
struct ImportLimits {
  std::uint64_t maxFileBytes = 1024ull * 1024 * 1024;
  std::size_t maxSamples = 4'000'000;        // per signal
  std::size_t maxTextChars = 65'536;         // any element but `data`
  int maxSamplingRate = 100'000;             // samples per second
};

// Xerces is initialised once for the process and terminated at its end.
void EnsureXercesPlatform();

}  // namespace z8::exchange

class Z8Import {
 public:
  explicit Z8Import(TZ8DataModule* dataModule, z8::exchange::ExchangeUi* ui = nullptr,
                    z8::exchange::ImportLimits limits = {});
  ~Z8Import();
  Z8Import(const Z8Import&) = delete;
  Z8Import& operator=(const Z8Import&) = delete;

  // Reads the file and stores what it holds. Returns the PATIENT_ID of the
  // last patient stored or matched over every run of this object, 0 when none.
  // Problems of the file or the archive do not throw: they end the run, leave
  // the examination being read unstored and are reported with the summary.
  int Import(const std::string& fileName);
  // The same on a file's bytes held in memory (`name` is shown in the summary).
  int ImportBytes(std::string_view bytes, const std::string& name);

  const z8::exchange::ImportSummary& Summary() const { return summary_; }
  // The parser's fatal errors of the last run.
  const std::vector<std::string>& FatalErrors() const { return fatalErrors_; }
  const std::vector<int>& ImportedIds() const { return importedIds_; }

 private:
  template <class Source>
  int Run(Source& source, const std::string& name);
  int Finish();

  TZ8DataModule* dataModule_;
  z8::exchange::ExchangeUi* ui_;
  z8::exchange::ImportLimits limits_;
  std::vector<int> importedIds_;
  std::vector<std::string> warnings_;
  std::vector<std::string> fatalErrors_;
  std::vector<std::string> errors_;
  z8::exchange::ImportSummary summary_;
};
