// Replays recorded pool scenarios (steps on fresh pools with the full pool
// state after each step, recorded from the published contract) against this
// pool, and compares every step's outcome and the whole state field by field.
//
// The file comes from UNIV3_SCENARIOS, by default the one in tests/fixtures/refs.
// Steps whose actions this pool does not offer are skipped and counted. A swap
// leaves every position as it was (the refresh after a swap shows the metrics
// each position as a burn of 0 would leave it, and writes nothing), so the
// positions match the contract's exactly. One difference is by design and
// encoded here instead of in the data:
//   - a liquidity change outside the current tick stores its oracle reading,
//     so the stored observation can carry a later time, and seconds per
//     liquidity may be lower by a unit per such reading.
// Every change of every step is also undone through its change log, which must
// give back the state from before the step.
//
// The metrics collector runs beside the pool (numeraire token1, a custom spot
// for token0; one block per step). After every step it must mirror the pool:
// tick, in-range liquidity and price; the net liquidity of every initialised
// tick (ticks no longer initialised at zero); each tracked position's
// liquidity; and, for a position never burnt or collected, fees owed equal to
// what the contract's position would be owed after a burn of 0 now: its
// tokens owed plus floor(L * growth inside since its last touch / 2^128).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "spot/oracle.hpp"
#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/metrics/collector_updates.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/pool/oracle.hpp"
#include "uniswap_v3/pool/pool.hpp"
#include "uniswap_v3/pool/position.hpp"

namespace scenario_replay_test {

using namespace dva;
using namespace dva::uv3;
using json = nlohmann::json;
using S = UniswapV3State;

struct Mismatch {
  std::string text;
};

template <class T>
T num(const json& j) {
  auto r = T::parse(j.get<std::string>());
  if (!r.ok()) throw std::runtime_error("not a number of the expected width: " + j.dump());
  return r.value();
}

Address address(const json& j) {
  const std::string text = j.get<std::string>();
  if (text.size() != 42) throw std::runtime_error("bad address " + text);
  Address20 a{};
  for (std::size_t i = 0; i < 20; ++i) {
    a[i] = static_cast<std::uint8_t>(std::stoul(text.substr(2 + 2 * i, 2), nullptr, 16));
  }
  return Address(a);
}

std::string path_of_scenarios() {
  if (const char* env = std::getenv("UNIV3_SCENARIOS"); env != nullptr && *env != '\0') return env;
  return std::string(DVA_REFS_DIR) + "/uniswap_v3/pool_scenarios.json";
}

// What the replay may tolerate for one position.
struct PositionTrack {
  bool refreshed = false;  // credited by a collect since the scenario last touched it
  unsigned slack = 0;      // such collects so far: owed tokens may be lower by as many units
  // How much more this pool has paid out in collects (modulo 2^256): fees a
  // refresh credited early can be collected early.
  Pair<U256> collected_ahead;
};

// Numeraire token1; token0 at a constant custom price.
spot::SpotOracle make_oracle() {
  spot::SpotOracle o;
  o.numeraire = TokenSymbol::literal("T1");
  o.tokens = {TokenSymbol::literal("T0"), TokenSymbol::literal("T1")};
  spot::CustomSpotOracle custom;
  custom.tokens = TokenSymbolPair{TokenSymbol::literal("T0"), TokenSymbol::literal("T1")};
  custom.spots_data.rows = {{clock::SimulationBlockProvider::kGenesisUnixSeconds, 2.0}};
  o.processes.insert_or_assign(custom.tokens, spot::PairSpotOracle(custom));
  return o;
}

struct Counts {
  int scenarios = 0;
  int compared = 0;
  int fees_owed_compared = 0;
  std::map<std::string, int> skipped;
  std::map<std::string, int> allowed;
};

class Replay {
 public:
  Replay(const json& scenario, Counts& counts) : sc_(scenario), counts_(counts) {
    auto config = make_pool_config(num<U24>(sc_["fee"]), num<I24>(sc_["tickSpacing"]));
    if (!config.ok()) throw std::runtime_error(config.error().message());
    config_ = config.value();
    name_ = sc_["name"].get<std::string>();
  }

