// The USB HID electrocardiograph over a scripted transport: the command reports
// with their pause, a write that times out, the raw report ring with its
// overrun report, and one minute of the demonstration recording in reports.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "recording/tessa1.h"
#include "tests/recording/devicetestsupport.h"
#include "tests/recording/fakedevicetransports.h"

namespace {

using z8test::FakeHidTransport;
using Bytes = std::vector<std::uint8_t>;

// Drives the device on the test's own thread against a scripted transport, while the device's
// reader takes the queued reports concurrently. Transport and fixture share one state object:
// tests put reports and failure switches into it and read back the log of writes and delays. A
// typical test calls Start, feeds reports, waits for ReaderIdle and only then drains the ring with
// ReadNext, because a read made earlier could find the ring still filling. The helpers take the
// state's mutex for each access to its queues and log. A last test checks report lengths parsed
// from descriptors, with no device.
class Tessa1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    z8test::App();
    state_ = std::make_shared<FakeHidTransport::State>();
    // The transport moves into the device, but the fixture keeps its own owner of the state, so
    // the log stays readable after the device is destroyed.
    device_ = std::make_unique<TTessa1>(std::make_unique<FakeHidTransport>(state_), &receiver_);
  }
  void Feed(std::vector<Bytes> reports) {
    std::lock_guard lock(state_->mutex);
    for (auto& r : reports) state_->incoming.push_back(std::move(r));
    state_->fed.notify_all();
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(state_->mutex);
    return state_->log;
  }
  // Clears the writes along with the log, so that a later count of the writes covers one Start
  // only.
  void ClearLog() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
    state_->writes.clear();
  }
  // Waits until the reader has taken every report fed and finished storing the last.
  bool ReaderIdle() {
    // An empty queue shows only that the last report was taken; it may not be in the ring yet.
    if (!z8test::WaitWithoutEvents([&] {
          std::lock_guard lock(state_->mutex);
          return state_->incoming.empty();
        }))
      return false;
    // Sampled after the queue was seen empty. A higher count later means the reader came back for
    // more, so it was done with the report before.
    std::uint64_t idleBefore;
    {
      std::lock_guard lock(state_->mutex);
      idleBefore = state_->idleReads;
    }
    return z8test::WaitWithoutEvents([&] {
      std::lock_guard lock(state_->mutex);
      return state_->idleReads > idleBefore;
    });
  }

  std::shared_ptr<FakeHidTransport::State> state_;
  z8test::SampleReceiver receiver_;
  // Declared last and so destroyed first, while the receiver whose address it holds still exists.
  std::unique_ptr<TTessa1> device_;
};

TEST_F(Tessa1Test, IdentityGainsAndResolution) {
  EXPECT_TRUE(device_->Open());
  EXPECT_EQ(device_->GetName(), "Tessa1");
  EXPECT_EQ(device_->GetSerialNumber(), "TS1-0042");
  // The comparison is exact, hence the L suffix: without it the literal would first be rounded to
  // a double.
  EXPECT_EQ(device_->GetResolution(), 0.15045832L);
  // Channels below and above the eight leads are asked too; the gain is 1 for them as well.
  for (int channel : {-1, 0, 4, 8, 9, 100}) EXPECT_EQ(device_->GetChannelGain(channel), 1.0L) << channel;
}

TEST_F(Tessa1Test, StartSendsPrepareThenTheRateCodeHalfASecondLater) {
  // The rates 2000 and 0 are not among the four with a place in the table and get the code of
  // 1000, which is 5.
  const std::pair<int, int> cases[] = {{125, 2}, {250, 3}, {500, 4}, {1000, 5}, {2000, 5}, {0, 5}};
  for (auto [rate, code] : cases) {
    ClearLog();
    ASSERT_TRUE(device_->Start(rate)) << rate;
    const std::vector<std::string> expected = {"Write 0 within 2000", "Delay 500",
                                               "Write " + std::to_string(code) + " within 2000"};
    EXPECT_EQ(Log(), expected) << rate;
    {
      // The enclosing scope releases the mutex before ClearLog takes it again.
      std::lock_guard lock(state_->mutex);
      // Asserted, because the second write is indexed below.
      ASSERT_EQ(state_->writes.size(), 2u);
      for (const Bytes& report : state_->writes) {
        EXPECT_EQ(report.size(), 65u) << "the device's output report length";
        EXPECT_EQ(report[0], 0) << "report identifier";
        // The command is in byte 1, after the identifier, and the other 63 bytes stay zero. For
        // 250 the second report starts 0, 3.
        EXPECT_TRUE(std::all_of(report.begin() + 2, report.end(), [](std::uint8_t b) { return b == 0; }));
      }
      EXPECT_EQ(state_->writes[1][1], code);
    }
    ClearLog();
    EXPECT_TRUE(device_->Stop());
    EXPECT_EQ(Log(), std::vector<std::string>{"Write 15 within 2000"});
  }
}

