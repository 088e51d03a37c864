#include "archive/signalcompression.h"

#include <zlib.h>

#include <bit>
#include <cstring>

#include "model/examination.h"
#include "resources/z8res.h"

namespace z8 {
namespace {

// Deflate never expands data by more than 1032:1 (258-byte matches coded in
// 2 bits); a length word beyond that cannot belong to the stream behind it.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr std::size_t kHeaderBytes = 4;

[[noreturn]] void FailUncompress() { throw SignalCompressionError(Z8res::_ErrUnCompress.Text()); }

void PutLe32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

std::uint32_t GetLe32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// Samples in memory order <-> little-endian bytes. On the little-endian hosts we
// build for this is a copy; the loop keeps the stored layout fixed elsewhere.
void SamplesToBytes(const std::int32_t* first, std::size_t count, unsigned char* out) {
  if constexpr (std::endian::native == std::endian::little) {
    if (count) std::memcpy(out, first, count * 4);
  } else {
    for (std::size_t i = 0; i < count; ++i) PutLe32(out + 4 * i, static_cast<std::uint32_t>(first[i]));
  }
}

std::vector<std::int32_t> BytesToSamples(const unsigned char* bytes, std::size_t count) {
  std::vector<std::int32_t> samples(count);
  if constexpr (std::endian::native == std::endian::little) {
    if (count) std::memcpy(samples.data(), bytes, count * 4);
  } else {
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::int32_t>(GetLe32(bytes + 4 * i));
  }
  return samples;
}

// The length word of a value, or an error when the value cannot be one.
std::uint32_t CheckedLength(std::string_view stored) {
  if (stored.size() < kHeaderBytes) FailUncompress();
  const auto* bytes = reinterpret_cast<const unsigned char*>(stored.data());
  std::uint32_t length = GetLe32(bytes);
  std::uint64_t streamBytes = stored.size() - kHeaderBytes;
  if (length % 4 != 0 || length > kMaxStoredSampleBytes || length > streamBytes * kMaxDeflateRatio)
    FailUncompress();
  return length;
}

// Inflates the stream of a checked value into `out` (exactly `length` bytes).
// The stream must end exactly there: one that holds more data, or ends early, or
// leaves input behind, fails.
bool Inflate(std::string_view stored, std::uint32_t length, unsigned char* out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data() + kHeaderBytes));
  zs.avail_in = static_cast<uInt>(stored.size() - kHeaderBytes);
  unsigned char spare = 0;
  zs.next_out = length ? out : &spare;  // zlib refuses a null output even for 0 bytes
  zs.avail_out = length;
  int rc = inflate(&zs, Z_FINISH);
  if ((rc == Z_BUF_ERROR || rc == Z_OK) && zs.avail_out == 0) {
    // The output is full: the stream must end here, without one byte more.
    zs.next_out = &spare;
    zs.avail_out = 1;
    rc = inflate(&zs, Z_FINISH);
    if (zs.avail_out == 0) rc = Z_DATA_ERROR;
  }
  const bool ok = rc == Z_STREAM_END && zs.avail_out == 0 && zs.avail_in == 0;
  inflateEnd(&zs);
  return ok;
}

}  // namespace

std::string CompressSamples(const std::int32_t* first, const std::int32_t* last) {
  std::size_t count = first && last > first ? static_cast<std::size_t>(last - first) : 0;
  if (count * 4 > kMaxStoredSampleBytes) throw SignalCompressionError(Z8res::_ErrCompress.Text());
  auto length = static_cast<std::uint32_t>(count * 4);

  // On little-endian hosts the samples are the raw array already.
  std::vector<unsigned char> converted;
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(first);
  if constexpr (std::endian::native != std::endian::little) {
    converted.resize(length);
    SamplesToBytes(first, count, converted.data());
    raw = converted.data();
  }

  uLongf capacity = compressBound(length);
  std::string stored(kHeaderBytes + capacity, '\0');
  auto* out = reinterpret_cast<unsigned char*>(stored.data());
  PutLe32(out, length);
  // The fastest level writes the same zlib stream, which every reader inflates
  // as before, at a quarter of the default level's time for about 2 % more bytes.
  // The largest match table (memory level 9, 256 KB more while compressing)
  // finds more of the repeats of a recording at no cost in time: about 4 %
  // fewer bytes than compress2's level 8 on the reference recordings.
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
    throw SignalCompressionError(Z8res::_ErrCompress.Text());
  unsigned char spare = 0;
  zs.next_in = const_cast<Bytef*>(count ? raw : &spare);
  zs.avail_in = length;
  zs.next_out = out + kHeaderBytes;
  zs.avail_out = static_cast<uInt>(capacity);
  const int rc = deflate(&zs, Z_FINISH);
  const uLong written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw SignalCompressionError(Z8res::_ErrCompress.Text());
  stored.resize(kHeaderBytes + written);
  return stored;
}

std::vector<std::int32_t> DecompressSamples(std::string_view stored) {
  std::uint32_t length = CheckedLength(stored);
  std::vector<std::int32_t> samples(length / 4);
  if constexpr (std::endian::native == std::endian::little) {
    if (!Inflate(stored, length, reinterpret_cast<unsigned char*>(samples.data()))) FailUncompress();
  } else {
    std::vector<unsigned char> raw(length);
    if (!Inflate(stored, length, raw.data())) FailUncompress();
    samples = BytesToSamples(raw.data(), length / 4);
  }
  return samples;
}

void DecompressSignal(std::string_view stored, Signal& signal) {
  signal.samples = DecompressSamples(stored);
}

bool IsCompressedSignal(std::string_view stored) {
  try {
    std::vector<unsigned char> raw(CheckedLength(stored));
    return Inflate(stored, static_cast<std::uint32_t>(raw.size()), raw.data());
  } catch (const SignalCompressionError&) {
    return false;
  }
}

std::vector<std::int32_t> BareSamples(std::string_view stored) {
  return BytesToSamples(reinterpret_cast<const unsigned char*>(stored.data()), stored.size() / 4);
}

}  // namespace z8
