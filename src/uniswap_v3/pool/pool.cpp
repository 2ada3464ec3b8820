#include "uniswap_v3/pool/pool.hpp"

#include <algorithm>
#include <string>

#include "base/fault.hpp"
#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/sqrt_price_math.hpp"
#include "uniswap_v3/math/swap_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/pool/oracle.hpp"
#include "uniswap_v3/pool/position.hpp"
#include "uniswap_v3/pool/tick_bitmap.hpp"
#include "uniswap_v3/pool/ticks.hpp"

namespace dva::uv3 {

namespace {

using S = UniswapV3State;

// The price limits a swap takes when none is given.
const U160 kMinSqrtRatioPlusOne = MIN_SQRT_RATIO + U160(1u);
const U160 kMaxSqrtRatioMinusOne = MAX_SQRT_RATIO - U160(1u);

const U128 kI128Bound = U128::pow2(127);  // 2^127

template <class T, class E>
Result<T, PoolError> lift(Result<T, E>&& r) {
  if (!r.ok()) return err(PoolError(std::move(r).error()));
  return std::move(r).value();
}

std::int32_t spacing_of(const PoolConfig& config) { return tick_of(config.tick_spacing); }

// Amounts that cannot fit where they go: an error rather than a stop, so a
// transaction with absurd amounts fails and is reverted like any other.
template <class To, class From>
Result<To, PoolError> convert(const From& v, const char* what) {
  auto r = checked_cast<To>(v);
  if (!r.ok()) return err(PoolError::text(std::string(what) + " out of range: " + v.to_dec()));
  return r.value();
}

}  // namespace

std::uint32_t block_time_seconds(std::int64_t unix_seconds) noexcept {
  return static_cast<std::uint32_t>(unix_seconds);  // the low 32 bits: modulo 2^32
}

Result<PoolConfig, PoolError> make_pool_config(const U24& fee, const I24& tick_spacing) {
  if (tick_spacing <= I24(0)) {
    return err(PoolError::text("tick spacing must be positive, got " + tick_spacing.to_dec()));
  }
  // The tick search returns word boundaries that wrap at 24 bits beyond this
  // spacing; a wrapped boundary sends the swap loop back and forth for ever.
  if (tick_spacing >= I24(kMaxTickSpacingExclusive)) {
    return err(PoolError::text("tick spacing must be below 16384, got " + tick_spacing.to_dec()));
  }
  if (fee >= U24(kMaxFeeExclusive)) {
    return err(PoolError::text("fee must be below 1000000 hundredths of a basis point, got " + fee.to_dec()));
  }
  return PoolConfig{fee, tick_spacing, tick_spacing_to_max_liquidity_per_tick(tick_spacing)};
}

Result<UniswapV3State, PoolError> make_initial_state(const PoolConfig& config, const U160& sqrt_price_x96,
                                                     const U128& liquidity, TicksMap ticks, std::uint32_t time) {
  DVA_TRY(const I24 tick, get_tick_at_sqrt_ratio(sqrt_price_x96));
  UniswapV3State state;
  // Building records nothing that could be undone: the records go to a log
  // that is dropped.
  StateLog scratch;
  const StateRef ref(state, scratch.recorder());
  initialize_oracle(ref.member<&S::observations>(), time);
  // Every index must be a tick before any bit is set.
  for (const auto& entry : ticks) cast_or_stop<I24>(entry.key);
  for (const auto& entry : ticks) {
    if (entry.value.liquidity_gross.is_zero()) continue;
    DVA_CHECK(flip_tick(ref.member<&S::tick_bitmap>(), entry.key, spacing_of(config)));
  }
  state.liquidity = liquidity;
  state.ticks = std::move(ticks);
  state.slot0 = Slot0{sqrt_price_x96, tick, U16(0u), U16(1u), U16(1u), U8(0u), true};
  return state;
}

Result<AmountDeltas, PoolError> modify_position(const PoolConfig& config, const StateRef& state,
                                                const std::optional<Address>& owner, const TickRange& range,
                                                const I128& liquidity_delta, std::uint32_t time) {
  const std::int32_t lower = tick_of(range.lower);
  const std::int32_t upper = tick_of(range.upper);
  if (lower >= upper) return err(PoolError::reason("TLU"));
  if (lower < kMinTick) return err(PoolError::reason("TLM"));
  if (upper > kMaxTick) return err(PoolError::reason("TUM"));

  const Slot0 slot0 = state->slot0;
  const std::int32_t current = tick_of(slot0.tick);
  const Pair<U256> global = state->fee_growth_global_x128;

  // A change of nothing touches a position that holds liquidity (its fees
  // credited) and makes none: a range held by no position stays without a
  // record, and one emptied keeps its record as its last burn left it (its
  // ticks may be gone, so the growth inside them would read as the pool's).
  if (liquidity_delta.is_zero()) {
    if (touched_by_nothing(state.get(), owner, range) == nullptr) return AmountDeltas{};
    const Pair<U256> inside = fee_growth_inside_range(state->ticks, lower, upper, current, global);
    DVA_CHECK(update_position(*get_position(state.member<&S::positions>(), owner, range), liquidity_delta, inside));
    return AmountDeltas{};
  }

  const auto ticks = state.member<&S::ticks>();
  const Cumulatives now = observe_now(state.member<&S::observations>(), time, current,
                                      u16_of(slot0.observation_index), state->liquidity);
  DVA_TRY(const bool flipped_lower, update_tick(ticks, lower, current, liquidity_delta, global, now, time, false,
                                                config.max_liquidity_per_tick));
  DVA_TRY(const bool flipped_upper, update_tick(ticks, upper, current, liquidity_delta, global, now, time, true,
                                                config.max_liquidity_per_tick));
  if (flipped_lower) DVA_CHECK(flip_tick(state.member<&S::tick_bitmap>(), lower, spacing_of(config)));
  if (flipped_upper) DVA_CHECK(flip_tick(state.member<&S::tick_bitmap>(), upper, spacing_of(config)));

  const Pair<U256> inside = fee_growth_inside_range(state->ticks, lower, upper, current, global);
  if (auto position = get_or_create_position(state.member<&S::positions>(), owner, range)) {
    DVA_CHECK(update_position(*position, liquidity_delta, inside));
  }
  if (liquidity_delta.is_negative()) {
    if (flipped_lower) clear_tick(ticks, lower);
    if (flipped_upper) clear_tick(ticks, upper);
  }

  DVA_TRY(const U160 sqrt_lower, get_sqrt_ratio_at_tick(range.lower));
  DVA_TRY(const U160 sqrt_upper, get_sqrt_ratio_at_tick(range.upper));
  AmountDeltas out;
  if (current < lower) {
    DVA_TRY(out.amount0, get_amount0_delta_signed(sqrt_lower, sqrt_upper, liquidity_delta));
  } else if (current < upper) {
    DVA_TRY(const OracleSize size,
            write_observation(state.member<&S::observations>(), u16_of(slot0.observation_index), time, current,
                              state->liquidity, u16_of(slot0.observation_cardinality),
                              u16_of(slot0.observation_cardinality_next)));
    const auto slot = state.member<&S::slot0>();
    slot.set<&Slot0::observation_index>(U16(size.index));
    slot.set<&Slot0::observation_cardinality>(U16(size.cardinality));
    DVA_TRY(out.amount0, get_amount0_delta_signed(slot0.sqrt_price_x96, sqrt_upper, liquidity_delta));
    DVA_TRY(out.amount1, get_amount1_delta_signed(sqrt_lower, slot0.sqrt_price_x96, liquidity_delta));
    DVA_TRY(const U128 active, lift(add_liquidity_delta(state->liquidity, liquidity_delta)));
    state.set<&S::liquidity>(active);
  } else {
    DVA_TRY(out.amount1, get_amount1_delta_signed(sqrt_lower, sqrt_upper, liquidity_delta));
  }
  return out;
}

Result<BurnResult, PoolError> burn_position(const PoolConfig& config, const StateRef& state,
                                            const std::optional<Address>& owner, const TickRange& range,
                                            const U128& amount, std::uint32_t time) {
  if (amount > kI128Bound) return err(PoolError::reason("Cannot convert u128 to i128"));
  // -amount; 2^127 gives the most negative value, which is exactly -2^127.
  const I128 delta = -wrapping_cast<I128>(amount);
  DVA_TRY(const AmountDeltas deltas, modify_position(config, state, owner, range, delta, time));
  BurnResult out{owner, range, amount, wrapping_cast<U256>(-deltas.amount0), wrapping_cast<U256>(-deltas.amount1)};
  // A zero burn credits nothing: the owed tokens stay as they are.
  if (out.amount0.is_zero() && out.amount1.is_zero()) return out;
  if (auto position = get_or_create_position(state.member<&S::positions>(), owner, range)) {
    DVA_TRY(const U128 owed0, convert<U128>(out.amount0, "burned amount0"));
    DVA_TRY(const U128 owed1, convert<U128>(out.amount1, "burned amount1"));
    Position p = **position;
    p.tokens_owed.token0 += owed0;
    p.tokens_owed.token1 += owed1;
    position->set(p);
  }
  return out;
}

Result<std::optional<CollectResult>, PoolError> collect_position(const StateRef& state, PoolMetrics& metrics,
                                                                  const std::optional<Address>& owner,
                                                                  const TickRange& range,
                                                                  const U128& amount0_requested,
                                                                  const U128& amount1_requested) {
  auto position = get_position(state.member<&S::positions>(), owner, range);
  if (!position) return std::optional<CollectResult>{};
  // The fees earned since the position was last touched are credited first,
  // as a burn of zero would credit them, so that a collect pays them out
  // without one; a position without liquidity has earned nothing since.
  if (!(*position)->liquidity.is_zero()) {
    const Pair<U256> inside = fee_growth_inside_range(state->ticks, tick_of(range.lower), tick_of(range.upper),
                                                      tick_of(state->slot0.tick), state->fee_growth_global_x128);
    if (!(inside == (*position)->fee_growth_inside_last_x128)) DVA_CHECK(update_position(*position, I128{}, inside));
  }
  Position p = **position;
  CollectResult out{*owner, range, std::min(amount0_requested, p.tokens_owed.token0),
                    std::min(amount1_requested, p.tokens_owed.token1)};
  p.tokens_owed.token0 -= out.amount0;
  p.tokens_owed.token1 -= out.amount1;
  position->set(p);
  metrics.position_collected(state, out);
  return std::optional<CollectResult>{out};
}

namespace {

// What a swap keeps from start to end.
struct SwapSetting {
  const PoolConfig& config;
  const StateRef& state;
  std::uint32_t time;
  const U160& limit;
  bool zero_for_one;
  bool exact_input;
  std::int32_t spacing;
  unsigned protocol_divisor;
  const Slot0& start;
  std::int32_t start_tick;
  const U128& liquidity_start;
};

// What each step of a swap moves on.
struct SwapProgress {
  I256 remaining;
  I256 calculated{};
  U160 price;
  std::int32_t tick;
  U256 fee_growth;
  U128 protocol_fee{};
  U128 liquidity;
  // The oracle's cumulatives, read at the first initialised tick crossed.
  std::optional<Cumulatives> now{};
  // Every step's fee, for the metrics (SwapSteps).
  U256 fee_total{};
  // The current step, written whole by compute_swap_step: kept here so that
  // it is not cleared again for every step.
  SwapStep step{};
};

// One step of a swap: up to the next initialised tick, the price limit or the
// end of the amount, whichever comes first; crosses the tick when it reaches it.
Result<void, PoolError> swap_step(const SwapSetting& c, SwapProgress& p) {
  const StateRef& state = c.state;
  const bool zero_for_one = c.zero_for_one;
  const U160 step_start = p.price;
  const NextTick found = next_initialized_tick(state->tick_bitmap, p.tick, c.spacing, zero_for_one);
  const std::int32_t found_tick = tick_of(found.tick);
  const std::int32_t next_tick = std::clamp(found_tick, kMinTick, kMaxTick);
  const U160 price_next = sqrt_ratio_at_tick_in_range(next_tick);
  const bool use_limit = zero_for_one ? price_next < c.limit : price_next > c.limit;
  const U160& target = use_limit ? c.limit : price_next;
  SwapStep& step = p.step;
  DVA_CHECK(compute_swap_step(p.price, target, p.liquidity, p.remaining, c.config.fee, step));
  p.fee_total += step.fee_amount;
  p.price = step.sqrt_ratio_next;

  const U256 in_plus_fee_u = step.amount_in + step.fee_amount;
  // Below 2^255 they fit the signed kind as they are; the conversion (and
  // its error) only for the rest.
  I256 in_plus_fee = wrapping_cast<I256>(in_plus_fee_u);
  if (in_plus_fee.is_negative()) {
    DVA_TRY(in_plus_fee, convert<I256>(in_plus_fee_u, "swap step input"));
  }
  I256 out = wrapping_cast<I256>(step.amount_out);
  if (out.is_negative()) {
    DVA_TRY(out, convert<I256>(step.amount_out, "swap step output"));
  }
  // The running total moves in place; an overflow (the sign flips against
  // both operands) fails the swap.
  if (c.exact_input) {
    p.remaining -= in_plus_fee;
    const bool was_negative = p.calculated.is_negative();
    p.calculated -= out;
    if (was_negative != out.is_negative() && p.calculated.is_negative() != was_negative) {
      return err(PoolError(MathError::overflow()));
    }
  } else {
    p.remaining += out;
    const bool was_negative = p.calculated.is_negative();
    p.calculated += in_plus_fee;
    if (was_negative == in_plus_fee.is_negative() && p.calculated.is_negative() != was_negative) {
      return err(PoolError(MathError::overflow()));
    }
  }

  U256 fee_amount = step.fee_amount;
  if (c.protocol_divisor != 0) {
    const U256 delta = fee_amount / U256(c.protocol_divisor);
    fee_amount -= delta;
    DVA_TRY(const U128 share, convert<U128>(delta, "protocol fee share"));
    p.protocol_fee += share;
  }
  if (!p.liquidity.is_zero()) {
    // Read in place: a result lifted into the pool's error kind would be
    // copied once more per step.
    const auto growth = fee_growth_x128(fee_amount, p.liquidity);
    if (!growth.ok()) return err(PoolError(growth.error()));
    p.fee_growth += growth.value();
  }

  if (p.price == price_next) {
    if (found.initialized) {
      if (!p.now) {
        p.now = observe_now(state.member<&S::observations>(), c.time, c.start_tick,
                            u16_of(c.start.observation_index), c.liquidity_start);
      }
      const Pair<U256>& global = state->fee_growth_global_x128;
      I128 net = cross_tick(state.member<&S::ticks>(), next_tick, zero_for_one ? p.fee_growth : global.token0,
                            zero_for_one ? global.token1 : p.fee_growth, *p.now, c.time);
      if (zero_for_one) net = -net;
      const auto moved = add_liquidity_delta(p.liquidity, net);
      if (!moved.ok()) return err(PoolError(moved.error()));
      p.liquidity = moved.value();
    }
    p.tick = zero_for_one ? next_tick - 1 : next_tick;
  } else if (p.price != step_start) {
    // Most steps that stop short stay in their tick.
    DVA_TRY(const I24 t, get_tick_at_sqrt_ratio_near(p.price, p.tick));
    p.tick = tick_of(t);
  }
  return {};
}

}  // namespace

Result<SwapResult, PoolError> swap_state(const PoolConfig& config, const StateRef& state,
                                         const SwapRequest& request, std::uint32_t time, SwapSteps* steps) {
  const bool zero_for_one = request.zero_for_one;
  const U160& limit = request.sqrt_price_limit_x96;
  if (request.amount_specified.is_zero()) return err(PoolError::reason("AS"));
  const Slot0 start = state->slot0;
  if (!start.unlocked) return err(PoolError::reason("LOK"));
  const bool limit_ok = zero_for_one ? (limit < start.sqrt_price_x96 && limit > MIN_SQRT_RATIO)
                                     : (limit > start.sqrt_price_x96 && limit < MAX_SQRT_RATIO);
  if (!limit_ok) return err(PoolError::reason("SPL"));

  // Nothing reads slot0 while the loop runs, so the lock the contract takes
  // for the swap's length is not written: slot0 is recorded once, at the end.
  const std::int32_t start_tick = tick_of(start.tick);
  const U128 liquidity_start = state->liquidity;
  const unsigned fee_protocol = static_cast<unsigned>(start.fee_protocol.low_u64());
  const bool exact_input = !request.amount_specified.is_negative();
  const SwapSetting setting{config,
                            state,
                            time,
                            limit,
                            zero_for_one,
                            exact_input,
                            spacing_of(config),
                            zero_for_one ? fee_protocol % 16 : fee_protocol >> 4,
                            start,
                            start_tick,
                            liquidity_start};
  const Pair<U256> global = state->fee_growth_global_x128;
  SwapProgress p{.remaining = request.amount_specified,
                 .price = start.sqrt_price_x96,
                 .tick = start_tick,
                 .fee_growth = zero_for_one ? global.token0 : global.token1,
                 .liquidity = liquidity_start};
  while (!p.remaining.is_zero() && p.price != limit) {
    DVA_CHECK(swap_step(setting, p));
  }

  OracleSize oracle{};
  if (p.tick != start_tick) {
    DVA_TRY(oracle,
            write_observation(state.member<&S::observations>(), u16_of(start.observation_index), time, start_tick,
                              liquidity_start, u16_of(start.observation_cardinality),
                              u16_of(start.observation_cardinality_next)));
  }
  // Slot0 and the fee growth are recorded whole and then written in place:
  // a new value assembled first and swapped in would be read back right
  // after its parts were stored.
  S& target = state.untracked();
  state.record(UniswapV3StateChange(rev::Prev<&S::slot0>{start}));
  target.slot0.sqrt_price_x96 = p.price;
  if (p.tick != start_tick) {
    target.slot0.observation_index = U16(oracle.index);
    target.slot0.observation_cardinality = U16(oracle.cardinality);
    target.slot0.tick = I24(p.tick);
  }
  if (p.liquidity != liquidity_start) state.set<&S::liquidity>(p.liquidity);

  state.record(UniswapV3StateChange(rev::Prev<&S::fee_growth_global_x128>{target.fee_growth_global_x128}));
  (zero_for_one ? target.fee_growth_global_x128.token0 : target.fee_growth_global_x128.token1) = p.fee_growth;
  if (!p.protocol_fee.is_zero()) {
    Pair<U128> fees = state->protocol_fees;
    (zero_for_one ? fees.token0 : fees.token1) += p.protocol_fee;
    state.set<&S::protocol_fees>(fees);
  }

  SwapResult result{};
  const I256 used = request.amount_specified - p.remaining;
  if (zero_for_one == exact_input) {
    result.amount0 = used;
    result.amount1 = p.calculated;
  } else {
    result.amount0 = p.calculated;
    result.amount1 = used;
  }
  result.tick = p.tick;
  result.sqrt_price_x96 = p.price;
  result.liquidity = p.liquidity;
  result.zero_for_one = zero_for_one;
  if (steps != nullptr) {
    steps->fee = p.fee_total;
    steps->start_tick = start_tick;
  }
  return result;
}

// ---- actions of an address ------------------------------------------------------

namespace {

std::optional<Address> owner_of(const PoolEnv& env, const Address& from) {
  if (env.wallets.has_wallet(from)) return from;
  return std::nullopt;
}

U256 positive_part(const I256& v) { return v.is_negative() ? U256{} : wrapping_cast<U256>(v); }

// The range checks a burn of 0 of a stored position makes.
Result<void, PoolError> check_range(const TickRange& range) {
  const std::int32_t lower = tick_of(range.lower);
  const std::int32_t upper = tick_of(range.upper);
  if (lower >= upper) return err(PoolError::reason("TLU"));
  if (lower < kMinTick) return err(PoolError::reason("TLM"));
  if (upper > kMaxTick) return err(PoolError::reason("TUM"));
  return {};
}

// The owner's position a mint or burn of `amount` has changed, as the pool
// now holds it: none without an owner or a record, nor for a change of
// nothing that touched no position.
const Position* changed_position(const UniswapV3State& state, const std::optional<Address>& owner,
                                 const TickRange& range, const U128& amount) {
  if (amount.is_zero()) return touched_by_nothing(state, owner, range);
  return owner ? find_position(state.positions, *owner, range) : nullptr;
}

}  // namespace

Result<MintResult, PoolError> mint(const PoolEnv& env, const StateRef& state, const Address& from,
                                   const TickRange& range, const U128& amount,
                                   std::optional<std::string_view> label) {
  const std::optional<Address> owner = owner_of(env, from);
  if (amount >= kI128Bound) return err(PoolError::reason("Cannot convert u128 to i128"));
  DVA_TRY(const AmountDeltas deltas,
          modify_position(env.config, state, owner, range, wrapping_cast<I128>(amount), env.time));
  const LiquidityChange change{owner, range, amount, wrapping_cast<U256>(deltas.amount0),
                               wrapping_cast<U256>(deltas.amount1)};
  const Position* record = changed_position(state.get(), owner, range, amount);
  // A label names a position; a mint of nothing where none is held makes none
  // to name.
  DVA_CHECK(env.metrics.position_minted(state, change, record, record != nullptr ? label : std::nullopt));
  DVA_CHECK(env.wallets.take(from, change.amount0, change.amount1));
  return MintResult{change.amount0, change.amount1};
}

Result<BurnResult, PoolError> burn(const PoolEnv& env, const StateRef& state, const Address& from,
                                   const TickRange& range, const U128& amount, bool collect_now) {
  const std::optional<Address> owner = owner_of(env, from);
  DVA_TRY(BurnResult burned, burn_position(env.config, state, owner, range, amount, env.time));
  const Position* record = changed_position(state.get(), owner, range, amount);
  DVA_CHECK(env.metrics.position_burned(state, burned, record));
  if (collect_now && record != nullptr) {
    // burn_position has put both amounts into 128-bit owed tokens already.
    DVA_TRY(const auto paid, collect_position(state, env.metrics, owner, range, wrapping_cast<U128>(burned.amount0),
                                              wrapping_cast<U128>(burned.amount1)));
    if (paid) DVA_CHECK(env.wallets.pay(from, wrapping_cast<U256>(paid->amount0), wrapping_cast<U256>(paid->amount1)));
  }
  return burned;
}

Result<SwapResult, PoolError> swap(const PoolEnv& env, const StateRef& state, const Address& from,
                                   bool zero_for_one, const I256& amount_specified,
                                   std::optional<U160> sqrt_price_limit_x96) {
  const SwapRequest request{zero_for_one, amount_specified,
                            sqrt_price_limit_x96.value_or(zero_for_one ? kMinSqrtRatioPlusOne
                                                                       : kMaxSqrtRatioMinusOne)};
  const std::int32_t tick_before = tick_of(state->slot0.tick);
  SwapSteps steps;
  // The result is read where swap_state left it, not copied out.
  const auto swapped = swap_state(env.config, state, request, env.time, &steps);
  if (!swapped.ok()) return err(swapped.error());
  const SwapResult& result = swapped.value();

  const I256& amount_in = zero_for_one ? result.amount0 : result.amount1;
  if (amount_in.is_negative()) return err(PoolError::reason("Initial amount must be positive"));
  DVA_CHECK(env.metrics.swapped(state, request, result, steps));

  const I256& amount_out = zero_for_one ? result.amount1 : result.amount0;
  if (amount_out.is_negative()) {
    const U256 paid = wrapping_cast<U256>(-amount_out);
    DVA_CHECK(zero_for_one ? env.wallets.pay(from, U256{}, paid) : env.wallets.pay(from, paid, U256{}));
  }
  DVA_CHECK(env.wallets.take(from, positive_part(result.amount0), positive_part(result.amount1)));

  // Positions the price went through (ranges closed at both ends) are shown
  // to the metrics as a burn of 0 would leave them, so that what they are
  // owed reads current without anyone acting; the pool's own positions stay
  // as last touched. Nothing is written to the tables walked here.
  const std::int32_t low = std::min(tick_before, result.tick);
  const std::int32_t high = std::max(tick_before, result.tick);
  const Positions& positions = state->positions;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const Address owner = positions.entries()[i].key;
    const OwnerPositions& table = positions.entries()[i].value;
    for (std::size_t j = 0; j < table.size(); ++j) {
      const TickRange range = table.entries()[j].key;
      const Position& stored = table.entries()[j].value;
      if (stored.liquidity.is_zero()) continue;
      if (tick_of(range.lower) > high || tick_of(range.upper) < low) continue;
      DVA_CHECK(check_range(range));
      // Shown as a burn of 0 would leave it; the pool's record stays as last
      // touched, so that each share is rounded down once, at the next touch,
      // as the contract rounds it.
      DVA_TRY(const Position now, position_touched_now(stored, range, state.get()));
      DVA_CHECK(env.metrics.position_refreshed(state, owner, range, now));
    }
  }
  return result;
}

Result<std::optional<CollectResult>, PoolError> collect(const PoolEnv& env, const StateRef& state,
                                                        const Address& from, const TickRange& range,
                                                        const U128& amount0_requested,
                                                        const U128& amount1_requested) {
  if (!env.wallets.has_wallet(from)) return std::optional<CollectResult>{};
  DVA_TRY(const auto paid, collect_position(state, env.metrics, from, range, amount0_requested, amount1_requested));
  if (paid) DVA_CHECK(env.wallets.pay(from, wrapping_cast<U256>(paid->amount0), wrapping_cast<U256>(paid->amount1)));
  return paid;
}

}  // namespace dva::uv3
