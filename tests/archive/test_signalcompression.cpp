#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/signalcompression.h"
#include "model/examination.h"
#include "tests/support/recordings.h"

namespace {

std::string Bytes(std::initializer_list<unsigned> values) {
  std::string s;
  for (unsigned v : values) s.push_back(static_cast<char>(v));
  return s;
}

std::string Le32(std::uint32_t v) { return Bytes({v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24}); }

// The stored value with an arbitrary length word in front of zlib's stream at
// `level` (the fastest, as values are written now, unless told).
std::string WithLength(std::uint32_t length, const std::string& raw, int level = Z_BEST_SPEED) {
  uLongf n = compressBound(raw.size());
  std::string stream(n, '\0');
  compress2(reinterpret_cast<Bytef*>(stream.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size(),
            level);
  stream.resize(n);
  return Le32(length) + stream;
}

}  // namespace

TEST(SignalCompression, EmptySignalIsLengthWordAndEmptyStream) {
  std::string stored = z8::CompressSamples(nullptr, nullptr);
  EXPECT_EQ(stored, Bytes({0, 0, 0, 0, 0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  Signal s;
  s.samples = {7, 8};
  z8::DecompressSignal(stored, s);
  EXPECT_TRUE(s.samples.empty());
}

TEST(SignalCompression, ThreeSamplesLayoutAndRoundTrip) {
  std::int32_t samples[] = {1, -1, 1000};
  std::string stored = z8::CompressSamples(samples, samples + 3);
  ASSERT_GE(stored.size(), 4u);
  EXPECT_EQ(stored.substr(0, 4), Bytes({0x0C, 0, 0, 0}));
  // The rest is exactly zlib's fastest-level stream of the little-endian array.
  std::string raw = Bytes({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xE8, 0x03, 0, 0});
  EXPECT_EQ(stored, WithLength(12, raw));
  EXPECT_EQ(z8::DecompressSamples(stored), std::vector<std::int32_t>({1, -1, 1000}));
}

TEST(SignalCompression, LongRecordingRoundTrips) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::int32_t> d(INT32_MIN, INT32_MAX);
  std::vector<std::int32_t> samples(300000);
  for (auto& v : samples) v = d(rng);
  std::string stored = z8::CompressSamples(samples.data(), samples.data() + samples.size());
  EXPECT_EQ(z8::DecompressSamples(stored), samples);
  EXPECT_TRUE(z8::IsCompressedSignal(stored));
}

// Values written at zlib's default level (by earlier versions) load unchanged, and
// the values written now inflate with plain `uncompress` into exactly the length
// word's bytes, as earlier versions read them: both ways across versions work.
TEST(SignalCompression, ValuesOfEarlierVersionsAndForThemRoundTrip) {
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 40.0);
  std::vector<std::int32_t> samples(120000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int32_t>(2000 * std::sin(0.0063 * double(i)) + noise(rng));
  const std::string raw(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
  const auto length = static_cast<std::uint32_t>(raw.size());

  for (int level : {Z_DEFAULT_COMPRESSION, 9, 6, 1}) {
    SCOPED_TRACE(level);
    EXPECT_EQ(z8::DecompressSamples(WithLength(length, raw, level)), samples);
  }

  const std::string stored = z8::CompressSamples(samples.data(), samples.data() + samples.size());
  ASSERT_EQ(stored.substr(0, 4), Le32(length));
  std::vector<unsigned char> out(length + 1);
  uLongf produced = static_cast<uLongf>(out.size());
  uLong consumed = static_cast<uLong>(stored.size() - 4);
  ASSERT_EQ(uncompress2(out.data(), &produced, reinterpret_cast<const Bytef*>(stored.data() + 4), &consumed), Z_OK);
  EXPECT_EQ(produced, length);
  EXPECT_EQ(consumed, stored.size() - 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), length), raw);
}

// Every damaged value is refused with the user text and leaves the signal as it was.
TEST(SignalCompression, CorruptValuesAreRefused) {
  std::int32_t samples[] = {5, 6, 7, 8};
  std::string good = z8::CompressSamples(samples, samples + 4);
  std::string raw = good.size() ? std::string(reinterpret_cast<const char*>(samples), 16) : "";
  struct Case {
    const char* what;
    std::string value;
  } cases[] = {
      {"shorter than the length word", Bytes({1, 0})},
      {"length word smaller than the data", WithLength(8, raw)},
      {"length word larger than the data", WithLength(20, raw)},
      {"length word not a multiple of 4", WithLength(15, raw)},
      {"length word beyond any stored lead", WithLength(0xFFFFFFF0u, raw)},
      {"length beyond what the stream can inflate to", Le32(1u << 24) + good.substr(4)},
      {"stream cut short", good.substr(0, good.size() - 3)},
      {"garbage after the stream", good + "xyz"},
      {"bare layout", raw},
      {"damaged stream", good.substr(0, 6) + std::string(good.size() - 6, '\x55')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Signal s;
    s.samples = {42};
    try {
      z8::DecompressSignal(c.value, s);
      ADD_FAILURE() << "accepted";
    } catch (const SignalCompressionError& e) {
      EXPECT_STREQ(e.what(), "Ошибка распаковки данных");
    }
    EXPECT_EQ(s.samples, std::vector<std::int32_t>({42}));
    EXPECT_FALSE(z8::IsCompressedSignal(c.value));
  }
}

TEST(SignalCompression, BareSamplesDropAnIncompleteLastSample) {
  std::string bare = Bytes({1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 9, 9});
  EXPECT_EQ(z8::BareSamples(bare), std::vector<std::int32_t>({1, -2}));
}

// ---- Values compressed in chunks ----------------------------------------------

namespace {

constexpr std::size_t kChunkSamples = z8::kCompressionChunkBytes / 4;

std::string RawOf(const std::vector<std::int32_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
}

// What values were written as before chunking: one deflate call over the whole
// array, zlib wrapper, fastest level, largest match table.
std::string SingleStreamValue(const std::vector<std::int32_t>& samples) {
  const std::string raw = RawOf(samples);
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY), Z_OK);
  std::string stream(deflateBound(&zs, raw.size()), '\0');
  unsigned char spare = 0;
  zs.next_in = raw.empty() ? &spare : reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(stream.data());
  zs.avail_out = static_cast<uInt>(stream.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  stream.resize(zs.total_out);
  deflateEnd(&zs);
  return Le32(static_cast<std::uint32_t>(raw.size())) + stream;
}

// A recording-like wave: a slow sine with noise, so that chunks hold matches.
std::vector<std::int32_t> Wave(std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 25.0);
  std::vector<std::int32_t> samples(count);
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<std::int32_t>(1500 * std::sin(0.0071 * double(i)) + noise(rng));
  return samples;
}

std::vector<std::int32_t> Recording(const char* folder, const char* name, std::size_t count) {
  return z8test::ReadSampleFile(std::filesystem::path(Z8_DATA_DIR) / folder / name, count);
}

// The recording, or where the recordings are absent a synthetic wave of the
// same length: what these tests check holds for any samples, the recording
// only makes the data that of a real lead.
std::vector<std::int32_t> RecordingOrWave(const char* folder, const char* name, std::size_t count, unsigned seed) {
  std::vector<std::int32_t> samples = Recording(folder, name, count);
  return samples.empty() ? Wave(count, seed) : samples;
}

// Inflates the stream behind the length word with zlib's plain `uncompress`,
// as any reader of the archive would; the whole stream must be taken.
std::string PlainInflate(const std::string& stored) {
  const auto* word = reinterpret_cast<const unsigned char*>(stored.data());
  const std::uint32_t length = std::uint32_t(word[0]) | std::uint32_t(word[1]) << 8 | std::uint32_t(word[2]) << 16 |
                               std::uint32_t(word[3]) << 24;
  std::string out(length + 1, '\0');  // one byte more: a stream longer than its word shows
  uLongf produced = static_cast<uLongf>(out.size());
  uLong consumed = static_cast<uLong>(stored.size() - 4);
  const int rc = uncompress2(reinterpret_cast<Bytef*>(out.data()), &produced,
                             reinterpret_cast<const Bytef*>(stored.data() + 4), &consumed);
  EXPECT_EQ(rc, Z_OK);
  EXPECT_EQ(consumed, stored.size() - 4) << "input left behind the stream";
  out.resize(rc == Z_OK ? produced : 0);
  return out;
}

}  // namespace

TEST(SignalCompressionChunks, ValuesOfEverySizeInflateWithPlainZlib) {
  const std::vector<std::int32_t> recording = RecordingOrWave("ecg1", "mitdb-100-5min", 300000, 11);
  ASSERT_EQ(recording.size(), 300000u);
  struct Case {
    const char* what;
    std::vector<std::int32_t> samples;
  } cases[] = {
      {"empty", {}},
      {"one sample", {-123456}},
      {"one sample short of a chunk", Wave(kChunkSamples - 1, 1)},
      {"exactly one chunk", Wave(kChunkSamples, 2)},
      {"one sample over a chunk", Wave(kChunkSamples + 1, 3)},
      {"several chunks and a short last one", Wave(4 * kChunkSamples + 777, 4)},
      {"exactly three chunks", Wave(3 * kChunkSamples, 5)},
      {"5-minute recording mitdb-100", recording},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stored = z8::CompressSamples(c.samples.data(), c.samples.data() + c.samples.size());
    ASSERT_GE(stored.size(), 4u + 2u + 4u);
    EXPECT_EQ(stored.substr(0, 4), Le32(static_cast<std::uint32_t>(c.samples.size() * 4)));
    EXPECT_EQ(stored.substr(4, 2), Bytes({0x78, 0x01}));
    EXPECT_TRUE(PlainInflate(stored) == RawOf(c.samples));
    EXPECT_TRUE(z8::DecompressSamples(stored) == c.samples);
    EXPECT_TRUE(z8::IsCompressedSignal(stored));
    // Priming each chunk with the bytes before it keeps the ratio of one stream.
    const std::size_t single = SingleStreamValue(c.samples).size();
    EXPECT_LE(stored.size(), single + single / 500 + 16);
  }
}

// Chunks of one value are deflated on whatever threads are free; the stored
// bytes must not show which thread took which chunk, or how many there were.
TEST(SignalCompressionChunks, BytesDoNotDependOnTheNumberOfWorkers) {
  const std::vector<std::int32_t> recording = RecordingOrWave("ecg1", "mitdb-100-5min", 300000, 11);
  ASSERT_EQ(recording.size(), 300000u);
  const std::vector<std::int32_t> waves[] = {recording, Wave(5 * kChunkSamples + 3, 6), Wave(kChunkSamples + 1, 7)};
  for (const auto& samples : waves) {
    SCOPED_TRACE(samples.size());
    const std::string alone = z8::CompressSamples(samples.data(), samples.data() + samples.size(), 1);
    for (unsigned workers : {2u, 3u, 8u, 32u}) {
      SCOPED_TRACE(workers);
      EXPECT_TRUE(z8::CompressSamples(samples.data(), samples.data() + samples.size(), workers) == alone);
    }
  }
}

// The leads of one entry are compressed together: every value must be what it
// would be alone, in the order given, whatever the workers.
TEST(SignalCompressionChunks, LeadsCompressedTogetherEqualEachAlone) {
  std::vector<std::vector<std::int32_t>> leads;
  for (const char* name : {"1", "2", "V1", "V2", "V3", "V4", "V5", "V6"}) {
    leads.push_back(RecordingOrWave("ecg12/ludb-002", name, 10000, 12 + unsigned(leads.size())));
    ASSERT_EQ(leads.back().size(), 10000u) << name;
  }
  leads.push_back({});
  leads.push_back(Wave(2 * kChunkSamples + 9, 8));
  leads.push_back({42});
  std::vector<z8::SampleRange> ranges;
  std::vector<std::string> alone;
  for (const auto& l : leads) {
    ranges.push_back({l.data(), l.data() + l.size()});
    alone.push_back(z8::CompressSamples(l.data(), l.data() + l.size(), 1));
  }
  for (unsigned workers : {1u, 4u, 8u}) {
    SCOPED_TRACE(workers);
    const std::vector<std::string> together = z8::CompressSampleRanges(ranges, workers);
    ASSERT_EQ(together.size(), leads.size());
    for (std::size_t k = 0; k < leads.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_TRUE(together[k] == alone[k]);
      EXPECT_TRUE(z8::DecompressSamples(together[k]) == leads[k]);
    }
  }
  EXPECT_TRUE(z8::CompressSampleRanges({}, 8).empty());
}

// A value of one chunk (every lead of a 10-second entry) is bit for bit what a
// single deflate call writes, as values were written before chunking; values
// written that way, of any length, still load.
TEST(SignalCompressionChunks, OneChunkValuesAreUnchangedAndOlderValuesLoad) {
  const std::vector<std::int32_t> lead = RecordingOrWave("ecg12/ludb-002", "V2", 10000, 21);
  ASSERT_EQ(lead.size(), 10000u);
  const std::vector<std::int32_t> oneChunk[] = {{}, {7}, lead, Wave(kChunkSamples - 1, 9), Wave(kChunkSamples, 10)};
  for (const auto& samples : oneChunk) {
    SCOPED_TRACE(samples.size());
    for (unsigned workers : {1u, 8u})
      EXPECT_TRUE(z8::CompressSamples(samples.data(), samples.data() + samples.size(), workers) ==
                  SingleStreamValue(samples));
  }
  const std::vector<std::int32_t> recording = RecordingOrWave("ecg1", "mitdb-100-5min", 300000, 11);
  ASSERT_EQ(recording.size(), 300000u);
  EXPECT_TRUE(z8::DecompressSamples(SingleStreamValue(recording)) == recording);
  EXPECT_TRUE(z8::IsCompressedSignal(SingleStreamValue(recording)));
}

// Repeats that reach back across a chunk boundary are found as in one stream:
// a chunk deflated without the bytes before it would store its first repeat
// again in full.
TEST(SignalCompressionChunks, RepeatsAcrossChunkBoundariesStayMatches) {
  std::mt19937 rng(13);
  std::uniform_int_distribution<std::int32_t> d(INT32_MIN, INT32_MAX);
  std::vector<std::int32_t> block(3000);  // 12000 random bytes, repeated
  for (auto& v : block) v = d(rng);
  std::vector<std::int32_t> samples;
  while (samples.size() < 4 * kChunkSamples + 500) samples.insert(samples.end(), block.begin(), block.end());
  const std::string stored = z8::CompressSamples(samples.data(), samples.data() + samples.size());
  EXPECT_TRUE(z8::DecompressSamples(stored) == samples);
  // Five chunks; each boundary costs a few bytes of flush, never a block.
  EXPECT_LE(stored.size(), SingleStreamValue(samples).size() + 5 * 64);
}

// The length limit holds for a batch as for one value: a batch with one array
// too long is refused whole, with the user text; an array of exactly the limit
// is stored and reads back.
TEST(SignalCompressionChunks, LengthLimitIsKeptForEveryValueOfABatch) {
  const std::size_t limitSamples = z8::kMaxStoredSampleBytes / 4;
  std::vector<std::int32_t> huge(limitSamples + 1, 0);
  huge[limitSamples / 2] = 5;
  const std::int32_t small[] = {1, 2, 3};
  const z8::SampleRange over[] = {{small, small + 3}, {huge.data(), huge.data() + huge.size()}};
  try {
    z8::CompressSampleRanges(over);
    ADD_FAILURE() << "accepted";
  } catch (const SignalCompressionError& e) {
    EXPECT_STREQ(e.what(), "Ошибка сжатия данных");
  }
  EXPECT_THROW(z8::CompressSamples(huge.data(), huge.data() + huge.size()), SignalCompressionError);

  const std::string stored = z8::CompressSamples(huge.data(), huge.data() + limitSamples);
  EXPECT_EQ(stored.substr(0, 4), Le32(z8::kMaxStoredSampleBytes));
  const std::vector<std::int32_t> back = z8::DecompressSamples(stored);
  ASSERT_EQ(back.size(), limitSamples);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), huge.begin()));
}
