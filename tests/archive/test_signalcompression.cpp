#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <random>

#include "archive/signalcompression.h"
#include "model/examination.h"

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
