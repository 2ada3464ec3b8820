// User actions into raw actions: prices to ticks on the pool's grid, whole
// tokens and human liquidity to raw liquidity, shares of a position to
// amounts, and a swap's four optional amounts to one signed amount with its
// direction. Prices are computed in doubles; a token amount becomes
// liquidity in integers, from the range's square-root prices and the pool's,
// so that a mint never takes more than the amount given; an amount scaled by
// a power of ten (a swap's, a liquidity, a collect's, a token amount's) is
// exact for a decimal below 2^96 and through a double beyond it. Results
// saturate instead of failing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/wide_int.hpp"
#include "core/address.hpp"
#include "uniswap_v3/actions/action_types.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/math/price_float.hpp"
#include "uniswap_v3/pool/state.hpp"

namespace dva::uv3 {

// Shares are quantised to 24 bits: a ratio r stands for round(r * (2^24 - 1)).
inline constexpr std::uint32_t kRatioScale = 16777215;

// The first present of amount0_in, amount1_in, amount0_out, amount1_out as
// floor(10^d * amount) (d of its token), saturated to signed 128 bits (NaN:
// 0), negated for an "_out" amount; 0 when none is present. A decimal amount
// (below 2^96) is scaled exactly, digits finer than the token's smallest
// unit cut; one beyond it through a float.
I256 swap_amount_specified(const PyUniswapV3SwapAmount& amounts, std::uint8_t d0, std::uint8_t d1);

// A double as unsigned 128 bits, saturating: NaN and negatives give 0, 2^128
// and more give 2^128 - 1.
U128 saturating_u128(double v) noexcept;

// round(min(1, max(0, ratio)) * (2^24 - 1)), halves away from zero; NaN: 0.
std::uint32_t quantised_ratio(double ratio) noexcept;
// value * q / (2^24 - 1), truncated.
U128 ratio_share(const U128& value, std::uint32_t q) noexcept;

// What the conversion reads of the pool.
struct ConversionInputs {
  std::uint8_t d0;
  std::uint8_t d1;
  std::int32_t tick_spacing;
  const UniswapV3State& state;
  // The request's sender; the action's `from` replaces it where given.
  Address sender;
};

// The numbers of a user action that are no amounts, refused naming the
// argument: NaN anywhere ("Invalid amount0: NaN is not an amount", "... is
// not a ratio", "... is not a price"), an infinity or digits beyond the
// largest float ("Invalid amount0: infinite, or beyond the largest float
// (about 1.8e308); an amount from 2^96 up to that asks for the most the
// action takes"),
// an amount below 0 ("Invalid amount1_in: -5 is below 0") and a price at or
// below 0 ("Invalid price_limit: -1 is not a price above 0"). Ratios outside
// 0 to 1 are no fault: they count as the nearer end. A price above 0 too
// small for the amount's digits shows as written, where `written` gives the
// argument's text ("Invalid price_limit: 1e-30 is not a price above 0").
using WrittenArgument = std::function<std::optional<std::string>(std::string_view argument)>;
Result<void, PoolError> check_user_values(const PyUniswapV3Action& action, const WrittenArgument& written = nullptr);

// The raw action a user action stands for, computed on the pool as it is
// now. Positions are looked up under the acting address (`from`, else the
// sender). The numbers check_user_values refuses are refused before anything
// else, with its texts.
Result<RawUniswapV3Action, PoolError> convert_user_action(const PyUniswapV3Action& action,
                                                          const ConversionInputs& in);

}  // namespace dva::uv3
