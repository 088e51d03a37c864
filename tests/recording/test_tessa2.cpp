// The FTDI electrocardiograph over a scripted transport: port set-up, command
// frames, frame decoding, the reader's notifications and ring, and one minute of
// the demonstration recording streamed through the data frames.

#include <gtest/gtest.h>

#include <memory>

#include "recording/tessa2.h"
#include "tests/recording/devicetestsupport.h"
#include "tests/recording/fakedevicetransports.h"

namespace {

using z8test::FakeFtdiTransport;
using z8test::RunUntil;
using z8test::SampleReceiver;
using Bytes = std::vector<std::uint8_t>;

// A data frame: `values` are the eight magnitudes, channel k high byte first.
Bytes DataFrame(bool isLong, const std::array<std::uint16_t, 8>& values, std::uint8_t reset, std::uint8_t sign,
                int trailer = -1) {
  Bytes f{static_cast<std::uint8_t>(isLong ? 0x5A : 0x5C)};
  for (std::uint16_t v : values) {
    f.push_back(static_cast<std::uint8_t>(v >> 8));
    f.push_back(static_cast<std::uint8_t>(v & 0xFF));
  }
  f.push_back(reset);
  f.push_back(sign);
  if (isLong) f.insert(f.end(), 7, 0x77);
  f.push_back(static_cast<std::uint8_t>(trailer >= 0 ? trailer : isLong ? 0xA5 : 0xC5));
  return f;
}

Bytes Response(std::uint8_t command, const Bytes& data, std::uint8_t trailer = 0xAA) {
  Bytes f{0x55, command, static_cast<std::uint8_t>(data.size())};
  unsigned sum = command + data.size();
  for (auto b : data) f.push_back(b), sum += b;
  f.push_back(static_cast<std::uint8_t>(sum));
  f.push_back(trailer);
  return f;
}

class Tessa2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    z8test::App();
    state_ = std::make_shared<FakeFtdiTransport::State>();
    device_ = std::make_unique<TTessa2>("TS2-0001", &receiver_, std::make_unique<FakeFtdiTransport>(state_));
  }
  void Feed(const Bytes& bytes) {
    std::lock_guard lock(state_->mutex);
    state_->incoming.insert(state_->incoming.end(), bytes.begin(), bytes.end());
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(state_->mutex);
    return state_->log;
  }
  Bytes Written() {
    std::lock_guard lock(state_->mutex);
    return state_->written;
  }
  void ClearLog() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
    state_->written.clear();
  }
  bool OpenAndStart() {
    if (!device_->Open()) return false;
    ClearLog();
    return device_->Start(1000);
  }

  std::shared_ptr<FakeFtdiTransport::State> state_;
  SampleReceiver receiver_;
  std::unique_ptr<TTessa2> device_;
};

TEST(Tessa2BaudRate, RateIndexTable) {
  const std::pair<int, int> cases[] = {{0, 300},     {1, 600},     {2, 1200},    {3, 2400},   {4, 4800},
                                       {5, 9600},    {6, 14400},   {7, 19200},   {8, 38400},  {9, 57600},
                                       {10, 115200}, {11, 230400}, {12, 460800}, {13, 921600}, {14, 115200},
                                       {-1, 115200}};
  for (auto [index, baud] : cases) EXPECT_EQ(Tessa2BaudRate(index), baud) << "index " << index;
}

TEST_F(Tessa2Test, OpenConfiguresThePortOnceBySerialNumber) {
  ASSERT_TRUE(device_->Open());
  const std::vector<std::string> expected = {
      "OpenBySerial TS2-0001", "ResetDevice", "SetBaudRate 921600", "SetDataCharacteristics 8 1 0",
      "SetFlowControl 0 17 19", "SetChars 0 0 0 0", "SetEventNotification 0", "SetTimeouts 300 300", "Purge",
      "GetModemStatus", "SetLatencyTimer 3", "ClrDtr"};
  EXPECT_EQ(Log(), expected);
  EXPECT_TRUE(device_->Opened());
  EXPECT_TRUE(device_->PortSettings().ctsState);
  EXPECT_TRUE(device_->PortSettings().dsrState);
  ClearLog();
  EXPECT_TRUE(device_->Open());
  EXPECT_TRUE(Log().empty()) << "a second Open leaves the port alone";
}

