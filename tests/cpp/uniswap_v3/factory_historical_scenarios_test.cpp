// Historical pools rebuilt from recorded states (tests/fixtures/refs,
// uniswap_v3/pool_scenarios.json, or UNIV3_SCENARIOS): wherever a recorded state with
// liquidity is followed by swaps, its positions become liquidity-position
// rows held on the pool by their owners (lp_amount = liquidity / 10^18
// written exactly, for two 18-decimal tokens) and its slot0 a slot0 row of an in-memory data-library client.
// The pool the factory's load builds from them must hold the recorded ticks'
// gross and net liquidity and the recorded active liquidity; then each swap
// up to the next other action, sent as a raw payload through the engine by a
// wallet holding 2^95 of each token, must move that wallet by the recorded
// amounts and leave the recorded price, tick and liquidity (a reverted swap:
// its recorded reason).
//
// A state whose slot0 tick lies below the tick of its price (a swap down
// that ended exactly on a tick's price) gives a pool on the price's own tick
// with the active liquidity of that tick; the swaps from there must still
// match (in these recordings no liquidity starts at that tick, so both
// readings agree; HistoricalPool.ActiveLiquidityIsThatOfTheTickOfThePrice
// has one where it does). Skipped and counted: swaps after one that needs more than a wallet
// holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "engine/execute.hpp"
#include "memory_pool_data_source.hpp"
#include "serial/serial.hpp"
#include "uniswap_v3/factory/historical_pool.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace dva::uv3 {
namespace factory_historical_scenarios_test {

using json = nlohmann::json;

std::string path_of_scenarios() {
  if (const char* env = std::getenv("UNIV3_SCENARIOS"); env != nullptr && *env != '\0') return env;
  return std::string(DVA_REFS_DIR) + "/uniswap_v3/pool_scenarios.json";
}

template <class T>
T num(const json& j) {
  return T::parse(j.get<std::string>()).value();
}

const TokenSymbol kT0 = TokenSymbol::literal("T0");
const TokenSymbol kT1 = TokenSymbol::literal("T1");
const Address kPool = Address::parse_hex("0xab00000000000000000000000000000000000001").value();
const Address kSwapper = Address::parse_hex("0x0000000000000000000000000000000000005a9e").value();

struct Counts {
  int states = 0;
  int swaps = 0;
  int below_price_tick = 0;
  std::map<std::string, int> skipped;
};

// The recorded fee in hundredths of a basis point as the data set's percent.
BigDecimal percent_of(const json& fee) {
  BigDecimal d = BigDecimal::parse(fee.get<std::string>()).value();
  d.scale += 4;
  return d;
}

class StateRebuild {
 public:
  StateRebuild(const json& scenario, std::size_t index, Counts& counts)
      : sc_(scenario), index_(index), counts_(counts), name_(scenario["name"].get<std::string>()) {
    register_pool_types();
  }

