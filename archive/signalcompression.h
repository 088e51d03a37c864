#pragma once
// The stored value of one lead's samples (column SIGNAL.ECG):
//
//   offset 0, 4 bytes: L, unsigned little-endian, the byte length of the raw
//                      sample array (4 x sample count)
//   offset 4, rest:    zlib's `compress` stream (RFC 1950, default level) of the
//                      raw array: each sample a signed 32-bit little-endian integer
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

// The stored value of the samples [first, last). Cost: one zlib `compress`
// of 4 x (last - first) bytes. Throws SignalCompressionError.
std::string CompressSamples(const std::int32_t* first, const std::int32_t* last);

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
