#include "recording/readthread2.h"

#include <QCoreApplication>
#include <QObject>

#include "recording/ecgsamples.h"
#include "recording/tessa2.h"

TReadThread2::TReadThread2(TTessa2* device, QObject* receiver) : device_(device) { SetReceiver(receiver); }

TReadThread2::~TReadThread2() { Terminate(); }

void TReadThread2::Pass() {
  Tessa2Record record{};
  switch (device_->ReadFrame(record, [this] { return Interrupted(); })) {
    case Tessa2Frame::Interrupted:
    case Tessa2Frame::Response:
      return;
    case Tessa2Frame::Failure:
      unreadCount_.store(-1, std::memory_order_release);
      NotifyReceiver();
      return;
    case Tessa2Frame::Record:
      // A full ring keeps its unread records: this one is counted as lost and the
      // receiver is told so where it meets the gap.
      ring_.Push(record);
      unreadCount_.store(static_cast<int>(ring_.Unread()), std::memory_order_release);
      if (unreadCount_.load(std::memory_order_relaxed) != 0) NotifyReceiver();
      return;
  }
}

void TReadThread2::NotifyReceiver() {
  const int count = unreadCount_.load(std::memory_order_acquire);
  RunOnReceiverThread([count](QObject* receiver) {
    WMEcgSamplesEvent event(count);
    QCoreApplication::sendEvent(receiver, &event);
  });
}
