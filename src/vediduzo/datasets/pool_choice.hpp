// The pool of a token pair with the most value locked, and its fee: the work
// behind Python's `get_univ3_pool_info`. It chains the token-pair pools call
// (both tokens by address) and the pool-information call of the chosen pool,
// each a cached call of its own.
//
// Rows match the pair in either orientation by their 20 address bytes (so an
// address written in upper case finds its pools) and their symbols byte for
// byte; among them the greatest total value locked wins, NaN skipped, a tie
// going to the later row. Failures, each the whole message:
//   "Invalid token0 address: <text>" / "Invalid token1 address: <text>"
//   "No pools found for the given token pair"
//   "No valid pools found for the given token pair"
//   "Failed to get pool info for address: 0x<40 lower-case digits>"
//   "Failed to cast fee_tier as a f64: None"
//   or the top message of a cached call's failure.
#pragma once

#include <string>

#include "base/result.hpp"
#include "core/address.hpp"
#include "vediduzo/cache/context.hpp"

namespace dva::vediduzo {

// The description handed to Python, its entries in this order: "spot"
// ([token0, token1]), "pool_address", "fee_tier" (the fee tier as a fraction:
// 0.3 gives 0.003), "TVL", "protocol_name" ("amm_uniswap_v3") and
// "calibration_param" ("max_tvl"). Numbers that are not finite are 0.
struct ChosenPool {
  std::string token0;
  std::string token1;
  Address pool_address;
  double fee_tier = 0.0;
  double tvl = 0.0;
  static constexpr std::string_view kProtocolName = "amm_uniswap_v3";
  static constexpr std::string_view kCalibrationParam = "max_tvl";
};

Result<ChosenPool, QueryError> choose_pool_by_tvl(const DataProviderContext& context, const std::string& token0,
                                                  const std::string& token1, const std::string& token0_address,
                                                  const std::string& token1_address);

}  // namespace dva::vediduzo
