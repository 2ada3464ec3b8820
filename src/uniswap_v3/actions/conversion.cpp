#include "uniswap_v3/actions/conversion.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "base/fault.hpp"
#include "uniswap_v3/math/full_math.hpp"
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

double liquidity_factor(std::uint8_t d0, std::uint8_t d1) noexcept {
  return std::pow(10.0, (static_cast<double>(d0) + static_cast<double>(d1)) * 0.5);
}

double amount_value(const UserAmount& a) noexcept { return a.to_f64(); }
double ratio_value(const UserRatio& a) noexcept { return a.to_f64(); }

// 10^k for k in 0..kMaxExactPower: the largest power an exact scaling of a
// decimal (mantissa below 2^96) multiplies by before its result is beyond
// 128 bits anyway.
constexpr unsigned kMaxExactPower = 39;
const U256& pow10_u256(unsigned k) noexcept {
  static const auto table = [] {
    std::array<U256, kMaxExactPower + 1> t{};
    t[0] = U256::one();
    for (unsigned i = 1; i < t.size(); ++i) t[i] = t[i - 1] * U256(10u);
    return t;
  }();
  return table[k];
}

U512 pow10_u512(unsigned k) noexcept {
  U512 r = U512::one();
  for (unsigned i = 0; i < k; ++i) r = r * U512(10u);
  return r;
}

// floor(sqrt(n)) by Newton's method from above.
U512 isqrt(const U512& n) {
  if (n.is_zero()) return n;
  U512 x = U512::pow2((n.bit_length() + 1) / 2);
  while (true) {
    const U512 y = (x + n / x) >> 1;
    if (y >= x) return x;
    x = y;
  }
}

// The user's amount as a decimal below 2^96 and at least 0, or nothing when
// it is given as a float (beyond the decimal's range), NaN or negative: those
// keep the float arithmetic, whose saturation asks for the most or nothing.
std::optional<Decimal> exact_amount(const UserAmount& a) noexcept {
  if (a.beyond != 0.0 || a.value.is_nan() || (a.value.is_negative() && !a.value.is_zero())) return std::nullopt;
  return a.value;
}

// floor(v * 10^(half_powers / 2)) of a decimal v >= 0, computed exactly (an
// odd number of half powers through the integer square root of
// floor(v^2 * 10^half_powers)); 2^128 - 1 when it is 2^128 or more.
U128 exact_scaled(const Decimal& v, unsigned half_powers) {
  const unsigned __int128 m = v.mantissa();
  const unsigned s = v.scale();
  if (m == 0) return U128{};
  const U128 u128_max = U128::max();
  if (half_powers % 2 == 0) {
    const unsigned e = half_powers / 2;
    if (e > s + kMaxExactPower) return u128_max;
    const U256 mantissa = U256(m);
    const U256 n = e >= s ? mantissa * pow10_u256(e - s) : mantissa / pow10_u256(s - e);
    return n.bit_length() > 128 ? u128_max : wrapping_cast<U128>(n);
  }
  if (half_powers > 2 * s + 2 * kMaxExactPower) return u128_max;
  const U512 square = U512(m) * U512(m);
  const U512 n = half_powers >= 2 * s ? square * pow10_u512(half_powers - 2 * s) : square / pow10_u512(2 * s - half_powers);
  const U512 root = isqrt(n);
  return root.bit_length() > 128 ? u128_max : wrapping_cast<U128>(root);
}