  void run() {
    const json& steps = sc_["steps"];
    const json& ref = steps[index_]["state"];
    build_source(ref);
    auto runtime = clock::Runtime::create(2).value();
    auto data = load_historical_pool_data(*runtime, source_, source_, kPool, 0, {});
    expect(data.ok(), "load failed: " + (data.ok() ? std::string() : data.error().message()));
    auto made = pool_from_historical_data(Identifier::literal("h"), std::move(data).value(), time_);
    expect(made.ok(), "pool not built: " + (made.ok() ? std::string() : made.error().message()));
    const UniswapV3 pool = std::move(made).value();
    const UniswapV3State& built = pool.record().initial_state;
    ++counts_.states;
    check_ticks(built, ref);
    if (built.slot0.tick == num<I24>(ref["slot0"]["tick"])) {
      expect(built.liquidity.to_dec() == ref["liquidity"].get<std::string>(), "active liquidity");
    } else {
      ++counts_.below_price_tick;
      expect(built.slot0.tick == num<I24>(ref["slot0"]["tick"]) + I24(1), "slot0 tick more than one below");
    }
    expect(built.slot0.sqrt_price_x96.to_dec() == ref["slot0"]["sqrtPriceX96"].get<std::string>(), "price");

    state_.protocol_states.insert_unrecorded(pool.id(), pool.state());
    state_.protocols.insert_unrecorded(pool.id(), pool.clone_box());
    wallet::Wallet w;
    w.holdings.insert_unrecorded(kT0, wallet::unscaled(wallet_start()));
    w.holdings.insert_unrecorded(kT1, wallet::unscaled(wallet_start()));
    state_.address_book.wallets.insert_unrecorded(kSwapper, std::move(w));
    for (std::size_t i = index_ + 1; i < steps.size() && steps[i]["action"] == "swap"; ++i) {
      step_ = static_cast<int>(i);
      if (!swap(steps[i], pool)) break;
    }
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("scenario " + name_ + " state " + std::to_string(index_) + " step " +
                             std::to_string(step_) + ": " + what);
  }
  void expect(bool cond, const std::string& what) const {
    if (!cond) fail(what);
  }
  static Decimal wallet_start() { return Decimal::from_parts(static_cast<unsigned __int128>(1) << 95, 0, false).value(); }

  void build_source(const json& ref) {
    UniswapV3PoolInfo info;
    info.token0_symbol = "T0";
    info.token1_symbol = "T1";
    info.token0_decimals = 18;
    info.token1_decimals = 18;
    info.fee_tier = percent_of(sc_["fee"]);
    info.tick_spacing = std::stoll(sc_["tickSpacing"].get<std::string>());
    source_->pool_infos_by_pool[kPool] = info;
    source_->blocks = {clock::BlockInfo{0, clock::SimulationBlockProvider::genesis()}};
    source_->slot0s[kPool] = PoolSlot0{static_cast<std::int32_t>(std::stol(ref["slot0"]["tick"].get<std::string>())),
                                       BigUint::parse(ref["slot0"]["sqrtPriceX96"].get<std::string>()).value()};
    std::vector<LiquidityPositionRow> rows;
    for (const json& p : ref["positions"]) {
      BigDecimal lp = BigDecimal::parse(p["liquidity"].get<std::string>()).value();
      if (lp.magnitude.is_zero()) continue;
      lp.scale = 18;
      rows.push_back(LiquidityPositionRow{static_cast<std::int32_t>(std::stol(p["tickLower"].get<std::string>())),
                                          static_cast<std::int32_t>(std::stol(p["tickUpper"].get<std::string>())),
                                          lp, std::nullopt,
                                          Address::parse_hex(p["owner"].get<std::string>()).value()});
    }
    source_->positions[kPool] = std::move(rows);
  }

  void check_ticks(const UniswapV3State& built, const json& ref) const {
    std::size_t live = 0;
    for (const json& t : ref["ticks"]) {
      if (t["liquidityGross"] == "0") continue;
      ++live;
      const Tick* tick = built.ticks.get(std::stoi(t["tick"].get<std::string>()));
      expect(tick != nullptr, "tick " + t["tick"].get<std::string>() + " missing");
      expect(tick->liquidity_gross.to_dec() == t["liquidityGross"].get<std::string>(), "gross of " + t["tick"].dump());
      expect(tick->liquidity_net.to_dec() == t["liquidityNet"].get<std::string>(), "net of " + t["tick"].dump());
      expect(tick->initialized, "tick not initialised");
    }
    expect(built.ticks.size() == live, "ticks beyond the recorded ones");
  }

  U256 balance(const TokenSymbol& token) const {
    return U256::parse(state_.address_book.wallet(kSwapper)->balance(token).inner.to_string(), 10).value();
  }
  const UniswapV3State& pool_state(const UniswapV3& pool) const {
    return state_.view().get_protocol_state<UniswapV3StateObject>(pool.id()).state;
  }

