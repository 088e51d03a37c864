#pragma once
// Shared steps of the two drivers (internal).

// Keeps a lead's recorded samples while the drivers filter the lead in place, and
// puts them back byte for byte when it goes out of scope, also when a filter
// throws: the entry must never be left holding filtered samples.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "model/examination.h"

class RawLeadKeeper {
 public:
  // raw receives the first sampleCount samples (zeros past a shorter lead's end);
  // samples beyond sampleCount of a longer lead are kept aside.
  RawLeadKeeper(Signal& sig, std::vector<std::int32_t>& raw, std::size_t sampleCount)
      : sig_(sig), raw_(raw), size_(sig.samples.size()) {
    const std::size_t head = std::min(size_, sampleCount);
    raw_.assign(sampleCount, 0);
    std::copy(sig.samples.begin(), sig.samples.begin() + static_cast<std::ptrdiff_t>(head),
              raw_.begin());
    if (size_ > sampleCount)
      tail_.assign(sig.samples.begin() + static_cast<std::ptrdiff_t>(sampleCount),
                   sig.samples.end());
  }
  RawLeadKeeper(const RawLeadKeeper&) = delete;
  RawLeadKeeper& operator=(const RawLeadKeeper&) = delete;
  ~RawLeadKeeper() { Restore(); }

  void Restore() {
    if (restored_) return;
    restored_ = true;
    const std::size_t head = std::min(size_, raw_.size());
    sig_.samples.resize(size_);
    std::copy(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(head), sig_.samples.begin());
    std::copy(tail_.begin(), tail_.end(), sig_.samples.begin() + static_cast<std::ptrdiff_t>(head));
  }

 private:
  Signal& sig_;
  std::vector<std::int32_t>& raw_;
  std::size_t size_;
  std::vector<std::int32_t> tail_;
  bool restored_ = false;
};

// The lead's samples copied into a buffer of the recording's length: zeros past
// the end of a shorter lead, a longer lead cut at sampleCount.
inline void CopyLead(const std::vector<std::int32_t>& samples, std::vector<std::int32_t>& out,
                     std::size_t sampleCount) {
  const std::size_t head = std::min(samples.size(), sampleCount);
  out.assign(sampleCount, 0);
  std::copy(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(head), out.begin());
}

// A conclusion text: every line followed by one line feed; no lines, no text.
inline std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}