  void run() {
    expect_eq("maxLiquidityPerTick", config_.max_liquidity_per_tick.to_dec(),
              sc_["maxLiquidityPerTick"].get<std::string>());
    for (const json& step : sc_["steps"]) {
      step_ = step["step"].get<int>();
      if (diverged_) {
        skip("after a step whose outcome differs by design");
        continue;
      }
      run_step(step);
    }
  }

 private:
  // ---- comparison ----------------------------------------------------------
  [[noreturn]] void fail(const std::string& field, const std::string& ours, const std::string& ref) const {
    std::ostringstream os;
    os << "scenario " << name_ << " step " << step_ << " field " << field << ": ours " << ours << ", reference "
       << ref;
    throw Mismatch{os.str()};
  }
  void expect_eq(const std::string& field, const std::string& ours, const std::string& ref) const {
    if (ours != ref) fail(field, ours, ref);
  }
  template <class T>
  void expect_num(const std::string& field, const T& ours, const json& ref) const {
    expect_eq(field, ours.to_dec(), ref.get<std::string>());
  }
  void expect_bool(const std::string& field, bool ours, const json& ref) const {
    expect_eq(field, ours ? "true" : "false", ref.get<bool>() ? "true" : "false");
  }
  // ours may fall short of the reference by up to slack units (never above
  // it); the difference is taken modulo 2^256.
  void expect_at_most_short(const std::string& field, const U256& ours, const U256& ref, unsigned slack) const {
    if (ref - ours > U256(slack)) {
      fail(field + " (allowed short by " + std::to_string(slack) + ")", ours.to_dec(), ref.to_dec());
    }
  }
  // Seconds per liquidity: equal up to `slack` units either way, modulo 2^160.
  void expect_spl(const std::string& field, const U160& ours, const U160& ref) const {
    if (ours == ref) return;
    const U160 d1 = ours - ref, d2 = ref - ours;
    if (d1 > U160(obs_slack_) && d2 > U160(obs_slack_)) {
      fail(field + " (allowed off by " + std::to_string(obs_slack_) + ")", ours.to_dec(), ref.to_dec());
    }
    ++counts_.allowed["seconds per liquidity off by a few units after a stored reading (comparisons)"];
  }

  // ---- steps ---------------------------------------------------------------
  void skip(const std::string& why) { ++counts_.skipped[why]; }

  void run_step(const json& step) {
    const std::string action = step["action"].get<std::string>();
    const bool ref_ok = step["ok"].get<bool>();
    const json& args = step["args"];
    time_ = static_cast<std::uint32_t>(std::stoull(step["timestamp"].get<std::string>()));  // mod 2^32

    if (action == "initialize") {
      if (state_) return skip("initialize of an initialised pool");
      auto made = make_initial_state(config_, num<U160>(args["sqrtPriceX96"]), U128{}, TicksMap{}, time_);
      compare_outcome(made.ok(), made.ok() ? std::string() : made.error().message(), step);
      if (made.ok()) {
        state_ = std::move(made).value();
        state_->metrics_collector =
            make_collector(ArcStr("pool"), {TokenSymbol::literal("T0"), TokenSymbol::literal("T1")}, {18, 18},
                           config_.fee, config_.tick_spacing, state_->slot0.tick, U128{},
                           state_->slot0.sqrt_price_x96, block(), TicksLiquidityNet{});
      }
      compare_state(step["state"]);
      return;
    }
    if (!state_) return skip("action before initialize");
    const std::string payment = args.contains("payment") ? args["payment"].get<std::string>() : "exact";
    if (payment != "exact" && !ref_ok) return skip("callback payment trick (" + payment + ")");

    if (action == "mint" || action == "burn" || action == "collect" || action == "swap") {
      run_pool_action(action, args, step);
      if (diverged_) return;
      ++counts_.compared;
      compare_state(step["state"]);
      return;
    }
    // Actions this pool does not offer. Those that change the state have the
    // changed fields taken from the reference, so the rest stays comparable.
    skip(action);
    if (!ref_ok) return;
    const json& ref = step["state"];
    if (action == "setFeeProtocol") {
      state_->slot0.fee_protocol = num<U8>(ref["slot0"]["feeProtocol"]);
    } else if (action == "collectProtocol") {
      state_->protocol_fees = {num<U128>(ref["protocolFees"]["token0"]), num<U128>(ref["protocolFees"]["token1"])};
    } else if (action == "increaseObservationCardinalityNext") {
      // The ring grows only in the reference; from here on only its latest
      // observation is compared.
      oracle_grown_ = true;
    }
    compare_state(ref);
  }

