/*
 * Finds the Uniswap v3 pool that stands for a token pair and describes it. The data source is
 * asked for the pools of the two symbols, the one with the highest total value locked is chosen,
 * and a second query supplies its fee tier. The asynchronous function does this work against a
 * given source; the other one fetches the shared runtime and source and blocks until the answer is
 * there. Failures of all steps come back as a DataAccessError.
 */
#include "spot/discovery.hpp"

#include <bit>
#include <cmath>

#include "base/cut_short.hpp"
#include "clock/runtime.hpp"
#include "spot/error.hpp"

namespace dva::spot {

namespace {

using clock::DataAccessError;

// The IEEE 754 total order as unsigned integers.
std::uint64_t total_order_key(double v) noexcept {
  // Inverting a negative number's bits makes larger magnitudes smaller keys, and setting the top
  // bit of the others puts them above every negative. Thus -2.0 < -1.0 < -0.0 < 0.0 < 1.0 holds
  // for the keys, and -0.0 and 0.0 differ.
  const auto x = std::bit_cast<std::int64_t>(v);
  const auto u = static_cast<std::uint64_t>(x);
  return x < 0 ? ~u : u | (std::uint64_t{1} << 63);
}

DataAccessError generic(ChainedError e) { return DataAccessError(DataAccessError::Generic{std::move(e)}); }

// A symbol that is no token symbol (one holding "/") is named with its pool:
// the data source's answer, not the user's document, holds it.
Result<TokenSymbol, DataAccessError> pool_symbol(const std::optional<std::string>& text, const Address& pool,
                                                 const char* which) {
  if (!text) return err(SpotOracleError::missing_asset(pool).into_data_error());
  auto parsed = TokenSymbol::parse(*text);
  if (!parsed) {
    // The parser's report travels inside the error, and the new text tells which pool and which
    // side it came from.
    ValidationReport report = std::move(parsed).error();
    std::string why = "the pool " + pool.lower_text() + " of the data source has the " + which + " symbol `" +
                      cut_short(*text) + "`, which is no token symbol: " + std::string(kNoTokenSymbol);
    return err(generic(ChainedError::carrying(std::move(report), std::move(why))));
  }
  return std::move(parsed).value();
}

}  // namespace

// Gives the row's position, or nothing when there are no rows or all values are NaN.
std::optional<std::size_t> select_pool_by_tvl(std::span<const clock::TokenPairPool> rows) noexcept {
  std::optional<std::size_t> best;
  std::uint64_t best_key = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double v = rows[i].total_value_locked_usd;
    // NaN must be skipped, as a positive NaN has a key above infinity and would win.
    if (std::isnan(v)) continue;
    const std::uint64_t key = total_order_key(v);
    // Strictly greater, so a tie goes to the later row: the values 5, NaN, 5 choose position 2.
    if (best && best_key > key) continue;
    best = i;
    best_key = key;
  }
  return best;
}

Result<HistoricalPoolInfo, DataAccessError> fetch_historical_pool_info_async(const clock::DataSource& source,
                                                                             const TokenSymbolPair& pair) {
  const std::string base(pair.base.as_str());
  const std::string quote(pair.quote.as_str());
  DVA_TRY(const std::vector<clock::TokenPairPool> rows,
          source.uniswap_v3_token_pair_pools(clock::TokenDescriptor::symbol(base),
                                             clock::TokenDescriptor::symbol(quote)));
  const std::optional<std::size_t> chosen = select_pool_by_tvl(rows);
  if (!chosen) return err(SpotOracleError::no_data_source(pair).into_data_error());
  const clock::TokenPairPool& row = rows[*chosen];
  DVA_TRY(TokenSymbol token0, pool_symbol(row.token0_symbol, row.pool_address, "token0"));
  DVA_TRY(TokenSymbol token1, pool_symbol(row.token1_symbol, row.pool_address, "token1"));
  // With equal symbols base and quote could not be told apart, so the pool's orientation would be
  // undefined.
  if (token0 == token1)
    return err(SpotOracleError::spot_oracle_misconfigured(std::string(kSameSymbolPool)).into_data_error());
  DVA_TRY(const std::optional<clock::PoolStaticInfo> static_info, source.uniswap_v3_pool_info(row.pool_address));
  if (!static_info) return err(SpotOracleError::no_data_source(pair).into_data_error());
  auto fee_tier = FeeTier::parse(static_info->fee_tier);
  if (!fee_tier) return err(generic(ChainedError(std::move(fee_tier).error())));

  HistoricalPoolInfo info;
  // For the pair WETH/USDC and a pool whose token0 is USDC, this is true and `tokens` keeps the
  // pool's own order USDC/WETH. It has to be worked out before the next line moves both symbols
  // away.
  info.reversed = !(token0.as_str() == base && token1.as_str() == quote);
  info.tokens = TokenSymbolPair{std::move(token0), std::move(token1)};
  info.token_addresses = Pair<Address>{row.token0_address, row.token1_address};
  info.token_decimals = Pair<std::uint8_t>{0, 0};
  info.pool_address = row.pool_address;
  info.fee_tier = std::move(fee_tier).value();
  info.tvl = row.total_value_locked_usd;
  info.calibration_param = CalibrationParam::MaxTvl;
  return info;
}

Result<HistoricalPoolInfo, DataAccessError> fetch_historical_pool_info(const TokenSymbolPair& pair) {
  auto runtime = clock::runtime_instance();
  if (!runtime) return err(generic(std::move(runtime).error()));
  auto source = clock::data_source_instance();
  if (!source) return err(generic(std::move(source).error()));
  const clock::DataSourceHandle src = std::move(source).value();
  // The lambda borrows `src` and `pair` by reference, which holds because both outlive the
  // blocking call; `src` is a local so that the handle stays alive for the whole query.
  return runtime.value()->block_on([&] { return fetch_historical_pool_info_async(*src, pair); });
}

}  // namespace dva::spot
