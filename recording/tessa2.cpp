#include "recording/tessa2.h"

namespace {

constexpr unsigned char kLongStart = 0x5A, kLongTrailer = 0xA5;
constexpr unsigned char kShortStart = 0x5C, kShortTrailer = 0xC5;
constexpr unsigned char kResponseStart = 0x55, kResponseTrailer = 0xAA;
constexpr int kLongPayload = 25;
constexpr int kShortPayload = 18;
constexpr int kChannels = 8;
constexpr int kLatencyMs = 3;
constexpr int kDtrPulseMs = 200;
constexpr int kAfterPulseMs = 1000;
constexpr unsigned char kCommandAcquire = 1;
constexpr unsigned kStatusCts = 0x10, kStatusDsr = 0x20;

// Record slot of each channel: channel 0 first, then channels 7 down to 1.
constexpr int kSlotOfChannel[kChannels] = {0, 7, 6, 5, 4, 3, 2, 1};

// Touched by reader threads only; atomic because two devices could read at once.
std::array<std::atomic<std::int32_t>, kChannels> gRunningSums{};

}  // namespace

int Tessa2BaudRate(int rateIndex) {
  static constexpr int kRates[] = {300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200,
                                   230400, 460800, 921600};
  if (rateIndex < 0 || rateIndex >= static_cast<int>(std::size(kRates))) return 115200;
  return kRates[rateIndex];
}

std::int32_t TTessa2::RunningSum(int channel) {
  return channel >= 0 && channel < kChannels ? gRunningSums[static_cast<std::size_t>(channel)].load() : 0;
}

TTessa2::TTessa2(std::string serialNumber, QObject* receiver, std::unique_ptr<FtdiTransport> transport)
    : transport_(std::move(transport)),
      serialNumber_(std::move(serialNumber)),
      receiver_(receiver),
      reader_(std::make_unique<TReadThread2>(this, receiver)) {}

TTessa2::~TTessa2() {
  Close();
  reader_.reset();
}

bool TTessa2::Open() {
  if (opened_) return true;
  opened_ = OpenPort();
  return opened_;
}

bool TTessa2::Start(int) {
  PulseDtr();
  reader_->ring().Clear();
  if (!SendCommand(kCommandAcquire, {0x05, 0x01})) return false;
  if (reader_->Suspended()) reader_->Resume();
  return true;
}

bool TTessa2::Stop() {
  const bool written = SendCommand(kCommandAcquire, {0x02});
  if (!reader_->Suspended()) {
    reader_->Suspend();
    reader_->ring().Clear();
  }
  return written;
}

// The reader is paused before the handle goes, so that no read is under way on
// a closed port.
void TTessa2::Close() {
  if (!opened_) return;
  opened_ = false;
  if (!reader_->Suspended()) reader_->Suspend();
  transport_->Close();
  reader_->ring().Clear();
}

void TTessa2::Suspend() {
  if (!reader_->Suspended()) reader_->Suspend();
}

void TTessa2::Resume() {
  if (reader_->Suspended()) reader_->Resume();
}

void TTessa2::SetReceiver(QObject* receiver) {
  receiver_ = receiver;
  reader_->SetReceiver(receiver);
}

RingRead TTessa2::ReadNext(Tessa2Record& record) { return reader_->ring().ReadNext(record); }

std::uint32_t TTessa2::LostRecords() const { return reader_->ring().LostItems(); }

bool TTessa2::OpenPort() {
  if (!OpenBySerial()) return false;
  transport_->SetLatencyTimer(kLatencyMs);
  transport_->ClrDtr();
  return true;
}

bool TTessa2::OpenBySerial() {
  if (!transport_->OpenBySerial(serialNumber_)) return false;
  settings_ = Tessa2PortSettings{};
  unsigned status = 0;
  if (!ConfigurePort() || !transport_->GetModemStatus(status)) {
    transport_->Close();
    return false;
  }
  settings_.ctsState = (status & kStatusCts) != 0;
  settings_.dsrState = (status & kStatusDsr) != 0;
  return true;
}