  // Compares success or the revert reason. A bare revert ("") matches this
  // pool's own text for the same fault.
  void compare_outcome(bool ok, const std::string& message, const json& step) {
    const bool ref_ok = step["ok"].get<bool>();
    if (ok && ref_ok) return;
    if (!ok && !ref_ok) {
      const std::string reason = step["reason"].get<std::string>();
      if (reason.empty() && message.rfind("Condition failed: `tick % tick_spacing == Signed::ZERO`", 0) == 0) return;
      expect_eq("revert reason", message, reason);
      return;
    }
    expect_eq("outcome", ok ? "success" : "error \"" + message + "\"",
              ref_ok ? "success" : "revert \"" + step["reason"].get<std::string>() + "\"");
  }

  static std::string key_of(const Address& owner, const TickRange& r) {
    std::string k(reinterpret_cast<const char*>(owner.bytes().data()), owner.bytes().size());
    return k + ":" + r.lower.to_dec() + ":" + r.upper.to_dec();
  }

  void run_pool_action(const std::string& action, const json& args, const json& step) {
    S before = *state_;
    StateLog log;
    const StateRef ref(*state_, log.recorder());
    CollectorMetrics metrics(MetricsContext{clock_, block(), &oracle_});
    const PoolEnv env{config_, time_, wallets_, metrics};
    const bool ref_ok = step["ok"].get<bool>();
    const json empty = json::object();
    const json& result = ref_ok && step.contains("result") ? step["result"] : empty;

    bool ok = true;
    std::string message;
    auto take = [&](const auto& r) {
      ok = r.ok();
      if (!ok) message = r.error().message();
      return ok;
    };

    std::optional<TickRange> range;
    std::optional<Address> owner;
    if (action != "swap") {
      owner = address(args["owner"]);
      range = TickRange{num<I24>(args["tickLower"]), num<I24>(args["tickUpper"])};
    }
    const std::int32_t tick_now = tick_of(state_->slot0.tick);
    bool empty_poke = false;

    if (action == "mint") {
      const U128 amount = num<U128>(args["amount"]);
      const auto r = mint(env, ref, *owner, *range, amount);
      if (!ref_ok && step["reason"] == "" && amount.is_zero() && r.ok()) {
        // A zero mint is a poke here; the contract refuses it.
        ++counts_.allowed["zero-liquidity mint accepted as a poke"];
        expect_eq("amount0", r->amount0.to_dec(), "0");
        expect_eq("amount1", r->amount1.to_dec(), "0");
      } else {
        if (take(r)) {
          expect_num("amount0", r->amount0, result["amount0"]);
          expect_num("amount1", r->amount1, result["amount1"]);
        }
        compare_outcome(ok, message, step);
      }
    } else if (action == "burn") {
      const U128 amount = num<U128>(args["amount"]);
      const auto r = burn(env, ref, *owner, *range, amount, false);
      if (ref_ok && !r.ok() && r.error().message().rfind("burned amount", 0) == 0 &&
          (num<U256>(result["amount0"]) > wrapping_cast<U256>(U128::max()) ||
           num<U256>(result["amount1"]) > wrapping_cast<U256>(U128::max()))) {
        // The contract truncates a freed amount above 2^128 - 1 into the
        // owed tokens, losing the rest; this pool refuses the burn. The
        // states part here, so the scenario ends.
        ++counts_.allowed["burn freeing more than 2^128 - 1 refused"];
        diverged_ = true;
        std::move(log).revert(*state_);
        return;
      }
      if (!ref_ok && step["reason"] == "NP" && r.ok()) {
        // Poking a position without liquidity is allowed here; it only takes
        // a fee-growth snapshot, which no fee depends on while it is empty.
        ++counts_.allowed["poke of a position without liquidity"];
        empty_poke = true;
        expect_eq("amount0", r->amount0.to_dec(), "0");
        expect_eq("amount1", r->amount1.to_dec(), "0");
      } else {
        if (take(r)) {
          expect_num("amount0", r->amount0, result["amount0"]);
          expect_num("amount1", r->amount1, result["amount1"]);
        }
        compare_outcome(ok, message, step);
      }
    } else if (action == "collect") {
      // This pool's collect first credits what a burn of 0 would: where the
      // position earned since its last touch, it pays ahead of the
      // contract's bare collect, and its snapshot is newer.
      const Position* held = find_position(state_->positions, *owner, *range);
      const bool earned_since_touch =
          held != nullptr && !held->liquidity.is_zero() &&
          !(fee_growth_inside_range(state_->ticks, tick_of(range->lower), tick_of(range->upper),
                                    tick_of(state_->slot0.tick), state_->fee_growth_global_x128) ==
            held->fee_growth_inside_last_x128);
      const auto r = collect(env, ref, *owner, *range, num<U128>(args["amount0Requested"]),
                             num<U128>(args["amount1Requested"]));
      if (take(r)) {
        PositionTrack& track = tracks_[key_of(*owner, *range)];
        const U256 a0 = wrapping_cast<U256>(r.value() ? r.value()->amount0 : U128{});
        const U256 a1 = wrapping_cast<U256>(r.value() ? r.value()->amount1 : U128{});
        if (earned_since_touch) {
          // The share is rounded down there and again at the next touch.
          track.refreshed = true;
          ++track.slack;
          ++counts_.allowed["collect that credits what a burn of 0 would first"];
        }
        if (track.slack == 0 && !track.refreshed) {
          expect_num("amount0", a0, result["amount0"]);
          expect_num("amount1", a1, result["amount1"]);
        } else {
          // Checked through the owed tokens left, which carry the difference.
          track.collected_ahead.token0 += a0 - num<U256>(result["amount0"]);
          track.collected_ahead.token1 += a1 - num<U256>(result["amount1"]);
        }
      }
      compare_outcome(ok, message, step);
    } else {
      const std::optional<U160> limit = num<U160>(args["sqrtPriceLimitX96"]);
      const auto r = swap(env, ref, address(args["recipient"]), args["zeroForOne"].get<bool>(),
                          num<I256>(args["amountSpecified"]), limit);
      if (take(r)) {
        expect_num("amount0", r->amount0, result["amount0"]);
        expect_num("amount1", r->amount1, result["amount1"]);
      }
      compare_outcome(ok, message, step);
      if (ok) note_refreshes(before);
    }

    if (!ok) {
      std::move(log).revert(*state_);
      if (!(*state_ == before)) fail("state after undoing a failed step", "differs", "the state before the step");
      return;
    }
    // The step's records must undo it exactly.
    S after = *state_;
    std::move(log).revert(*state_);
    if (!(*state_ == before)) fail("state after undoing the step", "differs", "the state before the step");
    *state_ = std::move(after);

    if (action == "burn" || action == "collect") burnt_or_collected_.insert(key_of(*owner, *range));
    check_collector();

    if (action == "mint" || action == "burn") {
      tracks_[key_of(*owner, *range)].refreshed = empty_poke;
      const bool changes_liquidity = !num<U128>(args["amount"]).is_zero();
      const bool contains_current = tick_of(range->lower) <= tick_now && tick_now < tick_of(range->upper);
      if (changes_liquidity && !contains_current) ++obs_slack_;
    }
  }

