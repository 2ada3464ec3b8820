// The back-test generator of one pool as the engine sees it: created with
// its first chunk queued under "backtest_<pool>", handing out each block's
// recorded calls in order and naming the next block with calls, running dry
// at the stop block + 1, copied without its running load, shown as its
// debug text, and stored and read back to go on with the same requests.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/shared_state.hpp"
#include "fields/field.hpp"
#include "generator_json.hpp"
#include "test_support.hpp"
#include "memory_pool_data_source.hpp"
#include "serial/json.hpp"
#include "serial/serial.hpp"
#include "uniswap_v3/actions/payload.hpp"
#include "uniswap_v3/generators/historical_generator.hpp"
#include "uniswap_v3/protocol/protocol.hpp"

namespace dva::uv3 {
namespace historical_generator_test {

const Address kPool = Address::parse_hex("0xab000000000000000000000000000000000000c2").value();

PoolCallRow swap_row(std::uint64_t block, std::uint32_t trace) {
  const std::string data = R"({"recipient":"0x00000000000000000000000000000000000a11ce","amountSpecified":")" +
                           std::to_string(trace + 1) +
                           R"(","zeroForOne":true,"sqrtPriceLimitX96":"4295128740"})";
  return PoolCallRow{block, trace, "Swap", std::move(serial::parse_json_document(data).root)};
}

class HistoricalGenerator : public ::testing::Test {
 public:
  void SetUp() override {
    source_ = test::process_pool_source();
    UniswapV3PoolInfo info;
    info.token0_decimals = 6;
    info.token1_decimals = 18;
    source_->pool_infos_by_pool[kPool] = info;
    source_->pool_call_rows[kPool] = {swap_row(999, 0),  swap_row(1000, 2), swap_row(1000, 5),
                                      swap_row(1100, 1), swap_row(1300, 0)};
    state_.runtime = engine::StateRuntime{clock::Runtime::create(2).value()};
    state_.vediduzo_client = clock::DataSourceHandle(source_);
    time_.start_block = clock::BlockNumber(1000);
    time_.stop_block = clock::BlockNumber(1200);
  }
  void TearDown() override {
    source_->set_before_pool_calls(nullptr);
    source_->pool_calls_keep_to_range = true;
  }

  VediduzoHistoricalGenerator make() const {
    return VediduzoHistoricalGenerator::make(Identifier::literal("pool"), kPool, time_, state_.runtime.handle,
                                             *state_.vediduzo_client)
        .value();
  }
  // The amounts of the requests handed out for the block, and the next block.
  std::pair<std::vector<std::string>, std::optional<std::uint64_t>> next(engine::TxGenerator& g,
                                                                        std::uint64_t block) {
    engine::LegacySimulatorMemPool pending;
    engine::ObserverOutputs outputs;
    auto got = g.next(clock::SimulationClock{time_, block}, block, state_, pending, outputs);
    EXPECT_TRUE(got.ok()) << got.error().message();
    std::vector<std::string> amounts;
    for (const engine::TxRequest& r : got.value().requests) amounts.push_back(engine::request_debug(r));
    return {amounts, got.value().next_block};
  }

  std::shared_ptr<test::MemoryPoolDataSource> source_;
  engine::SharedState state_;
  clock::SimulationTime time_;
};

