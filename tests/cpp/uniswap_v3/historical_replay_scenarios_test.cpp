// Back-tests replaying recorded pool scenarios (tests/fixtures/refs,
// uniswap_v3/pool_scenarios.json, or UNIV3_SCENARIOS; those with no extra features and
// times below 2^32 s). Each scenario's successful mint, burn, swap and
// collect steps become recorded-call rows as the data library delivers them
// (camelCase arguments, amounts alternately decimal and hexadecimal text,
// recipients as in the step, a burn without one), one block per distinct
// time, 20,000 blocks apart so that the replay crosses chunks of loading. The
// factory's back-test build makes the pool (from the initialize step's price
// and tick, without positions) and its generator; the generator is driven
// block by block and its requests executed through the engine. After every
// block, slot0's price and tick, the active liquidity, the fee growth, every
// recorded tick and the bitmap equal the reference. Positions are not kept
// (the recorded senders have no wallets), and neither are the oracle's
// readings compared: a liquidity change outside the current tick stores a
// reading here (see the core replay), so only their index and cardinality
// are. Midway the generator is written as JSON and read back, and the copy
// must hand out the same requests as the original at every later block.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "engine/execute.hpp"
#include "fields/field.hpp"
#include "generator_json.hpp"
#include "memory_pool_data_source.hpp"
#include "serial/json.hpp"
#include "uniswap_v3/factory/factory.hpp"
#include "uniswap_v3/generators/historical_generator.hpp"
#include "uniswap_v3/protocol/protocol.hpp"

namespace dva::uv3 {
namespace historical_replay_scenarios_test {

using json = nlohmann::json;

std::string path_of_scenarios() {
  if (const char* env = std::getenv("UNIV3_SCENARIOS"); env != nullptr && *env != '\0') return env;
  return std::string(DVA_REFS_DIR) + "/uniswap_v3/pool_scenarios.json";
}

const Address kPool = Address::parse_hex("0xab000000000000000000000000000000000000d3").value();
constexpr std::uint64_t kFirstBlock = 1'000;
constexpr std::uint64_t kBlockGap = 20'000;

// A decimal text of the step, written as the data set may give it.
std::string amount_text(const json& decimal, bool hex) {
  if (!hex) return decimal.get<std::string>();
  return U256::parse(decimal.get<std::string>()).value().to_hex();  // "0x..."
}

struct Counts {
  int scenarios = 0;
  int rows = 0;
  int blocks = 0;
  int stored_and_read = 0;
  std::map<std::string, int> ended;
};

class ScenarioBacktest {
 public:
  ScenarioBacktest(const json& scenario, Counts& counts)
      : sc_(scenario), counts_(counts), name_(scenario["name"].get<std::string>()) {}

  void run() {
    const json& steps = sc_["steps"];
    expect(steps[0]["action"] == "initialize" && steps[0]["ok"].get<bool>(), "no initialize first");
    assign_blocks();
    fill_source();
    build();
    replay();
    ++counts_.scenarios;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("scenario " + name_ + " block " + std::to_string(block_) + ": " + what);
  }
  void expect(bool cond, const std::string& what) const {
    if (!cond) fail(what);
  }
  void expect_eq(const std::string& field, const std::string& ours, const json& ref) const {
    if (ours != ref.get<std::string>()) fail(field + ": ours " + ours + ", reference " + ref.get<std::string>());
  }

  // One block per distinct time, in step order.
  void assign_blocks() {
    std::string last;
    std::uint64_t block = kFirstBlock - kBlockGap;
    std::vector<clock::BlockRow> rows;
    for (const json& step : sc_["steps"]) {
      const std::string ts = step["timestamp"].get<std::string>();
      if (ts != last) {
        block += kBlockGap;
        last = ts;
        rows.emplace_back(block, UtcTime::from_unix(std::stoll(ts)).value());
      }
      step_block_.push_back(block);
      last_step_of_block_[block] = &step;
    }
    stop_ = block;
    // The data block before the start, 12 s earlier.
    rows.insert(rows.begin(), clock::BlockRow{kFirstBlock - 1, UtcTime::from_unix(rows[0].second.unix_seconds() - 12).value()});
    block_rows_ = rows;
    time_.start_block = clock::BlockNumber(kFirstBlock);
    time_.stop_block = clock::BlockNumber(stop_);
    time_.block_provider = clock::VediduzoBlockProvider{clock::block_cache_from_rows(rows).value()};
  }