  // A swap touches no position: the contract's snapshots stay.
  void note_refreshes(const S& before) {
    for (const auto& owner_entry : state_->positions) {
      for (const auto& pos : owner_entry.value) {
        const Position* old = find_position(before.positions, owner_entry.key, pos.key);
        if (old != nullptr && *old == pos.value) continue;
        fail("position after a swap", debug(pos.value), old != nullptr ? debug(*old) : "none");
        PositionTrack& t = tracks_[key_of(owner_entry.key, pos.key)];
        t.refreshed = true;
        ++t.slack;
      }
    }
  }

  // ---- collector -----------------------------------------------------------
  std::uint64_t block() const { return static_cast<std::uint64_t>(step_ < 0 ? 0 : step_); }

  void check_collector() {
    const S& s = *state_;
    const UniswapV3MetricsCollector& c = s.metrics_collector;
    expect_num("collector.last_tick", c.last_tick, json(s.slot0.tick.to_dec()));
    expect_num("collector.last_liquidity", c.last_liquidity, json(s.liquidity.to_dec()));
    expect_num("collector.last_sqrt_price_x96", c.last_sqrt_price_x96, json(s.slot0.sqrt_price_x96.to_dec()));
    for (const auto& [tick, net] : c.ticks_liquidity_net) {
      const Tick* t = s.ticks.get(tick_of(tick));
      const I128 pool_net = t != nullptr && t->initialized ? t->liquidity_net : I128{};
      expect_num("collector.ticks_liquidity_net[" + tick.to_dec() + "]", net, json(pool_net.to_dec()));
    }
    for (const auto& t : s.ticks) {
      if (!t.value.initialized) continue;
      if (c.ticks_liquidity_net.count(I24(t.key)) == 0) fail("collector.ticks_liquidity_net", "missing", std::to_string(t.key));
    }
    for (const auto& owner : c.positions) {
      for (const auto& p : owner.value) {
        const Position* pool = find_position(s.positions, owner.key, p.key);
        const std::string f = "collector.positions[" + key_of(owner.key, p.key).substr(20) + "].";
        expect_num(f + "liquidity", p.value.liquidity, json((pool ? pool->liquidity : U128{}).to_dec()));
        if (pool == nullptr || burnt_or_collected_.count(key_of(owner.key, p.key)) != 0) continue;
        const Pair<U256> inside = fee_growth_inside_range(s.ticks, tick_of(p.key.lower), tick_of(p.key.upper),
                                                          tick_of(s.slot0.tick), s.fee_growth_global_x128);
        const auto poked = [&](const U128& owed, const U256& last, const U256& now) {
          return wrapping_cast<U256>(owed) + mul_div(now - last, wrapping_cast<U256>(pool->liquidity), Q128).value();
        };
        expect_num(f + "fees_owed.token0", p.value.fees_owed.token0,
                   json(poked(pool->tokens_owed.token0, pool->fee_growth_inside_last_x128.token0, inside.token0)
                            .to_dec()));
        expect_num(f + "fees_owed.token1", p.value.fees_owed.token1,
                   json(poked(pool->tokens_owed.token1, pool->fee_growth_inside_last_x128.token1, inside.token1)
                            .to_dec()));
        ++counts_.fees_owed_compared;
      }
    }
  }

