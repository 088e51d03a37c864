/*
 * Posts a call to an object's event loop, with poster and receiver passing through one
 * process-wide mutex.
 */
#include "platform/queuedcall.h"

#include <QMetaObject>
#include <QObject>
#include <mutex>

namespace {

std::mutex& HandOverMutex() {
  static std::mutex handOver;
  return handOver;
}

}  // namespace

void QueueCall(QObject* to, std::function<void()> call) {
  // Held until the post returns, so the queued lambda's empty lock block cannot finish before
  // then.
  const std::lock_guard<std::mutex> handOver(HandOverMutex());
  QMetaObject::invokeMethod(
      to,
      [call = std::move(call)] {
        { const std::lock_guard<std::mutex> handOver(HandOverMutex()); }
        call();
      },
      Qt::QueuedConnection);
}