bool TTessa2::ConfigurePort() {
  const Tessa2PortSettings& s = settings_;
  if (!transport_->ResetDevice() || !transport_->SetBaudRate(Tessa2BaudRate(s.rateIndex)) ||
      !transport_->SetDataCharacteristics(s.dataBitsCode + 7, s.stopBitsCode == 1 ? 2 : 1, s.parity) ||
      !transport_->SetFlowControl(s.flowControl, s.xonChar, s.xoffChar) ||
      !transport_->SetChars(s.eventChar, s.eventCharEnabled, s.errorChar, s.errorCharEnabled))
    return false;
  transport_->SetEventNotification(s.eventMask);
  transport_->SetTimeouts(s.readTimeoutMs, s.writeTimeoutMs);
  transport_->Purge();
  return true;
}

// The device restarts on the DTR pulse before an acquisition.
void TTessa2::PulseDtr() {
  transport_->SetDtr();
  transport_->Delay(kDtrPulseMs);
  transport_->ClrDtr();
  transport_->Delay(kAfterPulseMs);
}

bool TTessa2::SendCommand(unsigned char command, const std::vector<unsigned char>& data) {
  std::vector<unsigned char> bytes{kResponseStart, command, static_cast<unsigned char>(data.size())};
  unsigned sum = command + data.size();
  for (unsigned char b : data) {
    bytes.push_back(b);
    sum += b;
  }
  bytes.push_back(static_cast<unsigned char>(sum & 0xFFu));
  bytes.push_back(kResponseTrailer);
  for (unsigned char b : bytes)
    if (transport_->Write(&b, 1) != 1) return false;
  return true;
}

bool TTessa2::ReadByte(unsigned char& byte) { return transport_->Read(&byte, 1) == 1; }

Tessa2Frame TTessa2::ReadFrame(Tessa2Record& record, const std::function<bool()>& interrupted) {
  unsigned char byte = 0;
  bool pending = false;  // `byte` is still to be looked at as a possible start
  for (;;) {
    if (interrupted && interrupted()) return Tessa2Frame::Interrupted;
    if (!pending && !ReadByte(byte)) return Tessa2Frame::Failure;
    pending = false;
    if (byte == kLongStart || byte == kShortStart) {
      const bool isLong = byte == kLongStart;
      const int length = isLong ? kLongPayload : kShortPayload;
      int got = 0;
      for (; got < length && ReadByte(byte); ++got) frame_[static_cast<std::size_t>(got)] = byte;
      if (got < length || !ReadByte(byte)) return Tessa2Frame::Failure;
      if (byte == (isLong ? kLongTrailer : kShortTrailer)) {
        DecodeData(record);
        return Tessa2Frame::Record;
      }
      // A wrong trailer discards the frame; that byte may begin the next one.
      pending = true;
    } else if (byte == kResponseStart) {
      // Response data are passed over without being stored, whatever the length.
      unsigned char command = 0, length = 0;
      if (!ReadByte(command) || !ReadByte(length)) return Tessa2Frame::Failure;
      for (int i = 0; i < length + 1; ++i)  // data and checksum
        if (!ReadByte(byte)) return Tessa2Frame::Failure;
      if (!ReadByte(byte)) return Tessa2Frame::Failure;
      if (byte == kResponseTrailer) return Tessa2Frame::Response;
      pending = true;
    }
  }
}

void TTessa2::DecodeData(Tessa2Record& record) {
  const unsigned resetMask = frame_[16];
  const unsigned signMask = frame_[17];
  for (int k = 0; k < kChannels; ++k) {
    const std::int32_t value = (frame_[static_cast<std::size_t>(2 * k)] << 8) | frame_[static_cast<std::size_t>(2 * k + 1)];
    auto& sum = gRunningSums[static_cast<std::size_t>(k)];
    std::int32_t next = (resetMask >> k) & 1u ? 0 : sum.load(std::memory_order_relaxed);
    // Wrapping like the device's own 32-bit sums instead of overflowing.
    next = static_cast<std::int32_t>(static_cast<std::uint32_t>(next) +
                                     ((signMask >> k) & 1u ? static_cast<std::uint32_t>(value)
                                                           : 0u - static_cast<std::uint32_t>(value)));
    sum.store(next, std::memory_order_relaxed);
    record[static_cast<std::size_t>(kSlotOfChannel[k])] = next;
  }
  record[8] = static_cast<std::int32_t>(resetMask);
}