  // ---- state ---------------------------------------------------------------
  void compare_state(const json& ref) {
    if (!state_) {
      // Before initialisation the reference reads all zeros.
      expect_eq("slot0.sqrtPriceX96", "0", ref["slot0"]["sqrtPriceX96"].get<std::string>());
      return;
    }
    const S& s = *state_;
    const json& r0 = ref["slot0"];
    expect_num("slot0.sqrtPriceX96", s.slot0.sqrt_price_x96, r0["sqrtPriceX96"]);
    expect_num("slot0.tick", s.slot0.tick, r0["tick"]);
    expect_num("slot0.feeProtocol", s.slot0.fee_protocol, r0["feeProtocol"]);
    expect_bool("slot0.unlocked", s.slot0.unlocked, r0["unlocked"]);
    expect_num("liquidity", s.liquidity, ref["liquidity"]);
    expect_num("feeGrowthGlobal0X128", s.fee_growth_global_x128.token0, ref["feeGrowthGlobal0X128"]);
    expect_num("feeGrowthGlobal1X128", s.fee_growth_global_x128.token1, ref["feeGrowthGlobal1X128"]);
    expect_num("protocolFees.token0", s.protocol_fees.token0, ref["protocolFees"]["token0"]);
    expect_num("protocolFees.token1", s.protocol_fees.token1, ref["protocolFees"]["token1"]);

    for (const json& t : ref["ticks"]) compare_tick(t);
    for (const json& w : ref["tickBitmap"]) {
      const auto pos = static_cast<std::int16_t>(std::stoi(w["wordPosition"].get<std::string>()));
      const U256* word = s.tick_bitmap.get(pos);
      expect_num("tickBitmap[" + std::to_string(pos) + "]", word ? *word : U256{}, w["word"]);
    }
    for (const json& p : ref["positions"]) compare_position(p);
    compare_oracle(ref);
  }