TEST_F(Tessa2Test, UnknownSerialNumberOrFailedSetUpFailsOpen) {
  auto other = std::make_unique<TTessa2>("NOT-THERE", &receiver_, std::make_unique<FakeFtdiTransport>(state_));
  EXPECT_FALSE(other->Open());
  EXPECT_FALSE(other->Opened());
  // A step of the set-up or the modem status failing closes the handle again.
  for (const char* failing : {"ResetDevice", "SetBaudRate", "SetFlowControl", "SetChars", "GetModemStatus"}) {
    {
      std::lock_guard lock(state_->mutex);
      state_->failingCall = failing;
      state_->log.clear();
    }
    TTessa2 device("TS2-0001", &receiver_, std::make_unique<FakeFtdiTransport>(state_));
    EXPECT_FALSE(device.Open()) << failing;
    EXPECT_EQ(Log().back(), "Close") << failing;
    std::lock_guard lock(state_->mutex);
    EXPECT_FALSE(state_->open) << failing;
  }
  // Unchecked steps do not fail it.
  state_->failingCall = "Purge";
  TTessa2 device("TS2-0001", &receiver_, std::make_unique<FakeFtdiTransport>(state_));
  EXPECT_TRUE(device.Open());
}

TEST_F(Tessa2Test, StartAndStopSendTheirCommandFramesByteByByte) {
  ASSERT_TRUE(OpenAndStart());
  EXPECT_EQ(Written(), (Bytes{0x55, 0x01, 0x02, 0x05, 0x01, 0x09, 0xAA}));
  const std::vector<std::string> expected = {"SetDtr",  "Delay 200", "ClrDtr",  "Delay 1000", "Write 1",
                                             "Write 1", "Write 1",   "Write 1", "Write 1",    "Write 1",
                                             "Write 1"};
  EXPECT_EQ(Log(), expected);
  ClearLog();
  EXPECT_TRUE(device_->Stop());
  EXPECT_EQ(Written(), (Bytes{0x55, 0x01, 0x01, 0x02, 0x04, 0xAA}));
}

TEST_F(Tessa2Test, CommandsOnAClosedPortFailAndLeaveTheReaderPaused) {
  EXPECT_FALSE(device_->Start(1000));
  EXPECT_FALSE(device_->Stop());
  ASSERT_TRUE(device_->Open());
  state_->writesFail = true;
  EXPECT_FALSE(device_->Start(1000));
  EXPECT_TRUE(receiver_.counts.empty());
}

// The parser alone, on the calling thread.
TEST_F(Tessa2Test, FramesDecodeToRunningSumsInSlotOrder) {
  ASSERT_TRUE(device_->Open());
  Tessa2Record r{};
  Feed(DataFrame(false, {10, 0, 0, 0, 0, 0, 0, 0}, 0xFF, 0x01));
  ASSERT_EQ(device_->ReadFrame(r, {}), Tessa2Frame::Record);
  EXPECT_EQ(r, (Tessa2Record{10, 0, 0, 0, 0, 0, 0, 0, 255}));
  Feed(DataFrame(false, {0, 5, 0, 0, 0, 0, 0, 0}, 0x00, 0x00));
  ASSERT_EQ(device_->ReadFrame(r, {}), Tessa2Frame::Record);
  EXPECT_EQ(r, (Tessa2Record{10, 0, 0, 0, 0, 0, 0, -5, 0}));
  // A long frame, every channel its own value and sign; channel 2 restarts.
  Feed(DataFrame(true, {1, 2, 300, 4, 5, 6, 7, 0xFFFF}, 0x04, 0xAA));
  ASSERT_EQ(device_->ReadFrame(r, {}), Tessa2Frame::Record);
  //  ch0 10-1, ch1 -5+2, ch2 0-300 (reset), ch3 0+4, ch4 0-5, ch5 0+6, ch6 0-7, ch7 0+65535
  EXPECT_EQ(r, (Tessa2Record{9, 65535, -7, 6, -5, 4, -300, -3, 4}));
  EXPECT_EQ(TTessa2::RunningSum(7), 65535);
}

