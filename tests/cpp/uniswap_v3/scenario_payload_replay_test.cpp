// Replays the recorded pool scenarios (tests/fixtures/refs,
// uniswap_v3/pool_scenarios.json, or UNIV3_SCENARIOS) through payloads: the pool is
// built as a protocol at the initialize step, every actor has a wallet, a
// clock maps block i to step i's time, and each mint, burn, collect and swap
// goes as a raw JSON payload through make_action and the engine's reverting
// execution.
//
// In lockstep, the same step runs on the pool core directly (as the core
// replay, scenario_replay_test.cpp, does against the recorded contract
// state, with its by-design differences). After every step the engine's
// pool state must equal the core's, field for field; a failed step must
// leave the state as it was and carry the core's reason in its error chain;
// each actor's wallet must move by exactly the step's amounts; the price,
// tick and active liquidity must match the recording; and the state must be
// written to JSON, read back equal and written again to the same text.
//
// Skipped and counted: what the core replay skips (actions the pool does not
// offer, callback payment tricks), steps at 2^32 s or later, and the rest of
// a scenario once an amount exceeds what a wallet holds (2^96) or the core
// and the recording part by design.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "clock/simulation_time.hpp"
#include "engine/execute.hpp"
#include "engine/shared_state.hpp"
#include "serial/serial.hpp"
#include "spot/oracle.hpp"
#include "uniswap_v3/metrics/collector_updates.hpp"
#include "uniswap_v3/protocol/protocol.hpp"
#include "uniswap_v3/pool/stored_forms.hpp"

namespace scenario_payload_replay_test {

using namespace dva;
using namespace dva::uv3;
using json = nlohmann::json;

template <class T>
T num(const json& j) {
  auto r = T::parse(j.get<std::string>());
  if (!r.ok()) throw std::runtime_error("not a number of the expected width: " + j.dump());
  return r.value();
}

Address address(const json& j) { return Address::parse_hex(j.get<std::string>()).value(); }

std::string path_of_scenarios() {
  if (const char* env = std::getenv("UNIV3_SCENARIOS"); env != nullptr && *env != '\0') return env;
  return std::string(DVA_REFS_DIR) + "/uniswap_v3/pool_scenarios.json";
}

const TokenSymbol kT0 = TokenSymbol::literal("T0");
const TokenSymbol kT1 = TokenSymbol::literal("T1");
// Half of what a wallet can hold, so that it can pay and be paid as much.
const U128 kWalletStart = U128::pow2(95);

Decimal dec_of(const U256& v) { return Decimal::from_parts(checked_cast<unsigned __int128>(v).value(), 0, false).value(); }

struct Counts {
  int scenarios = 0;
  int executed = 0;
  std::map<std::string, int> skipped;
};

struct Outcome {
  bool ok = true;
  std::string message;
  I256 delta0;  // what the acting wallet gains
  I256 delta1;
};

class PayloadReplay {
 public:
  PayloadReplay(const json& doc, const json& scenario, Counts& counts) : sc_(scenario), counts_(counts) {
    register_pool_types();
    name_ = sc_["name"].get<std::string>();
    for (const auto& [actor, addr] : doc["actors"].items()) actors_.push_back(address(addr));
    std::vector<clock::BlockRow> rows;
    std::uint64_t block = 0;
    for (const json& step : sc_["steps"]) {
      const std::int64_t t = std::stoll(step["timestamp"].get<std::string>());
      rows.emplace_back(block++, UtcTime::from_unix(t).value());
    }
    time_.block_provider = clock::VediduzoBlockProvider{clock::block_cache_from_rows(std::move(rows)).value()};
  }

  void run() {
    std::uint64_t block = 0;
    for (const json& step : sc_["steps"]) {
      step_ = step["step"].get<int>();
      const std::uint64_t this_block = block++;
      if (stopped_) {
        ++counts_.skipped[stop_reason_];
        continue;
      }
      run_step(step, this_block);
    }
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("scenario " + name_ + " step " + std::to_string(step_) + ": " + what);
  }
  void expect(bool cond, const std::string& what) const {
    if (!cond) fail(what);
  }
  void stop(const std::string& why) {
    stopped_ = true;
    stop_reason_ = why;
  }

  const UniswapV3State& engine_state() const {
    return state_.view().get_protocol_state<UniswapV3StateObject>(pool_->id()).state;
  }
  U256 balance(const Address& who, const TokenSymbol& token) const {
    const wallet::Amount a = state_.address_book.wallet(who)->balance(token);
    return U256::parse(a.inner.to_string(), 10).value();
  }

