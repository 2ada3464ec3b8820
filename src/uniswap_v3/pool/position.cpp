/*
 * Looks up positions by owner and then tick range, and settles the fees a position has earned
 * before its liquidity changes. An update takes the current growth inside the range, works out the
 * next liquidity and both tokens' fees as a credit, and only then writes that credit. The same
 * credit calculation serves a read-only path that applies it to a copy. Table writes go through
 * revertible references, while plain lookups return pointers that are null when nothing is stored.
 */
#include "uniswap_v3/pool/position.hpp"

#include <string>

#include "base/fault.hpp"
#include "uniswap_v3/math/fees_calculator.hpp"
#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/swap_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace dva::uv3 {

namespace {

// Requires that the position exists: a missing owner or range stops the program instead of
// returning an error, so get_position looks it up first.
PositionRef handle(const rev::RevertibleRef<Positions>& positions, const Address& owner,
                   const TickRange& range) {
  auto table = positions.get_mut(owner);
  if (!table) stop("called `Option::unwrap()` on a `None` value");
  auto position = table->get_mut(range);
  if (!position) stop("called `Option::unwrap()` on a `None` value");
  return *position;
}

// Fees of one token earned since the last update. Fees beyond 128 bits can
// only come from absurd swap amounts (an address without a wallet pays
// nothing); they fail the action instead of being cut to 128 bits.
Result<U128, PoolError> fees_earned(const U256& inside, const U256& inside_last, const U128& liquidity) {
  const U256 growth = inside - inside_last;
  // With no liquidity the result is zero whatever the growth, so a newly created position earns
  // nothing from growth that predates it.
  if (growth.is_zero() || liquidity.is_zero()) return U128{};
  // floor(growth * liquidity / 2^128): the division by 2^128 is a shift of
  // the full product, which stays below 2^384 since liquidity < 2^128.
  const std::uint64_t l[2] = {liquidity.limb(0), liquidity.limb(1)};
  std::uint64_t p[6] = {0, 0, 0, 0, 0, 0};
  for (unsigned i = 0; i < 2; ++i) {
    std::uint64_t carry = 0;
    for (unsigned j = 0; j < 4; ++j) {
      // Cannot overflow 128 bits: the largest product of two limbs plus two more full limbs is
      // exactly 2^128 - 1.
      const u128_t t = static_cast<u128_t>(l[i]) * growth.limb(j) + p[i + j] + carry;
      p[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    p[i + 4] = carry;
  }
  // Dropping p[0] and p[1] is the floor division by 2^128. With growth 2^127 and liquidity 3 the
  // product is 1.5 * 2^128, so p[2] is 1 and the half left in p[1] is discarded.
  const U256 fees = U256::from_limbs({p[2], p[3], p[4], p[5]});
  auto owed = checked_cast<U128>(fees);
  if (!owed.ok()) return err(PoolError::text("fees owed to a position out of range: " + fees.to_dec()));
  return owed.value();
}

}  // namespace

std::optional<PositionRef> get_or_create_position(const rev::RevertibleRef<Positions>& positions,
                                                   const std::optional<Address>& owner, const TickRange& range) {
  if (!owner) return std::nullopt;
  auto table = positions.get_mut(*owner);
  if (!table) {
    positions.insert(*owner, OwnerPositions{});
    // Looked up again because the handle obtained before the insert was empty; the range below
    // follows the same pattern.
    table = positions.get_mut(*owner);
    if (!table) stop("called `Option::unwrap()` on a `None` value");
  }
  if (auto position = table->get_mut(range)) return *position;
  table->insert(range, Position{});
  auto position = table->get_mut(range);
  if (!position) stop("called `Option::unwrap()` on a `None` value");
  return *position;
}

std::optional<PositionRef> get_position(const rev::RevertibleRef<Positions>& positions,
                                        const std::optional<Address>& owner, const TickRange& range) {
  // The owner test must come first, as the lookup dereferences it. The lookup in turn keeps handle
  // from stopping on a missing entry.
  if (!owner || find_position(*positions, *owner, range) == nullptr) return std::nullopt;
  return handle(positions, *owner, range);
}

const Position* find_position(const Positions& positions, const Address& owner, const TickRange& range) {
  const OwnerPositions* table = positions.get(owner);
  return table != nullptr ? table->get(range) : nullptr;
}

const Position* touched_by_nothing(const UniswapV3State& state, const std::optional<Address>& owner,
                                   const TickRange& range) {
  const Position* p = owner ? find_position(state.positions, *owner, range) : nullptr;
  return p != nullptr && !p->liquidity.is_zero() ? p : nullptr;
}

Pair<U256> fee_growth_inside_range(const TicksMap& ticks, std::int32_t lower, std::int32_t upper,
                                   std::int32_t current, const Pair<U256>& global) {
  // Stands in for a bound with no tick record, giving it a default tick's outside growth. Being
  // static, it can be bound by the references below without building a tick on each call.
  static const Tick empty{};
  const Tick* l = ticks.get(lower);
  const Tick* u = ticks.get(upper);
  const Pair<U256>& lower_out = (l != nullptr ? *l : empty).fee_growth_outside_x128;
  const Pair<U256>& upper_out = (u != nullptr ? *u : empty).fee_growth_outside_x128;
  const I24 lo(lower), up(upper), cur(current);
  return {fee_growth_inside(lo, up, cur, lower_out.token0, upper_out.token0, global.token0),
          fee_growth_inside(lo, up, cur, lower_out.token1, upper_out.token1, global.token1)};
}

Result<PositionCredit, PoolError> position_credit(const Position& p, const I128& liquidity_delta,
                                                  const Pair<U256>& inside) {
  // Checked before the fees, so a liquidity error is the one reported when both would fail.
  DVA_TRY(const U128 liquidity_next, add_liquidity_delta(p.liquidity, liquidity_delta));
  // Fees use the liquidity held before the delta, since that is what earned them. With liquidity
  // 100, a delta of +50 and growth of 2^128, the credit is 100, not 150.
  DVA_TRY(const U128 owed0, fees_earned(inside.token0, p.fee_growth_inside_last_x128.token0, p.liquidity));
  DVA_TRY(const U128 owed1, fees_earned(inside.token1, p.fee_growth_inside_last_x128.token1, p.liquidity));
  return PositionCredit{liquidity_next, owed0, owed1};
}

Result<Position, PoolError> position_touched_now(const Position& stored, const TickRange& range,
                                                 const UniswapV3State& state) {
  const Pair<U256> inside = fee_growth_inside_range(state.ticks, tick_of(range.lower), tick_of(range.upper),
                                                    tick_of(state.slot0.tick), state.fee_growth_global_x128);
  Position now = stored;
  // Unchanged growth in both tokens means nothing to credit, so the copy is returned as stored.
  if (inside == stored.fee_growth_inside_last_x128) return now;
  DVA_TRY(const PositionCredit credit, position_credit(stored, I128{}, inside));
  apply_position_credit(now, credit, inside);
  return now;
}

Result<void, PoolError> update_position(const PositionRef& position, const I128& liquidity_delta,
                                        const Pair<U256>& inside) {
  // Both fees and the next liquidity are settled before modify runs, so a failure returns with the
  // position unwritten.
  DVA_TRY(const PositionCredit credit, position_credit(*position, liquidity_delta, inside));
  // Written in place (the previous value recorded), not assembled aside and
  // copied in whole.
  position.modify([&](Position& stored) { apply_position_credit(stored, credit, inside); });
  return {};
}

}  // namespace dva::uv3
