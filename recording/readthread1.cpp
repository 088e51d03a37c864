#include "recording/readthread1.h"

#include <vector>

TReadThread1::TReadThread1(HidTransport* device, QObject* receiver) : device_(device) { SetReceiver(receiver); }

TReadThread1::~TReadThread1() { Terminate(); }

void TReadThread1::Pass() {
  Tessa1Report report{};
  const int length = device_->ReadReport(report.data(), static_cast<int>(report.size()), kReadSliceMs);
  // A report longer than a ring slot is passed over rather than cut.
  if (length == kHidReadTooLong) return;
  if (length == kHidReadFailed) {
    // A device that has gone answers at once; wait as a read would have.
    device_->Delay(kReadSliceMs);
    return;
  }
  if (length <= 0) return;
  ring_.Push(report);
}

bool TReadThread1::SendCommand(std::uint8_t command) {
  const int length = device_->OutputReportByteLength();
  if (length < 2) {
    Suspend();
    return false;
  }
  std::vector<std::uint8_t> report(static_cast<std::size_t>(length), 0);
  report[1] = command;
  if (!device_->WriteReport(report.data(), length, kCommandTimeoutMs)) {
    Suspend();
    return false;
  }
  ring_.Clear();
  return true;
}