  void initialize(const json& step, std::uint64_t block, std::uint32_t time) {
    PoolParams p{Identifier::literal("pool"), Pair<TokenSymbol>{kT0, kT1}, Pair<std::uint8_t>{18, 18},
                 num<U24>(sc_["fee"]), num<I24>(sc_["tickSpacing"]), num<U160>(step["args"]["sqrtPriceX96"]),
                 U128{}, TicksMap{}, block, UtcTime::from_unix(time).value()};
    auto made = UniswapV3::make(std::move(p));
    if (!made.ok()) {
      expect(!step["ok"].get<bool>(), "construction failed: " + made.error().message());
      return;
    }
    pool_ = std::make_unique<UniswapV3>(std::move(made).value());
    config_ = pool_->config();
    state_.protocol_states.insert_unrecorded(pool_->id(), pool_->state());
    state_.protocols.insert_unrecorded(pool_->id(), pool_->clone_box());
    // The collector prices token1 in the numeraire: token1 itself.
    spot::SpotOracle oracle;
    oracle.numeraire = kT1;
    oracle.tokens = {kT0, kT1};
    state_.spot_oracle = engine::Opaque<spot::SpotOracle>::make(std::move(oracle));
    for (const Address& a : actors_) {
      wallet::Wallet w;
      w.holdings.insert_unrecorded(kT0, wallet::unscaled(dec_of(wrapping_cast<U256>(kWalletStart))));
      w.holdings.insert_unrecorded(kT1, wallet::unscaled(dec_of(wrapping_cast<U256>(kWalletStart))));
      state_.address_book.wallets.insert_unrecorded(a, std::move(w));
    }
    twin_ = engine_state();
  }

  void run_step(const json& step, std::uint64_t block) {
    const std::string action = step["action"].get<std::string>();
    const json& args = step["args"];
    const std::int64_t timestamp = std::stoll(step["timestamp"].get<std::string>());
    if (timestamp >= (std::int64_t{1} << 32)) return (void)++counts_.skipped["step at 2^32 s or later"];
    if (action == "initialize") {
      if (pool_) return (void)++counts_.skipped["initialize of an initialised pool"];
      return initialize(step, block, static_cast<std::uint32_t>(timestamp));
    }
    if (!pool_) return (void)++counts_.skipped["action before initialize"];
    if (action != "mint" && action != "burn" && action != "collect" && action != "swap") {
      // Those of them that change the recorded state leave both pools apart
      // from the recording; the rest of the scenario is the core replay's.
      const bool changes = action == "setFeeProtocol" || action == "collectProtocol" ||
                           action == "increaseObservationCardinalityNext";
      if (changes && step["ok"].get<bool>()) stop("after an action the pool does not offer");
      return (void)++counts_.skipped[action];
    }
    const std::string payment = args.contains("payment") ? args["payment"].get<std::string>() : "exact";
    if (payment != "exact" && !step["ok"].get<bool>()) return (void)++counts_.skipped["callback payment trick"];

    json payload;
    Address acting;
    TickRange range{};
    if (action == "swap") {
      acting = address(args["recipient"]);
      payload = {{"name", "raw_swap"},
                 {"args",
                  {{"from", args["recipient"]},
                   {"zero_for_one", args["zeroForOne"]},
                   {"amount_specified", args["amountSpecified"]},
                   {"sqrt_price_limit_x96", args["sqrtPriceLimitX96"]}}}};
    } else {
      acting = address(args["owner"]);
      range = TickRange{num<I24>(args["tickLower"]), num<I24>(args["tickUpper"])};
      json a = {{"from", args["owner"]}, {"tick_lower", args["tickLower"]}, {"tick_upper", args["tickUpper"]}};
      if (action == "collect") {
        a["amount_0_requested"] = args["amount0Requested"];
        a["amount_1_requested"] = args["amount1Requested"];
      } else {
        a["amount"] = args["amount"];
      }
      payload = {{"name", "raw_" + action}, {"args", a}};
    }

    const Outcome core = run_core(action, args, acting, range, static_cast<std::uint32_t>(timestamp), block);
    const UniswapV3State before = engine_state();
    const U256 b0 = balance(acting, kT0), b1 = balance(acting, kT1);

    auto value = serial::from_json<serial::Value>(payload.dump());
    auto request = pool_->make_action(ArcStr("replay"), acting, value.value());
    expect(request.ok(), "payload not read: " + payload.dump());
    const clock::SimulationClock clock{time_, block};
    auto done = engine::execute_transactions_reverting(state_, std::move(request).value(), clock);
    ++counts_.executed;

    if (!done.ok() && core.ok &&
        (done.error().chain_text().find(" is depleted, needed ") != std::string::npos ||
         done.error().chain_text().find(" cannot be paid ") != std::string::npos ||
         done.error().chain_text().find(": Uint conversion error: ") != std::string::npos)) {
      expect(engine_state() == before, "a refused step changed the state");
      return stop("an amount beyond what a wallet holds");
    }
    expect(done.ok() == core.ok, "engine " + (done.ok() ? std::string("ok") : done.error().chain_text()) +
                                     ", core " + (core.ok ? std::string("ok") : core.message));
    if (!done.ok()) {
      expect(engine_state() == before, "a failed step changed the state");
      expect(done.error().chain_text().find(": " + core.message) != std::string::npos,
             "reason missing from " + done.error().chain_text());
      if (step["ok"].get<bool>()) stop("after a step the core and the recording part on by design");
      return;
    }
    expect(engine_state() == twin_, "engine state differs from the core's");
    expect(balance(acting, kT0) - b0 == wrapping_cast<U256>(core.delta0), "token0 of the acting wallet");
    expect(balance(acting, kT1) - b1 == wrapping_cast<U256>(core.delta1), "token1 of the acting wallet");
    const json& ref = step["state"];
    if (step["ok"].get<bool>()) {
      expect(engine_state().slot0.sqrt_price_x96.to_dec() == ref["slot0"]["sqrtPriceX96"].get<std::string>(),
             "price against the recording");
      expect(engine_state().slot0.tick.to_dec() == ref["slot0"]["tick"].get<std::string>(), "tick");
      expect(engine_state().liquidity.to_dec() == ref["liquidity"].get<std::string>(), "liquidity");
    }
    const std::string text = serial::to_json_text(engine_state());
    auto back = serial::from_json<UniswapV3State>(text);
    expect(back.ok(), "state not read back: " + (back.ok() ? std::string() : back.error().message));
    expect(back.value() == engine_state(), "state read back differs");
    expect(serial::to_json_text(back.value()) == text, "state rewritten differs");
  }

