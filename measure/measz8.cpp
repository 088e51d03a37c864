// The measurement object: construction at the recording's size and the phrase
// table from which the conclusion lines are written.

#include "measure/measz8.h"

#include <stdexcept>

#include "measure/buffercache.h"

namespace {

// The phrase ids of each table: 12-lead and single-lead.
constexpr int kPhrases12First = 1000;
constexpr int kPhrases12Last = TMeasZ8::kDecimalSeparator12;
constexpr int kPhrases1First = 2000;
constexpr int kPhrases1Last = TMeasZ8::kDecimalSeparator1;

// A phrase keeps at most this many characters, the capacity of the resource buffer
// less its terminator.
constexpr std::size_t kPhraseMaxChars = 999;

// The text up to its first NUL and at most kPhraseMaxChars characters of UTF-8.
std::string PhraseText(const std::string& text) {
  std::string t = text.substr(0, text.find('\0'));
  std::size_t chars = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if ((static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == kPhraseMaxChars) {
      t.resize(i);
      break;
    }
    ++chars;
  }
  return t;
}

}  // namespace

TMeasZ8::TMeasZ8(Examination& examination, int entryIndex) {
  exam = &examination;
  entry = examination.entries.at(static_cast<std::size_t>(entryIndex)).get();
  if (!entry) throw std::out_of_range("TMeasZ8: empty entry slot");
  acdcHalfWindow = 16;
  refComplexReady = 0;

  const Signal* s0 = entry->GetSignal(0);
  sampleCount = static_cast<int>(s0->samples.size());
  options = s0->status;

  switch (examination.leadSystem) {
    case 'S':
    case 'A':
      leadCount = 12;
      break;
    case '6':
      leadCount = 6;
      break;
    case '3':
      leadCount = 3;
      break;
    default:
      leadCount = 0;
      break;  // unknown lead system: nothing to measure
  }
  if (entry->kind & EntryKindSingleLead) leadCount = 1;

  // Every limit and interval of the library is written for 1000 samples per
  // second: at another rate the results would be wrong, not imprecise. Such a
  // recording (an imported file, a damaged row) is sized empty and refused by
  // the drivers; a huge rate can then not overflow a buffer size either.
  rateSupported = s0->sampling == kSupportedRate;
  for (int k = 1; k < leadCount && rateSupported; ++k) {
    const auto it = entry->signals.find(k);
    if (it != entry->signals.end() && it->second && it->second->sampling != kSupportedRate)
      rateSupported = false;
  }
  const int seconds = rateSupported ? sampleCount / s0->sampling : 0;
  maxBeats = seconds * 240 / 60;
  minBeats = seconds * 35 / 60;
  rateFactor = rateSupported ? s0->sampling / 250 : 0;

  meanRR = NotDefined;
  rrScale = 1;
  complexLength = 0;

  // A single-lead entry measures lead 0 only: the other leads' full-length
  // buffers would be zeroed on every run for nothing (most of a five-minute run).
  const std::size_t n = rateSupported ? static_cast<std::size_t>(sampleCount) : 0;
  const int fullLeads = leadCount == 1 ? 1 : 12;
  for (int k = 0; k < 12; ++k) {
    z8meas::TakeZeroed(filtered[k], k < fullLeads ? n : 0);
    z8meas::TakeZeroed(raw[k], k < fullLeads ? n : 0);
  }
  Clear_mas();
}

// The full-length buffers go to the next measurement of this thread.
TMeasZ8::~TMeasZ8() {
  for (int k = 0; k < 12; ++k)
    for (series* s : {&filtered[k], &raw[k], &detLead[k]}) z8meas::Release(*s);
  z8meas::Release(work);
  z8meas::Release(detFunction);
}

void TMeasZ8::Filldiagn(const StringModule* module, int table) {
  lines7.clear();
  lines8.clear();
  phrases.clear();
  phrases.resize(kPhraseSlots);
  const int first = table == 0 ? kPhrases12First : kPhrases1First;
  const int last = table == 0 ? kPhrases12Last : kPhrases1Last;
  if (!module) return;
  for (int id = first; id <= last; ++id) phrases[id - first] = PhraseText(module->Text(id));
}

std::string TMeasZ8::UnitText(int id, const char* own) const {
  const int slot = id - (id >= kPhrases1First ? kPhrases1First : kPhrases12First);
  const bool loaded = slot >= 0 && slot < static_cast<int>(phrases.size()) && !phrases[slot].empty();
  return loaded ? phrases[slot] : std::string(own);
}

const char* MeasZ8Version() { return MEASZ_8_VERSION_TEXT; }
