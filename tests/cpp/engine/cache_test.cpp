// The per-run data cache over a generator that records the ranges it is asked
// for: the first fetch at creation, look-ahead, ignore_past, the stop block,
// waiting only for a reached range, errors that leave the position unmoved,
// and the stored form without the fetch in flight.
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cache.hpp"
#include "serial/serial.hpp"

namespace dva::engine {
namespace cache_test {

// Hands back the range it was asked for; fails or throws when told to.
struct RangeGen {
  // Shared by copies of the generator through the pointer below, so a test can steer and inspect
  // the copy that the cache holds. Fetches run apart from the test's thread, hence the mutex
  // around the list and the atomic switches.
  struct Log {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    std::atomic<int> fail{0};   // 1: a fetch error, 2: a throw
    std::atomic<int> delay_ms{0};
  };
  std::shared_ptr<Log> log = std::make_shared<Log>();
  std::uint64_t tag = 0;
};

}  // namespace cache_test
}  // namespace dva::engine

template <>
struct dva::engine::CacheFetch<dva::engine::cache_test::RangeGen> {
  using Output = std::pair<std::uint64_t, std::uint64_t>;
  // The range is noted after the delay but before a failure, so failed attempts appear in the list
  // as well, and a slow fetch does not appear until its wait is over.
  static Result<Output, clock::DataAccessError> fetch(const cache_test::RangeGen& g, std::uint64_t from, std::uint64_t to) {
    if (g.log->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g.log->delay_ms.load()));
    {
      std::lock_guard<std::mutex> lock(g.log->mutex);
      g.log->ranges.emplace_back(from, to);
    }
    if (g.log->fail == 1) return err(clock::DataAccessError(clock::DataAccessError::Generic{ChainedError("down")}));
    if (g.log->fail == 2) throw std::runtime_error("task died");
    return Output{from, to};
  }
};

// Only the tag is described to the serializer. The log is left out, so a generator read back from
// text starts with a new one of its own.
DVA_SERIAL_RECORD(dva::engine::cache_test::RangeGen);
const dva::serial::Record<dva::engine::cache_test::RangeGen>& dva::serial::Codec<dva::engine::cache_test::RangeGen>::describe() {
  static const Record<dva::engine::cache_test::RangeGen> r =
      Record<dva::engine::cache_test::RangeGen>("RangeGen").field("tag", &dva::engine::cache_test::RangeGen::tag);
  return r;
}

namespace dva::engine {
namespace cache_test {

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

clock::SimulationTime time_of(std::uint64_t start, std::optional<std::uint64_t> stop) {
  clock::SimulationTime t;
  t.start_block = clock::BlockNumber(start);
  if (stop) t.stop_block = clock::BlockNumber(*stop);
  return t;
}

clock::RuntimeHandle runtime() { return clock::runtime_instance().value(); }

// Returns a copy made under the lock, because a fetch may still be adding to the list.
Ranges ranges(const RangeGen& g) {
  std::lock_guard<std::mutex> lock(g.log->mutex);
  return g.log->ranges;
}

TEST(DataCache, StartsAtCreationAndFetchesAheadChunkByChunk) {
  RangeGen gen;
  const auto time = time_of(10, std::nullopt);
  // With a chunk size of 100 and block 10 as the first, creation itself asks for 10 to 110. The
  // end is exclusive, so it is also the start of the next range.
  auto cache = Cache<RangeGen>::create(std::make_shared<const RangeGen>(gen), 100, 1000, false, 10, time, runtime());
  ASSERT_TRUE(cache.current_task.has_value());
  auto first = cache.fetch_up_to(time, 10, runtime());  // reached: waited for
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), (std::optional<std::pair<std::uint64_t, std::uint64_t>>{{10, 110}}));
  EXPECT_EQ(cache.cached_up_to, 110u);
  // block + max_cache reaches cached_up_to: the next chunk starts (slowly
  // enough that this call does not find it finished).
  gen.log->delay_ms = 200;
  auto none = cache.fetch_up_to(time, 11, runtime());
  ASSERT_TRUE(none.ok());
  ASSERT_TRUE(cache.current_task.has_value());
  EXPECT_EQ(cache.current_task->start_block, 110u);
  EXPECT_EQ(cache.current_task->stop_block, 210u);
  // A finished fetch is handed over at the next call even before its range.
  while (!cache.current_task->handle.is_finished()) std::this_thread::yield();
  auto second = cache.fetch_up_to(time, 12, runtime());
  EXPECT_EQ(second.value(), (std::optional<std::pair<std::uint64_t, std::uint64_t>>{{110, 210}}));
  EXPECT_EQ(ranges(gen), (Ranges{{10, 110}, {110, 210}}));
}