  void fill_source() {
    const json& steps = sc_["steps"];
    UniswapV3PoolInfo info;
    info.token0_symbol = "T0";
    info.token1_symbol = "T1";
    info.token0_decimals = 18;
    info.token1_decimals = 18;
    BigDecimal fee = BigDecimal::parse(sc_["fee"].get<std::string>()).value();
    fee.scale += 4;  // hundredths of a basis point as percent
    info.fee_tier = fee;
    info.tick_spacing = std::stoll(sc_["tickSpacing"].get<std::string>());
    source_->pool_infos_by_pool[kPool] = info;
    const json& init = steps[0]["state"]["slot0"];
    source_->slot0s[kPool] = PoolSlot0{static_cast<std::int32_t>(std::stol(init["tick"].get<std::string>())),
                                       BigUint::parse(init["sqrtPriceX96"].get<std::string>()).value()};
    source_->positions[kPool] = {};
    source_->blocks.clear();
    for (const auto& [b, t] : block_rows_) source_->blocks.push_back(clock::BlockInfo{b, t});
    std::vector<PoolCallRow> rows;
    for (std::size_t i = 1; i < steps.size(); ++i) {
      const json& step = steps[i];
      if (!step["ok"].get<bool>()) continue;
      const std::string action = step["action"].get<std::string>();
      const json& a = step["args"];
      const bool hex = i % 2 == 0;
      json data;
      std::string call;
      if (action == "mint") {
        call = "Mint";
        data = {{"recipient", a["owner"]}, {"tickLower", a["tickLower"]}, {"tickUpper", a["tickUpper"]},
                {"amount", amount_text(a["amount"], hex)}};
      } else if (action == "burn") {
        call = "Burn";
        data = {{"tickLower", a["tickLower"]}, {"tickUpper", a["tickUpper"]}, {"amount", amount_text(a["amount"], hex)}};
      } else if (action == "swap") {
        call = "Swap";
        data = {{"recipient", a["recipient"]},
                {"zeroForOne", a["zeroForOne"]},
                {"amountSpecified", a["amountSpecified"]},
                {"sqrtPriceLimitX96", amount_text(a["sqrtPriceLimitX96"], hex)}};
      } else if (action == "collect") {
        call = "Collect";
        data = {{"recipient", a["recipient"]},
                {"tickLower", a["tickLower"]},
                {"tickUpper", a["tickUpper"]},
                {"amount0Requested", amount_text(a["amount0Requested"], hex)},
                {"amount1Requested", amount_text(a["amount1Requested"], !hex)}};
      } else {
        fail("unexpected step " + action);
      }
      rows.push_back(PoolCallRow{step_block_[i], static_cast<std::uint32_t>(i), call,
                                 std::move(serial::parse_json_document(data.dump()).root)});
    }
    counts_.rows += static_cast<int>(rows.size());
    source_->pool_call_rows[kPool] = std::move(rows);
  }

  void build() {
    state_.runtime = engine::StateRuntime{clock::Runtime::create(2).value()};
    state_.vediduzo_client = clock::DataSourceHandle(source_);
    const std::string section = R"({"pools": [{"pool_name": "pool", "address": ")" + kPool.lower_text() + R"("}]})";
    auto built = UniswapV3Factory().build(
        time_, state_, serial::parse_json(R"({"block_number_start": 1, "block_number_end": 2, "numeraire": "T1"})").value(),
        true, serial::parse_json(section).value());
    expect(built.ok(), "build failed: " + (built.ok() ? std::string() : built.error().chain_text()));
    engine::ProtocolBuild b = std::move(built).value();
    expect(b.protocols.size() == 1 && b.generators.size() == 1, "one pool and one generator");
    expect(b.generators[0]->id().as_str() == "backtest_pool", "generator id");
    const IdentifierOrAddress id = b.protocols[0]->id();
    state_.protocol_states.insert_unrecorded(id, b.protocols[0]->state());
    state_.protocols.insert_unrecorded(id, std::move(b.protocols[0]));
    generator_ = std::move(b.generators[0]);
  }

  std::vector<std::string> next_requests(engine::TxGenerator& g, std::vector<engine::TxRequest>& out,
                                         std::uint64_t& next_block) {
    engine::LegacySimulatorMemPool pending;
    engine::ObserverOutputs outputs;
    auto got = g.next(clock::SimulationClock{time_, block_}, block_, state_, pending, outputs);
    expect(got.ok(), "next failed: " + (got.ok() ? std::string() : got.error().message()));
    std::vector<std::string> texts;
    for (const engine::TxRequest& r : got.value().requests) texts.push_back(engine::request_debug(r));
    out = std::move(got.value().requests);
    expect(got.value().next_block.has_value(), "next block always given");
    next_block = *got.value().next_block;
    return texts;
  }

  void replay() {
    const std::uint64_t midway = step_block_[step_block_.size() / 2];
    std::unique_ptr<engine::TxGenerator> copy;
    block_ = kFirstBlock;
    while (block_ <= stop_) {
      std::vector<engine::TxRequest> requests;
      std::uint64_t next_block = 0;
      const std::vector<std::string> texts = next_requests(*generator_, requests, next_block);
      if (copy) {
        std::vector<engine::TxRequest> again;
        std::uint64_t copy_next = 0;
        // Its next block may differ while a queue is empty: it is then the
        // end of what has been loaded, which depends on when loads finish.
        expect(next_requests(*copy, again, copy_next) == texts, "the copy read back hands out other requests");
      }
      const clock::SimulationClock clock{time_, block_};
      for (engine::TxRequest& r : requests) {
        auto done = engine::execute_transactions_reverting(state_, std::move(r), clock);
        if (!done.ok() && done.error().chain_text().find("burned amount") != std::string::npos) {
          // The contract truncates a freed amount above 2^128 - 1 into the
          // owed tokens; this pool refuses the burn (as in the core replay).
          ++counts_.ended["burn freeing more than 2^128 - 1 refused"];
          return;
        }
        expect(done.ok(), "a recorded call failed: " + (done.ok() ? std::string() : done.error().chain_text()));
      }
      ++counts_.blocks;
      if (auto it = last_step_of_block_.find(block_); it != last_step_of_block_.end()) compare(it->second->at("state"));
      if (block_ >= midway && !copy) {
        const std::string text = test::generator_to_json(*generator_);
        auto read = test::generator_from_json(text);
        expect(read.ok(), "read back failed: " + (read.ok() ? std::string() : read.error().message));
        copy = std::move(read).value();
        ++counts_.stored_and_read;
      }
      expect(next_block > block_, "the next block goes forward");
      block_ = next_block;
    }
    expect(block_ == stop_ + 1, "the replay runs dry at the stop block + 1");
  }

