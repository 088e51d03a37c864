#include "archive/signalcompression.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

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

// ---- Compression in chunks ------------------------------------------------------

constexpr unsigned kMaxCompressionWorkers = 8;
constexpr std::size_t kDictionaryBytes = 32u * 1024u;  // deflate's window

// What zlib writes in front of a stream at the fastest level with the largest
// window; the stream's chunks are raw deflate and get it here.
constexpr std::array<unsigned char, 2> kZlibHeader = {0x78, 0x01};

// One chunk of one value's raw array and what became of it. Chunks are
// deflated straight into the value being built, each into room of its own;
// the value is closed up once all are done.
struct Chunk {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  bool primed = false;  // the 32 KiB before `data` belong to the same array
  bool last = false;    // the chunk that finishes the value's stream
  unsigned char* out = nullptr;
  std::size_t room = 0;
  std::size_t written = 0;
  uLong adler = 1;
};

// One thread's deflate state, kept over the chunks it takes: resetting it costs
// far less than allocating and clearing a new one per chunk.
class ChunkDeflater {
 public:
  ChunkDeflater() {
    // The fastest level writes the same zlib stream, which every reader
    // inflates as before, at a quarter of the default level's time for about
    // 2 % more bytes. The largest match table (memory level 9, 256 KB more
    // while compressing) finds more of the repeats of a recording at no cost
    // in time: about 4 % fewer bytes than compress2's level 8 on the reference
    // recordings. Raw deflate, as the zlib wrapper is written once around all
    // chunks; otherwise the parameters of every value written so far, so that
    // a one-chunk value comes out bit for bit as before.
    ready_ = deflateInit2(&zs_, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ChunkDeflater(const ChunkDeflater&) = delete;
  ChunkDeflater& operator=(const ChunkDeflater&) = delete;
  ~ChunkDeflater() {
    if (ready_) deflateEnd(&zs_);
  }

  bool Ready() const { return ready_; }

  // Room for the deflated form of `bytes` raw bytes: zlib's bound for these
  // parameters, and the empty stored block with which a sync flush ends a
  // chunk on a byte boundary (the bound counts a finished stream only).
  std::size_t Room(std::size_t bytes) { return deflateBound(&zs_, static_cast<uLong>(bytes)) + 16; }

  // False when zlib refuses; the chunk is then of no use.
  bool Deflate(Chunk& c) {
    if (!ready_ || (used_ && deflateReset(&zs_) != Z_OK)) return false;
    used_ = true;
    // Priming with the bytes before the chunk lets its first matches reach back
    // as in one stream: the ratio barely changes.
    if (c.primed && deflateSetDictionary(&zs_, c.data - kDictionaryBytes, kDictionaryBytes) != Z_OK) return false;

    c.adler = adler32_z(adler32(0, nullptr, 0), c.data, c.size);
    unsigned char spare = 0;
    zs_.next_in = const_cast<Bytef*>(c.size ? c.data : &spare);
    zs_.avail_in = static_cast<uInt>(c.size);
    zs_.next_out = c.out;
    zs_.avail_out = static_cast<uInt>(c.room);
    const int rc = deflate(&zs_, c.last ? Z_FINISH : Z_SYNC_FLUSH);
    c.written = c.room - zs_.avail_out;
    // A flushed chunk is complete when it left room over; a finishing one when
    // the stream ended.
    return c.last ? rc == Z_STREAM_END : rc == Z_OK && zs_.avail_out != 0 && zs_.avail_in == 0;
  }

 private:
  z_stream zs_{};
  bool ready_ = false;
  bool used_ = false;
};

// Deflates every chunk on up to `workers` threads: the calling one, with
// `own`, and helpers started here. Returns, or throws when zlib refused a
// chunk, only once every helper has ended.
void DeflateChunks(std::vector<Chunk>& chunks, unsigned workers, ChunkDeflater& own) {
  // Largest chunks first, so that no thread is left with a long one at the end.
  std::vector<std::size_t> order(chunks.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return chunks[a].size > chunks[b].size; });

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&](ChunkDeflater& deflater) noexcept {
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= order.size()) break;
      if (!deflater.Deflate(chunks[order[k]])) failed.store(true, std::memory_order_relaxed);
    }
  };
  auto help = [&]() noexcept {
    // A helper without memory for its state leaves its share to the others.
    ChunkDeflater deflater;
    if (deflater.Ready()) work(deflater);
  };

  // A thread costs about as much to start as deflating a small chunk: one per
  // full chunk's worth of bytes at most (three for a 10-second entry's leads).
  std::size_t bytes = 0;
  for (const Chunk& c : chunks) bytes += c.size;
  const std::size_t threads =
      std::min({std::size_t{std::max(workers, 1u)}, chunks.size(),
                std::max<std::size_t>(1, (bytes + kCompressionChunkBytes - 1) / kCompressionChunkBytes)});
  std::vector<std::thread> helpers;
  helpers.reserve(threads > 0 ? threads - 1 : 0);
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(help);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the ones running, and this one, do the rest
    }
  }
  work(own);
  for (std::thread& t : helpers) t.join();
  if (failed.load()) throw SignalCompressionError(Z8res::_ErrCompress.Text());
}

}  // namespace

