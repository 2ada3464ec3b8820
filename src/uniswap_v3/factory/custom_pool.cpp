/*
 * Builds a pool from a configured token pair, fee tier and starting balance, priced by a spot
 * oracle. The oracle is first advanced to the data block and asked for the price; price, balance
 * and decimals then become liquidity, tick, square-root price and fee, and the liquidity is laid
 * over one range of ticks. These results meet in PoolParams, from which the pool is made. An
 * unusable price or number comes back as an error that names the pool and where it stands.
 */
#include "uniswap_v3/factory/custom_pool.hpp"

#include <cmath>
#include <initializer_list>
#include <string>

#include "base/cut_short.hpp"
#include "base/float_text.hpp"
#include "serial/serial.hpp"
#include "spot/oracle.hpp"
#include "uniswap_v3/math/price_float.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace dva::uv3 {

namespace {
// The range of a signed 24-bit integer, -2^23 to 2^23 - 1, which a tick must fit before it is
// narrowed to I24.
constexpr std::int32_t kI24Min = -8388608;
constexpr std::int32_t kI24Max = 8388607;

ChainedError from_pool_error(const PoolError& e) { return ChainedError(e.message()); }
}  // namespace

std::optional<U128> round_half_up(double v, unsigned bits) noexcept {
  if (std::isnan(v)) return std::nullopt;
  // Negative values end here as 0 too, so the cast to an unsigned integer below never sees one.
  // 0.49 gives 0, while 0.5 goes on and gives 1.
  if (v < 0.5) return U128{};
  const double r = v + 0.5;
  // The limit is tested after the half is added: for 24 bits, 16777215.4 passes as 16777215, but
  // 16777215.5 becomes 2^24 and is refused. Infinity fails here as well.
  if (!(r < std::ldexp(1.0, static_cast<int>(bits)))) return std::nullopt;
  return U128(static_cast<u128_t>(r));
}

Result<CustomPoolNumbers, ChainedError> custom_pool_numbers(double price, double amount, config::BalanceUnit unit,
                                                            std::uint8_t d0, std::uint8_t d1, double fee_tier) {
  // Both units lead to the same liquidity for balances of equal worth: at price 4, 100 of token0
  // gives 100 * 2 = 200, and 400 of token1 gives 400 / 2 = 200.
  const double l1 = unit == config::BalanceUnit::Token1 ? amount / std::sqrt(price) : amount * std::sqrt(price);
  const int decimals_sum = static_cast<int>(d0) + static_cast<int>(d1);
  // The factor is the square root of 10^d0 * 10^d1: decimals 6 and 18 give 10^12, so an l1 of 200
  // becomes 2 * 10^14.
  const double l2 = std::pow(10.0, static_cast<double>(decimals_sum) * 0.5) * l1;
  const std::optional<U128> liquidity = round_half_up(l2, 128);
  if (!liquidity) return err(ChainedError("initial liquidity " + float_message(l2) + " is not a 128-bit integer"));

  const std::int32_t t = price_to_raw_tick(d0, d1, price);
  if (t > kI24Max) return err(ChainedError(std::string(kTickConversion)));
  if (t < kI24Min) {
    return err(ChainedError(std::string(kTickConversion) + ": tick " + std::to_string(t) + " is below " +
                            std::to_string(kI24Min)));
  }
  CustomPoolNumbers out;
  out.liquidity = *liquidity;
  out.tick = I24(t);
  auto sqrt_price = get_sqrt_ratio_at_tick(out.tick);
  // A tick may fit 24 bits and still lie outside the range that has a square-root price; such a
  // tick is refused here.
  if (!sqrt_price) return err(from_pool_error(sqrt_price.error()));
  out.sqrt_price_x96 = sqrt_price.value();

  const double fee = fee_tier * 1e6;
  // A fee tier of 0.003 gives 3000; the rounding absorbs a product that lands a hair beside the
  // whole number.
  const std::optional<U128> rounded_fee = round_half_up(fee, 24);
  if (!rounded_fee) return err(ChainedError("fee " + float_message(fee) + " is not a 24-bit integer"));
  out.fee = wrapping_cast<U24>(*rounded_fee);

  // Net liquidity is a signed 128-bit number, so 2^127 and more would turn negative in
  // custom_pool_ticks.
  if (out.liquidity >= U128::pow2(127)) return err(ChainedError(std::string(kLiquidityOverflow)));
  return out;
}

TicksMap custom_pool_ticks(const U128& liquidity) {
  // Relies on liquidity below 2^127, which custom_pool_numbers ensures; the cast itself checks
  // nothing.
  const I128 net = wrapping_cast<I128>(liquidity);
  TicksMap ticks;
  ticks.reserve(2);
  Tick lower;
  lower.liquidity_gross = liquidity;
  lower.liquidity_net = net;
  lower.initialized = true;
  Tick upper = lower;
  upper.liquidity_net = -net;
  ticks.insert_unrecorded(-kCustomRangeTick, lower);
  ticks.insert_unrecorded(kCustomRangeTick, upper);
  return ticks;
}

