// The ring between the audio thread and the editor: order across the wrap,
// drops that never block and a reader that starts afresh after them, skip
// requests, and one writer and one reader on two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "meters/FeedRing.h"

namespace tessaro {
namespace {

using Ring = FeedRing<std::uint64_t>;

// Takes everything the reader may take now.
std::vector<std::uint64_t> TakeAll(Ring& ring) {
  const Ring::Span span = ring.Readable();
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < span.Size(); ++i) out.push_back(span[i]);
  ring.Consume(span.Size());
  return out;
}

std::vector<std::uint64_t> Range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> v;
  for (std::uint64_t i = from; i < to; ++i) v.push_back(i);
  return v;
}

TEST(FeedRing, ItemsComeOutInOrderAcrossTheWrap) {
  Ring ring(3);
  ASSERT_EQ(ring.Capacity(), 8u);
  for (std::uint64_t i = 0; i < 5; ++i) EXPECT_TRUE(ring.Write(i));
  EXPECT_EQ(ring.Backlog(), 5u);
  EXPECT_EQ(TakeAll(ring), Range(0, 5));
  for (std::uint64_t i = 5; i < 13; ++i) EXPECT_TRUE(ring.Write(i)) << "eight fit after the reader took five";
  const Ring::Span span = ring.Readable();
  EXPECT_EQ(span.firstCount, 3u) << "slots 5..7, then the wrap";
  EXPECT_EQ(span.secondCount, 5u);
  EXPECT_EQ(TakeAll(ring), Range(5, 13));
  EXPECT_EQ(ring.Dropped(), 0u);
  EXPECT_EQ(ring.Backlog(), 0u);
}

// A full ring drops without waiting, and keeps dropping until the reader
// has seen it; the reader then throws away the stale backlog, so what comes
// next is contiguous fresh data.
TEST(FeedRing, AFullRingDropsUntilTheReaderStartsAfreshFromTheNewest) {
  Ring ring(3);
  for (std::uint64_t i = 0; i < 8; ++i) EXPECT_TRUE(ring.Write(i));
  for (std::uint64_t i = 8; i < 11; ++i) EXPECT_FALSE(ring.Write(i));
  EXPECT_EQ(ring.Dropped(), 3u);
  EXPECT_TRUE(TakeAll(ring).empty()) << "the backlog from before the overflow is stale";
  EXPECT_EQ(ring.Restarts(), 1u);
  EXPECT_EQ(ring.Discarded(), 8u);
  for (std::uint64_t i = 11; i < 14; ++i) EXPECT_TRUE(ring.Write(i));
  EXPECT_EQ(TakeAll(ring), Range(11, 14));
  EXPECT_EQ(ring.Restarts(), 1u);

  // The reader empties a full ring it took before the overflow: the writer
  // still drops until the reader has looked again, so no item is delivered
  // after a gap without a restart between them.
  for (std::uint64_t i = 14; i < 22; ++i) EXPECT_TRUE(ring.Write(i));
  const Ring::Span before = ring.Readable();
  EXPECT_EQ(before.Size(), 8u);
  EXPECT_FALSE(ring.Write(22));
  ring.Consume(before.Size());
  EXPECT_FALSE(ring.Write(23)) << "not acknowledged yet";
  EXPECT_EQ(ring.Dropped(), 5u);
  EXPECT_TRUE(TakeAll(ring).empty());
  EXPECT_EQ(ring.Restarts(), 2u);
  EXPECT_TRUE(ring.Write(24));
  EXPECT_EQ(TakeAll(ring), Range(24, 25));
}

TEST(FeedRing, ASkipRequestDropsWhatWasWrittenBeforeIt) {
  Ring ring(4);
  for (std::uint64_t i = 0; i < 5; ++i) ring.Write(i);
  EXPECT_EQ(TakeAll(ring), Range(0, 5));
  for (std::uint64_t i = 5; i < 9; ++i) ring.Write(i);
  ring.SkipWritten();
  for (std::uint64_t i = 9; i < 12; ++i) ring.Write(i);
  EXPECT_EQ(TakeAll(ring), Range(9, 12));
  EXPECT_EQ(ring.Discarded(), 4u);
  ring.SkipWritten();  // nothing pending: nothing to skip
  ring.Write(12);
  EXPECT_EQ(TakeAll(ring), Range(12, 13));
  EXPECT_EQ(ring.Dropped(), 0u);
  EXPECT_EQ(ring.Discarded(), 4u);
}

// Under the thread sanitizer this is the ring's race check; everywhere it
// checks that every item arrives once, in order, or is counted as dropped,
// and that only a restart separates items that are not consecutive.
TEST(FeedRing, OneWriterAndOneReaderOnTwoThreads) {
  constexpr std::uint64_t kItems = 400000;
  Ring ring(10);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::uint64_t i = 0; i < kItems; ++i) {
      ring.Write(i);
      if (i % 4096 == 0) std::this_thread::yield();  // let the reader keep up now and then
    }
    done.store(true, std::memory_order_release);
  });
  std::uint64_t delivered = 0, last = 0, restartsSeen = 0;
  bool first = true, ordered = true, gapAllowed = false;
  auto read = [&] {
    const Ring::Span span = ring.Readable();
    // A restart may come with an empty span; the gap shows at the next item.
    gapAllowed = gapAllowed || ring.Restarts() != restartsSeen;
    restartsSeen = ring.Restarts();
    for (std::size_t i = 0; i < span.Size(); ++i) {
      const std::uint64_t v = span[i];
      if (!first && (v <= last || (v != last + 1 && !gapAllowed))) ordered = false;
      gapAllowed = false;
      first = false;
      last = v;
      ++delivered;
    }
    ring.Consume(span.Size());
  };
  while (!done.load(std::memory_order_acquire)) read();
  writer.join();
  read();
  // Whatever state the writer ended in, the next item gets through.
  EXPECT_TRUE(ring.Write(kItems));
  read();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(last, kItems);
  RecordProperty("restarts", static_cast<int>(ring.Restarts()));
  RecordProperty("dropped", static_cast<int>(ring.Dropped()));
  EXPECT_EQ(delivered + ring.Dropped() + ring.Discarded(), kItems + 1)
      << "every item arrives once or is counted";
}

}  // namespace
}  // namespace tessaro
