// A pool from a custom state: two tokens, a fee tier and an initial balance
// of one token, priced by the spot oracle at the data block. All liquidity
// lies in one range over the whole tick range (ticks -887272 and 887272,
// whatever the fee), with no position record; the pool has tick spacing 1.
//
// The numbers follow double-precision steps fixed once so that a given
// configuration always builds the same pool:
//   L1 = a * sqrt(P) (balance in token0) or a / sqrt(P) (in token1);
//   L2 = pow(10.0, (d0 + d1) * 0.5) * L1, L = L2 rounded halves upward;
//   t  = floor(ln(P / 10^(d0 - d1)) / 0.00009999500033329732), the power of
//        ten by repeated squaring, saturated to 32 bits (NaN gives 0);
//   fee = fee_tier * 1e6 rounded halves upward.
// A value that cannot be represented is an error naming it, never a wrapped
// or truncated value: L2 NaN, infinite or of 2^128 and more; a fee NaN or of
// 2^24 and more; a tick below -8388608.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "base/result.hpp"
#include "base/wide_int.hpp"
#include "clock/simulation_time.hpp"
#include "config/pools.hpp"
#include "serial/value.hpp"
#include "spot/oracle.hpp"
#include "uniswap_v3/protocol/protocol.hpp"
#include "uniswap_v3/pool/state.hpp"

namespace dva::uv3 {

inline constexpr std::string_view kLiquidityOverflow = "liquidity overflow";
inline constexpr std::string_view kTickConversion = "output of range integer conversion attempted";
inline constexpr std::int32_t kCustomRangeTick = 887272;

// A non-negative double rounded halves upward: below 0.5 gives 0, otherwise
// the integer part of v + 0.5. NaN, infinity or a result of 2^bits and more
// is none (bits at most 128).
std::optional<U128> round_half_up(double v, unsigned bits) noexcept;

struct CustomPoolNumbers {
  U128 liquidity;
  I24 tick;
  U160 sqrt_price_x96;
  U24 fee;
  friend bool operator==(const CustomPoolNumbers&, const CustomPoolNumbers&) = default;
};

// The pool's numbers for price P of token0 in token1, the balance a in whole
// tokens counted in `unit`, decimals d0 and d1 and the fee tier, checked in
// this order: liquidity, tick ("output of range integer conversion
// attempted", "T"), fee, "liquidity overflow" (L of 2^127 and more).
Result<CustomPoolNumbers, ChainedError> custom_pool_numbers(double price, double amount, config::BalanceUnit unit,
                                                            std::uint8_t d0, std::uint8_t d1, double fee_tier);

// The two whole-range ticks holding L: gross L at both, net +L below, -L above.
TicksMap custom_pool_ticks(const U128& liquidity);

// The token information a custom pool needs: its decimals, by symbol.
struct TokenDecimals {
  std::uint8_t token0 = 0;
  std::uint8_t token1 = 0;
};

// Prices the pair with `oracle` (the pool's own, fresh one) brought to the
// data block B = S - 1 (0 for S = 0), and builds the pool created at the
// start block S with its time. The oracle's errors are handed on unchanged.
// A price that is no price (0, below 0, NaN: a custom path extrapolated
// below 0, a process without its starting value) is refused naming the pool
// and the pair; the failures of custom_pool_numbers are followed by
// " (in <place>, pool <name>)", `place` being where the pool stands in its
// section ("initial_state.custom_state.pools[0]"). `written`, the pool's
// entry as the document holds it where the caller has it, gives the number
// written for a fee tier or amount beyond the decimal's digits (read as NaN).
Result<UniswapV3, ChainedError> build_custom_pool(const config::Pool<config::UniswapV3CustomState>& entry,
                                                  TokenDecimals decimals, const clock::SimulationTime& time,
                                                  spot::SpotOracle oracle, std::string_view place = {},
                                                  const serial::Value* written = nullptr);

// B: the block before the start block, 0 for a start at block 0.
std::uint64_t data_block(const clock::SimulationTime& time) noexcept;

}  // namespace dva::uv3
