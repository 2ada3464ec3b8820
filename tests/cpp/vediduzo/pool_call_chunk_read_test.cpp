// A chunk of recorded pool calls read back from the cache: rows as the
// cache writer makes them go the direct MessagePack road, and spoilt (cut, a
// byte changed, added or dropped) they read and fail exactly as through the
// value tree; the replay's form of the rows is stored and read as the data
// set's rows are.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "msgpack_road_support.hpp"
#include "serial/serial.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/cached_result.hpp"
#include "vediduzo/datasets/engine_pool_data.hpp"
#include "vediduzo/datasets/pool_call_decoder.hpp"
#include "vediduzo/datasets/pool_call_replay.hpp"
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

// Spoils a JSON text the way a broken file is: a character changed to one
// that matters to the reader, added or dropped, or the text cut short.
std::string spoil_json(std::string text, std::mt19937_64& rng) {
  static constexpr char kChars[] = "{}[]\",:0-9e.a\\ n";
  if (text.empty()) return text;
  const auto at = [&] { return static_cast<std::size_t>(rng() % text.size()); };
  switch (rng() % 5) {
    case 0: text.resize(at()); break;
    case 1: text[at()] = kChars[rng() % (sizeof(kChars) - 1)]; break;
    case 2: text.insert(at(), 1, kChars[rng() % (sizeof(kChars) - 1)]); break;
    case 3: text.erase(at(), 1); break;
    default: break;
  }
  return text;
}

// The replay form is stored as the data set's rows are (the same bytes in
// either format) and reads every document, whole or spoilt, as the data
// set's rows read and then converted: the same rows, or the same message.
TEST(PoolCallChunk, ReplayFormIsStoredAndReadAsTheDataSetsRows) {
  std::mt19937_64 rng(45);
  for (int round = 0; round < 1500; ++round) {
    const PoolCallRows rows = random_rows(rng, rng() % 4);
    for (CacheFormat format : {CacheFormat::MessagePack, CacheFormat::JSON}) {
      std::string as_rows_bytes;
      std::string as_replay_bytes;
      encode_cached_data(as_rows_bytes, rows, format);
      encode_cached_data(as_replay_bytes, replay_form(rows), format);
      ASSERT_EQ(test_support::hex(as_replay_bytes), test_support::hex(as_rows_bytes));
      const std::string bytes = format == CacheFormat::MessagePack ? test_support::spoil_msgpack(as_rows_bytes, rng)
                                                                   : spoil_json(as_rows_bytes, rng);
      auto as_rows = decode_cached_data<PoolCallRows>(format, bytes);
      auto as_replay = decode_cached_data<ReplayPoolCallRows>(format, bytes);
      ASSERT_EQ(as_rows.ok(), as_replay.ok()) << bytes;
      if (as_rows)
        EXPECT_EQ(replay_form(std::move(as_rows).value()), as_replay.value()) << bytes;
      else
        EXPECT_EQ(as_replay.error().text(), as_rows.error().text()) << bytes;
      if (format == CacheFormat::MessagePack) test_support::compare_msgpack_roads<ReplayPoolCallRows>(bytes);
    }
  }
}

// Both forms reach the replay as the same rows: block, trace index, call
// name and one object of the arguments in key order.
TEST(PoolCallChunk, ReplayFormReachesTheReplayAsTheDataSetsRowsDo) {
  std::mt19937_64 rng(47);
  const PoolCallRows rows = random_rows(rng, 200);
  const std::vector<uv3::PoolCallRow> from_rows = replay_rows(rows);
  const std::vector<uv3::PoolCallRow> from_replay = replay_rows(replay_form(rows));
  ASSERT_EQ(from_replay.size(), from_rows.size());
  for (std::size_t i = 0; i < from_rows.size(); ++i) {
    EXPECT_EQ(from_replay[i].block_number, from_rows[i].block_number);
    EXPECT_EQ(from_replay[i].trace_index, from_rows[i].trace_index);
    EXPECT_EQ(from_replay[i].call_name, from_rows[i].call_name);
    EXPECT_EQ(serial::to_json(from_replay[i].data), serial::to_json(from_rows[i].data));
  }
}

}  // namespace
}  // namespace dva::vediduzo