TEST_F(HistoricalGenerator, CreationQueuesTheFirstChunkUnderTheBacktestName) {
  const VediduzoHistoricalGenerator g = make();
  EXPECT_EQ(g.id().as_str(), "backtest_pool");
  EXPECT_EQ(g.type_name(), "VediduzoHistoricalGenerator");
  EXPECT_EQ(g.type_name().size(), 27u);
  std::vector<std::uint64_t> blocks;
  for (const QueuedCall& e : g.values) blocks.push_back(std::get<0>(e));
  EXPECT_EQ(blocks, (std::vector<std::uint64_t>{1000, 1000, 1100}));
  EXPECT_EQ(g.cache.cached_up_to, 1201u);
  EXPECT_FALSE(g.cache.current_task.has_value());
  EXPECT_TRUE(g.cache.ignore_past);
  EXPECT_EQ(g.cache.chunk_size, 50'000u);
  EXPECT_EQ(g.cache.max_cache, 1'000'000u);
}

TEST_F(HistoricalGenerator, HandsOutEachBlocksCallsInRecordedOrderThenRunsDry) {
  VediduzoHistoricalGenerator g = make();
  const std::vector<std::string> front = {engine::request_debug(std::get<2>(g.values[0]).request()),
                                          engine::request_debug(std::get<2>(g.values[1]).request())};
  const std::string third = engine::request_debug(std::get<2>(g.values[2]).request());
  struct Step {
    std::uint64_t block;
    std::vector<std::string> requests;
    std::uint64_t next_block;
  };
  const Step steps[] = {
      {1000, front, 1100}, {1050, {}, 1100}, {1100, {third}, 1201}, {1201, {}, 1201}, {1300, {}, 1201},
  };
  for (const Step& s : steps) {
    auto [requests, next_block] = next(g, s.block);
    EXPECT_EQ(requests, s.requests) << s.block;
    EXPECT_EQ(next_block, s.next_block) << s.block;
  }
  EXPECT_EQ(g.id().as_str(), "backtest_pool");
}

// A source that answers the pool's calls before the start block (999) and
// beyond the stop block (1300): the call before the start is not left at the
// queue's front, where it would hold back every call after it.
TEST_F(HistoricalGenerator, CallsOutsideTheBlocksAskedForAreNotQueued) {
  source_->pool_calls_keep_to_range = false;
  VediduzoHistoricalGenerator g = make();
  std::vector<std::uint64_t> blocks;
  for (const QueuedCall& e : g.values) blocks.push_back(std::get<0>(e));
  EXPECT_EQ(blocks, (std::vector<std::uint64_t>{1000, 1000, 1100}));
  struct Step {
    std::uint64_t block;
    std::size_t requests;
    std::uint64_t next_block;
  };
  const Step steps[] = {{1000, 2, 1100}, {1100, 1, 1201}};
  for (const Step& s : steps) {
    auto [requests, next_block] = next(g, s.block);
    EXPECT_EQ(requests.size(), s.requests) << s.block;
    EXPECT_EQ(next_block, s.next_block) << s.block;
  }
}

// A source need not answer in block order (a GraphQL service may not). The
// run asks each block once, going up, so a call queued behind a later block
// would never be handed out: each block's calls come out at that block, in
// the order of their trace indices whatever order the source gave them in.
// Each row's swap amount is its trace index + 1, which names it in what is
// handed out.
TEST_F(HistoricalGenerator, CallsTheSourceGivesOutOfBlockOrderAreHandedOutAtTheirBlocks) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> rows;  // (block, trace) as the source gives them
    std::vector<std::string> handed_out;                        // "block:trace" as the run gets them
  };
  const Case cases[] = {
      {"reversed pair", {{1007, 0}, {1005, 1}}, {"1005:1", "1007:0"}},
      {"interleaved blocks, several calls in one block",
       {{1020, 0}, {1010, 1}, {1020, 2}, {1010, 3}, {1030, 4}, {1010, 5}},
       {"1010:1", "1010:3", "1010:5", "1020:0", "1020:2", "1030:4"}},
      {"already in order", {{1000, 0}, {1000, 1}, {1100, 2}}, {"1000:0", "1000:1", "1100:2"}},
      {"one block's calls in reverse, blocks in order", {{1000, 2}, {1000, 1}, {1000, 0}, {1100, 3}},
       {"1000:0", "1000:1", "1000:2", "1100:3"}},
      {"one block's calls in reverse, blocks out of order", {{1100, 3}, {1000, 5}, {1000, 4}},
       {"1000:4", "1000:5", "1100:3"}},
  };
  for (const Case& c : cases) {
    std::vector<PoolCallRow> rows;
    for (const auto& [block, trace] : c.rows) rows.push_back(swap_row(block, trace));
    source_->pool_call_rows[kPool] = std::move(rows);
    VediduzoHistoricalGenerator g = make();
    std::vector<std::string> handed_out;
    for (std::uint64_t block = time_.start_block.value; block <= time_.stop_block->value; ++block) {
      engine::LegacySimulatorMemPool pending;
      engine::ObserverOutputs outputs;
      auto got = g.next(clock::SimulationClock{time_, block}, block, state_, pending, outputs);
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      for (const engine::TxRequest& r : got.value().requests) {
        const auto* raw = dynamic_cast<const RawPoolAction*>(r.payload.get());
        ASSERT_NE(raw, nullptr) << c.name;
        const std::uint64_t amount = std::stoull(std::get<RawSwap>(raw->action).amount_specified.value.to_dec());
        handed_out.push_back(std::to_string(block) + ":" + std::to_string(amount - 1));
      }
    }
    EXPECT_EQ(handed_out, c.handed_out) << c.name;
  }
}

