#pragma once
// The stored value of one lead's samples (column SIGNAL.ECG):
//
//   offset 0, 4 bytes: L, unsigned little-endian, the byte length of the raw
//                      sample array (4 x sample count)
//   offset 4, rest:    one zlib stream (RFC 1950) of the raw array: each sample
//                      a signed 32-bit little-endian integer
//
// Any zlib reader inflates the stream (`uncompress` does). It is written at the
// fastest level in chunks of kCompressionChunkBytes of the raw array, deflated
// side by side on several threads: each chunk primed with the 32 KiB before it
// and ended on a byte boundary by a sync flush, the last one finishing the
// stream. The chunks' size is fixed, so the same samples give the same bytes on
// every machine, and an array of one chunk is exactly what a single deflate call
// writes.
//
// Archives of the previous generation hold the raw array alone ("bare" layout),
// without length word and without compression.
//
// Values are read from the archive, so they are checked before anything is
// allocated: the length word must be a multiple of 4, within what a stored lead
// can hold and within what deflate can expand the stream to, and the stream must
// inflate to exactly L bytes. A value that fails any check is refused whole.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Signal;

// Failure to build or read a stored value; the message is the user text
// "Ошибка сжатия данных" or "Ошибка распаковки данных".
class SignalCompressionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace z8 {

// The longest raw sample array a stored value may announce: 16 Mi samples,
// more than four hours at 1000 samples per second.
inline constexpr std::uint32_t kMaxStoredSampleBytes = 64u * 1024u * 1024u;

// Raw bytes deflated as one chunk. A constant, never derived from the thread
// count: the stored bytes must not depend on the machine that wrote them.
inline constexpr std::size_t kCompressionChunkBytes = 128u * 1024u;

// The threads that compress by default: the machine's cores, at most 8.
unsigned DefaultCompressionWorkers();

// The stored value of the samples [first, last). Cost: a fastest-level deflate
// of 4 x (last - first) bytes, shared among up to `workers` threads (the
// calling one included; none started for a value of one chunk). The bytes do
// not depend on `workers`. Throws SignalCompressionError.
std::string CompressSamples(const std::int32_t* first, const std::int32_t* last,
                            unsigned workers = DefaultCompressionWorkers());

// The samples [first, last) of one value to store.
struct SampleRange {
  const std::int32_t* first = nullptr;
  const std::int32_t* last = nullptr;
};

// The stored values of several sample arrays (the leads of one entry), in
// their order, each as CompressSamples writes it; the chunks of all of them
// share the same threads. Throws SignalCompressionError, before compressing
// anything when one of the arrays is too long to store; no thread outlives the
// call.
std::vector<std::string> CompressSampleRanges(std::span<const SampleRange> ranges,
                                              unsigned workers = DefaultCompressionWorkers());

// The samples of a stored value. Throws SignalCompressionError for a value that
// is shorter than its length word, announces an impossible length, or does not
// inflate to exactly that length.
std::vector<std::int32_t> DecompressSamples(std::string_view stored);

// Replaces `signal`'s samples by those of the stored value; on failure the
// signal keeps what it held.
void DecompressSignal(std::string_view stored, Signal& signal);

// True when `stored` is a well-formed value of the layout above (used to leave
// values that are already converted alone). Never throws.
bool IsCompressedSignal(std::string_view stored);

// The samples of a value in the bare layout: the bytes read as 32-bit
// little-endian samples, trailing bytes of an incomplete sample dropped.
std::vector<std::int32_t> BareSamples(std::string_view stored);

}  // namespace z8