  void compare_tick(const json& t) {
    const std::int32_t index = std::stoi(t["tick"].get<std::string>());
    const Tick* found = state_->ticks.get(index);
    const Tick tick = found ? *found : Tick{};
    const std::string f = "ticks[" + std::to_string(index) + "].";
    expect_num(f + "liquidityGross", tick.liquidity_gross, t["liquidityGross"]);
    expect_num(f + "liquidityNet", tick.liquidity_net, t["liquidityNet"]);
    expect_num(f + "feeGrowthOutside0X128", tick.fee_growth_outside_x128.token0, t["feeGrowthOutside0X128"]);
    expect_num(f + "feeGrowthOutside1X128", tick.fee_growth_outside_x128.token1, t["feeGrowthOutside1X128"]);
    expect_num(f + "tickCumulativeOutside", tick.tick_cumulative_outside, t["tickCumulativeOutside"]);
    expect_spl(f + "secondsPerLiquidityOutsideX128", tick.seconds_per_liquidity_outside_x128,
               num<U160>(t["secondsPerLiquidityOutsideX128"]));
    expect_num(f + "secondsOutside", tick.seconds_outside, t["secondsOutside"]);
    expect_bool(f + "initialized", tick.initialized, t["initialized"]);
  }

  void compare_position(const json& p) {
    const Address owner = address(p["owner"]);
    const TickRange range{num<I24>(p["tickLower"]), num<I24>(p["tickUpper"])};
    const Position* found = find_position(state_->positions, owner, range);
    const Position ours = found ? *found : Position{};
    const PositionTrack track = tracks_[key_of(owner, range)];
    const std::string f = "positions[" + p["owner"].get<std::string>() + " " + range.lower.to_dec() + " " +
                          range.upper.to_dec() + "].";
    expect_num(f + "liquidity", ours.liquidity, p["liquidity"]);
    const Pair<U256> ref_last{num<U256>(p["feeGrowthInside0LastX128"]), num<U256>(p["feeGrowthInside1LastX128"])};
    const Pair<U256> ref_owed{num<U256>(p["tokensOwed0"]), num<U256>(p["tokensOwed1"])};
    const Pair<U256> owed{wrapping_cast<U256>(ours.tokens_owed.token0) + track.collected_ahead.token0,
                          wrapping_cast<U256>(ours.tokens_owed.token1) + track.collected_ahead.token1};
    if (!track.refreshed) {
      expect_eq(f + "feeGrowthInside0LastX128", ours.fee_growth_inside_last_x128.token0.to_dec(),
                ref_last.token0.to_dec());
      expect_eq(f + "feeGrowthInside1LastX128", ours.fee_growth_inside_last_x128.token1.to_dec(),
                ref_last.token1.to_dec());
      expect_at_most_short(f + "tokensOwed0 (+ collected ahead)", owed.token0, ref_owed.token0, track.slack);
      expect_at_most_short(f + "tokensOwed1 (+ collected ahead)", owed.token1, ref_owed.token1, track.slack);
      return;
    }
    // Refreshed since the scenario last touched it: compare what both would
    // owe if poked now.
    ++counts_.allowed["refreshed position compared as if poked now (comparisons)"];
    const Pair<U256> inside =
        fee_growth_inside_range(state_->ticks, tick_of(range.lower), tick_of(range.upper),
                                tick_of(state_->slot0.tick), state_->fee_growth_global_x128);
    const auto owed_if_poked = [&](const U256& owed_now, const U256& last, const U256& now) {
      return owed_now + mul_div(now - last, wrapping_cast<U256>(ours.liquidity), Q128).value();
    };
    expect_at_most_short(f + "tokensOwed0 (+ collected ahead) if poked now",
                         owed_if_poked(owed.token0, ours.fee_growth_inside_last_x128.token0, inside.token0),
                         owed_if_poked(ref_owed.token0, ref_last.token0, inside.token0), track.slack);
    expect_at_most_short(f + "tokensOwed1 (+ collected ahead) if poked now",
                         owed_if_poked(owed.token1, ours.fee_growth_inside_last_x128.token1, inside.token1),
                         owed_if_poked(ref_owed.token1, ref_last.token1, inside.token1), track.slack);
  }