// Start lets window messages run between its commands; one of them may delete
// the device (unplugged meanwhile). Start then ends without touching it.
TEST_F(Tessa1Test, DeviceDeletedByAMessageDuringStartEndsStart) {
  // Queued, so the deletion does not run here but when Start lets messages through.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { device_.reset(); }, Qt::QueuedConnection);
  // The fixture's pointer becomes null during the call, and this copy must not be used after it.
  TTessa1* device = device_.get();
  EXPECT_FALSE(device->Start(1000));
  EXPECT_EQ(device_, nullptr);
  EXPECT_EQ(Log(), std::vector<std::string>{"Write 0 within 2000"}) << "no rate command after the deletion";
}

TEST_F(Tessa1Test, StopOfAReaderThatNeverRanSendsNothing) {
  EXPECT_TRUE(device_->Stop());
  EXPECT_TRUE(Log().empty());
}

TEST_F(Tessa1Test, WriteTimeOutFailsAndLeavesTheReaderPaused) {
  state_->writesTimeOut = true;
  EXPECT_FALSE(device_->Start(500));
  EXPECT_EQ(Log(), std::vector<std::string>{"Write 0 within 2000"}) << "a failed command ends Start at once";
  // A command that times out while the reader runs pauses it: Stop then finds
  // nothing to stop and sends nothing.
  for (bool stopFirst : {false, true}) {
    state_->writesTimeOut = false;
    ASSERT_TRUE(device_->Start(500));
    state_->writesTimeOut = true;
    // Both commands are tried on a running reader, and each must return false when its write times
    // out.
    EXPECT_FALSE(stopFirst ? device_->Stop() : device_->Start(250));
    // Removes the entry of the write that timed out, so the log shows only what the next Stop
    // does. Writes still time out then, so its success also proves that it wrote nothing.
    ClearLog();
    EXPECT_TRUE(device_->Stop());
    EXPECT_TRUE(Log().empty());
  }
}

TEST_F(Tessa1Test, ReadNextCopiesTheInputReportLengthOnly) {
  Tessa1Report buffer;
  // A filler that the report below does not contain, which makes each byte written by ReadNext
  // visible.
  buffer.fill(0xEE);
  EXPECT_EQ(device_->ReadNext(buffer), RingRead::Empty);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xEE; }));
  // Set before Start, while the reader has not yet run in this test.
  state_->inputLength = 9;
  ASSERT_TRUE(device_->Start(1000));
  Bytes report(9);
  for (int i = 0; i < 9; ++i) report[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  Feed({report});
  ASSERT_TRUE(ReaderIdle());
  ASSERT_EQ(device_->ReadNext(buffer), RingRead::Item);
  EXPECT_TRUE(std::equal(report.begin(), report.end(), buffer.begin()));
  EXPECT_EQ(buffer[9], 0xEE) << "bytes past the report are left alone";
  device_->Stop();
}

TEST_F(Tessa1Test, ReportLongerThanARingBufferIsSkipped) {
  ASSERT_TRUE(device_->Start(1000));
  // The 64-byte report is dropped whole, not shortened, and the 57-byte one behind it becomes the
  // first item.
  Feed({Bytes(64, 0x11), Bytes(57, 0x22)});
  ASSERT_TRUE(ReaderIdle());
  Tessa1Report buffer{};
  ASSERT_EQ(device_->ReadNext(buffer), RingRead::Item);
  EXPECT_EQ(buffer[0], 0x22);
  EXPECT_EQ(device_->ReadNext(buffer), RingRead::Empty);
  device_->Stop();
}

TEST_F(Tessa1Test, ReceiverAWholeRingBehindGetsAnOverrunReport) {
  constexpr int kExtra = 3;
  const int total = static_cast<int>(TReadThread1::kRingReports) + kExtra;
  std::vector<Bytes> reports;
  // Builds one report more than total. The last is held back until the ring has been emptied.
  for (int i = 0; i <= total; ++i) {
    Bytes r(57, 0);
    std::memcpy(&r[1], &i, sizeof i);
    reports.push_back(std::move(r));
  }
  ASSERT_TRUE(device_->Start(1000));
  Feed(std::vector<Bytes>(reports.begin(), reports.begin() + total));
  ASSERT_TRUE(ReaderIdle());
  Tessa1Report buffer{};
  int value = 0;
  // A full ring keeps its oldest reports and drops the newcomers, so the numbers run from 0
  // without a gap.
  for (int i = 0; i < static_cast<int>(TReadThread1::kRingReports); ++i) {
    ASSERT_EQ(device_->ReadNext(buffer), RingRead::Item);
    std::memcpy(&value, &buffer[1], sizeof value);
    ASSERT_EQ(value, i);
  }
  EXPECT_EQ(device_->ReadNext(buffer), RingRead::Empty);
  // The loss is reported only once another report is stored. ReadNext then gives Overrun first,
  // without using up the item, and the item on the next call.
  Feed({reports.back()});
  ASSERT_TRUE(ReaderIdle());
  EXPECT_EQ(device_->ReadNext(buffer), RingRead::Overrun);
  EXPECT_EQ(device_->LostReports(), static_cast<std::uint32_t>(kExtra));
  ASSERT_EQ(device_->ReadNext(buffer), RingRead::Item);
  std::memcpy(&value, &buffer[1], sizeof value);
  EXPECT_EQ(value, total);
  device_->Stop();
}