std::uint64_t data_block(const clock::SimulationTime& time) noexcept {
  // The result is unsigned, so without the test a start at block 0 would give the largest 64-bit
  // number.
  return time.start_block.value == 0 ? 0 : time.start_block.value - 1;
}

Result<UniswapV3, ChainedError> build_custom_pool(const config::Pool<config::UniswapV3CustomState>& entry,
                                                  TokenDecimals decimals, const clock::SimulationTime& time,
                                                  spot::SpotOracle oracle, std::string_view place,
                                                  const serial::Value* written) {
  const config::UniswapV3CustomState& custom = entry.data;
  const std::uint64_t b = data_block(time);
  // The oracle's processes must reach block b before get_spot asks for the price at that block.
  auto advanced = oracle.advance_block_processes(time, b);
  if (!advanced) return err(std::move(advanced).error().into_error());
  auto price = oracle.get_spot(custom.symbol_token0, custom.symbol_token1, time, b);
  if (!price) return err(std::move(price).error().into_error());

  // Gives " (in initial_state.custom_state.pools[0], pool X)", or " (in pool X)" when the caller
  // has no place to name.
  std::string where = " (in ";
  if (!place.empty()) where.append(place).append(", ");
  where.append("pool ").append(entry.pool_name.as_str()).append(")");
  const std::string pair = std::string(custom.symbol_token0.as_str()) + "/" + std::string(custom.symbol_token1.as_str());
  // Without this check a price of 0 or below reaches the pool's numbers as
  // a NaN liquidity or a tick far below the range, which say nothing of it.
  if (!(price.value() > 0.0) || !std::isfinite(price.value())) {
    return err(ChainedError("the spot price of " + pair + " at block " + std::to_string(b) + " is " +
                            float_message(price.value()) +
                            ", which is no price: the pool starts from a price above 0; check the spot entry of " +
                            pair + where));
  }
  auto numbers_read = custom_pool_numbers(price.value(), custom.initial_balance.amount.value.to_f64(),
                                          custom.initial_balance.unit, decimals.token0, decimals.token1,
                                          custom.fee_tier.value.to_f64());
  if (!numbers_read) {
    std::string message = numbers_read.error().message();
    // An amount beyond the decimals' range reads as NaN; the number written
    // says which it was.
    const auto nan_note = [&](std::string_view what, std::initializer_list<std::string_view> path) {
      const serial::Value* v = written;
      // A null `written`, a level that is no object or a missing key all end as null, which leads
      // to the general note below.
      for (std::string_view key : path) v = v != nullptr && v->kind() == serial::Kind::Object ? v->find(key) : nullptr;
      // Text or a number that is not itself NaN became NaN only when read as a decimal, so it is
      // quoted; otherwise the note leaves both causes open.
      if (v != nullptr && (v->kind() == serial::Kind::Float || v->kind() == serial::Kind::String) &&
          !(v->kind() == serial::Kind::Float && std::isnan(v->as_float()))) {
        const std::string text = v->kind() == serial::Kind::String ? v->text() : serial::to_json_text(*v);
        if (text != "nan" && text != "NaN")
          return " (the " + std::string(what) + " is written as " + cut_short(text) +
                 ", beyond the 28 digits a decimal holds)";
      }
      return " (the " + std::string(what) + " is NaN: written as \"nan\" or beyond the 28 digits a decimal holds)";
    };
    // The prefixes match the texts made in custom_pool_numbers and must change with them. They
    // keep a NaN fee from being blamed for a failure of the liquidity, which is checked first.
    if (custom.fee_tier.value.is_nan() && message.starts_with("fee ")) {
      message += nan_note("fee_tier", {"fee_tier"});
    } else if (custom.initial_balance.amount.value.is_nan() && message.starts_with("initial liquidity ")) {
      message += nan_note("initial_balance amount", {"initial_balance", "amount"});
    }
    return err(ChainedError(message + where));
  }
  const CustomPoolNumbers numbers = std::move(numbers_read).value();
  // The tick is not handed on; the pool starts from the square-root price computed at it. Block
  // and time are those of the start block, although the price was read at data block b.
  PoolParams params{
      .id = entry.pool_name,
      .token = Pair<TokenSymbol>{custom.symbol_token0, custom.symbol_token1},
      .token_decimals = Pair<std::uint8_t>{decimals.token0, decimals.token1},
      .fee = numbers.fee,
      .tick_spacing = I24(1),
      .sqrt_price_x96 = numbers.sqrt_price_x96,
      .liquidity = numbers.liquidity,
      .ticks = custom_pool_ticks(numbers.liquidity),
      .block = time.start_block.value,
      .time = time.start_block_timestamp(),
  };
  auto pool = UniswapV3::make(std::move(params));
  if (!pool) return err(from_pool_error(pool.error()));
  return std::move(pool).value();
}

}  // namespace dva::uv3