  void compare(const json& ref) const {
    const UniswapV3State& s = state_.view().get_protocol_state<UniswapV3StateObject>(Identifier::literal("pool")).state;
    const json& r0 = ref["slot0"];
    expect_eq("slot0.sqrtPriceX96", s.slot0.sqrt_price_x96.to_dec(), r0["sqrtPriceX96"]);
    expect_eq("slot0.tick", s.slot0.tick.to_dec(), r0["tick"]);
    expect_eq("slot0.observationIndex", s.slot0.observation_index.to_dec(), r0["observationIndex"]);
    expect_eq("slot0.observationCardinality", s.slot0.observation_cardinality.to_dec(), r0["observationCardinality"]);
    expect_eq("liquidity", s.liquidity.to_dec(), ref["liquidity"]);
    expect_eq("feeGrowthGlobal0X128", s.fee_growth_global_x128.token0.to_dec(), ref["feeGrowthGlobal0X128"]);
    expect_eq("feeGrowthGlobal1X128", s.fee_growth_global_x128.token1.to_dec(), ref["feeGrowthGlobal1X128"]);
    for (const json& t : ref["ticks"]) {
      const std::int32_t index = std::stoi(t["tick"].get<std::string>());
      const Tick* found = s.ticks.get(index);
      const Tick tick = found ? *found : Tick{};
      const std::string f = "ticks[" + std::to_string(index) + "].";
      expect_eq(f + "liquidityGross", tick.liquidity_gross.to_dec(), t["liquidityGross"]);
      expect_eq(f + "liquidityNet", tick.liquidity_net.to_dec(), t["liquidityNet"]);
      expect_eq(f + "feeGrowthOutside0X128", tick.fee_growth_outside_x128.token0.to_dec(), t["feeGrowthOutside0X128"]);
      expect_eq(f + "feeGrowthOutside1X128", tick.fee_growth_outside_x128.token1.to_dec(), t["feeGrowthOutside1X128"]);
      expect(tick.initialized == t["initialized"].get<bool>(), f + "initialized");
    }
    for (const json& w : ref["tickBitmap"]) {
      const auto pos = static_cast<std::int16_t>(std::stoi(w["wordPosition"].get<std::string>()));
      const U256* word = s.tick_bitmap.get(pos);
      expect_eq("tickBitmap[" + std::to_string(pos) + "]", (word ? *word : U256{}).to_dec(), w["word"]);
    }
  }

  const json& sc_;
  Counts& counts_;
  std::string name_;
  std::shared_ptr<test::MemoryPoolDataSource> source_ = test::process_pool_source();
  std::vector<std::uint64_t> step_block_;
  std::map<std::uint64_t, const json*> last_step_of_block_;
  std::vector<clock::BlockRow> block_rows_;
  std::uint64_t stop_ = 0;
  std::uint64_t block_ = 0;
  clock::SimulationTime time_;
  engine::SharedState state_;
  std::unique_ptr<engine::TxGenerator> generator_;
};

bool replayable(const json& scenario) {
  if (!scenario["features"].empty()) return false;
  for (const json& step : scenario["steps"]) {
    if (std::stoull(step["timestamp"].get<std::string>()) >= (1ull << 32)) return false;
  }
  return true;
}

TEST(HistoricalReplayScenarios, RecordedCallsReplayedBlockByBlockReachTheReferenceStates) {
  register_pool_types();
  const std::string path = path_of_scenarios();
  std::ifstream in(path);
  ASSERT_TRUE(in) << "cannot read " << path;
  const json doc = json::parse(in);
  Counts counts;
  for (const json& scenario : doc["scenarios"]) {
    if (!replayable(scenario)) continue;
    ScenarioBacktest replay(scenario, counts);
    try {
      replay.run();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_GE(counts.scenarios, 15);
  EXPECT_GT(counts.rows, 500);
  EXPECT_GE(counts.stored_and_read, counts.scenarios);
  std::cout << "replayed " << counts.scenarios << " scenarios, " << counts.rows << " recorded calls over "
            << counts.blocks << " blocks\n";
  for (const auto& [why, n] : counts.ended) std::cout << "  ended early " << n << ": " << why << "\n";
}

}  // namespace historical_replay_scenarios_test
}  // namespace dva::uv3