TEST_F(Tessa2Test, BadTrailersAndResponsesAddNoRecord) {
  ASSERT_TRUE(device_->Open());
  Tessa2Record r{};
  r.fill(77);
  // Noise, a frame with a wrong trailer, a response with more data than a
  // frame buffer holds and one with a wrong trailer: none is a record.
  Feed({0x00, 0x13, 0xFF});
  Feed(DataFrame(false, {1000, 0, 0, 0, 0, 0, 0, 0}, 0xFF, 0xFF, 0xC6));
  EXPECT_EQ(device_->ReadFrame(r, {}), Tessa2Frame::Failure);
  EXPECT_EQ(r[0], 77) << "a discarded frame leaves the record alone";
  Feed(Response(0x01, Bytes(200, 0x5A)));
  EXPECT_EQ(device_->ReadFrame(r, {}), Tessa2Frame::Response);
  Feed(Response(0x01, {0x02}, 0xAB));
  // A wrong trailer that is itself a start byte begins the next frame.
  Feed(DataFrame(true, {3, 0, 0, 0, 0, 0, 0, 0}, 0xFF, 0x00, 0x5C));
  Bytes next = DataFrame(false, {42, 0, 0, 0, 0, 0, 0, 0}, 0xFF, 0x01);
  Feed(Bytes(next.begin() + 1, next.end()));
  ASSERT_EQ(device_->ReadFrame(r, {}), Tessa2Frame::Record);
  EXPECT_EQ(r, (Tessa2Record{42, 0, 0, 0, 0, 0, 0, 0, 255}));
  EXPECT_EQ(device_->ReadFrame(r, {}), Tessa2Frame::Failure) << "nothing left: the read times out";
}

// The screen's answer to a lost link: stop and close, inside the notification.
TEST_F(Tessa2Test, SilenceTellsTheReceiverTheLinkIsLost) {
  bool lost = false;
  receiver_.onSamples = [&](int count) {
    if (count >= 0) return;
    lost = true;
    device_->Stop();
    device_->Close();
  };
  ASSERT_TRUE(OpenAndStart());
  ASSERT_TRUE(RunUntil([&] { return lost; }));
  EXPECT_EQ(receiver_.counts, std::vector<int>{-1});
  EXPECT_FALSE(device_->Opened());
  Tessa2Record r{};
  EXPECT_EQ(device_->ReadNext(r), RingRead::Empty);
  // Nothing more arrives once stopped.
  QCoreApplication::processEvents();
  EXPECT_EQ(receiver_.counts.size(), 1u);
}

// The notification stays queued, the event loop not running, while the
// user-interface thread stops the device: Stop returns and the queued count is
// never delivered. A Stop or Close that deadlocks is ended by the run's bound,
// which takes every thread's stack first: no bound of the test's own ends the
// process sooner and without them on a slow machine.
TEST_F(Tessa2Test, StopWhileANotificationIsPendingReturnsAndDropsIt) {
  ASSERT_TRUE(OpenAndStart());
  Feed(DataFrame(false, {1, 0, 0, 0, 0, 0, 0, 0}, 0xFF, 0x01));
  ASSERT_TRUE(z8test::WaitWithoutEvents([&] { return device_->reader().NotificationPending(); }));
  EXPECT_TRUE(device_->Stop());
  EXPECT_FALSE(device_->reader().NotificationPending());
  device_->Close();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(receiver_.counts.empty());
}

TEST_F(Tessa2Test, DestroyingTheDeviceDuringANotificationReturns) {
  receiver_.onSamples = [&](int) {
    if (device_) device_.reset();
  };
  ASSERT_TRUE(OpenAndStart());
  Feed(DataFrame(false, {1, 0, 0, 0, 0, 0, 0, 0}, 0xFF, 0x01));
  ASSERT_TRUE(RunUntil([&] { return !device_; }));
  EXPECT_EQ(receiver_.counts.size(), 1u);
}