  // Whether the replay goes on.
  bool swap(const json& step, const UniswapV3& pool) {
    const json& args = step["args"];
    if (args["payment"] != "exact") return (void)++counts_.skipped["callback payment trick"], false;
    const json payload = {{"name", "raw_swap"},
                          {"args",
                           {{"zero_for_one", args["zeroForOne"]},
                            {"amount_specified", args["amountSpecified"]},
                            {"sqrt_price_limit_x96", args["sqrtPriceLimitX96"]}}}};
    auto request = pool.make_action(ArcStr("scenario"), kSwapper, serial::from_json<serial::Value>(payload.dump()).value());
    expect(request.ok(), "payload not read: " + payload.dump());
    const U256 b0 = balance(kT0), b1 = balance(kT1);
    const clock::SimulationClock clock{time_, 1};
    auto done = engine::execute_transactions_reverting(state_, std::move(request).value(), clock);
    ++counts_.swaps;
    if (!step["ok"].get<bool>()) {
      expect(!done.ok(), "a recorded revert went through");
      expect(done.error().chain_text().find(": " + step["reason"].get<std::string>()) != std::string::npos,
             "reason missing from " + done.error().chain_text());
      return true;
    }
    if (!done.ok()) {
      const std::string text = done.error().chain_text();
      for (const char* beyond : {" is depleted, needed ", " cannot be paid ", ": Uint conversion error: "}) {
        if (text.find(beyond) != std::string::npos) {
          return (void)++counts_.skipped["an amount beyond what a wallet holds"], false;
        }
      }
    }
    expect(done.ok(), "swap failed: " + (done.ok() ? std::string() : done.error().chain_text()));
    const json& result = step["result"];
    expect(wrapping_cast<I256>(b0 - balance(kT0)) == num<I256>(result["amount0"]), "amount0");
    expect(wrapping_cast<I256>(b1 - balance(kT1)) == num<I256>(result["amount1"]), "amount1");
    const UniswapV3State& s = pool_state(pool);
    const json& ref = step["state"];
    expect(s.slot0.sqrt_price_x96.to_dec() == ref["slot0"]["sqrtPriceX96"].get<std::string>(), "price after");
    expect(s.slot0.tick.to_dec() == ref["slot0"]["tick"].get<std::string>(), "tick after");
    expect(s.liquidity.to_dec() == ref["liquidity"].get<std::string>(), "liquidity after");
    return true;
  }

  const json& sc_;
  std::size_t index_;
  Counts& counts_;
  std::string name_;
  int step_ = -1;
  std::shared_ptr<test::MemoryPoolDataSource> source_ = std::make_shared<test::MemoryPoolDataSource>();
  clock::SimulationTime time_{clock::BlockNumber(1), std::nullopt, clock::SimulationBlockProvider{}};
  engine::SharedState state_;
};

TEST(HistoricalPoolScenarios, RecordedStatesRebuiltFromRowsSwapAsRecorded) {
  const std::string path = path_of_scenarios();
  std::ifstream in(path);
  ASSERT_TRUE(in) << "cannot read " << path;
  const json doc = json::parse(in);
  Counts counts;
  for (const json& scenario : doc["scenarios"]) {
    const json& steps = scenario["steps"];
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
      const json& step = steps[i];
      if (step["action"] == "swap" || steps[i + 1]["action"] != "swap") continue;
      if (step["state"]["liquidity"] == "0" && step["state"]["positions"].empty()) continue;
      if (step["state"]["slot0"]["sqrtPriceX96"] == "0") continue;
      StateRebuild rebuild(scenario, i, counts);
      try {
        rebuild.run();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
  }
  EXPECT_GT(counts.states, 50);
  EXPECT_GT(counts.swaps, 200);
  EXPECT_GT(counts.below_price_tick, 0);
  std::cout << "rebuilt " << counts.states << " recorded states (" << counts.below_price_tick
            << " with slot0 below its price's tick), " << counts.swaps << " swaps replayed\n";
  for (const auto& [why, n] : counts.skipped) std::cout << "  skipped " << n << ": " << why << "\n";
}

}  // namespace factory_historical_scenarios_test
}  // namespace dva::uv3