// The reports' content is not defined by the device: here each carries a
// sequence number and the eight independent leads of one sample time. The
// receiver polls, as a live HID receiver must.
TEST_F(Tessa1Test, DemonstrationMinuteStreamsThroughTheReportsUnchanged) {
  const auto leads = z8test::DemonstrationMinute();
  if (leads.empty()) GTEST_SKIP() << "no demonstration recording ptb-s0010 at " << Z8_DATA_DIR;
  const std::size_t n = leads[0].size();
  // Bytes 1 to 4 hold the sequence number and lead k starts at 5 + 4k, so lead 7 takes bytes 33 to
  // 36 and the rest stays zero.
  auto reportOf = [&](std::size_t i) {
    Bytes r(57, 0);
    const auto seq = static_cast<std::uint32_t>(i);
    std::memcpy(&r[1], &seq, 4);
    for (std::size_t k = 0; k < 8; ++k) std::memcpy(&r[5 + 4 * k], &leads[k][i], 4);
    return r;
  };
  ASSERT_TRUE(device_->Start(1000));
  // Fed in parts smaller than the ring; the receiver takes each part before the
  // next arrives, polling while the reader fills the ring.
  constexpr std::size_t kPart = 3000;
  std::size_t received = 0, mismatches = 0;
  bool overrun = false;
  Tessa1Report buffer{};
  for (std::size_t start = 0; start < n; start += kPart) {
    std::vector<Bytes> part;
    for (std::size_t i = start; i < std::min(n, start + kPart); ++i) part.push_back(reportOf(i));
    Feed(std::move(part));
    ASSERT_TRUE(z8test::WaitWithoutEvents([&] {
      for (;;) {
        const RingRead got = device_->ReadNext(buffer);
        if (got == RingRead::Overrun) overrun = true;
        // Empty and Overrun both end this round; the wait then looks at the condition below.
        if (got != RingRead::Item) break;
        const Bytes expected = reportOf(received);
        // Each mismatch is counted, but only the first five are printed.
        if (!std::equal(expected.begin(), expected.end(), buffer.begin()) && mismatches++ < 5)
          ADD_FAILURE() << "report " << received;
        ++received;
      }
      // An overrun has to end the wait too, since the lost reports would keep the count below its
      // target.
      return received >= std::min(n, start + kPart) || overrun;
    }));
  }
  EXPECT_TRUE(device_->Stop());
  EXPECT_FALSE(overrun);
  EXPECT_EQ(received, n);
  EXPECT_EQ(mismatches, 0u);
  EXPECT_TRUE(receiver_.counts.empty()) << "the HID reader sends no notification";
}

TEST(HidReportDescriptor, LengthsOfTheLongestReportWithItsIdentifier) {
  struct Case {
    const char* name;
    Bytes descriptor;
    HidReportLengths expected;
  };
  // The expected lengths include one identifier byte even when the reports are unnumbered: 56 in
  // and 64 out give 57 and 65. The longest report decides, so 8 and 56 bytes also give 57, and a
  // direction without a report gives 0.
  const Case cases[] = {
      {"vendor page, unnumbered, 56 in and 64 out",
       {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x38, 0x81, 0x02, 0x95, 0x40, 0x91, 0x02, 0xC0},
       {57, 65, false}},
      {"numbered: report 1 of 8 bytes, report 2 of 56, output 3 of 1",
       {0x06, 0x00, 0xFF, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0x85, 0x02, 0x95, 0x38,
        0x81, 0x02, 0x85, 0x03, 0x95, 0x01, 0x91, 0x02, 0xC0},
       {57, 2, true}},
      {"bits add up within a report, push and pop keep the sizes",
       {0x75, 0x01, 0x95, 0x05, 0x81, 0x02, 0xA4, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0xB4, 0x95, 0x03, 0x81, 0x01},
       // 5 + 16 + 3 bits = 3 bytes
       {4, 0, false}},
      {"two-byte and four-byte data, and a long item passed over",
       {0x76, 0x08, 0x00, 0x97, 0x02, 0x00, 0x00, 0x00, 0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x81, 0x02},
       {3, 0, false}},
      {"cut off inside an item", {0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0x95}, {5, 0, false}},
      {"empty", {}, {0, 0, false}},
  };
  for (const Case& c : cases) {
    const HidReportLengths got = ParseHidReportDescriptor(c.descriptor);
    EXPECT_EQ(got.input, c.expected.input) << c.name;
    EXPECT_EQ(got.output, c.expected.output) << c.name;
    EXPECT_EQ(got.numbered, c.expected.numbered) << c.name;
  }
}

}  // namespace