TEST(DataCache, RangesFollowTheStopBlockIgnorePastAndTheLookAheadLimit) {
  struct Case {
    const char* name;
    bool ignore_past;
    std::uint64_t first;
    std::optional<std::uint64_t> stop;
    std::uint64_t block;  // the block of the second call
    Ranges expected;
  };
  // The stop block is included, so a range of 999 to 1099 with stop 1020 is cut to 1021. For block
  // 5000 after 0 to 100, the next range ends at 5000 + 100; it starts at 100, or at 5000 when the
  // past is ignored.
  const Case cases[] = {
      {"cut at the stop block", false, 999, 1020, 999, {{999, 1021}}},
      {"nothing left after the stop block", false, 999, 1050, 1060, {{999, 1051}}},
      {"the gap fetched whole", false, 0, std::nullopt, 5000, {{0, 100}, {100, 5100}}},
      {"the gap skipped with ignore_past", true, 0, std::nullopt, 5000, {{0, 100}, {5000, 5100}}},
      {"beyond the look-ahead nothing starts", false, 0, std::nullopt, 0, {{0, 100}}},
  };
  for (const Case& c : cases) {
    RangeGen gen;
    const auto time = time_of(c.first, c.stop);
    // The last case is picked out by its name, so renaming it needs a change here too. With 50,
    // block 0 looks ahead to 50 and does not reach the cached end of 100; with 1000 it would, and
    // a second fetch would start.
    const std::uint64_t max_cache = std::string(c.name) == "beyond the look-ahead nothing starts" ? 50 : 1000;
    auto cache = Cache<RangeGen>::create(std::make_shared<const RangeGen>(gen), 100, max_cache, c.ignore_past,
                                         c.first, time, runtime());
    ASSERT_TRUE(cache.fetch_up_to(time, c.first, runtime()).ok()) << c.name;
    // Where a new range is expected, the block lies inside it, so this call waits and the list is
    // complete when it is compared.
    ASSERT_TRUE(cache.fetch_up_to(time, c.block, runtime()).ok()) << c.name;
    EXPECT_EQ(ranges(gen), c.expected) << c.name;
  }
}

TEST(DataCache, FailuresLeaveThePositionAndTheRangeIsFetchedAgain) {
  for (const int fail : {1, 2}) {
    RangeGen gen;
    // Set before the cache is created, since creation already starts the first fetch.
    gen.log->fail = fail;
    const auto time = time_of(0, std::nullopt);
    auto cache = Cache<RangeGen>::create(std::make_shared<const RangeGen>(gen), 100, 1000, false, 0, time, runtime());
    auto r = cache.fetch_up_to(time, 0, runtime());
    ASSERT_FALSE(r.ok());
    // An exception thrown inside the fetch does not escape from fetch_up_to: it comes back as an
    // error with the prefix "Async", while a returned error keeps its own text.
    EXPECT_EQ(r.error().message(), fail == 1 ? "Generic error: down" : "Async: task died");
    EXPECT_EQ(cache.cached_up_to, 0u);
    // The failed task has to be cleared, otherwise the next call would find it again instead of
    // starting a new one.
    EXPECT_FALSE(cache.current_task.has_value());
    gen.log->fail = 0;
    // A single call both starts the missing range and waits for it, as block 0 lies inside. The
    // list then holds the same range twice, once for the failure and once for the success.
    ASSERT_TRUE(cache.fetch_up_to(time, 0, runtime()).ok());
    EXPECT_EQ(ranges(gen), (Ranges{{0, 100}, {0, 100}}));
    EXPECT_EQ(cache.cached_up_to, 100u);
  }
}

TEST(DataCache, StoredFormHoldsTheSettingsButNoFetchInFlight) {
  RangeGen gen;
  gen.tag = 7;
  gen.log->delay_ms = 20;
  const auto time = time_of(5, std::nullopt);
  auto cache = Cache<RangeGen>::create(std::make_shared<const RangeGen>(gen), 100, 1000, true, 5, time, runtime());
  // The position is still 5 even if the fetch has finished by now, because it advances only when
  // fetch_up_to hands a result over. The expected text therefore does not depend on timing.
  const std::string text = serial::to_json_text(cache);
  EXPECT_EQ(text, R"({"ignore_past":true,"chunk_size":100,"max_cache":1000,"cached_up_to":5,"gen":{"tag":7}})");
  auto back = serial::from_json<Cache<RangeGen>>(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_FALSE(back.value().current_task.has_value());
  EXPECT_EQ(back.value().gen->tag, 7u);
  // A copy drops the running fetch just as the stored form does and keeps the old position, so it
  // can ask for the same range again.
  const Cache<RangeGen> copy = cache;
  EXPECT_FALSE(copy.current_task.has_value());
  EXPECT_EQ(copy.cached_up_to, 5u);
  // The position is required: without it the reader refuses the text rather than assume a starting
  // block.
  EXPECT_FALSE(serial::from_json<Cache<RangeGen>>(R"({"ignore_past":true,"chunk_size":100,"max_cache":1000,"gen":{"tag":7}})").ok());
  // The original still has its fetch after being written and copied, and this call waits for it.
  ASSERT_TRUE(cache.fetch_up_to(time, 5, runtime()).ok());
}

}  // namespace cache_test
}  // namespace dva::engine
