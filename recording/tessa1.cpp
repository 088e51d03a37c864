#include "recording/tessa1.h"

#include <QCoreApplication>

#include <algorithm>

namespace {
constexpr std::uint8_t kCommandPrepare = 0;
constexpr std::uint8_t kCommandStop = 15;
constexpr int kPrepareWaitMs = 500;
}  // namespace

TTessa1::TTessa1(std::unique_ptr<HidTransport> device, QObject* receiver)
    : device_(std::move(device)), receiver_(receiver), reader_(std::make_unique<TReadThread1>(device_.get(), receiver)) {
  gains_.fill(1.0f);
}

TTessa1::~TTessa1() {
  *alive_ = false;
  if (!reader_->Suspended()) reader_->Suspend();
  reader_.reset();
}

std::uint8_t TTessa1::RateCommand(int samplingRate) {
  switch (samplingRate) {
    case 125: return 2;
    case 250: return 3;
    case 500: return 4;
    default: return 5;
  }
}

bool TTessa1::Start(int samplingRate) {
  if (!reader_->SendCommand(kCommandPrepare)) return false;
  const std::shared_ptr<bool> alive = alive_;
  QCoreApplication::processEvents();
  if (!*alive) return false;
  device_->Delay(kPrepareWaitMs);
  QCoreApplication::processEvents();
  if (!*alive) return false;
  if (!reader_->SendCommand(RateCommand(samplingRate))) return false;
  if (reader_->Suspended()) reader_->Resume();
  return true;
}

bool TTessa1::Stop() {
  if (reader_->Suspended()) return true;
  reader_->Suspend();
  reader_->ring().Clear();
  return reader_->SendCommand(kCommandStop);
}

void TTessa1::Suspend() {
  if (!reader_->Suspended()) reader_->Suspend();
}

void TTessa1::Resume() {
  if (reader_->Suspended()) reader_->Resume();
}

void TTessa1::SetReceiver(QObject* receiver) {
  receiver_ = receiver;
  reader_->SetReceiver(receiver);
}

long double TTessa1::GetChannelGain(int channel) const {
  if (channel < 0 || channel >= kChannels) return 1.0L;
  return gains_[static_cast<std::size_t>(channel)];
}

RingRead TTessa1::ReadNext(Tessa1Report& report) {
  Tessa1Report item;
  const RingRead result = reader_->ring().ReadNext(item);
  if (result == RingRead::Item) {
    const auto length = static_cast<std::size_t>(std::clamp(device_->InputReportByteLength(), 0, 57));
    std::copy_n(item.begin(), length, report.begin());
  }
  return result;
}

std::uint32_t TTessa1::LostReports() const { return reader_->ring().LostItems(); }
