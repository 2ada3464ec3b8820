// A chunk of recorded pool calls read back from the cache: rows as the
// cache writer makes them go the direct MessagePack road, and spoilt (cut, a
// byte changed, added or dropped) they read and fail exactly as through the
// value tree.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "msgpack_road_support.hpp"
#include "serial/serial.hpp"
#include "test_support.hpp"
#include "vediduzo/datasets/pool_call_decoder.hpp"
#include "vediduzo/datasets/pool_calls.hpp"

namespace dva::vediduzo {
namespace {

// Rows of the four calls with random words (each byte zero two times in
// three, so that small and large numbers both come), times, blocks and senders.
PoolCallRows random_rows(std::mt19937_64& rng, std::size_t n) {
  static constexpr std::uint8_t kSelectors[4][4] = {
      {0x3c, 0x8a, 0x7d, 0x8d}, {0xa3, 0x41, 0x23, 0xa7}, {0x12, 0x8a, 0xcb, 0x08}, {0x4f, 0x1e, 0xb3, 0xd8}};
  PoolCallRows rows(n);
  for (auto& r : rows) {
    const auto* selector = kSelectors[rng() % 4];
    std::vector<std::uint8_t> input(selector, selector + 4);
    for (int b = 0; b < 5 * 32; ++b) input.push_back(static_cast<std::uint8_t>(rng() % 3 ? 0 : rng()));
    auto call = decode_pool_call(input);
    EXPECT_TRUE(call) << call.error().message();
    if (!call) continue;
    r.timestamp = UtcTime::from_unix(1'600'000'000 + static_cast<std::int64_t>(rng() % 100'000'000),
                                     static_cast<std::uint32_t>(rng() % 2 * 500'000'000))
                      .value();
    r.block_number = rng() >> (rng() % 64);
    r.trace_index = static_cast<std::uint32_t>(rng() % 1000);
    r.call_name = std::string(pool_call_name(call.value().kind));
    Address20 from{};
    for (auto& b : from) b = static_cast<std::uint8_t>(rng());
    r.from = Address(from);
    r.data = std::move(call.value().data);
  }
  return rows;
}

TEST(PoolCallChunk, MessagePackReadsAlikeOnBothRoads) {
  std::mt19937_64 rng(43);
  int direct = 0;
  for (int round = 0; round < 1500; ++round) {
    const PoolCallRows rows = random_rows(rng, rng() % 4);
    const std::string bytes = test_support::spoil_msgpack(serial::to_msgpack(rows, true), rng);
    direct += test_support::compare_msgpack_roads<PoolCallRows>(bytes).direct;
  }
  EXPECT_GT(direct, 200);
}

}  // namespace
}  // namespace dva::vediduzo