// Two rows of one block and trace index are one call given twice: the chunk
// is refused, naming the rows' file and places where they have them, in
// whatever order they were given.
TEST_F(HistoricalGenerator, TwoCallsOfOneBlockAndTraceIndexAreRefused) {
  const auto row = [](std::uint64_t block, std::uint32_t trace, const char* file, std::uint32_t place) {
    PoolCallRow r = swap_row(block, trace);
    r.cache_file = ArcStr(file);
    r.row = place;
    return r;
  };
  struct Case {
    const char* name;
    std::vector<PoolCallRow> rows;
    std::string error;
  };
  const std::string twice = "two recorded calls of block 1000 have trace index 1";
  const Case cases[] = {
      {"next to each other", {row(1000, 0, "/c/f", 1), row(1000, 1, "/c/f", 2), row(1000, 1, "/c/f", 3)},
       "Generic error: Cache file '/c/f', rows 2 and 3: " + twice},
      {"apart, in order of blocks", {row(1000, 1, "/c/f", 1), row(1000, 0, "/c/f", 2), row(1000, 1, "/c/f", 3)},
       "Generic error: Cache file '/c/f', rows 1 and 3: " + twice},
      {"apart, out of order of blocks", {row(1100, 0, "/c/f", 1), row(1000, 1, "/c/f", 2), row(1000, 1, "/c/f", 3)},
       "Generic error: Cache file '/c/f', rows 2 and 3: " + twice},
      {"a source's answer", {swap_row(1000, 1), swap_row(1000, 1)}, "Generic error: The recorded calls asked for: " + twice},
  };
  for (const Case& c : cases) {
    source_->pool_call_rows[kPool] = c.rows;
    auto made = VediduzoHistoricalGenerator::make(Identifier::literal("pool"), kPool, time_, state_.runtime.handle,
                                                  *state_.vediduzo_client);
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().message(), c.error) << c.name;
  }
  // One index in two blocks is no repeat.
  source_->pool_call_rows[kPool] = {swap_row(1000, 1), swap_row(1001, 1)};
  EXPECT_TRUE(VediduzoHistoricalGenerator::make(Identifier::literal("pool"), kPool, time_, state_.runtime.handle,
                                                *state_.vediduzo_client));
}

TEST_F(HistoricalGenerator, IsAPlainSourceOfTransactionsWithItsOwnDebugText) {
  VediduzoHistoricalGenerator g = make();
  EXPECT_EQ(g.as_observable(), nullptr);
  EXPECT_EQ(g.as_observable_consumer(), nullptr);
  const std::string before = g.debug();
  EXPECT_EQ(before.rfind("VediduzoHistoricalGenerator { id: Identifier(", 0), 0u) << before;
  const std::string cache =
      "cache: Cache { ignore_past: true, chunk_size: 50000, max_cache: 1000000, cached_up_to: BlockNumber(1201), "
      "current_task: None, gen: HistoricalLoader { source: VediduzoDataSource, name: ";
  EXPECT_NE(before.find(cache), std::string::npos) << before;
  EXPECT_NE(before.find("pool_address: EthAddr(0xab000000000000000000000000000000000000C2), factor: 1000000000000, "
                        "factor0: 1000000, factor1: 1000000000000000000 } }, values: [(1000, 2, TxRequest {"),
            std::string::npos)
      << before;
  g.hook();
  EXPECT_EQ(g.debug(), before);
  g.values.clear();
  const std::string empty = g.debug();
  EXPECT_EQ(empty.substr(empty.size() - 14), ", values: [] }") << empty;
}

