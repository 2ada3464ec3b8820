/*
 * Parses both token addresses, scans the cached rows of the pair for the best pool, then fetches
 * that pool's information for its fee. Bad address text therefore fails before a cached call is
 * made, and the second call runs for the winner alone. The answer repeats the caller's token texts
 * in the caller's order, whichever way round the pool holds them.
 */
#include "vediduzo/datasets/pool_choice.hpp"

#include <cmath>
#include <charconv>
#include <system_error>
#include <optional>
#include <vector>

#include "base/cut_short.hpp"
#include "vediduzo/datasets/pool_info.hpp"
#include "vediduzo/datasets/token_pair_pools.hpp"

namespace dva::vediduzo {

namespace {

// An infinite value locked can still win the scan, since NaN alone is skipped there; it is then
// reported as 0.
double finite_or_zero(double x) { return std::isfinite(x) ? x : 0.0; }

bool matches(const UniswapV3TokenPairPoolsRowData& row, const Address& a0, const Address& a1, const std::string& s0,
             const std::string& s1) {
  return row.token0_address == a0 && row.token1_address == a1 && row.token0_symbol == s0 && row.token1_symbol == s1;
}

}  // namespace

Result<ChosenPool, QueryError> choose_pool_by_tvl(const DataProviderContext& context, const std::string& token0,
                                                  const std::string& token1, const std::string& token0_address,
                                                  const std::string& token1_address) {
  auto a0 = parse_hex_address(token0_address);
  if (!a0) return err(QueryError("Invalid token0 address: " + cut_short(token0_address)));
  auto a1 = parse_hex_address(token1_address);
  if (!a1) return err(QueryError("Invalid token1 address: " + cut_short(token1_address)));
  const Address first(a0.value());
  const Address second(a1.value());
  DVA_TRY(std::vector<UniswapV3TokenPairPoolsRowData> rows,
          cached_token_pair_pools(context, AddressOrSymbol::address(first), AddressOrSymbol::address(second)));
  if (rows.empty()) return err(QueryError("No pools found for the given token pair"));
  const UniswapV3TokenPairPoolsRowData* best = nullptr;
  for (const auto& row : rows) {
    // Addresses and symbols swap together, so each symbol is still compared with that of its own
    // token.
    if (!matches(row, first, second, token0, token1) && !matches(row, second, first, token1, token0)) continue;
    const double tvl = row.total_value_locked_usd.value;
    // NaN has to go before the comparison: once held as the best, it would make every later `>=`
    // false and keep its place.
    if (std::isnan(tvl)) continue;
    if (!best || tvl >= best->total_value_locked_usd.value) best = &row;
  }
  if (!best) return err(QueryError("No valid pools found for the given token pair"));
  DVA_TRY(std::optional<UniswapV3PoolInfo> info, cached_pool_info(context, best->pool_address));
  if (!info) return err(QueryError("Failed to get pool info for address: " + best->pool_address.lower_text()));
  const std::string fee_text = info->fee_tier.to_string();
  double fee = 0.0;
  const auto [end, ec] = std::from_chars(fee_text.data(), fee_text.data() + fee_text.size(), fee);
  // from_chars stops at the first character it cannot use, so "0.3x" would give 0.3 without the
  // check on `end`.
  if (ec != std::errc() || end != fee_text.data() + fee_text.size()) {
    return err(QueryError("Failed to cast fee_tier as a f64: None"));
  }
  return ChosenPool{token0, token1, best->pool_address, finite_or_zero(fee * 0.01),
                    finite_or_zero(best->total_value_locked_usd.value)};
}

}  // namespace dva::vediduzo
