// Access to the two-level positions table (owner, then tick range) and the
// position's own update: fees accrued since its last update and its liquidity.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/pool/state.hpp"

namespace dva::uv3 {

using PositionRef = rev::RevertibleRef<Position>;

// The owner's position for range, created empty when missing (each creation
// recorded); nothing without an owner.
std::optional<PositionRef> get_or_create_position(const rev::RevertibleRef<Positions>& positions,
                                                   const std::optional<Address>& owner, const TickRange& range);

// The existing position only; never creates anything.
std::optional<PositionRef> get_position(const rev::RevertibleRef<Positions>& positions,
                                        const std::optional<Address>& owner, const TickRange& range);

// A position as stored, or nothing.
const Position* find_position(const Positions& positions, const Address& owner, const TickRange& range);

// The position a change of nothing (a mint or burn of 0) touches: the
// owner's position over range when it holds liquidity, else nothing. On
// chain such a change of a position without liquidity reverts ("NP"); here
// it succeeds and changes nothing, as where no position is held.
const Position* touched_by_nothing(const UniswapV3State& state, const std::optional<Address>& owner,
                                   const TickRange& range);

// Fee growth per unit of liquidity inside [lower, upper), per token.
Pair<U256> fee_growth_inside_range(const TicksMap& ticks, std::int32_t lower, std::int32_t upper,
                                   std::int32_t current, const Pair<U256>& fee_growth_global_x128);

// Credits the fees earned since the last update to tokens_owed, then applies
// liquidity_delta ("LA"/"LS"). A change of nothing reaches it only through
// touched_by_nothing. Fees of 2^128 or more fail (the owed tokens are 128
// bits).
Result<void, PoolError> update_position(const PositionRef& position, const I128& liquidity_delta,
                                        const Pair<U256>& fee_growth_inside_x128);

// What update_position adds to a position, worked out without writing it: its
// next liquidity and the fees it is owed since its last update (failing as
// update_position does). For a caller that records the position's previous
// value itself and then writes it in place with apply_position_credit.
struct PositionCredit {
  U128 liquidity_next;
  U128 owed0;
  U128 owed1;
};
Result<PositionCredit, PoolError> position_credit(const Position& position, const I128& liquidity_delta,
                                                  const Pair<U256>& fee_growth_inside_x128);

// The position as a burn of 0 would leave it at the pool's current tick and
// fee growth: the fees earned since it was last touched credited to its owed
// tokens, floor(liquidity * growth inside since then / 2^128), without
// writing it (failing as update_position does).
Result<Position, PoolError> position_touched_now(const Position& stored, const TickRange& range,
                                                 const UniswapV3State& state);

inline void apply_position_credit(Position& stored, const PositionCredit& credit,
                                  const Pair<U256>& fee_growth_inside_x128) {
  stored.liquidity = credit.liquidity_next;
  stored.fee_growth_inside_last_x128 = fee_growth_inside_x128;
  stored.tokens_owed.token0 += credit.owed0;
  stored.tokens_owed.token1 += credit.owed1;
}

}  // namespace dva::uv3