TEST_F(HistoricalGenerator, ACloneHasNoRunningLoadAndLoadsOnItsOwn) {
  time_.stop_block.reset();
  source_->pool_call_rows[kPool].push_back(swap_row(60'000, 0));
  VediduzoHistoricalGenerator g = make();
  auto latch = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = latch->get_future().share();
  source_->set_before_pool_calls([opened](std::uint64_t, std::uint64_t) { opened.wait(); });
  next(g, 1000);  // starts the load of [51000, 101000) without waiting for it
  ASSERT_TRUE(g.cache.current_task.has_value());
  VediduzoHistoricalGenerator c = g.clone();
  EXPECT_FALSE(c.cache.current_task.has_value());
  EXPECT_EQ(c.cache.cached_up_to, 51'000u);
  EXPECT_NE(c.cache.gen.get(), g.cache.gen.get());
  EXPECT_EQ(c.cache.gen->source, g.cache.gen->source);
  EXPECT_EQ(c.values.size(), 2u);
  // The copy starts its own load and, held, does not wait for it before
  // the block of its start.
  const auto at_1100 = next(c, 1100);
  EXPECT_EQ(at_1100.second, 1300u);
  ASSERT_TRUE(c.cache.current_task.has_value());
  EXPECT_EQ(c.cache.current_task->start_block, 51'000u);
  const auto at_1300 = next(c, 1300);
  EXPECT_EQ(at_1300.second, 51'000u);
  latch->set_value();
  const auto at_60000 = next(c, 60'000);
  EXPECT_EQ(at_60000.first.size(), 1u);
  EXPECT_EQ(at_60000.second, 101'000u);
  // The original hands out the same calls with the load it started (when
  // it collects its loads depends on when they finish).
  EXPECT_EQ(next(g, 1100).first, at_1100.first);
  EXPECT_EQ(next(g, 1300).first, at_1300.first);
  EXPECT_EQ(next(g, 60'000).first, at_60000.first);
}

TEST_F(HistoricalGenerator, StoredAndReadBackItGoesOnWithTheSameRequests) {
  register_pool_types();
  VediduzoHistoricalGenerator g = make();
  next(g, 1000);
  const std::string text = test::generator_to_json(g);
  EXPECT_EQ(text.rfind(R"({"VediduzoHistoricalGenerator":{"id":"backtest_pool","cache":{"ignore_past":true,)"
                       R"("chunk_size":50000,"max_cache":1000000,"cached_up_to":1201,"gen":{"source":)"
                       R"("VediduzoDataSource","name":"pool","pool_address":)"
                       R"("0xab000000000000000000000000000000000000c2","factor":"1000000000000","factor0":)"
                       R"("1000000","factor1":"1000000000000000000"}},"values":[[1100,1,{"protocol":"pool",)",
                       0),
            0u)
      << text;
  auto read = test::generator_from_json(text);
  ASSERT_TRUE(read.ok()) << read.error().message;
  engine::TxGenerator& back = *read.value();
  EXPECT_EQ(back.debug(), g.debug());
  for (std::uint64_t block : {1100, 1201}) EXPECT_EQ(next(back, block), next(g, block)) << block;
}

// Every request handed out names the recorded call it replays, by the block
// and trace index of its queue entry (the trace index, not its place among
// the block's calls): fresh from a load, and read back from a stored queue,
// whose form holds no place of its own.
TEST_F(HistoricalGenerator, EachRequestHandedOutNamesTheRecordedCallItReplays) {
  register_pool_types();
  using Named = std::vector<std::tuple<std::string, std::uint64_t, std::uint32_t>>;
  const auto named = [](const std::vector<engine::TxRequest>& requests) {
    Named out;
    for (const engine::TxRequest& r : requests) {
      const std::optional<engine::RecordedCall> call = r.payload->recorded_call();
      if (call) out.emplace_back(std::string(call->name), call->block, call->trace_index);
    }
    return out;
  };
  const auto take = [&](engine::TxGenerator& g, std::uint64_t block) {
    engine::LegacySimulatorMemPool pending;
    engine::ObserverOutputs outputs;
    return g.next(clock::SimulationClock{time_, block}, block, state_, pending, outputs).value().requests;
  };
  const Named at_1000 = {{"Swap", 1000, 2}, {"Swap", 1000, 5}};
  const Named at_1100 = {{"Swap", 1100, 1}};

  VediduzoHistoricalGenerator g = make();
  const VediduzoHistoricalGenerator fresh = g.clone();
  const std::string stored = test::generator_to_json(g);
  const std::vector<engine::TxRequest> handed = take(g, 1000);
  EXPECT_EQ(named(handed), at_1000);
  // The place changes neither the request's text nor its stored form.
  for (std::size_t i = 0; i < handed.size(); ++i) {
    const engine::TxRequest queued = std::get<2>(fresh.values[i]).request();
    EXPECT_FALSE(queued.payload->recorded_call().has_value()) << i;
    EXPECT_EQ(engine::request_debug(handed[i]), engine::request_debug(queued)) << i;
    EXPECT_EQ(engine::request_to_json(handed[i]), engine::request_to_json(queued)) << i;
  }

  auto read = test::generator_from_json(stored);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(named(take(*read.value(), 1000)), at_1000);
  EXPECT_EQ(named(take(*read.value(), 1100)), at_1100);
}

TEST_F(HistoricalGenerator, AStoredFormNeedsAllItsMembers) {
  auto short_array = serial::from_json<VediduzoHistoricalGenerator>(R"(["backtest_pool"])");
  ASSERT_FALSE(short_array.ok());
  EXPECT_EQ(short_array.error().message.rfind("invalid length 1, expected struct VediduzoHistoricalGenerator with 3 "
                                              "elements",
                                              0),
            0u)
      << short_array.error().message;
  auto no_gen = serial::from_json<VediduzoHistoricalGenerator>(
      R"({"id":"backtest_p","values":[],"cache":{"ignore_past":true,"chunk_size":1,"max_cache":2,"cached_up_to":3}})");
  ASSERT_FALSE(no_gen.ok());
  EXPECT_EQ(no_gen.error().message.rfind("missing field `gen`", 0), 0u) << no_gen.error().message;
}

}  // namespace historical_generator_test
}  // namespace dva::uv3
