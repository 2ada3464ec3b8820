#include "uniswap_v3/actions/conversion.hpp"

#include <cmath>
#include <limits>

#include "base/fault.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/pool/position.hpp"

namespace dva::uv3 {

namespace {

// A double as a signed 128-bit integer, saturating; NaN gives 0.
I128 saturating_i128(double v) noexcept {
  if (std::isnan(v)) return I128{};
  const double bound = std::ldexp(1.0, 127);
  if (v >= bound) return I128::max();
  if (v <= -bound) return I128::min();
  const bool negative = v < 0;
  const U128 magnitude = saturating_u128(std::fabs(v));
  const I128 m = wrapping_cast<I128>(magnitude);
  return negative ? -m : m;
}

double amount_value(const UserAmount& a) noexcept { return a.to_f64(); }
double ratio_value(const AmountRatio& a) noexcept { return a.value.to_f64(); }

double liquidity_factor(std::uint8_t d0, std::uint8_t d1) noexcept {
  return std::pow(10.0, (static_cast<double>(d0) + static_cast<double>(d1)) * 0.5);
}

Result<double, PoolError> price_of(const UserAmount& a, const char* field) {
  const double p = amount_value(a);
  if (std::isnan(p)) return err(PoolError::text(std::string("Invalid ") + field + ": NaN is not a price"));
  return p;
}

struct Ticks {
  std::int32_t lower;
  std::int32_t upper;
};

Result<Ticks, PoolError> ticks_of(const PyUniswapV3Ticks& t, const ConversionInputs& in) {
  if (const auto* by_ticks = std::get_if<RangeByTicks>(&t)) {
    return Ticks{static_cast<std::int32_t>(by_ticks->tick.tick_lower.value.low_i64()),
                 static_cast<std::int32_t>(by_ticks->tick.tick_upper.value.low_i64())};
  }
  const auto& prices = std::get<RangeByPrices>(t);
  DVA_TRY(const double lower, price_of(prices.price_lower, "price_lower"));
  DVA_TRY(const double upper, price_of(prices.price_upper, "price_upper"));
  return Ticks{price_to_tick(in.d0, in.d1, in.tick_spacing, lower),
               price_to_tick(in.d0, in.d1, in.tick_spacing, upper)};
}

PrefixTick prefix_of(const Ticks& t) { return PrefixTick{SimInt<24>{I24(t.lower)}, SimInt<24>{I24(t.upper)}}; }

// Liquidity (before the factor F) that x whole tokens of one token buy over
// the range at the current price.
double liquidity_for_amount(double x, bool token0, const Ticks& t, const ConversionInputs& in) {
  const double a = std::sqrt(tick_to_price(t.lower, in.d0, in.d1));
  const double b = std::sqrt(tick_to_price(t.upper, in.d0, in.d1));
  const double q = sqrt_price_to_float(in.state.slot0.sqrt_price_x96, in.d0, in.d1);
  if (token0) {
    if (q <= a) return x / (1.0 / a - 1.0 / b);
    if (q >= b) return 0.0;
    return x / (1.0 / q - 1.0 / b);
  }
  if (q <= a) return 0.0;
  if (q >= b) return x / (b - a);
  return x / (q - a);
}

template <class Choice>
U128 liquidity_of(const Choice& amount, const Ticks& t, const ConversionInputs& in) {
  const double f = liquidity_factor(in.d0, in.d1);
  if (const auto* l = std::get_if<ByLiquidity>(&amount)) return saturating_u128(std::floor(f * amount_value(l->amount)));
  if (const auto* a0 = std::get_if<ByAmount0>(&amount))
    return saturating_u128(std::floor(f * liquidity_for_amount(amount_value(a0->amount0), true, t, in)));
  if (const auto* a1 = std::get_if<ByAmount1>(&amount))
    return saturating_u128(std::floor(f * liquidity_for_amount(amount_value(a1->amount1), false, t, in)));
  return U128{};
}

const Position* position_of(const ConversionInputs& in, const Address& acting, const Ticks& t) {
  return find_position(in.state.positions, acting, TickRange{I24(t.lower), I24(t.upper)});
}

}  // namespace

I256 swap_amount_specified(const PyUniswapV3SwapAmount& amounts, std::uint8_t d0, std::uint8_t d1) {
  const std::optional<UserAmount>* chosen = nullptr;
  std::uint8_t d = 0;
  bool out = false;
  if (amounts.amount0_in) {
    chosen = &amounts.amount0_in;
    d = d0;
  } else if (amounts.amount1_in) {
    chosen = &amounts.amount1_in;
    d = d1;
  } else if (amounts.amount0_out) {
    chosen = &amounts.amount0_out;
    d = d0;
    out = true;
  } else if (amounts.amount1_out) {
    chosen = &amounts.amount1_out;
    d = d1;
    out = true;
  } else {
    return I256{};
  }
  const double v = amount_value(**chosen);
  const I256 x = wrapping_cast<I256>(saturating_i128(std::floor(pow10_squaring(d) * v)));
  return out ? -x : x;
}

U128 saturating_u128(double v) noexcept {
  if (!(v >= 0.0)) return U128{};
  if (v >= std::ldexp(1.0, 128)) return U128::max();
  const double hi = std::floor(std::ldexp(v, -64));
  const double lo = v - std::ldexp(hi, 64);
  return (U128(static_cast<std::uint64_t>(hi)) << 64) | U128(static_cast<std::uint64_t>(lo));
}

std::uint32_t quantised_ratio(double ratio) noexcept {
  if (std::isnan(ratio)) return 0;
  const double clamped = ratio < 0.0 ? 0.0 : (ratio > 1.0 ? 1.0 : ratio);
  return static_cast<std::uint32_t>(std::round(clamped * static_cast<double>(kRatioScale)));
}

U128 ratio_share(const U128& value, std::uint32_t q) noexcept {
  const U256 product = wrapping_cast<U256>(value) * U256(q);
  return wrapping_cast<U128>(product / U256(kRatioScale));
}

Result<RawUniswapV3Action, PoolError> convert_user_action(const PyUniswapV3Action& action,
                                                          const ConversionInputs& in) {
  if (in.tick_spacing < 1 || in.tick_spacing > kMaxTickSpacingForPrices) dva::stop("TICK_SPACING");
  return std::visit(
      [&](const auto& a) -> Result<RawUniswapV3Action, PoolError> {
        using A = std::decay_t<decltype(a)>;
        const Address acting = a.from.value_or(in.sender);
        if constexpr (std::is_same_v<A, UserMint>) {
          DVA_TRY(const Ticks t, ticks_of(a.tick, in));
          return RawUniswapV3Action(RawMint{a.from, prefix_of(t), SimUint<128>{liquidity_of(a.amount, t, in)}, a.token_id});
        } else if constexpr (std::is_same_v<A, UserBurn>) {
          DVA_TRY(const Ticks t, ticks_of(a.tick, in));
          U128 liquidity;
          if (const auto* r = std::get_if<ByRatio>(&a.amount)) {
            const Position* p = position_of(in, acting, t);
            if (p != nullptr) liquidity = ratio_share(p->liquidity, quantised_ratio(ratio_value(r->amount_ratio)));
          } else {
            liquidity = liquidity_of(a.amount, t, in);
          }
          return RawUniswapV3Action(RawBurn{a.from, prefix_of(t), SimUint<128>{liquidity}, true});
        } else if constexpr (std::is_same_v<A, UserSwap>) {
          std::optional<SimUint<160>> limit;
          if (a.price_limit) {
            DVA_TRY(const double p, price_of(*a.price_limit, "price_limit"));
            DVA_TRY(const U160 s, get_sqrt_ratio_at_tick(I24(price_to_tick(in.d0, in.d1, in.tick_spacing, p))));
            limit = SimUint<160>{s};
          } else {
            limit = a.sqrt_price_limit_x96;
          }
          const PyUniswapV3SwapAmount& m = a.amount;
          const bool zero_for_one =
              m.amount0_in ? true : (m.amount1_in ? false : (m.amount0_out ? false : true));
          return RawUniswapV3Action(
              RawSwap{a.from, zero_for_one, SimInt<256>{swap_amount_specified(m, in.d0, in.d1)}, limit});
        } else {
          DVA_TRY(const Ticks t, ticks_of(a.tick, in));
          AmountRequested requested;
          if (const auto* n = std::get_if<CollectAmounts>(&a.amount)) {
            const double f = liquidity_factor(in.d0, in.d1);
            requested.amount_0_requested.value = saturating_u128(std::floor(f * amount_value(n->amount0)));
            requested.amount_1_requested.value = saturating_u128(std::floor(f * amount_value(n->amount1)));
          } else if (const Position* p = position_of(in, acting, t)) {
            const auto& r = std::get<CollectRatios>(a.amount);
            // Shares of what the collect will find owed: the fees earned
            // since the last touch, which it credits first, included. Fees
            // past 128 bits fail that collect itself; the share is then of
            // what is owed already.
            const auto now = position_touched_now(*p, TickRange{I24(t.lower), I24(t.upper)}, in.state);
            const Pair<U128>& owed = now.ok() ? now.value().tokens_owed : p->tokens_owed;
            requested.amount_0_requested.value =
                ratio_share(owed.token0, quantised_ratio(ratio_value(r.amount_ratio_0)));
            requested.amount_1_requested.value =
                ratio_share(owed.token1, quantised_ratio(ratio_value(r.amount_ratio_1)));
          }
          return RawUniswapV3Action(RawCollect{a.from, prefix_of(t), requested});
        }
      },
      action);
}

}  // namespace dva::uv3