  // The same step on the pool core, on the twin state.
  Outcome run_core(const std::string& action, const json& args, const Address& acting, const TickRange& range,
                   std::uint32_t time, std::uint64_t block) {
    StateLog log;
    const StateRef ref(twin_, log.recorder());
    UnlimitedWallets wallets;
    CollectorMetrics metrics(MetricsContext{time_, block, state_.spot_oracle.get()});
    const PoolEnv env{config_, time, wallets, metrics};
    Outcome out;
    auto take = [&](const auto& r) {
      out.ok = r.ok();
      if (!out.ok) out.message = r.error().message();
    };
    if (action == "mint") {
      const auto r = mint(env, ref, acting, range, num<U128>(args["amount"]));
      take(r);
      if (r.ok()) {
        out.delta0 = -wrapping_cast<I256>(r->amount0);
        out.delta1 = -wrapping_cast<I256>(r->amount1);
      }
    } else if (action == "burn") {
      take(burn(env, ref, acting, range, num<U128>(args["amount"]), false));
    } else if (action == "collect") {
      const auto r = collect(env, ref, acting, range, num<U128>(args["amount0Requested"]),
                             num<U128>(args["amount1Requested"]));
      take(r);
      if (r.ok() && r.value()) {
        out.delta0 = wrapping_cast<I256>(r.value()->amount0);
        out.delta1 = wrapping_cast<I256>(r.value()->amount1);
      }
    } else {
      const auto r = swap(env, ref, acting, args["zeroForOne"].get<bool>(), num<I256>(args["amountSpecified"]),
                          num<U160>(args["sqrtPriceLimitX96"]));
      take(r);
      if (r.ok()) {
        out.delta0 = -r->amount0;
        out.delta1 = -r->amount1;
      }
    }
    if (!out.ok) std::move(log).revert(twin_);
    return out;
  }

  const json& sc_;
  Counts& counts_;
  std::string name_;
  std::vector<Address> actors_;
  clock::SimulationTime time_{clock::BlockNumber(0), std::nullopt, clock::SimulationBlockProvider{}};
  engine::SharedState state_;
  std::unique_ptr<UniswapV3> pool_;
  PoolConfig config_{};
  UniswapV3State twin_;
  bool stopped_ = false;
  std::string stop_reason_;
  int step_ = -1;
};

TEST(PoolScenarioPayloadReplay, EveryStepThroughTheEngineMatchesTheCore) {
  const std::string path = path_of_scenarios();
  std::ifstream in(path);
  ASSERT_TRUE(in) << "cannot read " << path;
  const json doc = json::parse(in);
  Counts counts;
  for (const json& scenario : doc["scenarios"]) {
    ++counts.scenarios;
    PayloadReplay replay(doc, scenario, counts);
    try {
      replay.run();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_GT(counts.executed, 500);
  std::cout << "replayed " << counts.scenarios << " scenarios through payloads, " << counts.executed
            << " requests executed\n";
  for (const auto& [why, n] : counts.skipped) std::cout << "  skipped " << n << ": " << why << "\n";
}

}  // namespace scenario_payload_replay_test