unsigned DefaultCompressionWorkers() {
  // Asked once: the count is read from the system on every call.
  static const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxCompressionWorkers);
  return workers;
}

std::string CompressSamples(const std::int32_t* first, const std::int32_t* last, unsigned workers) {
  const SampleRange range{first, last};
  return std::move(CompressSampleRanges(std::span(&range, 1), workers).front());
}

std::vector<std::string> CompressSampleRanges(std::span<const SampleRange> ranges, unsigned workers) {
  // Every array is checked before any work starts: a batch is stored whole or not at all.
  std::vector<std::uint32_t> lengths;
  lengths.reserve(ranges.size());
  for (const SampleRange& r : ranges) {
    std::size_t count = r.first && r.last > r.first ? static_cast<std::size_t>(r.last - r.first) : 0;
    if (count * 4 > kMaxStoredSampleBytes) throw SignalCompressionError(Z8res::_ErrCompress.Text());
    lengths.push_back(static_cast<std::uint32_t>(count * 4));
  }

  // On little-endian hosts the samples are the raw array already.
  std::vector<std::vector<unsigned char>> converted(ranges.size());
  std::vector<const unsigned char*> raw(ranges.size());
  for (std::size_t v = 0; v < ranges.size(); ++v) {
    raw[v] = reinterpret_cast<const unsigned char*>(ranges[v].first);
    if constexpr (std::endian::native != std::endian::little) {
      converted[v].resize(lengths[v]);
      SamplesToBytes(ranges[v].first, lengths[v] / 4, converted[v].data());
      raw[v] = converted[v].data();
    }
  }

  // The calling thread's deflate state is made first: it also tells the room
  // each chunk needs.
  ChunkDeflater own;
  if (!own.Ready()) throw SignalCompressionError(Z8res::_ErrCompress.Text());

  // An empty array is one empty chunk: the stream still needs its final block.
  std::vector<std::string> stored(ranges.size());
  std::vector<Chunk> chunks;
  std::vector<std::size_t> firstChunk(ranges.size() + 1);
  for (std::size_t v = 0; v < ranges.size(); ++v) {
    firstChunk[v] = chunks.size();
    std::size_t room = 0;
    std::size_t offset = 0;
    do {
      Chunk c;
      c.data = raw[v] + offset;
      c.size = std::min<std::size_t>(kCompressionChunkBytes, lengths[v] - offset);
      c.primed = offset > 0;
      c.room = own.Room(c.size);
      offset += c.size;
      c.last = offset == lengths[v];
      room += c.room;
      chunks.push_back(c);
    } while (offset < lengths[v]);
    stored[v].resize(kHeaderBytes + kZlibHeader.size() + room + 4);
  }
  firstChunk[ranges.size()] = chunks.size();
  for (std::size_t v = 0; v < ranges.size(); ++v) {
    auto* out = reinterpret_cast<unsigned char*>(stored[v].data()) + kHeaderBytes + kZlibHeader.size();
    for (std::size_t k = firstChunk[v]; k < firstChunk[v + 1]; ++k) {
      chunks[k].out = out;
      out += chunks[k].room;
    }
  }

  DeflateChunks(chunks, workers, own);

  for (std::size_t v = 0; v < ranges.size(); ++v) {
    auto* const begin = reinterpret_cast<unsigned char*>(stored[v].data());
    PutLe32(begin, lengths[v]);
    unsigned char* out = std::copy(kZlibHeader.begin(), kZlibHeader.end(), begin + kHeaderBytes);
    uLong adler = adler32(0, nullptr, 0);
    for (std::size_t k = firstChunk[v]; k < firstChunk[v + 1]; ++k) {
      // Each chunk moves down to the end of the one before: never past its own start.
      std::memmove(out, chunks[k].out, chunks[k].written);
      out += chunks[k].written;
      adler = adler32_combine(adler, chunks[k].adler, static_cast<z_off_t>(chunks[k].size));
    }
    const auto a = static_cast<std::uint32_t>(adler);
    *out++ = static_cast<unsigned char>(a >> 24);
    *out++ = static_cast<unsigned char>(a >> 16);
    *out++ = static_cast<unsigned char>(a >> 8);
    *out++ = static_cast<unsigned char>(a);
    stored[v].resize(static_cast<std::size_t>(out - begin));
  }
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