  void compare_observation(const std::string& f, const Observation& ours, const Observation& ref) {
    expect_bool(f + "initialized", ours.initialized, ref.initialized);
    Observation expected = ref;
    if (ours.block_timestamp != ref.block_timestamp && ref.initialized) {
      // A reading stored here at a later time: carry the reference forward.
      if (obs_slack_ == 0) fail(f + "blockTimestamp", ours.block_timestamp.to_dec(), ref.block_timestamp.to_dec());
      expected = transform(ref, u32_of(ours.block_timestamp), tick_of(state_->slot0.tick), state_->liquidity);
      ++counts_.allowed["observation compared carried forward to a later stored reading (comparisons)"];
    }
    expect_eq(f + "blockTimestamp", ours.block_timestamp.to_dec(), expected.block_timestamp.to_dec());
    expect_eq(f + "tickCumulative", ours.tick_cumulative.to_dec(), expected.tick_cumulative.to_dec());
    expect_spl(f + "secondsPerLiquidityCumulativeX128", ours.seconds_per_liquidity_cumulative_x128,
               expected.seconds_per_liquidity_cumulative_x128);
  }

  static Observation observation_of(const json& o) {
    return Observation{num<U32>(o["blockTimestamp"]), num<I56>(o["tickCumulative"]),
                       num<U160>(o["secondsPerLiquidityCumulativeX128"]), o["initialized"].get<bool>()};
  }

  void compare_oracle(const json& ref) {
    const json& r0 = ref["slot0"];
    const auto at = [this](std::uint16_t i) {
      const Observation* o = state_->observations.get(i);
      return o ? *o : Observation{};
    };
    if (!oracle_grown_) {
      expect_num("slot0.observationIndex", state_->slot0.observation_index, r0["observationIndex"]);
      expect_num("slot0.observationCardinality", state_->slot0.observation_cardinality, r0["observationCardinality"]);
      expect_num("slot0.observationCardinalityNext", state_->slot0.observation_cardinality_next,
                 r0["observationCardinalityNext"]);
      for (const json& o : ref["observations"]) {
        const auto index = static_cast<std::uint16_t>(std::stoul(o["index"].get<std::string>()));
        compare_observation("observations[" + std::to_string(index) + "].", at(index), observation_of(o));
      }
      return;
    }
    const auto ref_index = std::stoul(r0["observationIndex"].get<std::string>());
    for (const json& o : ref["observations"]) {
      if (std::stoul(o["index"].get<std::string>()) != ref_index) continue;
      compare_observation("latest observation.", at(u16_of(state_->slot0.observation_index)), observation_of(o));
    }
  }

  const json& sc_;
  Counts& counts_;
  std::string name_;
  PoolConfig config_{};
  std::optional<S> state_;
  UnlimitedWallets wallets_;
  clock::SimulationTime clock_;
  spot::SpotOracle oracle_ = make_oracle();
  std::set<std::string> burnt_or_collected_;
  std::map<std::string, PositionTrack> tracks_;
  unsigned obs_slack_ = 0;
  bool oracle_grown_ = false;
  bool diverged_ = false;
  int step_ = -1;
  std::uint32_t time_ = 0;
};

TEST(PoolScenarioReplay, EveryStepMatchesTheRecordedContract) {
  const std::string path = path_of_scenarios();
  std::ifstream in(path);
  ASSERT_TRUE(in) << "cannot read " << path;
  const json doc = json::parse(in);
  Counts counts;
  for (const json& scenario : doc["scenarios"]) {
    ++counts.scenarios;
    Replay replay(scenario, counts);
    try {
      replay.run();
    } catch (const Mismatch& m) {
      FAIL() << m.text;
    }
  }
  std::cout << "replayed " << counts.scenarios << " scenarios, " << counts.compared << " pool steps compared, "
            << counts.fees_owed_compared << " collector fees owed compared\n";
  for (const auto& [why, n] : counts.skipped) std::cout << "  skipped " << n << ": " << why << "\n";
  for (const auto& [why, n] : counts.allowed) std::cout << "  allowed difference " << n << ": " << why << "\n";
}

}  // namespace scenario_replay_test