// A receiver that does not read loses records: it is told where and how many.
TEST_F(Tessa2Test, ReceiverAWholeRingBehindGetsAnOverrunReport) {
  constexpr int kExtra = 5;
  const int total = static_cast<int>(TReadThread2::kRingRecords) + kExtra;
  Bytes stream;
  for (int i = 0; i < total; ++i) {
    const Bytes f = DataFrame(false, {static_cast<std::uint16_t>(i % 60000), 0, 0, 0, 0, 0, 0, 0}, 0x01, 0x01);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  bool lost = false;
  receiver_.onSamples = [&](int count) {
    if (count < 0 && !lost) {
      lost = true;
      device_->Suspend();
    }
  };
  ASSERT_TRUE(device_->Open());
  Feed(stream);
  ASSERT_TRUE(device_->Start(1000));
  ASSERT_TRUE(RunUntil([&] { return lost; }));
  EXPECT_EQ(receiver_.counts[static_cast<std::size_t>(total - 1)], static_cast<int>(TReadThread2::kRingRecords));
  Tessa2Record r{};
  for (int i = 0; i < static_cast<int>(TReadThread2::kRingRecords); ++i) {
    ASSERT_EQ(device_->ReadNext(r), RingRead::Item) << i;
    ASSERT_EQ(r[0], i) << i;
  }
  EXPECT_EQ(device_->ReadNext(r), RingRead::Empty);
  // The next record to arrive carries the report of the loss before it.
  receiver_.counts.clear();
  Feed(DataFrame(false, {12345, 0, 0, 0, 0, 0, 0, 0}, 0x01, 0x01));
  device_->Resume();
  ASSERT_TRUE(RunUntil([&] { return !receiver_.counts.empty() && receiver_.counts.front() > 0; }));
  device_->Suspend();
  EXPECT_EQ(device_->ReadNext(r), RingRead::Overrun);
  EXPECT_EQ(device_->LostRecords(), static_cast<std::uint32_t>(kExtra));
  ASSERT_EQ(device_->ReadNext(r), RingRead::Item);
  EXPECT_EQ(r[0], 12345);
  EXPECT_EQ(device_->ReadNext(r), RingRead::Empty);
}

// One minute of the eight independent leads goes out as channel increments in
// short and long frames, with responses and noise between them; the receiver
// reads on every notification and must get back every sample.
TEST_F(Tessa2Test, DemonstrationMinuteStreamsThroughTheFramesUnchanged) {
  const auto leads = z8test::DemonstrationMinute();
  if (leads.empty()) GTEST_SKIP() << "no demonstration recording ptb-s0010 at " << Z8_DATA_DIR;
  const std::size_t n = leads[0].size();
  Bytes stream;
  stream.reserve(n * 22);
  std::array<std::int32_t, 8> previous{};
  for (std::size_t i = 0; i < n; ++i) {
    std::array<std::uint16_t, 8> magnitude{};
    std::uint8_t sign = 0;
    for (int k = 0; k < 8; ++k) {
      const std::int64_t delta = std::int64_t(leads[static_cast<std::size_t>(k)][i]) - (i ? previous[static_cast<std::size_t>(k)] : 0);
      ASSERT_LE(delta < 0 ? -delta : delta, 0xFFFF) << "an increment beyond 16 bits at " << i;
      magnitude[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(delta < 0 ? -delta : delta);
      if (delta >= 0) sign |= static_cast<std::uint8_t>(1u << k);
      previous[static_cast<std::size_t>(k)] = leads[static_cast<std::size_t>(k)][i];
    }
    const Bytes f = DataFrame(i % 7 == 3, magnitude, i == 0 ? 0xFF : 0x00, sign);
    stream.insert(stream.end(), f.begin(), f.end());
    if (i % 1000 == 999) {
      const Bytes r = Response(0x03, {0x5A, 0xC5, 0x01});
      stream.insert(stream.end(), r.begin(), r.end());
      stream.push_back(0x00);
    }
  }
  std::vector<Tessa2Record> received;
  received.reserve(n);
  bool lost = false, overrun = false;
  receiver_.onSamples = [&](int count) {
    if (count < 0) {
      lost = true;
      device_->Stop();
      device_->Close();
      return;
    }
    Tessa2Record r{};
    for (int i = 0; i < count; ++i) {
      const RingRead got = device_->ReadNext(r);
      if (got == RingRead::Overrun) overrun = true;
      if (got != RingRead::Item) break;
      received.push_back(r);
    }
  };
  ASSERT_TRUE(device_->Open());
  Feed(stream);
  ASSERT_TRUE(device_->Start(1000));
  ASSERT_TRUE(RunUntil([&] { return lost; }, std::chrono::seconds(300)));
  EXPECT_FALSE(overrun);
  ASSERT_EQ(received.size(), n) << "records lost or added";
  static constexpr int kChannelOfSlot[8] = {0, 7, 6, 5, 4, 3, 2, 1};
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (int slot = 0; slot < 8; ++slot)
      if (received[i][static_cast<std::size_t>(slot)] !=
          leads[static_cast<std::size_t>(kChannelOfSlot[slot])][i] && mismatches++ < 5)
        ADD_FAILURE() << "sample " << i << " slot " << slot;
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(received.front()[8], 0xFF);
  // Every notification was handled before the next frame was parsed: one new
  // record each time.
  std::size_t ones = 0;
  for (int c : receiver_.counts) ones += c == 1;
  EXPECT_EQ(ones, n);
}

}  // namespace
