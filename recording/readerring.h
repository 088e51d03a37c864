#pragma once
// The ring between a device's reader thread (the only writer) and the window
// that takes the items (the only reader), without a lock.
//
// Both positions count items since the ring was made and never wrap, so a full
// ring and an empty one cannot be mistaken for each other; the slot is the
// position modulo the capacity. The writer publishes an item by a release store
// of its position, and the reader frees a slot by a release store of its own, so
// an item is never read half written and never overwritten while it is read.
//
// A receiver that falls a whole ring behind loses items: the writer refuses to
// overwrite unread ones, counts what it could not store, and marks the next item
// it stores with that count. The reader meets the mark in order and gets an
// overrun report, with the exact number lost, before that item.

#include <array>
#include <atomic>
#include <cstdint>

enum class RingRead {
  Empty,    // nothing unread; the caller's buffer is untouched
  Item,     // the oldest unread item was copied
  Overrun,  // items were lost here (LostItems); the next call gives the item after the gap
};

template <typename T, std::size_t Capacity>
class ReaderRing {
 public:
  static constexpr std::size_t kCapacity = Capacity;

  // Writer side. False when the ring is full: the item is counted as lost.
  bool Push(const T& item) {
    const std::uint64_t w = write_.load(std::memory_order_relaxed);
    const std::uint64_t r = read_.load(std::memory_order_acquire);
    if (w - r >= Capacity) {
      pendingLoss_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    Slot& slot = slots_[w % Capacity];
    slot.item = item;
    slot.lostBefore = pendingLoss_.exchange(0, std::memory_order_relaxed);
    write_.store(w + 1, std::memory_order_release);
    return true;
  }

  // Either side: items written and not yet read (0 … Capacity).
  std::uint64_t Unread() const {
    const std::uint64_t r = read_.load(std::memory_order_acquire);
    const std::uint64_t w = write_.load(std::memory_order_acquire);
    return w - r;
  }

  // Reader side.
  RingRead ReadNext(T& out) {
    const std::uint64_t r = read_.load(std::memory_order_relaxed);
    if (write_.load(std::memory_order_acquire) == r) return RingRead::Empty;
    const Slot& slot = slots_[r % Capacity];
    if (slot.lostBefore != 0 && reportedAt_ != r + 1) {
      lostItems_ = slot.lostBefore;
      reportedAt_ = r + 1;
      return RingRead::Overrun;
    }
    out = slot.item;
    read_.store(r + 1, std::memory_order_release);
    return RingRead::Item;
  }

  // Items lost before the item of the last overrun report.
  std::uint32_t LostItems() const { return lostItems_; }

  // Reader side: forgets every unread item and any loss not yet reported. Only
  // the reader's position moves, so a writer that is still running cannot be
  // disturbed; the owners still empty the ring only with the writer paused, so
  // that nothing of the old acquisition arrives after it.
  void Clear() {
    read_.store(write_.load(std::memory_order_acquire), std::memory_order_release);
    pendingLoss_.store(0, std::memory_order_relaxed);
    reportedAt_ = 0;
  }

 private:
  struct Slot {
    T item{};
    std::uint32_t lostBefore = 0;
  };
  std::array<Slot, Capacity> slots_{};
  std::atomic<std::uint64_t> write_{0};
  std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint32_t> pendingLoss_{0};
  // Reader only.
  std::uint64_t reportedAt_ = 0;  // position + 1 whose loss was reported
  std::uint32_t lostItems_ = 0;
};