// floor(F * amount), F = 10^((d0 + d1) / 2): exactly for a decimal amount,
// through floats for one beyond the decimal's range.
U128 liquidity_units(const UserAmount& a, std::uint8_t d0, std::uint8_t d1) {
  if (auto exact = exact_amount(a)) return exact_scaled(*exact, static_cast<unsigned>(d0) + d1);
  return saturating_u128(std::floor(liquidity_factor(d0, d1) * amount_value(a)));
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
// the range at the current price, in floats: kept for ranges the pool
// refuses whatever the liquidity (reversed, empty or beyond the ticks), so
// that the pool's refusal reads as it does for any other amount.
double liquidity_for_amount_float(double x, bool token0, const Ticks& t, const ConversionInputs& in) {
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

// A quotient as 128-bit liquidity, saturating where it does not fit.
U128 saturating_liquidity(const Result<U256, MathError>& quotient) noexcept {
  if (!quotient.ok() || quotient.value().bit_length() > 128) return U128::max();
  return wrapping_cast<U128>(quotient.value());
}

// The most liquidity x units of token0 fully back between the square-root
// prices sa < sb: floor(x * floor(sa * sb / 2^96) / (sb - sa)).
U128 liquidity_for_amount0(const U160& sa, const U160& sb, const U128& x) noexcept {
  const U256 a = wrapping_cast<U256>(sa);
  const U256 b = wrapping_cast<U256>(sb);
  // Below 2^224: the division never fails.
  const U256 intermediate = mul_div(a, b, Q96).value();
  return saturating_liquidity(mul_div(wrapping_cast<U256>(x), intermediate, b - a));
}

// The same for x units of token1: floor(x * 2^96 / (sb - sa)).
U128 liquidity_for_amount1(const U160& sa, const U160& sb, const U128& x) noexcept {
  return saturating_liquidity(
      mul_div(wrapping_cast<U256>(x), Q96, wrapping_cast<U256>(sb) - wrapping_cast<U256>(sa)));
}

// floor(x * 10^d): the smallest units a whole-token amount stands for, cut
// as a swap's amount is; one beyond the decimal's range through a float.
U128 token_units(const UserAmount& a, std::uint8_t d) {
  if (auto exact = exact_amount(a)) return exact_scaled(*exact, 2u * d);
  return saturating_u128(std::floor(pow10_squaring(d) * amount_value(a)));
}

// The liquidity x whole tokens of one token buy over the range at the
// current price, worked in integers from the range's square-root prices and
// the pool's: over the part of the range above the price for token0, below
// it for token1. The mint then takes at most the amount given (its amounts
// round up from this liquidity). For token1 one more unit of liquidity would
// take more; for token0 the floor of sa * sb / 2^96, which the periphery
// takes first, can leave about x * 2^96 / (sa * sb) units more unused.
U128 liquidity_for_amount(const UserAmount& amount, bool token0, const Ticks& t, const ConversionInputs& in) {
  if (t.lower >= t.upper || t.lower < kMinTick || t.upper > kMaxTick) {
    const double f = liquidity_factor(in.d0, in.d1);
    return saturating_u128(std::floor(f * liquidity_for_amount_float(amount_value(amount), token0, t, in)));
  }
  const U160 sa = sqrt_ratio_at_tick_in_range(t.lower);
  const U160 sb = sqrt_ratio_at_tick_in_range(t.upper);
  const U160& q = in.state.slot0.sqrt_price_x96;
  const U128 x = token_units(amount, token0 ? in.d0 : in.d1);
  if (token0) {
    if (q <= sa) return liquidity_for_amount0(sa, sb, x);
    if (q < sb) return liquidity_for_amount0(q, sb, x);
    return U128{};
  }
  if (q <= sa) return U128{};
  if (q < sb) return liquidity_for_amount1(sa, q, x);
  return liquidity_for_amount1(sa, sb, x);
}

template <class Choice>
U128 liquidity_of(const Choice& amount, const Ticks& t, const ConversionInputs& in) {
  if (const auto* l = std::get_if<ByLiquidity>(&amount)) return liquidity_units(l->amount, in.d0, in.d1);
  if (const auto* a0 = std::get_if<ByAmount0>(&amount)) return liquidity_for_amount(a0->amount0, true, t, in);
  if (const auto* a1 = std::get_if<ByAmount1>(&amount)) return liquidity_for_amount(a1->amount1, false, t, in);
  return U128{};
}

// The square-root limit of a price limit: the ratio at the price's tick on
// the grid; but a price at or beyond the end of the pool's ticks on the side
// the swap moves the price to sets no limit there, which the contract writes
// as its extreme limits (MIN_SQRT_RATIO + 1 falling, MAX_SQRT_RATIO - 1
// rising). On the other side the grid's end stays, and the pool refuses it.
Result<U160, PoolError> price_limit_sqrt_ratio(double price, bool zero_for_one, const ConversionInputs& in) {
  const std::int32_t raw = price_to_raw_tick(in.d0, in.d1, price);
  if (zero_for_one && raw <= kMinTick) return MIN_SQRT_RATIO + U160(1u);
  if (!zero_for_one && raw >= kMaxTick) return MAX_SQRT_RATIO - U160(1u);
  return get_sqrt_ratio_at_tick(I24(price_to_tick(in.d0, in.d1, in.tick_spacing, price)));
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
  I128 v;
  if (auto exact = exact_amount(**chosen)) {
    const U128 units = exact_scaled(*exact, 2u * d);
    v = units.bit_length() > 127 ? I128::max() : wrapping_cast<I128>(units);
  } else {
    v = saturating_i128(std::floor(pow10_squaring(d) * amount_value(**chosen)));
  }
  const I256 x = wrapping_cast<I256>(v);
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

namespace {

// An infinity, or digits beyond the largest float (10^400), written either way.
constexpr const char* kInfinite = "infinite, or beyond the largest float (about 1.8e308)";

std::optional<std::string> amount_fault(const char* field, const UserAmount& a) {
  const std::string head = std::string("Invalid ") + field + ": ";
  if (a.is_nan()) return head + "NaN is not an amount";
  if (a.is_infinite())
    return head + kInfinite + "; an amount from 2^96 up to that asks for the most the action takes";
  if (a.is_negative()) return head + a.text() + " is below 0";
  return std::nullopt;
}

std::optional<std::string> ratio_fault(const char* field, const UserRatio& r) {
  if (r.is_nan()) return std::string("Invalid ") + field + ": NaN is not a ratio";
  if (r.is_infinite()) return std::string("Invalid ") + field + ": " + kInfinite;
  return std::nullopt;
}

std::optional<std::string> price_fault(const char* field, const UserAmount& p, const WrittenArgument& written) {
  const std::string head = std::string("Invalid ") + field + ": ";
  if (p.is_nan()) return head + "NaN is not a price";
  if (p.is_infinite()) return head + kInfinite;
  if (p.is_negative()) return head + p.text() + " is not a price above 0";
  if (p.to_f64() == 0.0) {
    // A price below the amount's smallest step reads as 0; the user wrote
    // something else.
    std::optional<std::string> shown = written ? written(field) : std::nullopt;
    return head + (shown ? std::move(*shown) : p.text()) + " is not a price above 0";
  }
  return std::nullopt;
}

std::optional<std::string> range_fault(const PyUniswapV3Ticks& t, const WrittenArgument& written) {
  const auto* prices = std::get_if<RangeByPrices>(&t);
  if (prices == nullptr) return std::nullopt;
  if (auto f = price_fault("price_lower", prices->price_lower, written)) return f;
  return price_fault("price_upper", prices->price_upper, written);
}

template <class Choice>
std::optional<std::string> liquidity_fault(const Choice& amount) {
  if (const auto* l = std::get_if<ByLiquidity>(&amount)) return amount_fault("amount", l->amount);
  if (const auto* a0 = std::get_if<ByAmount0>(&amount)) return amount_fault("amount0", a0->amount0);
  if (const auto* a1 = std::get_if<ByAmount1>(&amount)) return amount_fault("amount1", a1->amount1);
  if constexpr (std::is_same_v<Choice, PyUniswapV3BurnAmount>)
    if (const auto* r = std::get_if<ByRatio>(&amount)) return ratio_fault("amount_ratio", r->amount_ratio);
  return std::nullopt;
}

std::optional<std::string> value_fault(const PyUniswapV3Action& action, const WrittenArgument& written) {
  return std::visit(
      [&](const auto& a) -> std::optional<std::string> {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, UserSwap>) {
          if (a.price_limit)
            if (auto f = price_fault("price_limit", *a.price_limit, written)) return f;
          const PyUniswapV3SwapAmount& m = a.amount;
          for (const auto& [field, amount] : {std::pair{"amount0_in", &m.amount0_in}, std::pair{"amount1_in", &m.amount1_in},
                                              std::pair{"amount0_out", &m.amount0_out},
                                              std::pair{"amount1_out", &m.amount1_out}})
            if (*amount)
              if (auto f = amount_fault(field, **amount)) return f;
          return std::nullopt;
        } else {
          if (auto f = range_fault(a.tick, written)) return f;
          if constexpr (std::is_same_v<A, UserCollect>) {
            if (const auto* n = std::get_if<CollectAmounts>(&a.amount)) {
              if (auto f = amount_fault("amount0", n->amount0)) return f;
              return amount_fault("amount1", n->amount1);
            }
            const auto& r = std::get<CollectRatios>(a.amount);
            if (auto f = ratio_fault("amount_ratio_0", r.amount_ratio_0)) return f;
            return ratio_fault("amount_ratio_1", r.amount_ratio_1);
          } else {
            return liquidity_fault(a.amount);
          }
        }
      },
      action);
}

}  // namespace

Result<void, PoolError> check_user_values(const PyUniswapV3Action& action, const WrittenArgument& written) {
  if (auto fault = value_fault(action, written)) return err(PoolError::text(std::move(*fault)));
  return {};
}

Result<RawUniswapV3Action, PoolError> convert_user_action(const PyUniswapV3Action& action,
                                                          const ConversionInputs& in) {
  if (in.tick_spacing < 1 || in.tick_spacing > kMaxTickSpacingForPrices) dva::stop("TICK_SPACING");
  DVA_CHECK(check_user_values(action));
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
          const PyUniswapV3SwapAmount& m = a.amount;
          const bool zero_for_one =
              m.amount0_in ? true : (m.amount1_in ? false : (m.amount0_out ? false : true));
          std::optional<SimUint<160>> limit;
          if (a.price_limit) {
            DVA_TRY(const double p, price_of(*a.price_limit, "price_limit"));
            DVA_TRY(const U160 s, price_limit_sqrt_ratio(p, zero_for_one, in));
            limit = SimUint<160>{s};
          } else {
            limit = a.sqrt_price_limit_x96;
          }
          return RawUniswapV3Action(
              RawSwap{a.from, zero_for_one, SimInt<256>{swap_amount_specified(m, in.d0, in.d1)}, limit});
        } else {
          DVA_TRY(const Ticks t, ticks_of(a.tick, in));
          AmountRequested requested;
          if (const auto* n = std::get_if<CollectAmounts>(&a.amount)) {
            requested.amount_0_requested.value = liquidity_units(n->amount0, in.d0, in.d1);
            requested.amount_1_requested.value = liquidity_units(n->amount1, in.d0, in.d1);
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
