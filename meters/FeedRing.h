// A fixed ring between one writer (the audio thread) and one reader (the
// editor thread), for the per-sample display data.
//
// The storage is allocated once, at construction, and never changes size.
// The writer never waits: when the ring is full it drops the item and counts
// it, and from then on keeps dropping until the reader has seen the overflow
// and thrown away everything older, so what the reader gets after a stall is
// contiguous fresh data rather than a stale backlog followed by a gap.
//
// Positions are 64-bit counts of items ever written or read, so they never
// wrap. The writer publishes its position with a release store after filling
// the slot; the reader acquires it before reading slots in place, and
// releases its own position once it is done with them.
//
// Any thread may ask the reader to skip what has been written so far (a
// display reset): the request records the writer's position, and the reader
// moves past it the next time it looks. Nobody waits for anybody.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace tessaro {

template <class T>
class FeedRing {
  static_assert(std::is_trivially_copyable_v<T>, "items are copied into place");

 public:
  // What the reader may take: up to two runs of slots (the second where the
  // ring wraps), oldest first.
  struct Span {
    const T* first = nullptr;
    std::size_t firstCount = 0;
    const T* second = nullptr;
    std::size_t secondCount = 0;
    std::size_t Size() const noexcept { return firstCount + secondCount; }
    const T& operator[](std::size_t i) const noexcept {
      return i < firstCount ? first[i] : second[i - firstCount];
    }
  };

  // Allocates 2^capacityLog2 slots.
  explicit FeedRing(int capacityLog2)
      : capacity_(std::size_t{1} << capacityLog2), slots_(std::make_unique<T[]>(capacity_)) {}
  FeedRing(const FeedRing&) = delete;
  FeedRing& operator=(const FeedRing&) = delete;

  std::size_t Capacity() const noexcept { return capacity_; }

  // Writer: stores the item, or drops and counts it. Never waits or allocates.
  bool Write(const T& item) noexcept {
    if (dropping_) {
      // Dropping until the reader acknowledges every drop so far.
      if (acked_.load(std::memory_order_acquire) != droppedLocal_) return Drop();
      dropping_ = false;
      readCache_ = read_.load(std::memory_order_acquire);
    }
    if (writeLocal_ - readCache_ >= capacity_) {
      readCache_ = read_.load(std::memory_order_acquire);
      if (writeLocal_ - readCache_ >= capacity_) {
        dropping_ = true;
        return Drop();
      }
    }
    slots_[writeLocal_ & (capacity_ - 1)] = item;
    write_.store(++writeLocal_, std::memory_order_release);
    return true;
  }

  // Any thread: how many items the writer dropped, ever.
  std::uint64_t Dropped() const noexcept { return dropped_.load(std::memory_order_acquire); }
  // Any thread: how many items wait for the reader.
  std::uint64_t Backlog() const noexcept {
    const std::uint64_t r = read_.load(std::memory_order_acquire);
    const std::uint64_t w = write_.load(std::memory_order_acquire);
    return w > r ? w - r : 0;
  }

  // Any thread: the reader will skip everything written up to now.
  void SkipWritten() noexcept {
    const std::uint64_t w = write_.load(std::memory_order_acquire);
    std::uint64_t s = skipTo_.load(std::memory_order_relaxed);
    while (s < w &&
           !skipTo_.compare_exchange_weak(s, w, std::memory_order_release, std::memory_order_relaxed)) {
    }
  }

  // Reader: after an overflow, restarts at the writer's position (everything
  // older is thrown away); honours skip requests; then returns what is ready,
  // which stays valid until Consume.
  Span Readable() noexcept {
    const std::uint64_t dropped = dropped_.load(std::memory_order_acquire);
    if (dropped != ackedLocal_) {
      // The writer adds nothing while it drops, so its position is where the
      // fresh data will start.
      Discard(write_.load(std::memory_order_acquire));
      ackedLocal_ = dropped;
      acked_.store(dropped, std::memory_order_release);
      ++restarts_;
    }
    const std::uint64_t skip = skipTo_.load(std::memory_order_acquire);
    if (skip > readLocal_) Discard(skip);
    const std::uint64_t available = write_.load(std::memory_order_acquire) - readLocal_;
    const std::size_t at = readLocal_ & (capacity_ - 1);
    Span span;
    span.first = slots_.get() + at;
    span.firstCount = static_cast<std::size_t>(std::min<std::uint64_t>(available, capacity_ - at));
    span.second = slots_.get();
    span.secondCount = static_cast<std::size_t>(available) - span.firstCount;
    return span;
  }
  // Reader: hands the oldest `count` items of the last span back to the writer.
  void Consume(std::size_t count) noexcept { MoveReadTo(readLocal_ + count); }
  // Reader: how often it restarted after an overflow, and how many items it
  // threw away unread (restarts and skip requests).
  std::uint64_t Restarts() const noexcept { return restarts_; }
  std::uint64_t Discarded() const noexcept { return discarded_; }

 private:
  bool Drop() noexcept {
    dropped_.store(++droppedLocal_, std::memory_order_release);
    return false;
  }
  void Discard(std::uint64_t position) noexcept {
    discarded_ += position - readLocal_;
    MoveReadTo(position);
  }
  void MoveReadTo(std::uint64_t position) noexcept {
    readLocal_ = position;
    read_.store(position, std::memory_order_release);
  }

  const std::size_t capacity_;
  const std::unique_ptr<T[]> slots_;
  // Written by the writer, read by anyone.
  alignas(64) std::atomic<std::uint64_t> write_{0};
  std::atomic<std::uint64_t> dropped_{0};
  // The writer's own.
  std::uint64_t writeLocal_ = 0;
  std::uint64_t readCache_ = 0;
  std::uint64_t droppedLocal_ = 0;
  bool dropping_ = false;
  // Written by the reader, read by anyone.
  alignas(64) std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> acked_{0};
  // The reader's own.
  std::uint64_t readLocal_ = 0;
  std::uint64_t ackedLocal_ = 0;
  std::uint64_t restarts_ = 0;
  std::uint64_t discarded_ = 0;
  // Written by any thread, read by the reader.
  alignas(64) std::atomic<std::uint64_t> skipTo_{0};
};

}  // namespace tessaro
